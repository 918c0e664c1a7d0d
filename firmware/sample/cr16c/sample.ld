/* RAM from 0x10000 (64 KB): code, constants, data, bss, then 4 KB of stack. */
ENTRY(_start)
MEMORY
{
  RAM (rwx) : ORIGIN = 0x10000, LENGTH = 64K
}
SECTIONS
{
  .text : { *(.text.startup) *(.text*) } > RAM
  .rodata : { *(.rodata*) } > RAM
  .data : { *(.data*) } > RAM
  .bss : { __bss_start = .; *(.bss*) *(COMMON) . = ALIGN(4); __bss_end = .; } > RAM
  . = ALIGN(16);
  . = . + 0x1000;
  __stack_top = .;
  /DISCARD/ : { *(.comment) *(.note*) }
}
