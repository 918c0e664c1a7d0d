/* The oracle corpus on QEMU's mps2-an505 (Cortex-M33, Secure state): code and constants
   at the Secure alias of its first SSRAM, where the machine's Secure vector table is;
   data and stack in the first 16 KiB of the Secure alias of its second SSRAM. Initialised
   data is loaded straight to its RAM address: no start-up copy. */
MEMORY {
  CODE (rx) : ORIGIN = 0x10000000, LENGTH = 64K
  RAM (rwx) : ORIGIN = 0x38000000, LENGTH = 16K
}
ENTRY(reset)
SECTIONS {
  .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > CODE
  .data : { __data_start = .; *(.data*) *(.bss*) *(COMMON) . = ALIGN(4); __data_end = .; } > RAM
  __stack_top = ORIGIN(RAM) + LENGTH(RAM);
  __process_stack_top = __stack_top - 1024;
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) }
}
