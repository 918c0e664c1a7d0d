/* An SVC in the SVC handler: at the same priority it cannot be taken and escalates to a
   HardFault, whose frame records the handler's state. */
#include <stdint.h>

volatile uint32_t calls;

void svc_handler(void) {
  calls++;
  __asm__ volatile("svc #2" ::: "memory");
}

int main(void) {
  __asm__ volatile("movs r0, #7\n\tsvc #1" ::: "r0", "memory");
  return (int)calls;
}
