# wrenline: the two commands a new machine needs are `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test bench run clean

all: build

deps:
	@tools/install-deps.sh

# Configure only a new build folder; after that ninja re-runs CMake itself when a CMake
# file changes, so a build with nothing changed does no work. `make configure` forces it
# (for instance to change CMAKE_FLAGS in a folder that exists).
# The packages come first (an order-only prerequisite, so parallel make keeps the order).
CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

$(BUILD)/build.ninja: | deps
	@$(CONFIGURE)

configure: deps
	@$(CONFIGURE)

build: deps $(BUILD)/build.ninja
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 30

bench: build
	@bench/run-all.sh $(BUILD)

run: build
	@tools/run-console.sh $(BUILD)

clean:
	rm -rf $(BUILD)

# Proof against bad input, and analysis; neither is part of `make test`. `make fuzz`
# builds the libFuzzer targets of tests/fuzz with clang in build-fuzz and runs each for
# FUZZ_SECONDS; `make lint` runs clang-tidy and cppcheck over the system's sources.
FUZZ_SECONDS ?= 60
.PHONY: fuzz lint

fuzz:
	@FUZZ_SECONDS=$(FUZZ_SECONDS) tools/fuzz.sh

lint:
	@tools/lint.sh
