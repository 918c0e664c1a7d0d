/* The sample's sections, for a memory map that names CODE (where it is loaded and runs
 * from) and RAM (data, bss, stack). .data is loaded after the constants and copied into
 * RAM by start.S. */
ENTRY(_start)
SECTIONS
{
  .text : { *(.reset) *(.text.startup) *(.text*) } > CODE
  .rodata : { *(.rodata*) } > CODE
  .data : ALIGN(4) {
    __data_start = .;
    *(.data*)
    . = ALIGN(4);
    __data_end = .;
  } > RAM AT> CODE
  __data_load = LOADADDR(.data);
  .bss : { __bss_start = .; *(.bss*) *(COMMON) . = ALIGN(4); __bss_end = .; } > RAM
  . = ALIGN(16);
  . = . + 0x1000;
  __stack_top = .;
  /DISCARD/ : { *(.comment) *(.note*) }
}
