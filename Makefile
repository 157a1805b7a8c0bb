# Front for the CMake build: `make run` starts the terminal on the demo data set,
# `make test` builds everything and runs every test in the plain build, beside that the
# sanitizer build's (AddressSanitizer and UndefinedBehaviorSanitizer, in build-asan/) and each
# fuzz target for a few seconds (build-fuzz/); `make package` makes the Debian package;
# `make fuzz-long` runs the fuzz targets ten minutes each; `make rehearsal` runs the long party
# rehearsal (root only) and prints its report; `make terminal-box` boots the package on a Debian
# 12 virtual machine and tries the terminal box (root only).
BUILD ?= build
SANITIZED ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 5
FUZZ_LONG_SECONDS ?= 600
JOBS ?= $(shell nproc)
# What building and running the terminal and its tools needs, and no more.
RUN_PACKAGES = cmake g++ make pkg-config libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev \
               libx11-dev libxext-dev libxrender-dev \
               libopenmpt-dev libsodium-dev fonts-dejavu-core
# What the Debian package adds: the manual pages' tool, and dpkg-shlibdeps and file (which CPack
# asks what a program is) for its dependencies.
PACKAGE_PACKAGES = scdoc dpkg-dev file
# The fuzz targets' compiler, with libFuzzer and the sanitizers' run time.
FUZZ_PACKAGES = clang libclang-rt-14-dev
# The party rehearsal's hall: namespaces and their network, the ballot folder's two servers
# (the SFTP server of OpenSSH, Samba) and their FUSE clients on the terminals (sshfs,
# smbnetfs), the faults' packet filter.
REHEARSAL_PACKAGES = python3 iproute2 util-linux openssh-server openssh-client sshfs nftables \
                     samba smbnetfs
# The terminal box's virtual machine: QEMU, with the disk image's tools.
BOX_PACKAGES = qemu-system-x86 mmdebstrap e2fsprogs python3 xvfb xauth xdotool imagemagick
# What the tests and benchmarks add, the package's checks among them (lintian, and systemd for
# the systemd-analyze that checks the kiosk's service).
TEST_PACKAGES = $(PACKAGE_PACKAGES) libgtest-dev libgmock-dev libbenchmark-dev \
                xvfb xauth xdotool openmpt123 imagemagick chromium clang-format-16 \
                mandoc man-db lintian systemd strace mmdebstrap libfuse3-dev fuse3 faketime \
                $(FUZZ_PACKAGES) $(REHEARSAL_PACKAGES)

.PHONY: all deps deps-package deps-test deps-fuzz deps-rehearsal build run test test-plain \
        test-sanitized bench package fuzz fuzz-long fuzz-build rehearsal rehearsal-short \
        terminal-box clean

all: build

