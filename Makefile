# Front for the CMake build: `make run` starts the terminal on the demo data set,
# `make test` builds everything and runs every test, in the plain build and then in the
# sanitizer build (AddressSanitizer and UndefinedBehaviorSanitizer, in build-asan/).
BUILD ?= build
SANITIZED ?= build-asan
JOBS ?= $(shell nproc)
PACKAGES = cmake g++ make pkg-config libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev \
           libopenmpt-dev libsodium-dev fonts-dejavu-core libgtest-dev libgmock-dev libbenchmark-dev \
           xvfb xauth xdotool openmpt123 imagemagick chromium clang-format-16

.PHONY: all deps build run test test-sanitized bench clean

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
	$(MAKE) test-sanitized

$(SANITIZED)/CMakeCache.txt:
	cmake -S . -B $(SANITIZED) -DQUELP_SANITIZE=ON

test-sanitized: deps $(SANITIZED)/CMakeCache.txt
	cmake --build $(SANITIZED) -j $(JOBS)
	cd $(SANITIZED) && ctest --output-on-failure -j $(JOBS)

bench: build
	$(BUILD)/bench/quelp_bench

clean:
	rm -rf $(BUILD) $(SANITIZED)
