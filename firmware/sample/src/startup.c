/* Start-up code and vector table of the sample firmware (no C library). */
#include <stdint.h>

#include "sample.h"

#ifndef SAMPLE_IRQ_COUNT
#define SAMPLE_IRQ_COUNT 32
#endif

/* The linker sets these symbols; only their addresses carry meaning, hence the & at each use. */
extern uint32_t __stack_top;
extern uint32_t __data_load, __data_start, __data_end;
extern uint32_t __bss_start, __bss_end;

void Reset_Handler(void);
void NMI_Handler(void);
void HardFault_Handler(void);
void Default_Handler(void);

typedef void (*vector_entry)(void);

/* Entry 0 is the initial stack pointer, not code; with 32 interrupts, Default_Handler fills
   entries 4 to 47. */
__attribute__((section(".vectors"), used))
const vector_entry g_vectors[16 + SAMPLE_IRQ_COUNT] = {
  [0] = (vector_entry)(uintptr_t)&__stack_top,
  [1] = Reset_Handler,
  [2] = NMI_Handler,
  [3] = HardFault_Handler,
  [4 ... 15 + SAMPLE_IRQ_COUNT] = Default_Handler,
};

void Reset_Handler(void)
{
  /* Must precede main: without this copy g_state would lack its initial values, such as point {1,
     -1}. */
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

void NMI_Handler(void)
{
  for (;;) {
  }
}

void HardFault_Handler(void)
{
  g_hardfault_count++;
  /* Stays here because returning would run trigger_fault's udf again. */
  for (;;) {
  }
}

void Default_Handler(void)
{
  for (;;) {
  }
}
