/* What the monitor images share (Cortex-M: start.c; CR16C: cr16start.c; MIPS: mipsstart.c). */
#ifndef ZVMON_TARGET_H
#define ZVMON_TARGET_H

#include <stdint.h>

#include "zvmon.h"

#define REG32(address) (*(volatile uint32_t *)(uintptr_t)(address))
#define REG16(address) (*(volatile uint16_t *)(uintptr_t)(address))
#define REG8(address) (*(volatile uint8_t *)(uintptr_t)(address))

/* Polls of a busy flash controller before an operation counts as hung: a few
 * seconds at the slowest clock these parts start with, below the host's
 * command time-outs. */
#define ZVMON_POLL_LIMIT 4000000u

/* The chip's flash back end and its start-up step (run right after the
 * mailbox has been published: watchdog, unlock). */
extern const zvmon_flash_ops chip_ops;
void chip_start(void);
#ifdef CHIP_CLOCKS
/* Called before every look at the mailbox: Busy while the monitor has a
 * command (one taken, pending or running, or one posted); the chip runs its flash's
 * bus from its fastest clock while busy and puts back the clocks it found
 * while idle. */
void chip_clocks(int busy);
#endif

#ifdef __CR16C__
/* The tail of the SC144xx parts' clock set-up for a load (Base: 0xFF4000 in a
 * register): the core's PSR and dispatch table base cleared, every interrupt
 * request cleared at priority 0, and bit 4 of the reset register (0xFF5004)
 * cleared with the core's bit instruction. */
static inline __attribute__((always_inline)) void cr16_setup_core_and_interrupts(uint32_t base)
{
  __asm__ volatile("movd $0, (r1,r0)\n\tlpr r0, psr\n\tlprd (r1,r0), intbase" ::: "r0", "r1");
  REG16(base + (0xFF5402u - 0xFF4000u)) = 0xFFFFu;
  REG16(base + (0xFF5404u - 0xFF4000u)) = 0u;
  REG16(base + (0xFF5406u - 0xFF4000u)) = 0u;
  REG16(base + (0xFF5408u - 0xFF4000u)) = 0u;
  REG16(base + (0xFF540Au - 0xFF4000u)) = 0u;
  __asm__ volatile("cbitw $4, 0x1004:m%0" : : "r"(base) : "memory");
}

/* The AND of every halfword of [From, Stop), a multiple of 32 bytes apart:
 * eight words a pass with the core's load-multiple instruction, each loading
 * R2 to R5 (two words) from (R1,R0) and stepping the pointer past them. */
static inline __attribute__((always_inline)) uint16_t cr16_and_halfwords(uint32_t from, uint32_t stop)
{
  uint16_t ones = 0xFFFFu;
  __asm__ volatile("movd %[from],(r1,r0)\n"
                   "1:\tloadmp $4\n\tandw r2,%[ones]\n\tandw r3,%[ones]\n\tandw r4,%[ones]\n\tandw r5,%[ones]\n"
                   "\tloadmp $4\n\tandw r2,%[ones]\n\tandw r3,%[ones]\n\tandw r4,%[ones]\n\tandw r5,%[ones]\n"
                   "\tloadmp $4\n\tandw r2,%[ones]\n\tandw r3,%[ones]\n\tandw r4,%[ones]\n\tandw r5,%[ones]\n"
                   "\tloadmp $4\n\tandw r2,%[ones]\n\tandw r3,%[ones]\n\tandw r4,%[ones]\n\tandw r5,%[ones]\n"
                   "\tcmpd %[stop],(r1,r0)\n\tbne 1b"
                   : [ones] "+r"(ones)
                   : [from] "r"(from), [stop] "r"(stop)
                   : "r0", "r1", "r2", "r3", "r4", "r5", "cc", "memory");
  return ones;
}
#endif

/* Publishes the mailbox in the information block (its first act), zeroes the
 * data, runs the chip's start-up step and serves the mailbox for ever. */
void target_serve(volatile uint8_t *mailbox, uint32_t mailbox_size, volatile uint32_t *info,
                  uint8_t *scratch, uint32_t scratch_size, uint8_t kind);

/* Memory-mapped flash read, for chips whose flash the CPU reads directly. */
void target_read(void *ctx, uint32_t address, uint8_t *buffer, uint32_t length);

/* Starts the application whose vector table is at Table: VTOR (where the
 * core has one), MSP, interrupts on, jump to the reset handler. Returns only
 * when the table is not valid. */
int target_boot(void *ctx, uint32_t table);

#ifdef ZVMON_PARK
/* Ends the monitor (PARK): writes the core's registers into the mailbox's data
 * area as words (R0 to R12, LR, MSP, PSP, xPSR as MRS reads it, PRIMASK,
 * CONTROL, BASEPRI, FAULTMASK, then the address of the loop), sets Status to
 * DONE and stays in a loop of one branch, which changes no register and no
 * flag: a debugger that halts the core there finds them as written. */
void target_park(volatile uint8_t *mailbox) __attribute__((noreturn));
#endif

/* CR16C: jumps to the program at Entry (a byte address); does not return. */
void cr16_start_program(uint32_t entry);

/* MIPS: makes the instruction fetch see the program copied to Entry (Length
 * bytes) and jumps to it; does not return. */
void mips_start_program(uint32_t entry, uint32_t length);

/* Busy polling of a flash controller: Start when an operation is launched,
 * then Poll with the controller's busy state gives ZVMON_OK, ZVMON_BUSY, or a
 * TIMEOUT failure after ZVMON_POLL_LIMIT busy polls. */
void target_busy_start(void);
int target_busy_poll(int busy);

/* Little-endian word of a program unit. */
static inline uint32_t unit_word(const uint8_t *p)
{
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

#endif
