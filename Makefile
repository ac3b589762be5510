# Two commands: `make run` and `make test`. Both install what is missing (as root),
# configure and build; `run` then starts the program, `test` runs every test.
BUILD ?= build
SAN_BUILD ?= build-san
CLANG_BUILD ?= build-clang
GCC_RELEASE_BUILD ?= build-release
TSAN_BUILD ?= build-tsan
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: setup configure build run test bench sanitize release-clang release-gcc tsan soak endurance clean format

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

# The tests build with warnings as errors, as CI does.
test: CMAKE_FLAGS += -DVELDRANE_WERROR=ON

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run.sh $(BUILD)/veldrane $(ARGS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@bash scripts/bench.sh $(BUILD)

# A million frames headless at the lowest priority: resident memory at the start
# and the end, frames per second. Long (an hour or more); not part of `make test`.
soak: build
	@bash scripts/soak.sh $(BUILD)/veldrane

# 10,000 device re-creations in one headless run (Alt+Enter and resizes):
# resident memory at the start and the end, and the time. Not part of `make test`.
endurance: build
	@bash scripts/endurance.sh $(BUILD)/veldrane

sanitize: setup
	@cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELDRANE_SANITIZE=ON \
	  -DVELDRANE_WERROR=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	@cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# A Release build with clang, warnings as errors, and its tests but the
# end-to-end runs.
release-clang: setup
	@CC=clang CXX=clang++ cmake -S . -B $(CLANG_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DVELDRANE_WERROR=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(CLANG_BUILD) -j $(JOBS)
	@cd $(CLANG_BUILD) && ctest --output-on-failure -j $(JOBS) -E '^e2e\.'

# The same with g++: its Release build warns where the others do not.
release-gcc: setup
	@cmake -S . -B $(GCC_RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DVELDRANE_WERROR=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(GCC_RELEASE_BUILD) -j $(JOBS)
	@cd $(GCC_RELEASE_BUILD) && ctest --output-on-failure -j $(JOBS) -E '^e2e\.'

# ThreadSanitizer over the code that runs on two threads: the rasteriser's
# tests (the conformance suite compares the two-thread mode too) and the
# devices' tests of the queued drawing.
tsan: setup
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELDRANE_TSAN=ON \
	  -DVELDRANE_WERROR=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target test_platform_raster test_platform_ddraw
	@TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/tests/platform/raster/test_platform_raster
	@TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD)/tests/platform/ddraw/test_platform_ddraw \
	  --gtest_filter='TwoThreadDevices.*'

format:
	@find platform shell display texture overlay geometry scene tools tests bench fuzz \
	  -name '*.cpp' -o -name '*.h' -o -name '*.inl' | grep -v '/data/' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(CLANG_BUILD) $(GCC_RELEASE_BUILD) $(TSAN_BUILD)
