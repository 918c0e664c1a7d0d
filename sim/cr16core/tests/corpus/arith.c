/* Integer arithmetic on bytes, words and double words: carries, signed and unsigned
   compares, shifts both ways, multiply and the library's division. */
typedef unsigned char u8;
typedef signed char s8;
typedef unsigned short u16;
typedef short s16;
typedef unsigned long u32;
typedef long s32;

/* The inputs are volatile so that the compiler must load them and emit the arithmetic instead of
   folding the results into constants. */
volatile u16 w_in[6] = {0x7FFF, 0x8000, 0xFFFF, 1, 0x1234, 0xFEDC};
volatile u32 d_in[4] = {0x7FFFFFFFul, 0x80000000ul, 0x12345678ul, 0xFFFFFFFFul};
volatile s8 b_in[4] = {-128, 127, -1, 5};
u16 w_out[24];
u32 d_out[24];
s16 s_out[8];

static u32 mix(u32 a, u32 b) { return (a << 3) ^ (b >> 5) ^ (a * 33u) ^ (b + 0x9E3779B9ul); }

int main(void) {
  int k = 0;
  for (int i = 0; i < 6; ++i) {
    u16 a = w_in[i], b = w_in[(i + 1) % 6];
    w_out[k++] = a + b;
    w_out[k++] = a - b;
    /* Packs three compares: bit 0 unsigned less, bit 1 signed less, bit 2 equal. For i = 1, 0x8000
       against 0xFFFF is less both ways and gives 3. */
    w_out[k++] = (a < b) | ((s16)a < (s16)b) << 1 | (a == b) << 2;
    w_out[k++] = (u16)(a * b) ^ (u16)(a >> (i + 1)) ^ (u16)((s16)a >> (i + 2));
  }
  k = 0;
  for (int i = 0; i < 4; ++i) {
    u32 a = d_in[i], b = d_in[(i + 3) % 4];
    d_out[k++] = a + b;
    d_out[k++] = a - b;
    d_out[k++] = (a > b) | ((s32)a > (s32)b) << 1;
    /* The ORs keep both divisors from being zero: b | 1 is at least 1, the other at least 7. */
    d_out[k++] = a / (b | 1) + a % ((b >> 3) | 7);
    d_out[k++] = (u32)((s32)a / 7) ^ (u32)((s32)a % 13);
    /* The shift counts run 1, 6, 11, 16 and 2, 9, 16, 23, all below the 32-bit width. */
    d_out[k++] = mix(a, b) + (a >> (i * 5 + 1)) + (u32)((s32)a >> (i * 7 + 2));
  }
  for (int i = 0; i < 4; ++i) {
    s_out[i] = b_in[i] * b_in[(i + 1) % 4];
    s_out[i + 4] = (s16)(b_in[i] >> 1) + (u8)b_in[i];
  }
  return w_out[3] ^ (u16)d_out[5];
}
