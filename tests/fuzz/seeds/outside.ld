/* Code linked above the chip's flash: an image the loader must refuse. */
MEMORY
{
  FAR (rx) : ORIGIN = 0x00100000, LENGTH = 4K
}
ENTRY(Reset_Handler)
SECTIONS
{
  .text : { KEEP(*(.vectors)) *(.text*) *(.data*) *(.bss*) } > FAR
  __StackTop = 0x20003000;
}
