/* What the compiler writes for the Cortex-M33 and not for the Cortex-M0: modified and
   16-bit immediates, conditional execution in IT blocks, CBZ/CBNZ, switch tables (TBB,
   TBH), bitfields, saturation, extends, CLZ and RBIT, 64-bit products and accumulation,
   divisions, indexed and dual loads and stores, block copies, atomics (LDREX/STREX,
   load-acquire, store-release), unaligned loads. */
#include <stdint.h>

/* Runs fixed inputs through arithmetic, bit-field, memory and atomic operations and stores the
   results in a volatile array, so the compiler cannot drop those stores. The helpers are kept out
   of line, and main calls them mostly from a three-pass loop that changes x and y at the end of
   each pass. The later stages start from the final x and y, so a change to the loop also changes
   what they store. */
volatile uint32_t out[64];

union fields {
  struct {
    uint32_t a : 3, b : 7, c : 12, d : 10;
  };
  /* Overlays the four fields, 3 + 7 + 12 + 10 = 32 bits, so main can read them as one value. */
  uint32_t word;
};
struct sfields {
  int32_t a : 5, b : 11, c : 16;
};

__attribute__((noinline)) uint32_t pick(uint32_t k, uint32_t x) {
  switch (k) {  /* a dense switch: a byte table */
    case 0: return x + 1;
    case 1: return x ^ 0xFF00FF00u;
    case 2: return x << 3;
    case 3: return x - 0x1234;
    case 4: return ~x;
    case 5: return x | 0x00AB0000u;
    case 6: return x >> 7;
    case 7: return x * 9;
    default: return 0;
  }
}

__attribute__((noinline)) uint32_t far_pick(uint32_t k, uint32_t x) {
  switch (k) {  /* cases far apart: a halfword table */
/* The remainders keep the shift counts within 0-12 and 0-6, below the 32 at which C leaves a shift
   undefined. */
#define CASE(n) case n: x = x * (n + 3) + (x >> (n % 13)); x ^= x << (n % 7); x += 0x9E3779B9u * n; return x;
    CASE(0) CASE(1) CASE(2) CASE(3) CASE(4) CASE(5) CASE(6) CASE(7) CASE(8) CASE(9)
    CASE(10) CASE(11) CASE(12) CASE(13) CASE(14) CASE(15) CASE(16) CASE(17) CASE(18) CASE(19)
    CASE(20) CASE(21) CASE(22) CASE(23) CASE(24) CASE(25) CASE(26) CASE(27) CASE(28) CASE(29)
    CASE(30) CASE(31) CASE(32) CASE(33) CASE(34) CASE(35) CASE(36) CASE(37) CASE(38) CASE(39)
#undef CASE
    default: return x;
  }
}

__attribute__((noinline)) int32_t clamp8(int32_t x) { return x > 127 ? 127 : x < -128 ? -128 : x; }
__attribute__((noinline)) uint32_t clampu10(int32_t x) { return x > 1023 ? 1023 : x < 0 ? 0 : (uint32_t)x; }
__attribute__((noinline)) int32_t maxmin(int32_t a, int32_t b, int32_t c) {
  int32_t m = a > b ? a : b;
  /* The comparison is used as a number: a = b = 5 with c = 3 returns 2. */
  return m < c ? m : c - (a == b);
}
__attribute__((noinline)) uint32_t count(const uint32_t *p, uint32_t n) {
  uint32_t s = 0;
  while (n--) {
    /* Must come before the sums, since the clz and ctz builtins are undefined for 0. */
    if (!*p) break;
    s += __builtin_clz(*p) + __builtin_ctz(*p) + __builtin_popcount(*p);
    ++p;
  }
  return s;
}

static uint32_t counter;
static uint32_t flag;

