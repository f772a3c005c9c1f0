# The README's contract: `make run` and `make test` set everything up first.
BUILD_DIR ?= build
BENCH ?=
CMAKE_FLAGS ?=

.PHONY: all setup configure build run test bench screenshots package clean

all: build

setup:
	@scripts/setup

configure: setup
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS); fi

build: configure
	@cmake --build $(BUILD_DIR)

run: build
	$(BUILD_DIR)/talvix

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure --timeout 600 -j2

bench: build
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
