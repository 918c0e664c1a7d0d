/* Start-up of the MIPS monitor image (the SC14xxx MIPS parts, M14K core):
 * entry, information block, clock word, mailbox and the mailbox loop.
 *
 * The host writes the whole image to the load address (on-chip RAM in
 * kseg1), writes the EJTAG clock divider into the word the information block
 * names (ClockWord), sets the PC to the load address and releases the core.
 * The entry disables interrupts, publishes the mailbox (in the on-chip RAM,
 * behind the image) and sets the DDR2 RAM up, where the write buffer, the
 * data and the stack live (uncached, kseg1); then it runs the mailbox loop.
 * Every store into the on-chip RAM and every access of the chip's registers
 * costs the debugger's model of the chip a stop of the core: the mailbox is
 * published at once, and the loop's own data is in DDR2.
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

/* The entry: interrupts off; on a stack at the end of the on-chip RAM the
 * mailbox is published and the DDR2 RAM set up; then the monitor runs on its
 * stack in DDR2. */
__asm__(".section .entry, \"ax\"\n"
        "\t.set push\n"
        "\t.set noreorder\n"
        "\t.globl zvmon_entry\n"
        "zvmon_entry:\n"
        "\tdi\n"
        "\tehb\n"
        "\tlui $sp, %hi(__setup_stack)\n"
        "\taddiu $sp, $sp, %lo(__setup_stack)\n"
        "\tjal mips_publish\n"
        "\tnop\n"
        "\tjal mips_ddr2_setup\n"
        "\tnop\n"
        "\tlui $sp, %hi(__stack_top)\n"
        "\taddiu $sp, $sp, %lo(__stack_top)\n"
        "\tj mips_serve\n"
        "\tnop\n"
        "\t.set pop\n"
        "\t.text\n");

void mips_publish(void);
void mips_ddr2_setup(void);
void mips_serve(void);

/* The first act: a clean mailbox header (AliveCounter; Command, Status,
 * reserved, ErrorCode), then its address in the block: three word stores,
 * each of which costs the debugger's model a stop of the core. */
void mips_publish(void)
{
  volatile uint32_t *header = (volatile uint32_t *)(uintptr_t)zvmon_mailbox;
  header[ZVMON_MB_ALIVE / 4] = 0;
  header[ZVMON_MB_COMMAND / 4] = 0;
  zvmon_info[ZVMON_INFO_MAILBOX / 4] = (uint32_t)(uintptr_t)zvmon_mailbox;
}

static void set16(uint32_t address, uint16_t clear, uint16_t set)
{
  REG16(address) = (uint16_t)((REG16(address) & ~clear) | set);
}

/* The chip's DDR2 set-up: clocks and PLL, the DDR reset pulse, the pads, then
 * the controller's timing and its start. */
void mips_ddr2_setup(void)
{
  uint16_t gate = (uint16_t)(REG16(0xBFE02022u) & ~2u);
  REG16(0xBFE02022u) = gate;
  REG16(0xBFE02010u) = 0;
  REG16(0xBFE02010u) = 0;
  set16(0xBFE02000u, 0x16u, 0x9u);
  REG16(0xBFE01C14u) = 0;
  REG16(0xBFE01C14u) = 0;
  set16(0xBFE01C00u, 0x16u, 0x9u);
  REG16(0xBFE01C0Eu) = 0;
  REG16(0xBFE02012u) = 8;
  REG16(0xBFE02010u) = 0x852u;
  REG16(0xBFE02010u) = 0x85Au;
  set16(0xBFE0505Au, 0, 0x8001u);
  REG16(0xBFE05020u) = 0x000Au;
  REG16(0xBFE02022u) = (uint16_t)(gate | 2u);
  set16(0xBFE0201Au, 0, 0x200u);
  set16(0xBFE0201Au, 0x200u, 0);
  set16(0xBFE02414u, 0, 1u);
  REG32(0xBFE06020u) = 0x0Bu;
  REG32(0xBFE06000u) = 0x339A4424u;
  REG32(0xBFE06004u) = 0x22162333u;
  REG32(0xBFE06008u) = 0x40000633u;
  REG32(0xBFE0600Cu) = 0x448u;
  REG32(0xBFE06010u) = 0x0E800007u;
  REG16(0xBFE05020u) = 0x11FFu;
}

/* The linker script's names. */
extern uint32_t __bss_start __asm__("__bss_start");
extern uint32_t __bss_end __asm__("__bss_end");

static zvmon monitor;

/* The mailbox loop, once the data in DDR2 is zeroed and the flash controller
 * is up. */
void mips_serve(void)
{
  uint32_t *p;
  zvmon_config config;
  for (p = &__bss_start; p < &__bss_end; p++) {
    *p = 0;
  }
  chip_start();
  config.mailbox = zvmon_mailbox;
  config.mailbox_size = MAILBOX_SIZE;
  config.scratch = zvmon_scratch;
  config.scratch_size = sizeof zvmon_scratch;
  config.kind = MONITOR_KIND;
  config.ops = &chip_ops;
  config.ctx = 0;
  zvmon_init(&monitor, &config);
  for (;;) {
    zvmon_service(&monitor);
  }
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
