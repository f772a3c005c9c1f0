# The README's contract: `make run` and `make test` set everything up first.
BUILD_DIR ?= build
# The same code built by clang with AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer:
# unoptimised for the tests, and with coverage hooks and the core library optimised for fuzz searches.
SANITIZE_DIR ?= $(BUILD_DIR)/sanitize
FUZZ_DIR ?= $(BUILD_DIR)/fuzz
SANITIZE_CXX ?= clang++-19
SANITIZE_CC ?= clang-19
BENCH ?=
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60

.PHONY: all setup configure build sanitize-build run test bench fuzz screenshots package clean

all: build

setup:
	@scripts/setup

configure: setup
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS); fi

build: configure
	@cmake --build $(BUILD_DIR)

# $(1): the tree's directory; $(2): further CMake settings.
sanitizer_tree = if [ ! -f $(1)/build.ninja ]; then \
	  cmake -S . -B $(1) -G Ninja -DCMAKE_C_COMPILER=$(SANITIZE_CC) -DCMAKE_CXX_COMPILER=$(SANITIZE_CXX) \
	    -DTALVIX_SANITIZE=ON $(2); fi && cmake --build $(1)

sanitize-build: setup
	@$(call sanitizer_tree,$(SANITIZE_DIR),)

run: build
	$(BUILD_DIR)/talvix

# The whole suite, then the widget and pipeline tests and the fuzz corpora under the sanitizers;
# the sanitizer tree builds while the first runs (scripts/test says how).
test: build
	@scripts/test $(BUILD_DIR) $(SANITIZE_DIR) $(MAKE) --no-print-directory sanitize-build

# Every fuzz target for FUZZ_SECONDS each; prints executions per second and what was found.
fuzz: setup
	@$(call sanitizer_tree,$(FUZZ_DIR),-DTALVIX_FUZZ_SEARCH=ON)
	@tests/fuzz/run $(FUZZ_DIR) $(FUZZ_SECONDS)

bench: configure
	@cmake --build $(BUILD_DIR) --target all benchmarks
	@bench/run $(BUILD_DIR) '$(BENCH)'

# The floating widget and its components drawn off screen into PNG files, at 100 % and 200 % scale.
screenshots: build
	@QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/tools/talvix_screenshots $(BUILD_DIR)/screenshots
	@QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=2 $(BUILD_DIR)/tools/talvix_screenshots $(BUILD_DIR)/screenshots

# The Debian package, built as a packaged build in a tree of its own ($(BUILD_DIR)-package).
package: setup
	@scripts/package $(BUILD_DIR)-package

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-package
