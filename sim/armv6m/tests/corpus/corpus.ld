/* The oracle corpus: code and constants in the flash at 0, data and stack in the first
   16 KiB of SRAM (the smallest RAM of the machines that run it). Initialised data is
   loaded straight to its RAM address: no start-up copy. */
MEMORY {
  FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 64K
  RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 16K
}
ENTRY(reset)
SECTIONS {
  .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > FLASH
  .data : { __data_start = .; *(.data*) *(.bss*) *(COMMON) . = ALIGN(4); __data_end = .; } > RAM
  __stack_top = ORIGIN(RAM) + LENGTH(RAM);
  __process_stack_top = __stack_top - 1024;
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) }
}
