/* The program traced step by step: a little of everything, short enough to keep every
   step's registers. */
struct pair {
  short a;
  long b;
};

struct pair pairs[3];
unsigned char bytes[6] = {3, 250, 17, 0x80, 0x7F, 9};
long total;

static long scale(struct pair *p, int by) { return p->a * by + (p->b >> 2); }

static unsigned sum_bytes(const unsigned char *b, int n) {
  unsigned s = 0;
  while (n--) s += *b++ ^ 0x55;
  return s;
}

int main(void) {
  for (int i = 0; i < 3; ++i) {
    pairs[i].a = (short)(i * -300 + 7);
    pairs[i].b = 70000L * (i + 1);
  }
  total = scale(&pairs[1], 3) - scale(&pairs[2], -2);
  total += sum_bytes(bytes, 6);
  if (total < 0) total = -total;
  return (int)(total & 0x3FFF);
}
