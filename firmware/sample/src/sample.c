/* The sample program: a loop that counts, calls a small chain of functions
 * and updates a struct, and that stops on request: the Cortex-M build takes a
 * HardFault, the MIPS and CR16C builds run their break instruction (sample.h). */
#include "sample.h"

#ifndef SAMPLE_FACTOR
#define SAMPLE_FACTOR 3
#endif

volatile uint32_t g_counter;
struct sample_state g_state = {0, {1, -1}, 0, 1, "zv4-sample"};
#ifdef SAMPLE_BREAK
volatile uint32_t g_break_request;
#else
volatile uint32_t g_fault_request;
volatile uint32_t g_hardfault_count;
#endif
uint32_t g_last_square;

/* The table of squares (sample.h). */
#define SQ(n) ((uint32_t)(n) * (uint32_t)(n))
#define SQ4(n) SQ(n), SQ((n) + 1), SQ((n) + 2), SQ((n) + 3)
#define SQ16(n) SQ4(n), SQ4((n) + 4), SQ4((n) + 8), SQ4((n) + 12)
#define SQ64(n) SQ16(n), SQ16((n) + 16), SQ16((n) + 32), SQ16((n) + 48)
#define SQ256(n) SQ64(n), SQ64((n) + 64), SQ64((n) + 128), SQ64((n) + 192)
const uint32_t g_square_table[SAMPLE_TABLE_SIZE] = {
#if SAMPLE_TABLE_SIZE == 1024u
  SQ256(0), SQ256(256), SQ256(512), SQ256(768)
#else
  SQ16(0), SQ16(16), SQ16(32), SQ16(48)
#endif
};

/* The only thing the variant build changes: one immediate, same code size. */
uint32_t sample_factor(void)
{
  return SAMPLE_FACTOR;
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

#ifndef SAMPLE_BREAK
void trigger_fault(uint32_t kind)
{
  if (kind == SAMPLE_FAULT_XN_CALL) {
    /* Instruction fetch from 0xE0000000: the system region never executes. */
    void (*bad_call)(void) = (void (*)(void))0xE0000001u;
    bad_call();
  }
  __asm volatile("udf #0");
}
#endif

void sample_step(void)
{
  g_counter++;
  g_state.total = accumulate(g_state.total, g_counter);
  update_point(&g_state.point, g_counter);
  g_last_square = square(g_counter);
  g_state.steps++;
#ifdef SAMPLE_BREAK
  if (g_break_request != 0) {
    g_break_request = 0;
    SAMPLE_BREAK();
  }
#else
  if (g_fault_request != SAMPLE_FAULT_NONE) {
    trigger_fault(g_fault_request);
  }
#endif
}

int main(void)
{
  for (;;) {
    sample_step();
#ifdef SAMPLE_WAVE
    if ((g_counter & 0xFFFu) == 0u) {
      sample_wave();
    }
#endif
  }
}

#ifndef SAMPLE_BREAK
/* Shapes for the debugger's watch tests, defined last and zero at start (in .bss, so
 * that they move no other address and leave the flash image as it is): a debugger
 * writes them before it reads them. */
struct sample_flags g_flags;
struct sample_state *g_state_ptr;
const uint32_t *g_table_ptr;
enum sample_fault g_fault_kind;
#endif

#ifdef SAMPLE_WAVE
/* The signal a scope draws from a watch on a channel ("g_wave,g1"): a triangle that rises
 * from 0 to 200 and falls back in steps of 25, one step every 4096 rounds of the loop
 * (a period of 16 steps). Kept inside -250..250 and crossing 100 on its way up, it fits
 * the scope's chart and fires its trigger as the scope starts. */
volatile int32_t g_wave;

void sample_wave(void)
{
  uint32_t phase = (g_counter >> 12) & 15u;
  g_wave = 25 * (int32_t)(phase <= 8u ? phase : 16u - phase);
}
#endif

#ifdef SAMPLE_IN_RAM
volatile uint32_t g_hardfault_count;
#endif
