# Thin wrapper around the two CMake builds:
#   build/arm   the firmware image (cross compiler, cmake/arm-none-eabi.cmake)
#   build/host  board models, engines, the ufoni command, tests
#   build/fuzz  the fuzz targets (clang with sanitizers, tests/fuzz)
#   build/wasm  the browser build (emscripten, web/), writing build/web/index.html
JOBS ?= $(shell nproc)
HOST_DIR := build/host
ARM_DIR := build/arm
FUZZ_DIR := build/fuzz
WASM_DIR := build/wasm
WEB_DIR := build/web
# Debian's emscripten runs its JavaScript optimiser under Node.js, which finds
# Debian's acorn module only in the folder where Debian installs Node.js modules.
WEB_ENV := NODE_PATH=$(or $(shell dpkg -L node-acorn 2>/dev/null | grep -m1 '/acorn$$' | xargs -r dirname),/usr/share/nodejs)
FUZZ_RUNS ?= 1000000
FUZZ_SECONDS ?= 5
CMAKE_GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all setup firmware host web test play bench flash soak clean fuzz fuzz-build lint

all: firmware host

setup:
	@scripts/setup

firmware:
	@cmake -S firmware -B $(ARM_DIR) $(CMAKE_GEN) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/arm-none-eabi.cmake -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
	@cmake --build $(ARM_DIR) -j $(JOBS)

host:
	@cmake -S . -B $(HOST_DIR) $(CMAKE_GEN) -DUFONI_FIRMWARE_ELF=$(CURDIR)/$(ARM_DIR)/ufoni.elf >/dev/null
	@cmake --build $(HOST_DIR) -j $(JOBS)

# The page: build/web/index.html, the engine and the game in one file.
web: setup firmware
	@$(WEB_ENV) emcmake cmake -S web -B $(WASM_DIR) $(CMAKE_GEN) -DUFONI_FIRMWARE_ELF=$(CURDIR)/$(ARM_DIR)/ufoni.elf \
	  -DUFONI_WEB_OUT=$(CURDIR)/$(WEB_DIR) >/dev/null
	@$(WEB_ENV) cmake --build $(WASM_DIR) -j $(JOBS)

test: setup firmware host web fuzz-build
	@cd $(HOST_DIR) && ctest --output-on-failure -j $(JOBS)
	@FUZZ_DIR=$(FUZZ_DIR) UFONI_FIRMWARE_ELF=$(ARM_DIR)/ufoni.elf tests/fuzz/run_fuzz --seconds $(FUZZ_SECONDS)

fuzz-build:
	@cmake -S tests/fuzz -B $(FUZZ_DIR) $(CMAKE_GEN) -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)

# Long runs: FUZZ_RUNS executions of each fuzz target, with their figures.
fuzz: setup firmware fuzz-build
	@FUZZ_DIR=$(FUZZ_DIR) UFONI_FIRMWARE_ELF=$(ARM_DIR)/ufoni.elf tests/fuzz/run_fuzz --runs $(FUZZ_RUNS)

# cppcheck and clang-tidy on the firmware and the host code; fails on a finding.
lint: setup host
	@scripts/lint $(HOST_DIR)

play: setup firmware host
	@$(HOST_DIR)/app/ufoni play

bench: setup firmware host
	@$(HOST_DIR)/app/ufoni bench

# Long soaks: the host engine built with the sanitizers (build/asan) and the
# ARM engine with the LCD bus timing check, each split over JOBS processes.
SOAK_HOST_FRAMES ?= 1000000
SOAK_ARM_FRAMES ?= 100000
SOAK_SEED ?= 1
soak: setup firmware host
	@cmake -S . -B build/asan $(CMAKE_GEN) -DUFONI_SANITIZE=ON -DUFONI_FIRMWARE_ELF=$(CURDIR)/$(ARM_DIR)/ufoni.elf >/dev/null
	@cmake --build build/asan --target ufoni_soak -j $(JOBS)
	@tests/soak/long_soak.sh host build/asan/tests/soak/ufoni_soak $(SOAK_HOST_FRAMES) $(JOBS) $(SOAK_SEED) build/soak
	@tests/soak/long_soak.sh arm $(HOST_DIR)/tests/soak/ufoni_soak $(SOAK_ARM_FRAMES) $(JOBS) $(SOAK_SEED) build/soak \
	  --firmware $(CURDIR)/$(ARM_DIR)/ufoni.elf

# Writes the image to a board on a CMSIS-DAP debug probe.
flash: setup firmware
	@scripts/flash $(ARM_DIR)/ufoni.elf

clean:
	rm -rf build
