/* QEMU's versatilepb: RAM from 0. The image sits at 64 KB, above the vectors QEMU's loader
 * leaves at 0; the stack is at the end of the image's area. */
ENTRY(_start)
MEMORY
{
  RAM (rwx) : ORIGIN = 0x00010000, LENGTH = 64K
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
  /DISCARD/ : { *(.comment) *(.ARM.attributes) }
}
