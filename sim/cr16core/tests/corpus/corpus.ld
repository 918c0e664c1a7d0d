/* The corpus programs: code from 0x1000, data and bss after it, a 4-KB stack below
   0x20000. */
ENTRY(_start)
SECTIONS
{
  . = 0x1000;
  .text : { *(.text.start) *(.text) *(.text.*) }
  .rodata : { *(.rodata) *(.rodata.*) }
  . = ALIGN(4);
  __data_start = .;
  .data : { *(.data) *(.data.*) }
  .bss : { *(.bss) *(.bss.*) *(COMMON) }
  . = ALIGN(4);
  __data_end = .;
  __stack_top = 0x20000;
  __stack_bottom = 0x1F000;
  /DISCARD/ : { *(.comment) *(.note*) }
}
