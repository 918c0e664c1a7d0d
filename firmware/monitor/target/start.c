/* Start-up of a Cortex-M monitor image: vector table, information block,
 * mailbox, the mailbox loop, the fault report and the application start.
 *
 * The host writes the whole image to the load address, sets MSP and PC from
 * the first two words and runs it with interrupts disabled. The first thing
 * the image does is publish its mailbox in the information block. */
#include "target.h"

#ifndef MONITOR_DATA_SIZE
#error "MONITOR_DATA_SIZE must give the mailbox data area in bytes"
#endif
#define MAILBOX_SIZE (ZVMON_MB_HEADER + MONITOR_DATA_SIZE)
#ifndef MONITOR_SCRATCH_SIZE
#define MONITOR_SCRATCH_SIZE MONITOR_DATA_SIZE
#endif
#ifndef MONITOR_KIND
#define MONITOR_KIND ZVMON_KIND_INT /* the flash kind whose commands it serves */
#endif

extern uint32_t __stack_top;

void Reset_Handler(void);
void Fault_Handler(void);
void zvmon_fault_report(const uint32_t *frame);

__attribute__((section(".mailbox"), aligned(16))) volatile uint8_t zvmon_mailbox[MAILBOX_SIZE];
__attribute__((section(".scratch"), aligned(4))) uint8_t zvmon_scratch[MONITOR_SCRATCH_SIZE];

/* Mailbox, Mailbox2, MailboxSize, ClockWord, reserved. */
__attribute__((section(".info"), used)) volatile uint32_t zvmon_info[5] = {
  ZVMON_INFO_UNPUBLISHED, 0, MAILBOX_SIZE, 0, 0,
};

__attribute__((section(".vectors"), used)) void (*const zvmon_vectors[16])(void) = {
  (void (*)(void))(uintptr_t)&__stack_top,
  Reset_Handler,
  [2 ... 15] = Fault_Handler,
};

void Reset_Handler(void)
{
  __asm__ __volatile__("cpsid i" ::: "memory");
  target_serve(zvmon_mailbox, MAILBOX_SIZE, zvmon_info, zvmon_scratch, sizeof zvmon_scratch,
               MONITOR_KIND);
}

/* Every exception lands here: report TRAP with the stacked PC, LR, xPSR and
 * the fault status (CFSR, 0 on cores without it) in the data area, and stop
 * counting, so the host sees the failure at its next look. */
__attribute__((naked)) void Fault_Handler(void)
{
  __asm__ __volatile__("mrs r0, msp\n"
                       "bl zvmon_fault_report\n");
}

void zvmon_fault_report(const uint32_t *frame)
{
  volatile uint8_t *mb = zvmon_mailbox;
  volatile uint32_t *data = (volatile uint32_t *)(volatile void *)(mb + ZVMON_MB_DATA);
  uint32_t part = (REG32(0xE000ED00) >> 4) & 0xFFFu;
  data[0] = frame[6];
  data[1] = frame[5];
  data[2] = frame[7];
  data[3] = part == 0xC20u || part == 0xC60u ? 0 : REG32(0xE000ED28);
  mb[ZVMON_MB_ERROR] = ZVMON_E_HARDFAULT;
  mb[ZVMON_MB_STATUS] = ZVMON_STATUS_TRAP;
  for (;;) {
  }
}

#ifdef ZVMON_PARK
_Static_assert(ZVMON_MB_DATA == 16u && ZVMON_MB_STATUS == 5u && ZVMON_STATUS_DONE == 7,
               "target_park writes the mailbox layout as numbers");
/* Every register is stored as it is when it is stored and is not changed
 * after it (R2, the one used to move the others, is loaded back); the flags
 * are taken after the last instruction that sets them. */
__attribute__((naked, noreturn)) void target_park(volatile uint8_t *mailbox)
{
  (void)mailbox;
  __asm__ __volatile__("movs r1, #7\n"
                       "str r0, [r0, #16]\n"
                       "str r1, [r0, #20]\n"
                       "str r2, [r0, #24]\n"
                       "str r3, [r0, #28]\n"
                       "str r4, [r0, #32]\n"
                       "str r5, [r0, #36]\n"
                       "str r6, [r0, #40]\n"
                       "str r7, [r0, #44]\n"
                       "mov r2, r8\n"
                       "str r2, [r0, #48]\n"
                       "mov r2, r9\n"
                       "str r2, [r0, #52]\n"
                       "mov r2, r10\n"
                       "str r2, [r0, #56]\n"
                       "mov r2, r11\n"
                       "str r2, [r0, #60]\n"
                       "mov r2, r12\n"
                       "str r2, [r0, #64]\n"
                       "mov r2, lr\n"
                       "str r2, [r0, #68]\n"
                       "mrs r2, msp\n"
                       "str r2, [r0, #72]\n"
                       "mrs r2, psp\n"
                       "str r2, [r0, #76]\n"
                       "mrs r2, primask\n"
                       "str r2, [r0, #84]\n"
                       "mrs r2, control\n"
                       "str r2, [r0, #88]\n"
#if defined(__ARM_ARCH_7M__) || defined(__ARM_ARCH_7EM__) || defined(__ARM_ARCH_8M_MAIN__)
                       "mrs r2, basepri\n"
                       "str r2, [r0, #92]\n"
                       "mrs r2, faultmask\n"
                       "str r2, [r0, #96]\n"
#else
                       "movs r2, #0\n" /* no such registers */
                       "str r2, [r0, #92]\n"
                       "str r2, [r0, #96]\n"
#endif
                       "adr r2, 1f\n"
                       "str r2, [r0, #100]\n"
                       "mrs r2, xpsr\n"
                       "str r2, [r0, #80]\n"
                       "ldr r2, [r0, #24]\n"
                       "strb r1, [r0, #5]\n"
                       ".balign 4\n"
                       "1: b 1b\n");
}
#endif

void target_read(void *ctx, uint32_t address, uint8_t *buffer, uint32_t length)
{
  const volatile uint8_t *source = (const volatile uint8_t *)(uintptr_t)address;
  (void)ctx;
  while (length-- != 0) {
    *buffer++ = *source++;
  }
}

int target_boot(void *ctx, uint32_t table)
{
  const volatile uint32_t *vectors = (const volatile uint32_t *)(uintptr_t)table;
  uint32_t sp = vectors[0];
  uint32_t pc = vectors[1];
  uint32_t part = (REG32(0xE000ED00) >> 4) & 0xFFFu;
  (void)ctx;
  if ((table & 0x7Fu) != 0 || (sp & 3u) != 0 || sp == 0xFFFFFFFFu || (pc & 1u) == 0 ||
      pc == 0xFFFFFFFFu) {
    return ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_BOOT);
  }
  if (part != 0xC20u) {
    REG32(0xE000ED08) = table; /* VTOR: the host pointed it at the monitor */
  }
  __asm__ __volatile__("msr msp, %0\n"
                       "cpsie i\n"
                       "bx %1\n"
                       :
                       : "r"(sp), "r"(pc)
                       : "memory");
  return ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_BOOT);
}
