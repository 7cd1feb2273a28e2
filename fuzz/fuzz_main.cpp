// libFuzzer entry of a kernel module's harness. Each harness executable adds
// its name (fuzz_target_name, target_name.cpp) and loads the modules its
// driver calls before the fuzzing starts, so that libFuzzer sees their
// coverage from the first input.
#include <cstdio>

#include "fuzz/drivers.h"

extern const char* const fuzz_target_name;

namespace {
const fuzz::Target* target = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    target = fuzz::find_target(fuzz_target_name);
    if (target == nullptr) fuzz::fail(fuzz_target_name, "has no driver");
    for (const char* module : target->modules)
        if (host_load_module(module) == nullptr) fuzz::fail(module, "cannot be loaded");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in({data, size});
    target->drive(in);
    return 0;
}
