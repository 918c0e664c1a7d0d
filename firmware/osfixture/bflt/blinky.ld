/* Linked at 0: the code, then the data right behind it, then the bss. */
SECTIONS
{
  . = 0;
  .text : { *(.text._start) *(.text .text.*) *(.rodata .rodata.*) . = ALIGN(4); }
  .data : { *(.data .data.*) . = ALIGN(4); }
  .bss : { *(.bss .bss.*) *(COMMON) . = ALIGN(4); }
  /DISCARD/ : { *(.ARM.exidx*) *(.comment) }
}
