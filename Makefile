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

# The test machine (rig/README.md): the host driver and the loopback self-test against the
# guest kernel's real USB serial drivers, under QEMU. It has a build folder of its own,
# build-rig unless BUILD is given; RIG_FAMILIES="ftdi cp210x" picks families.
ifeq ($(origin BUILD),file)
HW_BUILD := build-rig
else
HW_BUILD := $(BUILD)
endif
RIG_PROGRAMS = rig_chipemu rig_lines rig_loopback rig_bench rig_net
.PHONY: test-hw bench-hw

test-hw:
	@tools/install-deps.sh qemu-system-x86 linux-image-amd64 busybox-static kmod cpio libgtest-dev ser2net socat
	@[ -f $(HW_BUILD)/build.ninja ] || cmake -S . -B $(HW_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWRENLINE_RIG=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(HW_BUILD) -j $(JOBS) --target $(RIG_PROGRAMS)
	@rig/run.sh $(HW_BUILD)

# The rig's figures alone (each family's event latency and idle wake-ups on its real
# driver, rig/tests/bench_main.cpp), without the tests: about a minute.
bench-hw:
	@tools/install-deps.sh qemu-system-x86 linux-image-amd64 busybox-static kmod cpio libgtest-dev ser2net socat
	@[ -f $(HW_BUILD)/build.ninja ] || cmake -S . -B $(HW_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWRENLINE_RIG=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(HW_BUILD) -j $(JOBS) --target $(RIG_PROGRAMS)
	@RIG_BENCH=only rig/run.sh $(HW_BUILD) | grep '^FIGURE \|^rig_bench \|^RIG .* FAIL\|^rig: '
