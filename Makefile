# Thin front door: everything real is in CMake.
BUILD    ?= build
JOBS     ?= $(shell nproc)
PACKAGES := cmake g++ make pkg-config bison googletest libgtest-dev libbenchmark-dev libtomlplusplus-dev tmux \
            dosfstools mtools clang libclang-rt-14-dev lua5.4

.PHONY: all deps build run test bench fuzz clean

all: build

# Installs the Debian packages the project needs that are missing (only when run as root).
deps:
	@missing=""; for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else echo "missing packages:$$missing (run make as root, or install them)"; exit 1; fi; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# The sample installation disk, on the default machine (drive A: is the disk, write-protected).
run: build
	cd examples/disk && env -u TORVA_MACHINE -u TORVA_KEYS -u TORVA_KEYS_FILE ../../$(BUILD)/torva

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DTORVA_BUILD_BENCH=ON -DTORVA_BUILD_TESTS=OFF
	cmake --build $(BUILD)-bench -j $(JOBS)
	bench/run $(BUILD)-bench

# Every libFuzzer target under the sanitizers, for FUZZ_SECONDS each (tests/fuzz/run).
FUZZ_SECONDS ?= 60
fuzz: deps
	tests/fuzz/run $(BUILD)-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-fuzz $(BUILD)-sanitize
