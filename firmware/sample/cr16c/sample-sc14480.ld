/* The SC14480: code and constants (and .data's load image) in the internal program flash
 * from 0xF0000, where the part starts after the watchdog reset that leaves its boot ROM
 * (_start is first there); data, bss and 4 KB of stack in RAM at 0x18000, clear of the
 * flash monitor's place (0x10000). */
MEMORY
{
  CODE (rx) : ORIGIN = 0xF0000, LENGTH = 64K
  RAM (rw) : ORIGIN = 0x18000, LENGTH = 32K
}
INCLUDE sections.ld
