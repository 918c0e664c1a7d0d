/* Start-up of a CR16C/CR16C+ monitor image (SC144xx and LMX510x parts):
 * entry, information block, mailbox, the mailbox loop and the watchdog.
 *
 * The host writes the whole image to the load address, sets the PC there and
 * releases the core. The entry (the first bytes of the image) disables
 * interrupts, sets the stack pointer and jumps behind the information block,
 * which lies 0x100 bytes into the image; the C part then publishes the
 * mailbox before anything else. The loop loads the chip's watchdog
 * (WATCHDOG_ADDR) on every pass. */
#include "target.h"

#ifndef MONITOR_DATA_SIZE
#error "MONITOR_DATA_SIZE must give the mailbox data area in bytes"
#endif
#define MAILBOX_SIZE (ZVMON_MB_HEADER + MONITOR_DATA_SIZE)
/* The buffer a write's block is staged in: the data area's size, or (an image
 * that expands a compressed block from a copy of its stream in the buffer's
 * tail) a little more, the room a stream's expansion runs ahead of it. */
#ifndef MONITOR_SCRATCH_SIZE
#define MONITOR_SCRATCH_SIZE MONITOR_DATA_SIZE
#endif
#ifndef MONITOR_KIND
#define MONITOR_KIND ZVMON_KIND_INT
#endif

void zvmon_main(void);

__attribute__((section(".mailbox"), aligned(16))) volatile uint8_t zvmon_mailbox[MAILBOX_SIZE];
__attribute__((section(".scratch"), aligned(4))) uint8_t zvmon_scratch[MONITOR_SCRATCH_SIZE];
#ifdef ZVMON_EXPAND_AHEAD
__attribute__((section(".scratch"), aligned(4))) uint8_t zvmon_ahead[MONITOR_SCRATCH_SIZE];
#endif

/* Mailbox, Mailbox2, MailboxSize, ClockWord, reserved. */
__attribute__((section(".info"), used)) volatile uint32_t zvmon_info[5] = {
  ZVMON_INFO_UNPUBLISHED, 0, MAILBOX_SIZE, 0, 0,
};

/* The entry: interrupts off, the stack, then the C part. */
__asm__(".section .entry, \"ax\"\n"
        "\t.globl zvmon_entry\n"
        "zvmon_entry:\n"
        "\tdi\n"
        "\tmovd $__stack_top, (sp)\n"
        "\tbr _zvmon_main\n"
        "\t.text\n");

void zvmon_main(void)
{
  target_serve(zvmon_mailbox, MAILBOX_SIZE, zvmon_info, zvmon_scratch, sizeof zvmon_scratch,
               MONITOR_KIND);
}

/* The flash arrays answer halfword reads: read them so, never byte by byte. */
void target_read(void *ctx, uint32_t address, uint8_t *buffer, uint32_t length)
{
  (void)ctx;
  while (length != 0) {
    uint16_t word = REG16(address & ~1u);
    uint32_t i = address & 1u;
    for (; i < 2u && length != 0; i++, length--, address++) {
      *buffer++ = (uint8_t)(word >> (8u * i));
    }
  }
}

/* Code pointers hold word addresses on this core: the entry's byte address
 * halved. */
void cr16_start_program(uint32_t entry)
{
  void (*program)(void) = (void (*)(void))(uintptr_t)(entry >> 1);
  program();
  for (;;) {
  }
}
