/* Loads and stores of every width, signed and unsigned, with immediate and register
   offsets and SP-relative; block copies (LDM/STM), pushes and pops of calls and recursion. */
#include <stdint.h>

struct block { uint32_t w[6]; };

volatile uint8_t bytes[32];
volatile int8_t sbytes[32];
volatile uint16_t halves[16];
volatile int16_t shalves[16];
struct block blocks[3];
uint32_t sums[8];

__attribute__((noinline)) void copy(struct block *to, const struct block *from) { *to = *from; }

__attribute__((noinline)) uint32_t depth(uint32_t n, uint32_t acc) {
  volatile uint32_t frame[3] = {n, acc, n ^ acc};
  if (n == 0) return acc;
  return depth(n - 1, acc * 3 + frame[2]) + frame[0];
}

int main(void) {
  for (unsigned i = 0; i < 32; ++i) {
    bytes[i] = (uint8_t)(i * 37 + 11);
    sbytes[i] = (int8_t)(i * 29 - 100);
  }
  for (unsigned i = 0; i < 16; ++i) {
    halves[i] = (uint16_t)(i * 4099 + 0x8001);
    shalves[i] = (int16_t)(i * 3001 - 30000);
  }
  uint32_t s = 0;
  for (unsigned i = 0; i < 32; i += 3) s = s * 31 + bytes[i] + (uint32_t)sbytes[31 - i];
  sums[0] = s;
  for (unsigned i = 0; i < 16; i += 2) s = s * 7 + halves[i] + (uint32_t)(int32_t)shalves[15 - i];
  sums[1] = s;
  for (unsigned i = 0; i < 6; ++i) blocks[0].w[i] = s + i * 0x01010101u;
  copy(&blocks[1], &blocks[0]);
  copy(&blocks[2], &blocks[1]);
  blocks[2].w[5] ^= 0xA5A5A5A5u;
  sums[2] = depth(9, 1);
  const volatile uint8_t *p = bytes;
  sums[3] = *(const volatile uint32_t *)(p + 4) + *(const volatile uint16_t *)(p + 10);
  sums[4] = (uint32_t)(int32_t)*(volatile int16_t *)(p + 12) + (uint32_t)(int32_t)*(volatile int8_t *)(p + 3);
  return 0;
}
