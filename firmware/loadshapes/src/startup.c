/* Start-up code of the load-shape fixtures (no C library): copies .data from its load
   image (a copy onto itself when the program runs where it is loaded), zeroes .bss,
   runs the constructors of .init_array, then main. */
#include <stdint.h>

extern uint32_t __stack_top;
extern uint32_t __data_load, __data_start, __data_end;
extern uint32_t __bss_start, __bss_end;
typedef void (*shape_function)(void);
extern shape_function __init_array_start[], __init_array_end[];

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
  for (shape_function *f = __init_array_start; f < __init_array_end; f++) {
    (*f)();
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
