/* The CR16C counterpart of the sample program (../src): a loop that counts, calls a small
 * chain of functions and updates a struct, and that stops in an EXCP BPT on request. */
#include <stdint.h>

struct sample_point {
  int32_t x;
  int32_t y;
};

struct sample_state {
  uint32_t total;            /* running sum kept by accumulate() */
  struct sample_point point; /* moved by update_point() */
  uint16_t steps;            /* calls of sample_step(), wraps at 65536 */
  uint8_t mode;              /* 1 after start-up */
  char name[11];             /* "zv4-sample" */
};

#define SAMPLE_TABLE_SIZE 64u

volatile uint32_t g_counter;
struct sample_state g_state = {0, {1, -1}, 0, 1, "zv4-sample"};
volatile uint32_t g_break_request;
uint32_t g_last_square;

#define SQ(n) ((uint32_t)(n) * (uint32_t)(n))
#define SQ4(n) SQ(n), SQ((n) + 1), SQ((n) + 2), SQ((n) + 3)
#define SQ16(n) SQ4(n), SQ4((n) + 4), SQ4((n) + 8), SQ4((n) + 12)
const uint32_t g_square_table[SAMPLE_TABLE_SIZE] = {SQ16(0), SQ16(16), SQ16(32), SQ16(48)};

uint32_t sample_factor(void)
{
  return 3;
}

uint32_t scale(uint32_t value)
{
  uint32_t factor = sample_factor();
  return value * factor;
}

uint32_t accumulate(uint32_t total, uint32_t value)
{
  uint32_t scaled = scale(value);
  uint32_t sum = total + scaled;
  return sum;
}

uint32_t square(uint32_t n)
{
  return g_square_table[n & (SAMPLE_TABLE_SIZE - 1u)];
}

void update_point(struct sample_point *point, uint32_t n)
{
  point->x += 1;
  point->y = -(int32_t)(n & 0xFFu);
}

void sample_step(void)
{
  g_counter++;
  g_state.total = accumulate(g_state.total, g_counter);
  update_point(&g_state.point, g_counter);
  g_last_square = square(g_counter);
  g_state.steps++;
  if (g_break_request != 0) {
    g_break_request = 0;
    __asm volatile("excp bpt");
  }
}

int main(void)
{
  for (;;) {
    sample_step();
  }
}
