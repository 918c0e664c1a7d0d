/* The benchmark's long program (bench/cr16core): a few million instructions of mixed
   work, checked like the other programs. */
unsigned long state[8];
unsigned short hist[32];

int main(void) {
  unsigned long x = 1;
  for (long round = 0; round < 20000; ++round) {
    x = x * 1664525ul + 1013904223ul;
    state[round & 7] ^= x >> (round & 15);
    hist[(x >> 27) & 31]++;
    if (hist[round & 31] > 700) hist[round & 31] >>= 1;
  }
  return (int)(state[3] & 0x7FFF);
}
