// The module a harness executable fuzzes, given by the build.
extern const char* const fuzz_target_name;
const char* const fuzz_target_name = FUZZ_TARGET_NAME;
