# Front for the CMake build: `make run` starts the terminal on the demo data set,
# `make test` builds everything and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
PACKAGES = cmake g++ make pkg-config libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev \
           libopenmpt-dev libsodium-dev fonts-dejavu-core libgtest-dev libgmock-dev libbenchmark-dev \
           xvfb xauth xdotool openmpt123 imagemagick chromium clang-format-16

.PHONY: all deps build run test bench clean

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y $$missing; \
	fi

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	cd $(BUILD)/demo && ../app/quelp

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	$(BUILD)/bench/quelp_bench

clean:
	rm -rf $(BUILD)

# Fuzzing: the libFuzzer targets of fuzz/, built with clang, ASan and UBSan in a build folder of
# their own, and run side by side: make fuzz for a few seconds each (as the tests run them),
# make fuzz-long for ten minutes each, the corpus kept for the next run.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 5
FUZZ_LONG_SECONDS ?= 600
FUZZ_PACKAGES = clang libclang-rt-14-dev

.PHONY: fuzz fuzz-long fuzz-build

$(FUZZ_BUILD)/CMakeCache.txt:
	cmake -S . -B $(FUZZ_BUILD) -C fuzz/settings.cmake

fuzz-build:
	@$(MAKE) --no-print-directory deps PACKAGES="$(PACKAGES) $(FUZZ_PACKAGES)"
	@$(MAKE) --no-print-directory $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

fuzz: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-long: fuzz-build
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_LONG_SECONDS)
