# Oriel: top-level commands.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan

.PHONY: all setup configure build run test test-fast bench clean

all: build

setup:
	@bash tools/setup.sh

$(BUILD)/CMakeCache.txt: | setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

$(ASAN_BUILD)/CMakeCache.txt: | setup
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DORIEL_SANITIZE=ON >/dev/null

build: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

build-asan: setup $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)

run: build
	@$(BUILD)/host/oriel

# The whole suite: the optimised build and the sanitizer build.
test: build build-asan
	@bash tools/run_tests.sh $(BUILD) $(ASAN_BUILD)

# The optimised build only, for quick runs while working.
test-fast: build
	@bash tools/run_tests.sh $(BUILD)

bench: build
	@bash bench/run.sh $(BUILD)
	@bash bench/array_routines.sh $(BUILD)
	@bash bench/numeric_kernels.sh $(BUILD)
	@bash bench/numeric_speed.sh $(BUILD)
	@bash bench/workloads.sh $(BUILD)
	@bash bench/executor.sh $(BUILD)
	@bash bench/gridding.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
