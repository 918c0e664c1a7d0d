/* The sample firmware's declarations, for every build of sample.c: the Cortex-M
 * machines, and the MIPS and CR16C cores (../mips, ../cr16c). Keep names and shapes
 * stable: tests set breakpoints on these functions by name and read these globals (see
 * ../README.md). */
#ifndef SAMPLE_H
#define SAMPLE_H

#include <stdint.h>

/* How a build stops on request: its break instruction (the Cortex-M flash builds fault). */
#if defined(__mips__)
#define SAMPLE_BREAK() __asm volatile("sdbbp 1")
#elif defined(__CR16__)
#define SAMPLE_BREAK() __asm volatile("excp bpt")
#elif defined(SAMPLE_IN_RAM)
#define SAMPLE_BREAK() __asm volatile("bkpt #1")
#endif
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

extern volatile uint32_t g_counter;
extern struct sample_state g_state;
extern uint32_t g_last_square;

/* A table of squares: 4 KB on the Cortex-M flash builds, so that the program spans
 * several flash pages; 64 entries on the others. */
#ifdef SAMPLE_BREAK
#define SAMPLE_TABLE_SIZE 64u
#else
#define SAMPLE_TABLE_SIZE 1024u
#endif
extern const uint32_t g_square_table[SAMPLE_TABLE_SIZE];

uint32_t sample_factor(void);
uint32_t scale(uint32_t value);
uint32_t accumulate(uint32_t total, uint32_t value);
uint32_t square(uint32_t n);
void update_point(struct sample_point *point, uint32_t n);
void sample_step(void);
int main(void);

#ifdef SAMPLE_BREAK
/* What a debugger writes (not 0) to make the next sample_step() run the break
 * instruction; sample_step() clears it first. */
extern volatile uint32_t g_break_request;
#else
/* What a debugger writes into g_fault_request to make the next
 * sample_step() take a HardFault. */
enum sample_fault {
  SAMPLE_FAULT_NONE = 0,
  SAMPLE_FAULT_UNDEFINED = 1, /* execute a permanently undefined instruction */
  SAMPLE_FAULT_XN_CALL = 2    /* call into the execute-never system region */
};

/* Bit fields in one byte and one 16-bit word (the debugger's watch tests read
 * them, with the pointers and the enumeration below). */
struct sample_flags {
  uint8_t ready : 1;
  uint8_t level : 3;
  uint8_t kind : 4;
  uint16_t count : 12;
  uint16_t spare : 4;
};

extern volatile uint32_t g_fault_request;
extern volatile uint32_t g_hardfault_count;

/* Zero at start; the debugger's watch tests write them (see sample.c). */
extern struct sample_flags g_flags;
extern struct sample_state *g_state_ptr;
extern const uint32_t *g_table_ptr;
extern enum sample_fault g_fault_kind;

void trigger_fault(uint32_t kind);
#endif

#ifdef SAMPLE_WAVE
/* A bounded triangle wave for the scope, stepped by sample_wave() (see sample.c): the
 * lm3s6965evb build, the board of the watch-channel demo. */
extern volatile int32_t g_wave;
void sample_wave(void);
#endif

#ifdef SAMPLE_IN_RAM
extern volatile uint32_t g_hardfault_count; /* the Cortex-M start-up code counts HardFaults */
#endif

#endif
