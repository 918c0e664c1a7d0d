/* Start-up code and the interrupt vector table (VtIsrs, which crash-log analysis reads). */
#include <stdint.h>

#include "os.h"

#define OS_IRQ_COUNT 48

extern uint32_t __stack_top;
extern uint32_t __data_load, __data_start, __data_end;
extern uint32_t __bss_start, __bss_end;

typedef void (*VtIsr)(void);

/* Entry 0 holds the initial stack pointer, not a handler, hence the cast. */
__attribute__((section(".vectors"), used))
const VtIsr VtIsrs[16 + OS_IRQ_COUNT] = {
  [0] = (VtIsr)(uintptr_t)&__stack_top,
  [1] = Reset_Handler,
  [2 ... 15 + OS_IRQ_COUNT] = Default_Handler,
};

/* Works on locals only until both loops are done, since statics do not hold their starting values
   before that. Copying by words needs word-aligned section bounds. */
void Reset_Handler(void)
{
  uint32_t *src = &__data_load;
  uint32_t *dst = &__data_start;
  while (dst < &__data_end) {
    *dst++ = *src++;
  }
  for (dst = &__bss_start; dst < &__bss_end; dst++) {
    *dst = 0;
  }
  main();
  for (;;) {
  }
}

void Default_Handler(void)
{
  for (;;) {
  }
}
