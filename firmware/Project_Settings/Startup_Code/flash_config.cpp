// The flash configuration field, in a section of its own that the linker
// script places at 0x400. The host build links the same bytes, so both
// engines start the chip with the options the image carries.
#include "flash_config.h"

// Backdoor key and protection erased (0xFF: no key, nothing protected);
// FSEC 0xFE: unsecured, mass erase allowed, backdoor key disabled; FOPT
// 0xFB: NMI_DIS clear, so that a button held on PTA4 (the NMI_b pin until
// its PCR is written) cannot take the non-maskable interrupt, every other
// option as erased; reserved bytes erased.
extern "C" __attribute__((section(".flash_config"), used)) const uint8_t g_flash_config[FLASH_CONFIG_SIZE] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFB, 0xFF, 0xFF,
};
