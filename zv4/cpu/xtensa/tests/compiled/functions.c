/* Functions whose layout shows where a listing of compiled Xtensa code can lose step:
   a first instruction that begins with a zero byte (ssai, slli by 16) behind the zero fill
   that pads the function before to a word boundary, and literal pools. */
typedef unsigned int u32;
extern u32 table[16];

int add3(int a, int b, int c) { return a + b + c; }
u32 rot3(u32 a) { return (a >> 3) | (a << 29); }
u32 scale(u32 a) { return a * 0x12345u + table[a & 15]; }
int negate(int a) { return -a; }
u32 rot5(u32 a) { return (a >> 5) | (a << 27); }
u32 mix(const u32 *p, int n) {
  u32 s = 0;
  for (int i = 0; i < n; i++) s += p[i] * 0x9e3779b9u;
  return s;
}
u32 pick(int k) {
  switch (k) {
    case 0: return 0x11111111;
    case 1: return 0x22222222;
    case 2: return 0x3333;
    case 5: return table[3];
    default: return 7;
  }
}
int sum3(int a, int b, int c) { return a + c + b; }
u32 hi16(u32 a) { return a << 16; }
int twice(int a) { return a * 2; }
u32 shl(u32 a, u32 n) { return a << n; }
