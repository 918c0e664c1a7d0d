/* The SC144xx parts that boot from SPI flash: the flash holds a header of two
 * little-endian words (the RAM address the program runs from, its length in bytes) and
 * then the program, which the boot copies into RAM and starts at that address. The image
 * runs in RAM from 0x20000 (clear of the flash monitors at 0 and 0x10000); data, bss and
 * 4 KB of stack from 0x28000. The header lies just below the code, so that the image's
 * bytes from the header on are the flash's bytes from 0: the project loads the file into
 * the SPI flash (space 6) 0x1FFF8 lower. */
MEMORY
{
  HEADER (r) : ORIGIN = 0x1FFF8, LENGTH = 8
  CODE (rwx) : ORIGIN = 0x20000, LENGTH = 32K
  RAM (rw) : ORIGIN = 0x28000, LENGTH = 32K
}
SECTIONS
{
  .boot_header : { LONG(ORIGIN(CODE)) LONG(__image_end - ORIGIN(CODE)) } > HEADER
}
INCLUDE sections.ld
/* The copied bytes: code, constants and .data's load image. */
__image_end = LOADADDR(.data) + SIZEOF(.data);
