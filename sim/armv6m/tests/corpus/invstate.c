/* A branch that clears the Thumb bit (BX to an even address): the instruction there faults
   (INVSTATE) and the HardFault stacks its address. */
#include <stdint.h>

volatile uint32_t before;

static void target(void) { before += 2; }

int main(void) {
  before = 1;
  uintptr_t even = (uintptr_t)&target & ~(uintptr_t)1;
  __asm__ volatile("blx %0" : : "l"(even) : "r0", "r1", "r2", "r3", "lr", "memory");
  return 0;
}
