/* QEMU's malta: RAM from physical 0, used through kseg0. The image sits at 1 MB. */
ENTRY(_start)
MEMORY
{
  RAM (rwx) : ORIGIN = 0x80100000, LENGTH = 1M
}
SECTIONS
{
  .text : { *(.text.startup) *(.text*) } > RAM
  .rodata : { *(.rodata*) } > RAM
  .data : { *(.data*) } > RAM
  _gp = ALIGN(16) + 0x7FF0;
  .sdata : { *(.sdata*) } > RAM
  .sbss : { __bss_start = .; *(.sbss*) *(.scommon) } > RAM
  .bss : { *(.bss*) *(COMMON) . = ALIGN(4); __bss_end = .; } > RAM
  . = ALIGN(16);
  . = . + 0x2000;
  __stack_top = .;
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) }
}
