/* The LMX510x: code and constants (and .data's load image) in the internal flash from 0,
 * where the part starts after a reset; data, bss and 4 KB of stack in its RAM at 0xEC000. */
MEMORY
{
  CODE (rx) : ORIGIN = 0, LENGTH = 256K
  RAM (rw) : ORIGIN = 0xEC000, LENGTH = 10K
}
INCLUDE sections.ld
