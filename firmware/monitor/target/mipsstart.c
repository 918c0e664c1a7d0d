/* Start-up of the MIPS monitor image (the SC14xxx MIPS parts, M14K core):
 * entry, information block, clock word, mailbox and the mailbox loop.
 *
 * The host writes the whole image to the load address (on-chip RAM in
 * kseg1), writes the EJTAG clock divider into the word the information block
 * names (ClockWord), sets the PC to the load address and releases the core.
 * The entry disables interrupts, sets the stack pointer and jumps to the C
 * part behind the information block, which publishes the mailbox before
 * anything else.
 *
 * The image is built without branch delay slots in use (-fno-delayed-branch):
 * the debugger's model of the chip performs the core's loads and stores of
 * the chip's registers one instruction at a time, which a load or store in a
 * delay slot would not allow. */
#include "target.h"

#ifndef MONITOR_DATA_SIZE
#error "MONITOR_DATA_SIZE must give the mailbox data area in bytes"
#endif
#define MAILBOX_SIZE (ZVMON_MB_HEADER + MONITOR_DATA_SIZE)
#ifndef MONITOR_KIND
#define MONITOR_KIND ZVMON_KIND_SPI
#endif

void zvmon_main(void);

__attribute__((section(".mailbox"), aligned(16))) volatile uint8_t zvmon_mailbox[MAILBOX_SIZE];
__attribute__((section(".scratch"), aligned(4))) uint8_t zvmon_scratch[MONITOR_DATA_SIZE];

/* The EJTAG clock divider the host writes before the start (5184000 / the
 * probe's bit rate). The monitor's own EJTAG work is the probe's: it keeps
 * the value for the debugger to read back. */
__attribute__((section(".data"), used)) volatile uint32_t zvmon_clock_word = 0;

/* Mailbox, Mailbox2, MailboxSize, ClockWord, reserved. */
__attribute__((section(".info"), used)) volatile uint32_t zvmon_info[5] = {
  ZVMON_INFO_UNPUBLISHED, 0, MAILBOX_SIZE, (uint32_t)(uintptr_t)&zvmon_clock_word, 0,
};

/* The entry: interrupts off, the stack, then the C part. */
__asm__(".section .entry, \"ax\"\n"
        "\t.set push\n"
        "\t.set noreorder\n"
        "\t.globl zvmon_entry\n"
        "zvmon_entry:\n"
        "\tdi\n"
        "\tehb\n"
        "\tlui $sp, %hi(__stack_top)\n"
        "\taddiu $sp, $sp, %lo(__stack_top)\n"
        "\tj zvmon_main\n"
        "\tnop\n"
        "\t.set pop\n"
        "\t.text\n");

void zvmon_main(void)
{
  target_serve(zvmon_mailbox, MAILBOX_SIZE, zvmon_info, zvmon_scratch, sizeof zvmon_scratch,
               MONITOR_KIND);
}

/* Starts the program copied to Entry..Entry+Length: the instruction cache
 * learns the new code first (synci per line), then a jump with the hazard
 * barrier. */
void mips_start_program(uint32_t entry, uint32_t length)
{
  uint32_t line;
  for (line = entry & ~31u; line < entry + length; line += 32u) {
    __asm__ volatile("synci 0(%0)" : : "r"(line) : "memory");
  }
  __asm__ volatile("sync\n\tjr.hb %0\n\tnop" : : "r"(entry) : "memory");
  for (;;) {
  }
}
