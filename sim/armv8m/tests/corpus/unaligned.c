/* Unaligned accesses: a single load or store may be unaligned on ARMv8-M, a load
   multiple may not (a UsageFault, which escalates to a HardFault). */
#include <stdint.h>

volatile uint32_t words[4] = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};

int main(void) {
  volatile uint8_t *p = (volatile uint8_t *)words;
  uint32_t s = words[1] + 3, v;
  register uint32_t lo __asm__("r2"), hi __asm__("r3");
  __asm__ volatile("ldr %0, [%1]" : "=r"(v) : "r"(p + 2) : "memory");
  s += v;
  __asm__ volatile("strh %0, [%1, #3]" : : "r"(s), "r"(p) : "memory");
  __asm__ volatile("ldm %2, {r2, r3}" : "=r"(lo), "=r"(hi) : "r"(p + 1) : "memory");
  return (int)(s + v + lo + hi);
}
