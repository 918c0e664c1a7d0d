/* Sample firmware layout for the Cortex-M parts that run it from their RAM (the DA14xxx
   and CY4xxx models with m0ram, the DA1469x model with m33ram): everything in the first
   4 KB of SRAM at 0x20000000, the vector table first, the stack at the top. The debugger
   loads it there and starts it from its vector table. */
MEMORY
{
  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 4K
}

ENTRY(Reset_Handler)

SECTIONS
{
  /* One loadable segment: the initialised data lies where it is used, after the code,
     and the start-up code's copy of it is a copy onto itself. */
  .text :
  {
    KEEP(*(.vectors))
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > RAM
  __data_load = __data_start;

  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > RAM

  __stack_top = ORIGIN(RAM) + LENGTH(RAM);

  /DISCARD/ : { *(.ARM.exidx*) *(.comment) }
}
