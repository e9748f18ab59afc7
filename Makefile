# The front door: `make run` starts the desktop program, `make test` builds and tests everything.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= 2
# Each target first checks the programs it runs, naming the package of a missing one; the
# configure step checks those that the build and the tests run.
CHECK = @scripts/install-deps --check

.PHONY: all deps configure build run test test-window test-asan fuzz bench demo screenshots \
        package format format-check tidy clean

all: build

deps:
	scripts/install-deps

configure: deps
	$(CHECK) cmake ninja
	@if [ ! -f $(BUILD)/build.ninja ]; then \
	  cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS); fi

build: configure
	cmake --build $(BUILD) -j$(JOBS)

run: build
	$(BUILD)/src/app/kavlen

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The desktop program in a real X server (Xvfb, 1366x768, with the openbox window manager), driven
# by key presses and clicks; make test runs it too.
test-window: build
	cd $(BUILD) && ctest -R '^app_real_window$$' --output-on-failure --no-tests=error

# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer, in its own folder.
# Leaks inside third-party libraries are suppressed by tests/lsan.supp; ours never are.
ASAN_BUILD ?= build-asan
SANITIZE = -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

test-asan: deps
	@if [ ! -f $(ASAN_BUILD)/build.ninja ]; then \
	  cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DKAVLEN_BUILD_APP=OFF -DKAVLEN_BUILD_BENCH=OFF \
	    -DCMAKE_CXX_FLAGS="$(SANITIZE)" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE)"; fi
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	cd $(ASAN_BUILD) && $(SANITIZER_ENV) ctest --output-on-failure -j$(JOBS)

# libFuzzer targets (clang) under fuzz/, each run for FUZZ_SECONDS from seeds made in code;
# any crash, leak, timeout or out-of-memory fails. Our libraries are instrumented, libvips and
# qpdf are not (see fuzz/qpdf_cxx20.cmake for one header clang needs adapted).
FUZZ_BUILD ?= build-fuzz
FUZZ_FLAGS = -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer \
  -fno-sanitize-recover=undefined
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = fuzz_pdf_reader fuzz_load_image fuzz_bmp_decoder fuzz_load_cover fuzz_reveal_search \
  fuzz_decode_stego fuzz_pdf_structure fuzz_deflate_round_trip fuzz_mark_detector

fuzz:
	scripts/install-deps fuzz
	$(CHECK) clang-14 clang++-14
	@if [ ! -f $(FUZZ_BUILD)/build.ninja ]; then \
	  CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -G Ninja \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVLEN_BUILD_APP=OFF -DKAVLEN_BUILD_BENCH=OFF \
	    -DKAVLEN_BUILD_TESTS=OFF -DKAVLEN_BUILD_FUZZ=ON \
	    -DCMAKE_CXX_FLAGS="$(FUZZ_FLAGS)" \
	    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"; fi
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target $(FUZZ_TARGETS) fuzz_seeds
	scripts/fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

bench: configure
	scripts/install-deps bench
	$(CHECK) python3 vips
	cmake --build $(BUILD) -j$(JOBS)
	scripts/bench $(BUILD)

demo: build
	scripts/demo $(BUILD)

# The window's states as PNG files under $(BUILD)/screenshots, as it opens on three screens;
# DOCS=1 also replaces the two in docs/screenshots.
screenshots: build
	scripts/screenshots $(BUILD) $(if $(DOCS),--docs)

# The Debian package, built from debian/ by dpkg-buildpackage and checked by lintian:
# $(BUILD)/package/kavlen_VERSION_ARCH.deb.
package: deps
	scripts/package $(BUILD)/package $(JOBS)

# The style guards CI runs: every C++ file as clang-format leaves it, and clang-tidy's checks
# (.clang-tidy) clean over the product, the tests and the tools of the build's compile commands.
SOURCES = $(shell git ls-files '*.cpp' '*.hpp')
format:
	$(CHECK) git clang-format
	clang-format -i $(SOURCES)

format-check:
	$(CHECK) git clang-format
	clang-format --dry-run --Werror $(SOURCES)

tidy: build
	$(CHECK) run-clang-tidy clang-tidy
	run-clang-tidy -quiet -j$(JOBS) -p $(BUILD) -extra-arg-before=-isystem$(CURDIR)/$(BUILD)/qpdf-cxx20 \
	  '^$(CURDIR)/(src|tests|tools|fuzz)/' >$(BUILD)/tidy.log 2>&1 \
	  || { grep -E 'warning:|error:' $(BUILD)/tidy.log | sort -u; exit 1; }

clean:
	rm -rf $(BUILD)
