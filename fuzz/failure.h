// What a failed check of a fuzz driver does: it stops the process with a
// message, which libFuzzer reports as a crash together with the input that
// caused it. A test sets a handler that throws instead, so that the failure
// is reported as the test's own.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz {

using failure_handler = void (*)(const char* module, const char* what);
inline failure_handler on_failure = nullptr;

[[noreturn]] inline void fail(const char* module, const char* what)
{
    if (on_failure != nullptr) on_failure(module, what);
    std::fprintf(stderr, "fuzz: %s: %s\n", module, what);
    std::fflush(stderr);
    std::abort();
}

} // namespace fuzz
