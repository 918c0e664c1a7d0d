/* The ARM9 sample: main counts in a loop and keeps a few values that a debugger reads. */
#include <stdint.h>

volatile uint32_t g_counter;
volatile uint32_t g_total;
volatile uint8_t g_bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint32_t g_magic = 0x41524D39;

uint32_t accumulate(uint32_t total, uint32_t value)
{
  return total + value * 3;
}

void sample_step(void) {
  g_counter++;
  g_total = accumulate(g_total, g_counter);
  g_bytes[g_counter & 15] ^= (uint8_t)g_counter;
}

int main(void) {
  for (;;) sample_step();
}
