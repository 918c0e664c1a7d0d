/* Division through libgcc's helpers: unsigned and signed, quotient and remainder, 32 and
   64 bits. */
#include <stdint.h>

volatile uint32_t quotients[16];

static const uint32_t dividends[] = {7, 0x80000000, 0xFFFFFFFF, 123456789};
static const uint32_t divisors[] = {3, 10, 0x10000, 0xFFFFFFFF};

int main(void) {
  unsigned k = 0;
  for (unsigned i = 0; i < 4; ++i) {
    for (unsigned j = 0; j < 4; ++j) {
      const uint32_t a = dividends[i], b = divisors[j];
      quotients[k & 15] += a / b + a % b;
      quotients[(k + 1) & 15] ^= (uint32_t)((int32_t)a / (int32_t)b) + (uint32_t)((int32_t)a % (int32_t)(b | 1));
      ++k;
    }
  }
  uint64_t big = 0x123456789ABCDEF0ull;
  for (unsigned i = 0; i < 2; ++i) {
    const uint64_t q = big / (divisors[i + 1] + 0x100000000ull * i), r = big % 1000003u;
    quotients[i] += (uint32_t)q ^ (uint32_t)(q >> 32) ^ (uint32_t)r;
    big = big * 3 + q;
  }
  return 0;
}
