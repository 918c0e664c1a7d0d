/* Calls: recursion, many arguments, function pointers, a switch table, long long. */
typedef long (*op_fn)(long, long);

long results[16];
long long wide[4];

static long add(long a, long b) { return a + b; }
static long sub(long a, long b) { return a - b; }
static long mul(long a, long b) { return a * b; }
static op_fn ops[3] = {add, sub, mul};

static int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

static long many(int a, long b, char c, short d, long e, int f, long g) {
  return a + b * 2 + c * 3 + d * 4 + e * 5 + f * 6 + g * 7;
}

static int classify(int v) {
  switch (v) {
    case 0: return 11;
    case 1: return 23;
    case 2: return 37;
    case 3: return 41;
    case 5: return 59;
    case 6: return 61;
    case 7: return 79;
    default: return -1;
  }
}

int main(void) {
  results[0] = fib(12);
  /* The arguments mix widths and signs, so a wrongly widened or misplaced one changes the sum,
     which is 715420. */
  results[1] = many(1, 100000, -3, 300, -70000, 6, 123456);
  /* fib(12) is 144, so the three calls give 144 + -7 = 137, 144 - -6 = 150 and 144 * -5 = -720. */
  for (int i = 0; i < 3; ++i) results[2 + i] = ops[i](results[0], -7 + i);
  long acc = 0;
  /* i = 4 falls in the gap between the cases and i = 8 lies past them; both take the default, -1. */
  for (int i = 0; i < 9; ++i) acc = acc * 3 + classify(i);
  results[5] = acc;
  long long x = 0x123456789ALL;
  wide[0] = x * 3;
  wide[1] = x / 1000;
  wide[2] = x >> 7;
  /* The negation comes before the remainder, which takes the sign of the dividend and so is never
     positive. */
  wide[3] = -x % 977;
  return (int)results[0];
}
