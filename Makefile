# Thin wrapper around the two CMake builds:
#   build/arm   the firmware image (cross compiler, cmake/arm-none-eabi.cmake)
#   build/host  board models, engines, the ufoni command, tests
JOBS ?= $(shell nproc)
HOST_DIR := build/host
ARM_DIR := build/arm
CMAKE_GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all setup firmware host test play bench flash clean

all: firmware host

setup:
	@scripts/setup

firmware:
	@cmake -S firmware -B $(ARM_DIR) $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/arm-none-eabi.cmake -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
	@cmake --build $(ARM_DIR) -j $(JOBS)

host:
	@cmake -S . -B $(HOST_DIR) $(CMAKE_GEN) -DUFONI_FIRMWARE_ELF=$(CURDIR)/$(ARM_DIR)/ufoni.elf >/dev/null
	@cmake --build $(HOST_DIR) -j $(JOBS)

test: setup firmware host
	@cd $(HOST_DIR) && ctest --output-on-failure -j $(JOBS)

play: setup firmware host
	@$(HOST_DIR)/app/ufoni play

bench: setup firmware host
	@$(HOST_DIR)/app/ufoni bench

# Writes the image to a board on a CMSIS-DAP debug probe.
flash: setup firmware
	@scripts/flash $(ARM_DIR)/ufoni.elf

clean:
	rm -rf build
