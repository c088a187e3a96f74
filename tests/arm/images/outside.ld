/* An image linked where the chip has no memory: the loader must refuse it. */
ENTRY(Reset_Handler)
SECTIONS { .text 0x30000000 : { *(.vectors) *(.text*) } }
__StackTop = 0x20003000;
