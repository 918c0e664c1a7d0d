/* In RAM from 0x10000: code and constants (and .data's load image) in the first 32 KB,
 * data, bss and 4 KB of stack in the second. */
MEMORY
{
  CODE (rwx) : ORIGIN = 0x10000, LENGTH = 32K
  RAM (rw) : ORIGIN = 0x18000, LENGTH = 32K
}
INCLUDE sections.ld
