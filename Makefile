# The two commands a newcomer needs: `make run` and `make test`. Both install what is
# missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build run test test-asan bench fuzz package clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/velmora

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan:
	@$(MAKE) --no-print-directory test BUILD=build-asan \
		CMAKE_FLAGS="-DVELMORA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

# The benchmarks, in an optimised build of their own; BENCH_FLAGS=--no-big skips 1,000,000.
bench:
	@$(MAKE) --no-print-directory build BUILD=build-bench CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Release"
	cd build-bench && ./bench/bench $(BENCH_FLAGS)
	@# The shared store, on a throwaway server that syncs to disk like a real one.
	PG_TEST_FSYNC=on scripts/pg-test-server run build-bench/bench/pg_bench || [ $$? -eq 77 ]

# The libFuzzer harnesses, built with clang in build-fuzz, each run FUZZ_SECONDS (60) seconds.
fuzz: deps
	@fuzz/run-fuzzers build-fuzz $(or $(FUZZ_SECONDS),60)

# A Debian package of the program, built with CPack.
package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf build build-asan build-fuzz build-bench
