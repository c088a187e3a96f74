/* The seed image with one more variable, whose mangled name make_elf_seeds
   puts in for the placeholder. */
#include "seed.S"
  .bss
  .global EXPONENTIAL_NAME
  .type EXPONENTIAL_NAME, %object
  .size EXPONENTIAL_NAME, 4
EXPONENTIAL_NAME:
  .space 4
