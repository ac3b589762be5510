# Two commands: `make run` and `make test`. Both install what is missing (as root),
# configure and build; `run` then starts the program, `test` runs every test.
BUILD ?= build
SAN_BUILD ?= build-san
CLANG_BUILD ?= build-clang
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: setup configure build run test bench sanitize release-clang soak endurance clean format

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

format:
	@find platform shell display texture overlay geometry scene tools tests bench fuzz \
	  -name '*.cpp' -o -name '*.h' | grep -v '/data/' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(CLANG_BUILD)
