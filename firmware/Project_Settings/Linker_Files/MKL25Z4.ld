/* Memory image: vector table at 0, the flash configuration field at
   0x400-0x40F, code and constants from 0x410, then the start values of the
   initialised data; RAM holds data, zeroed data, a heap reserve and the
   stack, which grows down from the end of RAM. */

ENTRY(Reset_Handler)

HEAP_SIZE  = 0x400;
STACK_SIZE = 0x400;

MEMORY
{
  VECTORS (rx)      : ORIGIN = 0x00000000, LENGTH = 0x00000400
  FLASH_CONFIG (rx) : ORIGIN = 0x00000400, LENGTH = 0x00000010
  FLASH (rx)        : ORIGIN = 0x00000410, LENGTH = 0x00020000 - 0x410
  RAM (rwx)         : ORIGIN = 0x1FFFF000, LENGTH = 0x00004000
}

SECTIONS
{
  .isr_vector :
  {
    KEEP(*(.isr_vector))
    /* The rest up to the configuration field reads as erased flash. */
    FILL(0xFF)
    . = ORIGIN(VECTORS) + LENGTH(VECTORS);
  } > VECTORS

  /* The flash configuration field, defined in the start-up code. */
  .flash_config :
  {
    KEEP(*(.flash_config))
  } > FLASH_CONFIG
  ASSERT(SIZEOF(.flash_config) == 0x10, "the flash configuration field must be 16 bytes at 0x400")

  .text :
  {
    . = ALIGN(4);
    *(.text)
    *(.text*)
    *(.glue_7)
    *(.glue_7t)
    KEEP(*(.init))
    KEEP(*(.fini))
    . = ALIGN(4);
    *(.rodata)
    *(.rodata*)
    . = ALIGN(4);
    _etext = .;
  } > FLASH

  .ARM.extab :
  {
    *(.ARM.extab* .gnu.linkonce.armextab.*)
  } > FLASH

  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > FLASH

  .preinit_array :
  {
    PROVIDE_HIDDEN(__preinit_array_start = .);
    KEEP(*(.preinit_array*))
    PROVIDE_HIDDEN(__preinit_array_end = .);
  } > FLASH

  .init_array :
  {
    PROVIDE_HIDDEN(__init_array_start = .);
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array*))
    PROVIDE_HIDDEN(__init_array_end = .);
  } > FLASH

  .fini_array :
  {
    PROVIDE_HIDDEN(__fini_array_start = .);
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array*))
    PROVIDE_HIDDEN(__fini_array_end = .);
    . = ALIGN(4);
  } > FLASH

  _sidata = LOADADDR(.data);

  .data :
  {
    . = ALIGN(4);
    _sdata = .;
    *(.data)
    *(.data*)
    . = ALIGN(4);
    _edata = .;
  } > RAM AT > FLASH

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    _sbss = .;
    __bss_start__ = .;
    *(.bss)
    *(.bss*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
    __bss_end__ = .;
  } > RAM

  /* Reserved but never used: nothing allocates. */
  .heap (NOLOAD) :
  {
    . = ALIGN(8);
    __HeapBase = .;
    PROVIDE(end = .);
    PROVIDE(_end = .);
    . = . + HEAP_SIZE;
    __HeapLimit = .;
  } > RAM

  __StackTop = ORIGIN(RAM) + LENGTH(RAM);
  __StackLimit = __StackTop - STACK_SIZE;
  PROVIDE(__stack = __StackTop);

  ASSERT(__StackLimit >= __HeapLimit, "RAM overflow: data, heap reserve and stack do not fit")
  ASSERT(__StackTop == 0x20003000, "initial stack pointer must be the end of RAM")
}
