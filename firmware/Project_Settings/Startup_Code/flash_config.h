// The flash configuration field, which the chip reads at reset from flash
// 0x400-0x40F: backdoor key, program protection, security and option bytes.
#ifndef FLASH_CONFIG_H
#define FLASH_CONFIG_H

#include <stdint.h>

constexpr uint32_t FLASH_CONFIG_SIZE = 16;
constexpr uint32_t FLASH_CONFIG_FSEC = 12;  // offsets of the security and option bytes
constexpr uint32_t FLASH_CONFIG_FOPT = 13;
constexpr uint8_t FOPT_NMI_DIS = 0x04;      // set: the NMI_b pin's interrupt is enabled out of reset

extern "C" const uint8_t g_flash_config[FLASH_CONFIG_SIZE];

#endif