# Installs those of the Debian packages $(2) that are missing, as root or with sudo, with the
# apt-get options $(1); apt-get waits for another's dpkg lock instead of failing. A machine where
# neither is possible gets one line naming what to install.
APT_GET = env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600
install_missing = missing=$$(for p in $(2); do \
	  [ "$$(dpkg-query -W -f '$${db:Status-Status}' $$p 2>/dev/null)" = installed ] || echo $$p; \
	done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then SUDO=; \
	  elif command -v sudo >/dev/null; then SUDO=sudo; \
	  else echo "make: needs the Debian packages" $$missing "(as root: apt-get install" \
	    $(1) $$missing")" >&2; exit 1; fi; \
	  echo "installing:" $$missing; \
	  $$SUDO $(APT_GET) update && $$SUDO $(APT_GET) install -y $(1) $$missing; \
	fi

# Building and running takes no Recommends; the tests take the tools as Debian means them.
deps:
	@$(call install_missing,--no-install-recommends,$(RUN_PACKAGES))

deps-package: deps
	@$(call install_missing,--no-install-recommends,$(PACKAGE_PACKAGES))

deps-test: deps
	@$(call install_missing,,$(TEST_PACKAGES))

deps-fuzz: deps
	@$(call install_missing,,$(FUZZ_PACKAGES))

deps-rehearsal: deps
	@$(call install_missing,,$(REHEARSAL_PACKAGES))

# Configured each time, so that what make test or make package installed since is found.
build: deps
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	cd $(BUILD)/demo && ../bin/quelp

# The extra packages first, then the build that finds them. The plain build's tests run while
# the sanitizer and fuzz builds are made and tested: most of the plain tests' time is the
# rehearsal's and the fresh roots', which wait more than they compute. Each of the three prints
# its output whole when it ends.
test: deps-test deps-fuzz
	$(MAKE) build
	@echo "make: the plain tests, the sanitizer build's and the fuzz targets run side by side"
	$(MAKE) -j 3 --output-sync=recurse BUILT=1 test-plain test-sanitized fuzz

# The plain build's tests alone; BUILT=1 when the build was just made.
test-plain: deps-test
	$(if $(BUILT),,$(MAKE) build)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

$(SANITIZED)/CMakeCache.txt:
	cmake -S . -B $(SANITIZED) -DQUELP_SANITIZE=ON

test-sanitized: deps-test $(SANITIZED)/CMakeCache.txt
	cmake --build $(SANITIZED) -j $(JOBS)
	cd $(SANITIZED) && ctest --output-on-failure -j $(JOBS)

bench: deps-test
	$(MAKE) build
	$(BUILD)/bench/quelp_bench

# The .deb lands in $(BUILD): apt-get install ./$(BUILD)/quelp_*.deb installs it.
package: deps-package
	$(MAKE) build
	cmake --build $(BUILD) --target package

# The party rehearsal (tests/rehearsal/): eight kiosks, 400 visits, every fault twice, about
# fifteen minutes over each share, sshfs then Samba; the logs and reports stay in
# $(BUILD)/rehearsal/sshfs/ and $(BUILD)/rehearsal/smb/. rehearsal-short is the two terminals'
# one, about two minutes over each. REHEARSAL_SEED=N replays a run's plan.
REHEARSAL = python3 tests/rehearsal/rehearsal.py --bin $(BUILD)/bin --data $(BUILD)/share/quelp/demo \
            $(if $(REHEARSAL_SEED),--seed $(REHEARSAL_SEED))

rehearsal: deps-rehearsal
	$(MAKE) build
	$(REHEARSAL) --work $(BUILD)/rehearsal/sshfs --long --terminals 8 --share sshfs
	$(REHEARSAL) --work $(BUILD)/rehearsal/smb --long --terminals 8 --share smb

rehearsal-short: deps-rehearsal
	$(MAKE) build
	$(REHEARSAL) --work $(BUILD)/rehearsal-short/sshfs --share sshfs
	$(REHEARSAL) --work $(BUILD)/rehearsal-short/smb --share smb

# The package on a Debian 12 virtual machine booted in QEMU (tests/package/terminal_box.sh): the
# key screen, a vote, stop, kill, the organisers' exit, the sound setup's Esc and poweroff, about
# ten minutes under TCG; its pictures and figures stay in $(BUILD)/terminal_box/.
terminal-box: deps-package
	@$(call install_missing,,$(BOX_PACKAGES))
	$(MAKE) build
	sh tests/package/terminal_box.sh cpack $(BUILD) $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZED) $(FUZZ_BUILD)

# The libFuzzer targets of fuzz/, built with clang, ASan and UBSan in a build folder of their
# own so that the gcc builds never see them, run side by side; the corpus stays for the next run.
$(FUZZ_BUILD)/CMakeCache.txt:
	cmake -S . -B $(FUZZ_BUILD) -C fuzz/settings.cmake

fuzz-build: deps-fuzz $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers

fuzz: fuzz-build
	JOBS=$(JOBS) fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-long: fuzz-build
	JOBS=$(JOBS) fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_LONG_SECONDS)
