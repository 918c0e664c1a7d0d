/* A program with thread-local data as the cross compiler builds it (no C library): its
   __thread words live in .tdata, run from RAM with their load image in flash, and the
   linker adds a TLS segment beside the loadable ones. The start-up code copies .data and
   .tdata from flash and makes the copy the one thread's block; main reads the words
   through the thread pointer and keeps what it read in g_main_seen. Runs on QEMU's
   microbit and lm3s6965evb alike (Cortex-M0 code). */
#include <stdint.h>

extern uint32_t __stack_top;
extern uint32_t __data_load, __data_start, __data_end;
extern uint32_t __tdata_load, __tdata_start, __tdata_end;
extern uint32_t __bss_start, __bss_end;

int main(void);
void Reset_Handler(void);
void Default_Handler(void);

typedef void (*vector_entry)(void);

__attribute__((section(".vectors"), used))
const vector_entry g_vectors[16] = {
  [0] = (vector_entry)(uintptr_t)&__stack_top,
  [1] = Reset_Handler,
  [2 ... 15] = Default_Handler,
};

__thread uint32_t g_tls_word = 0x7150C0DEu;
__thread uint32_t g_tls_step = 5;
uint32_t g_data_word = 0x5A17C0DEu;
volatile uint32_t g_main_seen;

/* The thread pointer of the one thread: its block is the copy of .tdata in RAM, 8 bytes
   (the thread control block of the ARM layout) after it. Only r0 may change here. */
__attribute__((naked)) void *__aeabi_read_tp(void)
{
  __asm__ volatile("ldr r0, =__tdata_start - 8\n"
                   "bx lr\n"
                   ".ltorg\n");
}

__attribute__((noinline)) uint32_t tls_sum(void)
{
  return g_tls_word + g_tls_step;
}

void Reset_Handler(void)
{
  uint32_t *src = &__data_load;
  uint32_t *dst = &__data_start;
  while (dst < &__data_end) {
    *dst++ = *src++;
  }
  src = &__tdata_load;
  for (dst = &__tdata_start; dst < &__tdata_end; dst++) {
    *dst = *src++;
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

int main(void)
{
  g_main_seen = tls_sum() ^ g_data_word;
  for (;;) {
  }
}
