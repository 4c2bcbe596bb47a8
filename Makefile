# Thin front door: everything real is in CMake. Each target installs (as root) only the Debian
# packages it uses, and lists what is missing otherwise.
BUILD    ?= build
JOBS     ?= $(shell nproc)

RUN_PACKAGES   := cmake g++ make bison libtomlplusplus-dev
# The tests add GoogleTest, tmux (the real-terminal tests), the peers that check the disk
# images the programs write (mkfs.fat and fsck.fat, mtools, parted, sleuthkit, floptool),
# mandoc (the man pages' linter), Vim and Node.js for the editor support's checks (npm only
# where Node.js came without it) and what the package test builds and checks the .deb with.
TEST_PACKAGES  := $(RUN_PACKAGES) googletest libgtest-dev tmux dosfstools mtools parted sleuthkit mame-tools \
                  mandoc vim nodejs $(if $(shell command -v npm),,npm) dpkg-dev file lintian
FUZZ_PACKAGES  := $(RUN_PACKAGES) clang libclang-rt-14-dev
BENCH_PACKAGES := $(RUN_PACKAGES) libbenchmark-dev lua5.4 mtools dosfstools
FORMAT_PACKAGES := clang-format
# make package: dpkg-shlibdeps (dpkg-dev, which reads the programs with file) finds the
# package's dependencies, lintian checks the package.
PACKAGE_PACKAGES := $(RUN_PACKAGES) dpkg-dev file lintian

.PHONY: all deps deps-test deps-fuzz deps-bench deps-format deps-package format build build-programs run test \
        install package bench fuzz clean

all: build

# install_missing PACKAGES: installs the missing ones when run as root, else names them and fails.
define install_missing
	@missing=""; for p in $(1); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	  else echo "missing packages:$$missing (run make as root, or install them)"; exit 1; fi; \
	fi
endef

deps:
	$(call install_missing,$(RUN_PACKAGES))
deps-test:
	$(call install_missing,$(TEST_PACKAGES))
deps-fuzz:
	$(call install_missing,$(FUZZ_PACKAGES))
deps-bench:
	$(call install_missing,$(BENCH_PACKAGES))
deps-format:
	$(call install_missing,$(FORMAT_PACKAGES))
deps-package:
	$(call install_missing,$(PACKAGE_PACKAGES))

# Formats src/ and tests/ in place as .clang-format says (CI checks it).
format: deps-format
	find src tests \( -name '*.cpp' -o -name '*.hpp' \) -print0 | xargs -0 clang-format -i

configure = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# The programs alone: what make run needs (the tests are built when GoogleTest is there).
build-programs: deps
	$(configure)
	cmake --build $(BUILD) -j $(JOBS) --target torva diskdup

build: deps-test
	$(configure)
	cmake --build $(BUILD) -j $(JOBS)

# The sample installation disk, on the default machine (drive A: is the disk, write-protected).
# How torva ended is a line of its own, and make itself succeeds: make's error line after an
# installation that the user left with Ctrl+C would read as a broken build. Drive C: is where
# the default machine keeps it ($$XDG_DATA_HOME when that is absolute, else ~/.local/share).
run: build-programs
	@status=0; (cd examples/disk && env -u TORVA_MACHINE -u TORVA_KEYS -u TORVA_KEYS_FILE \
	  ../../$(BUILD)/torva) || status=$$?; \
	case "$$XDG_DATA_HOME" in /*) data=$$XDG_DATA_HOME ;; *) data=$$HOME/.local/share ;; esac; \
	echo "torva ended with exit status $$status; drive C: is $$data/torva/drive-c"

# The TextMate grammar check's npm packages, as the lock file pins them. Without the registry the
# check is skipped, not the tests.
EDITOR_CHECK_MODULES := tests/editors/node_modules/.package-lock.json
$(EDITOR_CHECK_MODULES): tests/editors/package-lock.json | deps-test
	cd tests/editors && npm ci --no-audit --no-fund --loglevel=error || \
	  echo "npm ci failed: the TextMate grammar check will be skipped"

test: build $(EDITOR_CHECK_MODULES)
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

# make install: the programs built in Release (without the tests), installed below PREFIX,
# inside DESTDIR when that is given (make install PREFIX=/usr DESTDIR=/tmp/stage).
PREFIX ?= /usr/local
dist = cmake -S . -B $(BUILD)-dist -DCMAKE_BUILD_TYPE=Release -DTORVA_BUILD_TESTS=OFF -DTORVA_HARDEN=ON >/dev/null

install: deps
	$(dist) -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD)-dist -j $(JOBS)
	DESTDIR=$(DESTDIR) cmake --install $(BUILD)-dist --prefix $(PREFIX)

# make package: torva_VERSION-RELEASE_ARCH.deb in the top directory (apt install
# ./torva_*.deb), from the same Release build, checked by lintian.
package: deps-package
	$(dist)
	cmake --build $(BUILD)-dist -j $(JOBS)
	rm -f $(BUILD)-dist/torva_*.deb
	cd $(BUILD)-dist && cpack -G DEB
	lintian --fail-on error $(BUILD)-dist/torva_*.deb
	cp $(BUILD)-dist/torva_*.deb .

bench: deps-bench
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DTORVA_BUILD_BENCH=ON -DTORVA_BUILD_TESTS=OFF
	cmake --build $(BUILD)-bench -j $(JOBS)
	bench/run $(BUILD)-bench

# Every libFuzzer target under the sanitizers, for FUZZ_SECONDS each (tests/fuzz/run).
FUZZ_SECONDS ?= 60
fuzz: deps-fuzz
	tests/fuzz/run $(BUILD)-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-fuzz $(BUILD)-sanitize $(BUILD)-release $(BUILD)-dist
