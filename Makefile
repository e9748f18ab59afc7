# The front door: `make run` starts the desktop program, `make test` builds and tests everything.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= 2

.PHONY: all deps configure build run test bench demo screenshots clean

all: build

deps:
	scripts/install-deps

configure: deps
	@if [ ! -f $(BUILD)/build.ninja ]; then \
	  cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS); fi

build: configure
	cmake --build $(BUILD) -j$(JOBS)

run: build
	$(BUILD)/src/app/kavlen

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

bench: configure
	scripts/install-deps bench
	cmake --build $(BUILD) -j$(JOBS)
	scripts/bench $(BUILD)

demo: build
	scripts/demo $(BUILD)

screenshots: build
	scripts/screenshots $(BUILD)

clean:
	rm -rf $(BUILD)