int main(void) {
  uint32_t x = 0x12345678u, y = 0x9ABCDEF1u;
  union fields f = {0};
  struct sfields g = {0};
  uint32_t words[8];
  for (uint32_t i = 0; i < 3; ++i) {
    out[0] += pick(i & 7, x);
    out[1] ^= far_pick((i * 7) % 41, y);
    f.a = i;
    f.b += x >> i;
    f.c ^= y >> (i + 3);
    f.d = (uint32_t)(f.a + f.c);
    /* Five signed bits hold -16 to 15, so the first pass's -20 wraps to 12; -15 and -10 fit. */
    g.a = (int32_t)(i * 5) - 20;
    g.b -= (int32_t)(x >> 20);
    g.c = g.a * g.b;
    out[2] += f.word;
    out[3] += (uint32_t)(g.a + g.b + g.c);
    out[4] += (uint32_t)clamp8((int32_t)(x >> (i * 2)) - 0x100) + clampu10((int32_t)(y >> i) - 0x40000000);
    out[5] += (uint32_t)maxmin((int32_t)x, (int32_t)y, (int32_t)(i << 28));
    out[6] += (uint32_t)(int8_t)x + (uint16_t)y + (uint32_t)(int16_t)(x >> 4) + (uint8_t)(y >> 9);
    uint64_t p = (uint64_t)x * y, q = (uint64_t)(int64_t)(int32_t)x * (int64_t)(int32_t)y;
    out[7] += (uint32_t)(p >> 32) ^ (uint32_t)q;
    uint64_t acc = ((uint64_t)out[8] << 32) | out[9];
    acc += (uint64_t)x * (y | 1);
    out[8] = (uint32_t)(acc >> 32);
    out[9] = (uint32_t)acc;
    /* The shifts bind before the | 1, which keeps both divisors nonzero: in the first pass the
       signed one is 0x12 | 1 = 19. */
    out[10] += x / (y >> (i + 1) | 1) + (uint32_t)((int32_t)y / ((int32_t)x >> (24 - i) | 1)) + x % (i + 3);
    out[11] += x * y - (x >> 3) * (y >> 5);
    x = x * 1664525u + 1013904223u;
    y ^= (x >> 5) | (x << 27);
  }
  for (uint32_t i = 0; i < 8; ++i) words[i] = x ^ (i * 0x01010101u);
  out[12] = count(words, 8);
  /* dual and indexed loads and stores, a block copy */
  volatile uint64_t d = ((uint64_t)x << 32) | y;
  /* Adds 1 to each half, plus any carry from the low half into the high. */
  d += 0x100000001ull;
  out[13] = (uint32_t)d + (uint32_t)(d >> 32);
  for (uint32_t i = 0; i < 8; ++i) out[16 + i] = words[7 - i];
  __builtin_memcpy((void *)&out[24], words, sizeof words);
  /* an unaligned word and halfword, which ARMv8-M loads and stores */
  volatile uint8_t *bytes = (volatile uint8_t *)&out[32];
  *(volatile uint32_t *)(bytes + 1) = 0xA1B2C3D4u;
  *(volatile uint16_t *)(bytes + 7) = 0xE5F6;
  /* Little-endian bytes 3 to 6 are B2 A1 00 00 and bytes 5 and 6 are zero, so the sum is 0xA1B2. */
  out[40] = *(volatile uint32_t *)(bytes + 3) + *(volatile int16_t *)(bytes + 5);
  /* atomics */
  for (uint32_t i = 0; i < 3; ++i) {
    __atomic_fetch_add(&counter, i + 1, __ATOMIC_RELAXED);
    out[41] += __atomic_exchange_n(&flag, i, __ATOMIC_ACQ_REL);
    uint32_t expected = i;
    /* The exchange above has just set flag to i, so the comparison matches and adds 1 in each
       pass. */
    out[42] += __atomic_compare_exchange_n(&flag, &expected, i + 10, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    __atomic_store_n(&flag, i * 3, __ATOMIC_RELEASE);
    out[43] += __atomic_load_n(&flag, __ATOMIC_ACQUIRE);
  }
  out[44] = counter;
  out[45] = __builtin_bswap32(x) ^ __builtin_bswap16((uint16_t)y);
  return 0;
}
