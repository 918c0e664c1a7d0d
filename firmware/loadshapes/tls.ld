/* Thread-local data as a flash program places it (flash 0x0-0x3FFFF, RAM
   0x20000000-0x20003FFF: QEMU's microbit, and within the lm3s6965evb's): code and
   constants in flash; .data and .tdata run from RAM, their load images in flash after the
   code. The linker adds a TLS segment for .tdata beside the loadable segments. */
MEMORY
{
  FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 256K
  RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 16K
}

ENTRY(Reset_Handler)

SECTIONS
{
  .text :
  {
    KEEP(*(.vectors))
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > FLASH

  .data : ALIGN(4)
  {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > RAM AT > FLASH
  __data_load = LOADADDR(.data);

  .tdata : ALIGN(8)
  {
    __tdata_start = .;
    *(.tdata .tdata.*)
    . = ALIGN(4);
    __tdata_end = .;
  } > RAM AT > FLASH
  __tdata_load = LOADADDR(.tdata);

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
