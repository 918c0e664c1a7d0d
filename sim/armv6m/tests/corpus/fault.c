/* A HardFault: an unaligned word load, which ARMv6-M does not have. The run ends in the
   handler with the frame stacked. */
#include <stdint.h>

volatile uint32_t words[4] = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};

int main(void) {
  volatile uint8_t *p = (volatile uint8_t *)words;
  uint32_t s = words[1] + 3;
  uint32_t v;
  __asm__ volatile("ldr %0, [%1]" : "=l"(v) : "l"(p + 2) : "memory");
  s += v;
  return (int)s;
}
