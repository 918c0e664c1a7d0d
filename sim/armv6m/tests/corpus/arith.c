/* Data processing and flags: additions and subtractions with carry and overflow, shifts
   and rotations by every kind of amount, logic, multiplications (and the 64-bit helpers of
   libgcc), comparisons of every condition. */
#include <stdint.h>

volatile uint32_t out[48];

/* Shifts by a register amount, as the compiler never writes them for amounts >= 32. */
static inline uint32_t lsl(uint32_t x, uint32_t n) { __asm__ volatile("lsls %0, %1" : "+l"(x) : "l"(n) : "cc"); return x; }
static inline uint32_t lsr(uint32_t x, uint32_t n) { __asm__ volatile("lsrs %0, %1" : "+l"(x) : "l"(n) : "cc"); return x; }
static inline uint32_t asr(uint32_t x, uint32_t n) { __asm__ volatile("asrs %0, %1" : "+l"(x) : "l"(n) : "cc"); return x; }
static inline uint32_t ror(uint32_t x, uint32_t n) { __asm__ volatile("rors %0, %1" : "+l"(x) : "l"(n) : "cc"); return x; }
static inline uint32_t adc(uint32_t x, uint32_t y) { __asm__ volatile("adcs %0, %1" : "+l"(x) : "l"(y) : "cc"); return x; }
static inline uint32_t sbc(uint32_t x, uint32_t y) { __asm__ volatile("sbcs %0, %1" : "+l"(x) : "l"(y) : "cc"); return x; }

static const uint32_t amounts[] = {0, 1, 7, 31, 32, 33, 64, 255, 256, 257};
static const uint32_t values[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x12345678, 0x80000001, 0xFFFF0000};

__attribute__((noinline)) uint32_t conditions(uint32_t a, uint32_t b) {
  int32_t sa = (int32_t)a, sb = (int32_t)b;
  return (a == b) | (a != b) << 1 | (a < b) << 2 | (a <= b) << 3 | (a > b) << 4 | (a >= b) << 5 |
         (sa < sb) << 6 | (sa <= sb) << 7 | (sa > sb) << 8 | (sa >= sb) << 9 | (sa < 0) << 10 |
         ((uint32_t)(sa + sb) < a) << 11;
}

int main(void) {
  uint32_t x = 0x9E3779B9, y = 0x7F4A7C15;
  for (unsigned i = 0; i < sizeof values / sizeof values[0]; ++i) {
    const uint32_t a = values[i], b = values[(i + 3) % 8];
    out[0] += a + b;
    out[1] ^= a - b;
    out[2] += a * b;
    out[3] ^= conditions(a, b) | conditions(b, a) << 12;
    out[4] += adc(a, b);
    out[5] += sbc(a, b);
    out[6] ^= ~a & b;
    out[7] += (uint32_t)-(int32_t)a;
    for (unsigned k = 0; k < sizeof amounts / sizeof amounts[0]; ++k) {
      const uint32_t n = amounts[k];
      out[8 + (k & 3)] ^= lsl(a, n) + lsr(b, n) + asr(a, n) + ror(b, n);
    }
  }
  for (int i = 0; i < 6; ++i) {
    uint64_t p = (uint64_t)x * y;
    uint64_t s = ((uint64_t)x << 32 | y) + ((uint64_t)y << 32 | x);
    int64_t d = (int64_t)((uint64_t)y << 32 | x) - (int64_t)((uint64_t)x << 29);
    out[16 + i] = (uint32_t)p ^ (uint32_t)(p >> 32);
    out[22 + i] = (uint32_t)(s >> 32) + (uint32_t)s;
    out[28 + i] = (uint32_t)(d >> 33) ^ (uint32_t)d;
    out[34 + i] = (uint32_t)((int64_t)d >> (i * 7)) + (uint32_t)(p << (i * 9));
    x = x * 1664525u + 1013904223u;
    y ^= x >> 5;
  }
  return 0;
}
