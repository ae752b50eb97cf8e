# Halvek engine: `make run` starts the editor, `make test` runs every test.
SHELL := /bin/bash
.ONESHELL:
.SHELLFLAGS := -eo pipefail -c

# ccache keys on paths relative to the source root, so a fresh clone in
# another folder reuses what was already compiled.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
export CCACHE_SLOPPINESS := include_file_mtime,include_file_ctime,time_macros
export CCACHE_MAXSIZE ?= 20G

JOBS ?= $(shell nproc)
TEST_JOBS ?= $(shell n=$$(nproc); echo $$(( n > 2 ? n : 2 )))
CMAKE_COMMON := -G Ninja -Wno-dev \
	-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache

.PHONY: setup build test test-main test-asan test-tsan test-builds bench bench-build run fuzz clean

setup:
	@bash scripts/setup.sh

build: setup
	cmake -S . -B build $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build build -j $(JOBS)

test: test-main test-asan test-tsan test-builds
	@echo "[make test] all test builds passed"

test-main: build
	bash scripts/test-deps.sh
	cd build && ctest --output-on-failure -j $(TEST_JOBS)

# The same suite with AddressSanitizer and UndefinedBehaviorSanitizer. Line
# tables (-g1) are all the sanitizers' reports need, and they keep the test
# programs small and their links quick.
test-asan: setup
	cmake -S . -B build-asan $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug \
		-DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
		-DHALVEK_SANITIZE=address,undefined >/dev/null
	cmake --build build-asan -j $(JOBS)
	bash scripts/test-deps.sh
	cd build-asan && ASAN_OPTIONS=abort_on_error=0:detect_stack_use_after_return=0 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(TEST_JOBS)

# The threaded tests once more under ThreadSanitizer.
test-tsan: setup
	cmake -S . -B build-tsan $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug \
		-DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
		-DHALVEK_SANITIZE=thread >/dev/null
	cmake --build build-tsan -j $(JOBS) --target halvek_tsan_tests
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
		setarch "$$(uname -m)" -R ctest --output-on-failure -j $(TEST_JOBS) -L tsan

# The builds no test runs, built so that neither stops compiling unseen:
# every benchmark program, and the fuzz programs with clang.
test-builds: bench-build fuzz
	@echo "[make test] every benchmark and fuzz program builds"

bench-build: setup
	cmake -S . -B build-bench $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release \
		-DHALVEK_BUILD_TESTS=OFF -DHALVEK_BUILD_BENCH=ON >/dev/null
	cmake --build build-bench -j $(JOBS)

bench: bench-build
	for b in build-bench/bench/bin/*; do echo "== $$b"; bash scripts/with-display.sh "$$b" --benchmark_min_time=0.2; done

# Exploratory fuzzing with libFuzzer (clang): `make fuzz` builds the *_fuzzer
# binaries, and every library they link instrumented.
fuzz: setup
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release \
		-DHALVEK_FUZZ=ON >/dev/null
	cmake --build build-fuzz -j $(JOBS) --target halvek_fuzzers

run: build
	bash scripts/run-editor.sh build

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz
