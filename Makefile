# Thin front for the CMake build. See README.md for what each target does.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
JOBS       ?= $(shell nproc)

.PHONY: all test test-sanitize bench bench-report bench-kqhost clean run windows test-windows fuzz soak

all:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

bench: all
	$(BUILD)/bench/benchmarks --benchmark_counters_tabular=true

# Every kernel beside its yardstick in one run, written to docs/performance.md.
bench-report: all
	$(BUILD)/bench/bench_report docs/performance.md

# kqhost converting 50 pictures of mixed formats to PNG with -j 2, beside
# ImageMagick's mogrify on the same folder (whole processes).
bench-kqhost: all
	bench/kqhost_vs_mogrify.sh $(BUILD)/host/kqhost/kqhost

# Convert the bundled sample picture and show the whole report.
SAMPLE     ?= samples/sample.iff
run:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS) --target Quilmo
	$(BUILD)/converter/Quilmo $(SAMPLE) $(BUILD)/sample.bmp

# Quilmo for 32-bit Windows, cross-compiled with MinGW-w64.
WIN_BUILD  ?= build-windows
WIN_CXX    ?= i686-w64-mingw32-g++
WIN64_CXX  ?= x86_64-w64-mingw32-g++
WIN_FLAGS   = -std=c++20 -O2 -Wall -Wextra -Wpedantic -Werror -fno-exceptions -static
WIN_SOURCES = converter/services.cpp converter/iff.cpp converter/ilbm.cpp converter/bmp.cpp \
              converter/quilmo.cpp
windows:
	mkdir -p $(WIN_BUILD)
	$(WIN_CXX) $(WIN_FLAGS) -o $(WIN_BUILD)/Quilmo.exe $(WIN_SOURCES)

# The converter's process tests against the Windows build, run by Wine, each
# run matched against the native build's. Where 32-bit programs cannot run,
# the 64-bit Windows build stands in (see docs/converter.md).
test-windows: windows
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS) --target Quilmo converter_tests
	if command -v $(WIN64_CXX) >/dev/null; then \
	  $(WIN64_CXX) $(WIN_FLAGS) -o $(WIN_BUILD)/Quilmo64.exe $(WIN_SOURCES); fi
	tests/converter/run_windows.sh $(BUILD)/tests/converter/converter_tests $(WIN_BUILD)

# libFuzzer harnesses of every kernel module and of the converter, built with
# clang, AddressSanitizer and UndefinedBehaviorSanitizer in their own folder,
# each run for FUZZ_SECONDS, FUZZ_JOBS at a time (see fuzz/run.sh).
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS    ?= 2
fuzz:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUZZ=ON -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS)

# Every module (and the converter) SOAK_RUNS times in one process, on random
# and mutated inputs; live blocks and resident memory must not grow.
SOAK_RUNS ?= 10000
soak:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS) --target soak
	$(BUILD)/fuzz/soak $(SOAK_RUNS)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(WIN_BUILD) $(FUZZ_BUILD)
