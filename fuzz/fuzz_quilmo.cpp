// libFuzzer entry of the converter's harness: LoadILBM on an in-memory file.
#include <cstdio>

#include "fuzz/quilmo_driver.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The loader reports every chunk on standard output.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) fuzz::fail("Quilmo", "cannot silence standard output");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::drive_quilmo({data, size});
    return 0;
}
