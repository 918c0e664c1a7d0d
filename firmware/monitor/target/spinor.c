/* Serial NOR back end for the DA14195/DA14495 SPI controller and the DA1469x
 * QSPI controller in manual mode: JEDEC commands one byte at a time (read id
 * 0x9F, write enable 0x06, status 0x05, page program 0x02, sector erase 0x20,
 * block erase 0xD8, chip erase 0xC7, read 0x03). The flash is seen from
 * address 0 of the SPI space.
 *
 * Controller registers (SPI_BASE):
 *   DA14xxx  SPI_CTRL_REG +0 (bit 0 on, bits 3..4 = 2: SPI_CLK / 2, bits
 *            7..8 the word length), SPI_RX_TX_REG0 +2 (a write shifts a word
 *            out, a read gives the word shifted in), SPI_RX_TX_REG1 +4 (the
 *            high half of a 32-bit word), SPI_CLEAR_INT_REG +6, SPI_CTRL_REG
 *            bit 13 = a word has been shifted; SPI_CLK on from DIV2_CLK undivided
 *            (CLK_PER80_REG 0x4010000E bits 13, 12 and 8..10); chip select on
 *            P0_3 (P0_DATA_REG 0x40103000, set 0x40103002, reset 0x40103004).
 *   DA1469x  QSPIC_CTRLBUS_REG +0 (bit 3 enable CS, bit 4 disable CS),
 *            QSPIC_CTRLMODE_REG +4 (bit 0 automode: cleared here),
 *            QSPIC_WRITEDATA_REG +0x18 (a byte or a word out, lowest address
 *            first) and QSPIC_READDATA_REG +0x1C (what came in meanwhile);
 *            block writes, reads and checks move whole words (SPINOR_QSPIC
 *            fast paths).
 *   SC144xx  (SPINOR_SC144XX) the SPI controller at 0xFF4950: control +0
 *            (0x4016 set-up, bit 0 enable, bits 7..8 clear: 8-bit words,
 *            bit 13 = the transfer has ended), word 0 +2 (a write starts a
 *            transfer, a read gives the byte received), word 1 +4, clear
 *            interrupt +6;
 *            chip select on port pin 3 (set-data 0xFF4832 raises it,
 *            reset-data 0xFF4834 lowers it).
 *   SC14xxx MIPS (SPINOR_SC14XXX_MIPS) the SPI controller at 0xBFE04940:
 *            control +0 (bit 0 enable, bit 13 = the transfer has ended),
 *            data +2 (a write shifts a byte out, a read gives the byte
 *            shifted in), clear interrupt +6; chip select on P4_12, bit 12
 *            of port 4's data register 0xBFE05070 (low: selected). Page data
 *            and reads move in bursts between a buffer and the flash: the
 *            buffer's address +8, the length +0xC, start +0xE (1 receive, 2
 *            transmit), the end shown by bit 13 as for a byte; a command and
 *            its address go out as one burst.
 * The DA14xxx and SC144xx controllers are one design (SPINOR_SPI32): block
 * writes, reads and checks move in its 32-bit words. */
#include "target.h"

#define CMD_READ_ID 0x9Fu
#define CMD_WRITE_ENABLE 0x06u
#define CMD_READ_STATUS 0x05u
#define CMD_PAGE_PROGRAM 0x02u
#define CMD_SECTOR_ERASE 0x20u
#define CMD_BLOCK_ERASE 0xD8u
#define CMD_CHIP_ERASE 0xC7u
#define CMD_READ 0x03u
#define STATUS_BUSY 0x01u

/* The program unit: 4 bytes, or (SPINOR_PAGE_UNIT) the whole 256-byte page of
 * one page program, with ZVMON_MAX_UNIT raised to match. */
#ifdef SPINOR_PAGE_UNIT
#define UNIT 256u
#else
#define UNIT 4u
#endif
#if UNIT > ZVMON_MAX_UNIT
#error "ZVMON_MAX_UNIT must hold a program unit"
#endif

#ifdef SPINOR_QSPIC
#define QSPIC_BASE 0x38000000u
#define QSPIC_CTRLBUS (QSPIC_BASE + 0x00u)
#define QSPIC_CTRLMODE (QSPIC_BASE + 0x04u)
#define QSPIC_WRITEDATA (QSPIC_BASE + 0x18u)
#define QSPIC_READDATA (QSPIC_BASE + 0x1Cu)
#define CLK_AMBA_REG 0x50000000u
#define CLK_CTRL_REG 0x50000014u
#define PLL_SYS_CTRL1_REG 0x50010060u
#define PLL_SYS_STATUS_REG 0x50010070u
#define PLL_LOCK_POLLS 50000u /* several milliseconds at 32 MHz: far beyond its lock time */

/* The clocks: while the monitor has a command SYS_CLK runs from the 96 MHz
 * system PLL (started once, with its LDO, from the 32 MHz crystal; not used
 * when it does not lock), HCLK and the QSPI clock undivided; the system clock
 * selection and CLK_AMBA_REG it found come back whenever it is idle, so the
 * part is handed back as it came; every command on the bus raises them again
 * before its chip select. The PLL keeps running once started. */
static uint32_t found_ctrl, found_amba;
static int raised, pll_locked, waiting;

void chip_clocks(int busy)
{
  if (busy && !raised) {
    if (pll_locked) {
      REG32(CLK_CTRL_REG) = (found_ctrl & ~3u) | 3u;
    }
    REG32(CLK_AMBA_REG) = (found_amba & ~0xC07u) | 0x1000u;
    raised = 1;
    waiting = 0;
  } else if (!busy && raised) {
    REG32(CLK_AMBA_REG) = found_amba;
    REG32(CLK_CTRL_REG) = found_ctrl;
    raised = 0;
    waiting = 0;
  }
}

/* While the core only waits for the flash to end an erase or a program, HCLK
 * runs at SYS_CLK / 16 (the QSPI clock keeps its own divider). */
static void chip_waiting(int on)
{
  if (raised && on != waiting) {
    REG32(CLK_AMBA_REG) = (REG32(CLK_AMBA_REG) & ~7u) | (on ? 4u : 0u);
    waiting = on;
  }
}

static void select(int on)
{
  if (on) {
    chip_clocks(1);
  }
  REG32(QSPIC_CTRLBUS) = on ? 0x8u : 0x10u;
}

/* A byte out on IO0 and the byte IO1 brought in meanwhile; the read waits
 * until the byte is out. */
static uint8_t transfer(uint8_t out)
{
  REG8(QSPIC_WRITEDATA) = out;
  return REG8(QSPIC_READDATA);
}

/* Four bytes a data-register access: a word written goes out lowest address
 * first, and the word read holds the bytes that came in, in the same order. */
static void send_words(const uint8_t *bytes, uint32_t length)
{
  for (; length >= 4u; length -= 4u, bytes += 4u) {
    REG32(QSPIC_WRITEDATA) = (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
                             (uint32_t)bytes[3] << 24;
  }
  while (length-- != 0u) {
    transfer(*bytes++);
  }
}

static void receive_words(uint8_t *bytes, uint32_t length)
{
  for (; length >= 4u; length -= 4u, bytes += 4u) {
    uint32_t word;
    REG32(QSPIC_WRITEDATA) = 0u;
    word = REG32(QSPIC_READDATA);
    bytes[0] = (uint8_t)word;
    bytes[1] = (uint8_t)(word >> 8);
    bytes[2] = (uint8_t)(word >> 16);
    bytes[3] = (uint8_t)(word >> 24);
  }
  while (length-- != 0u) {
    *bytes++ = transfer(0);
  }
}

void chip_start(void)
{
  uint32_t polls = 0;
  found_ctrl = REG32(CLK_CTRL_REG);
  found_amba = REG32(CLK_AMBA_REG);
  if ((REG32(PLL_SYS_CTRL1_REG) & 6u) != 6u) {
    REG32(PLL_SYS_CTRL1_REG) |= 6u; /* the PLL's LDO and the PLL on */
  }
  while ((REG32(PLL_SYS_STATUS_REG) & 1u) == 0u && ++polls < PLL_LOCK_POLLS) {
  }
  pll_locked = (REG32(PLL_SYS_STATUS_REG) & 1u) != 0u;
  chip_clocks(1);
  /* Manual mode on one data line with the chip select off. */
  REG32(QSPIC_CTRLMODE) &= ~1u;
  REG32(QSPIC_CTRLBUS) = 0x11u;
}
#else
/* A byte-wide SPI controller with its chip select on a port pin. */
#if defined(SPINOR_SC14XXX_MIPS)
#define SPI_CTRL 0xBFE04940u
#define SPI_RX_TX 0xBFE04942u
#define SPI_CLEAR_INT 0xBFE04946u
#define SPI_BURST_ADDR 0xBFE04948u
#define SPI_BURST_LENGTH 0xBFE0494Cu
#define SPI_BURST_START 0xBFE0494Eu
#define SPI_BURST_RECEIVE 1u
#define SPI_BURST_TRANSMIT 2u
#define PORT4_DATA 0xBFE05070u
#define CS_PIN 0x1000u
#elif defined(SPINOR_SC144XX)
#define SPINOR_SPI32
#define SPI_CTRL 0xFF4950u
#define SPI_RX_TX 0xFF4952u
#define SPI_CLEAR_INT 0xFF4956u
#define SPI_CTRL_8 0x4017u  /* on, 8-bit words */
#define SPI_CTRL_32 0x4117u /* on, 32-bit words */
#define CS_SET 0xFF4832u
#define CS_RESET 0xFF4834u
#else
#define SPINOR_SPI32
#define SPI_BASE 0x40101200u
#define SPI_CTRL (SPI_BASE + 0u)
#define SPI_RX_TX (SPI_BASE + 2u)
#define SPI_CLEAR_INT (SPI_BASE + 6u)
#define SPI_CTRL_8 0x11u  /* SPI_CLK / 2, on, 8-bit words */
#define SPI_CTRL_32 0x111u /* SPI_CLK / 2, on, 32-bit words */
#define CS_SET 0x40103002u
#define CS_RESET 0x40103004u
#define CLK_PER80_REG 0x4010000Eu
#endif
#define SPI_INT_BIT 0x2000u

#ifdef SPINOR_SC14XXX_MIPS
static void select(int on)
{
  uint16_t pins = REG16(PORT4_DATA);
  REG16(PORT4_DATA) = (uint16_t)(on ? pins & ~CS_PIN : pins | CS_PIN);
}
#else
#define CS_PIN 0x8u

static void select(int on)
{
#ifdef CHIP_CLOCKS
  /* Every command on the bus starts here: the fast clocks first (a command
   * may come in after the loop's look found the monitor idle). */
  if (on) {
    chip_clocks(1);
  }
#endif
  REG16(on ? CS_RESET : CS_SET) = CS_PIN;
}
#endif

static uint8_t transfer(uint8_t out)
{
  uint32_t n = 0;
  REG16(SPI_RX_TX) = out;
  while ((REG16(SPI_CTRL) & SPI_INT_BIT) == 0 && ++n < ZVMON_POLL_LIMIT) {
  }
  REG16(SPI_CLEAR_INT) = 1;
  return (uint8_t)REG16(SPI_RX_TX);
}

#if defined(SPINOR_SC14XXX_MIPS)
/* Length bytes between Buffer and the flash in bursts the length register
 * holds. */
static void burst(uint8_t *buffer, uint32_t length, uint16_t direction)
{
  while (length != 0) {
    uint32_t n = length < 0x8000u ? length : 0x8000u;
    uint32_t polls = 0;
    REG32(SPI_BURST_ADDR) = (uint32_t)(uintptr_t)buffer;
    REG16(SPI_BURST_LENGTH) = (uint16_t)n;
    REG16(SPI_BURST_START) = direction;
    while ((REG16(SPI_CTRL) & SPI_INT_BIT) == 0 && ++polls < ZVMON_POLL_LIMIT) {
    }
    REG16(SPI_CLEAR_INT) = 1;
    buffer += n;
    length -= n;
  }
}

void chip_start(void)
{
  select(0);
  REG16(SPI_CTRL) = 1u; /* enabled, 8-bit transfers */
}
#elif defined(SPINOR_SC144XX)
#ifdef SPINOR_SC14452_CLOCK
/* The SC14452's clock and interface set-up before a load, which the debugger
 * leaves to this image (over the debug link each register access costs a
 * request): the same writes in the same order. Watchdog and reset register,
 * the clock registers (0xFF4000 on, offsets and values), the interface bit,
 * the chip selects' timing and bases and the cache, the core's PSR and
 * dispatch table base, every interrupt request cleared at priority 0, the
 * reset register's bit 4, and the two port functions of the flash's pins. */
static const uint16_t clock_writes[][2] = {
  {0x00u, 0x4821u}, {0x02u, 0x0F91u}, {0x04u, 0x90u},   {0x06u, 0x90u},   {0x08u, 0x90u},
  {0x0Au, 0x108u},  {0x0Cu, 0x9090u}, {0x0Eu, 0x20u},   {0x10u, 0x848u},  {0x1Cu, 0x2024u},
  {0x1Eu, 0x2024u}, {0x20u, 0x90u},   {0x22u, 0x90u},   {0x24u, 0x41u},   {0x26u, 0x41u},
  {0x28u, 1u},      {0x2Au, 0x109u},  {0x2Cu, 0x7Bu},   {0x2Eu, 0x108u},  {0x32u, 0xAFBBu},
  {0x34u, 1u},      {0x36u, 1u},      {0x3Au, 0u},      {0x3Au, 0u},      {0x3Cu, 0u},
  {0x3Eu, 0u},      {0x40u, 0u},      {0x42u, 0x2FFu},  {0x44u, 0xC6u},   {0x46u, 0u},
  {0x48u, 0u},      {0x4Au, 4u},      {0x4Cu, 0u},
};
/* 32-bit registers from 0xFF0000, each value's high half 0. */
static const uint16_t chip_select_writes[][2] = {
  {0x0054u, 0x40u},  {0x0058u, 0x120u}, {0x005Cu, 0x240u},  {0x0060u, 0x120u},
  {0x0064u, 0x200u}, {0x0094u, 0xD47u}, {0x0098u, 0x1947u}, {0x009Cu, 0x1549u},
  {0x0014u, 0u},     {0x0018u, 0u},     {0x001Cu, 0u},      {0x0020u, 0u},
  {0x0024u, 0u},     {0x5006u, 0u},
};

static void clock_setup(void)
{
  uint32_t base = 0xFF4000u;
  unsigned i;
  __asm__("" : "+r"(base));
  REG16(0xFF5000u) = 0xFFFFu;
  for (i = 0; i < sizeof clock_writes / sizeof clock_writes[0]; i++) {
    REG16(base + clock_writes[i][0]) = clock_writes[i][1];
  }
  /* The read-modify-writes of single bits as the core's bit instructions on
   * the words: each reads the register and writes it back with the bit. */
  __asm__ volatile("sbitw $0, 0x812:m%0" : : "r"(base) : "memory");
  for (i = 0; i < sizeof chip_select_writes / sizeof chip_select_writes[0]; i++) {
    REG32(0xFF0000u + chip_select_writes[i][0]) = chip_select_writes[i][1];
  }
  cr16_setup_core_and_interrupts(base);
  REG16(0xFF4840u) = 0x030Bu;
  REG16(0xFF4842u) = 0x000Cu;
}
#endif

void chip_start(void)
{
#ifdef SPINOR_SC14452_CLOCK
  clock_setup();
  /* The SC14452's SPI clock: the debugger's clock set-up leaves it off (bit
   * 14 of 0xFF4020) with its source at Fsys / 8 (0xFF401E bits 10..15). On,
   * from Fsys itself; the controller then halves it (control bits 3..4 = 2,
   * the fastest of 8, 4, 2 and 14): as the debugger's own reads of the flash
   * set it. */
  REG16(0xFF401Eu) = (uint16_t)((REG16(0xFF401Eu) & 0x3FFu) | 0x400u);
  REG16(0xFF4020u) = (uint16_t)(REG16(0xFF4020u) | 0x4000u);
#endif
  REG16(CS_SET) = CS_PIN;
  REG16(SPI_CTRL) = SPI_CTRL_8 & ~1u; /* set-up, then enabled */
  REG16(SPI_CTRL) = SPI_CTRL_8;
}
#else
/* The clocks: SPI_CLK and the core's AHB_CLK run from DIV2_CLK of the system
 * PLL fed by the crystal, as the chips' power-up sequence sets them (PLL
 * control 1 0x0203: N 1, D 2, on; control 2 0x10: M 16, the crystal's
 * frequency bits kept; 20.736 MHz gives 165.888 MHz, DIV2_CLK half of it,
 * SPI_CLK 41.472 MHz at the controller's divider 2, AHB_CLK DIV2_CLK / 1 as
 * the power settings' sequence sets CLK_AMBA_REG), while the monitor has a
 * command; the selections it found (system clock, PLL selection, SPI_CLK's
 * source and gate, the AHB divider) come back
 * whenever it is idle, so the part is handed back as it came; every command
 * on the bus raises them again before its chip select. The crystal and
 * the PLL, once started, keep running. */
#define CLK_XTAL_REG 0x40100008u
#define CLK_PLL_CTRL_REG 0x40100010u
#define CLK_CTRL_REG 0x40100030u
#ifdef SPINOR_DA14495
#define PLL_CTRL1 0x40100050u
#define PLL_CTRL2 0x40100052u
#define PLL_STATUS 0x40100056u
#define XTAL_SETTLE_SPINS 120000u /* 20 ms at 16 MHz, 4 cycles a spin, and half again */
#else
#define PLL_CTRL1 0x40100040u
#define PLL_CTRL2 0x40100042u
#define XTAL_SETTLE_SPINS 6000u /* 1 ms at 16 MHz, 4 cycles a spin, and half again */
#endif
#define PLL_LOCK_SPINS 6000u /* the 1 ms the power-up sequence gives the PLL */

#define CLK_AMBA_REG 0x40100000u

static uint16_t found_ctrl, found_pll_ctrl, found_per80, found_amba;
static int raised, waiting;

static void spin(uint32_t n)
{
  while (n-- != 0u) {
    __asm__ volatile("");
  }
}

static void clocks_start(void)
{
  uint16_t xtal = REG16(CLK_XTAL_REG);
  found_ctrl = REG16(CLK_CTRL_REG);
  found_pll_ctrl = REG16(CLK_PLL_CTRL_REG);
  found_per80 = REG16(CLK_PER80_REG);
  found_amba = REG16(CLK_AMBA_REG);
  if ((xtal & 0x2000u) == 0u) {
    REG16(CLK_XTAL_REG) = (uint16_t)(xtal | 0x2000u);
    spin(XTAL_SETTLE_SPINS);
  }
  if ((REG16(PLL_CTRL1) & 1u) == 0u) {
    REG16(PLL_CTRL2) = (uint16_t)((REG16(PLL_CTRL2) & 0x300u) | 0x10u);
    REG16(PLL_CTRL1) = 0x0203u;
#ifdef PLL_STATUS
    {
      uint32_t polls = 0;
      while ((REG16(PLL_STATUS) & 1u) == 0u && ++polls < ZVMON_POLL_LIMIT) {
      }
    }
#else
    spin(PLL_LOCK_SPINS);
#endif
  }
}

void chip_clocks(int busy)
{
  if (busy && !raised) {
    REG16(CLK_CTRL_REG) = (uint16_t)((found_ctrl & ~3u) | 1u); /* the crystal */
    REG16(CLK_PLL_CTRL_REG) = 0x4408u;                         /* the PLL */
    REG16(CLK_PER80_REG) = (uint16_t)((found_per80 & ~0x3700u) | 0x3100u); /* DIV2_CLK / 1, on */
    REG16(CLK_AMBA_REG) = (uint16_t)((found_amba & ~0xFu) | 1u);          /* AHB_CLK: DIV2_CLK / 1 */
    raised = 1;
    waiting = 0;
  } else if (!busy && raised) {
    REG16(CLK_AMBA_REG) = found_amba;
    REG16(CLK_PER80_REG) = found_per80;
    REG16(CLK_PLL_CTRL_REG) = found_pll_ctrl;
    REG16(CLK_CTRL_REG) = found_ctrl;
    raised = 0;
    waiting = 0;
  }
}

/* While the core only waits for the flash to end an erase or a program,
 * AHB_CLK runs at DIV2_CLK / 16 (SPI_CLK keeps its own source). */
static void chip_waiting(int on)
{
  if (raised && on != waiting) {
    REG16(CLK_AMBA_REG) = (uint16_t)((REG16(CLK_AMBA_REG) & ~7u) | (on ? 0u : 1u));
    waiting = on;
  }
}

void chip_start(void)
{
  REG16(CS_SET) = CS_PIN;
  clocks_start();
  chip_clocks(1);
  REG16(SPI_CTRL) = SPI_CTRL_8 & ~1u; /* SPI_CLK / 2, 8-bit words */
  REG16(SPI_CTRL) = SPI_CTRL_8;        /* then on */
}
#endif
#endif

#ifndef CHIP_CLOCKS
#define chip_waiting(on) ((void)0)
#endif

#ifdef SPINOR_SC14XXX_MIPS
/* The command and its address go out in one burst. */
static void command(uint8_t op, int with_address, uint32_t address)
{
  uint8_t bytes[4];
  bytes[0] = op;
  bytes[1] = (uint8_t)(address >> 16);
  bytes[2] = (uint8_t)(address >> 8);
  bytes[3] = (uint8_t)address;
  select(1);
  burst(bytes, with_address ? 4u : 1u, SPI_BURST_TRANSMIT);
}
#else
static void command(uint8_t op, int with_address, uint32_t address)
{
  select(1);
  transfer(op);
  if (with_address) {
    transfer((uint8_t)(address >> 16));
    transfer((uint8_t)(address >> 8));
    transfer((uint8_t)address);
  }
}
#endif

static void simple(uint8_t op)
{
  command(op, 0, 0);
  select(0);
}

static int spinor_identify(void *ctx, uint8_t *data, uint32_t data_size, zvmon_geometry *g)
{
  zvmon_identity id = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  uint8_t maker, type, capacity;
  int status = ZVMON_STATUS_DONE;
  (void)ctx;
  (void)data_size;
  command(CMD_READ_ID, 0, 0);
  maker = transfer(0);
  type = transfer(0);
  capacity = transfer(0);
  select(0);
  id.maker = maker;
  id.device = (uint16_t)(type << 8 | capacity);
  if (capacity >= 16u && capacity <= 26u) {
    id.total_size = 1u << capacity;
  } else {
    id.total_size = 0x400000u;
    status = ZVMON_STATUS_PARTIAL;
  }
  id.min_sector = 0x1000u;
  id.max_sector = 0x10000u;
  zvmon_put_identity(data, &id);
  g->base = 0;
  g->size = id.total_size;
  g->sector = 0x1000u;
  g->unit = UNIT;
  return status;
}

static int spinor_erase(void *ctx, int size, uint32_t address)
{
  (void)ctx;
  simple(CMD_WRITE_ENABLE);
  if (size == ZVMON_ERASE_CHIP) {
    simple(CMD_CHIP_ERASE);
  } else {
    command(size == ZVMON_ERASE_BLOCK64K ? CMD_BLOCK_ERASE : CMD_SECTOR_ERASE, 1, address);
    select(0);
  }
  target_busy_start();
  chip_waiting(1);
  return ZVMON_OK;
}

static int spinor_program(void *ctx, uint32_t address, const uint8_t *unit)
{
  uint32_t i;
  (void)ctx;
  simple(CMD_WRITE_ENABLE);
  command(CMD_PAGE_PROGRAM, 1, address);
#ifdef SPINOR_SC14XXX_MIPS
  (void)i;
  burst((uint8_t *)(uintptr_t)unit, UNIT, SPI_BURST_TRANSMIT);
#elif defined(SPINOR_QSPIC)
  (void)i;
  send_words(unit, UNIT);
#else
  for (i = 0; i < UNIT; i++) {
    transfer(unit[i]);
  }
#endif
  select(0);
  target_busy_start();
  return ZVMON_OK;
}

static int spinor_poll(void *ctx)
{
  uint8_t status;
  int result;
  (void)ctx;
  command(CMD_READ_STATUS, 0, 0);
  status = transfer(0);
  select(0);
  result = target_busy_poll((status & STATUS_BUSY) != 0);
  if (result != ZVMON_BUSY) {
    chip_waiting(0);
  }
  return result;
}

#ifdef SPINOR_SPI32
static void read32(uint32_t address, uint8_t *buffer, uint32_t length);
#endif

static void spinor_read(void *ctx, uint32_t address, uint8_t *buffer, uint32_t length)
{
  (void)ctx;
#ifdef SPINOR_SPI32
  if (((address | length | (uintptr_t)buffer) & 3u) == 0 && length != 0) {
    read32(address, buffer, length); /* four bytes a transfer */
    return;
  }
#endif
  command(CMD_READ, 1, address);
#ifdef SPINOR_SC14XXX_MIPS
  burst(buffer, length, SPI_BURST_RECEIVE);
#elif defined(SPINOR_QSPIC)
  receive_words(buffer, length);
#else
  while (length--) {
    *buffer++ = transfer(0);
  }
#endif
  select(0);
}

#if defined(SPINOR_SC144XX) || defined(SPINOR_SC14XXX_MIPS)
/* Boot: the SC144xx parts (CR16C and MIPS) run their program from RAM. The flash holds, at the
 * boot address, a header of two little-endian words, the RAM address the
 * program runs from (its entry) and its length in bytes, and then the
 * program. It is copied to RAM and started there, interrupts still off. A
 * header that is blank, names an odd address (MIPS: one not word-aligned), an empty or larger program than
 * 64 KB, or a place that overlaps the monitor is refused (ERROR, 0x07), and
 * the monitor keeps running. */
#ifdef SPINOR_SC14XXX_MIPS
#define BOOT_ALIGN 3u /* MIPS32 code: word-aligned */
#else
#define BOOT_ALIGN 1u
#endif
extern uint8_t __image_start[] __asm__("__image_start");
extern uint8_t __stack_top[] __asm__("__stack_top");

static int spinor_boot(void *ctx, uint32_t address)
{
  uint8_t header[8];
  uint32_t entry, length;
  uint32_t monitor_start = (uint32_t)(uintptr_t)__image_start;
  uint32_t monitor_end = (uint32_t)(uintptr_t)__stack_top;
  spinor_read(ctx, address, header, sizeof header);
  entry = unit_word(header);
  length = unit_word(header + 4);
  if ((entry & BOOT_ALIGN) != 0 || length == 0 || length > 0x10000u || entry + length < entry ||
      (entry < monitor_end && entry + length > monitor_start)) {
    return ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_BOOT);
  }
  spinor_read(ctx, address + sizeof header, (uint8_t *)(uintptr_t)entry, length);
#ifdef SPINOR_SC14XXX_MIPS
  mips_start_program(entry, length);
#else
  cr16_start_program(entry);
#endif
  return ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_BOOT);
}
#else
#define spinor_boot target_boot
#endif

#ifdef ZVMON_STAGE_WHILE_WRITING
/* The block is staged while it is written: a page before it is looked at,
 * more while the flash is busy. stage_some() is nonzero while work is left. */
#define stage_to(bytes) zvmon_stage_to(bytes)
#define stage_some() zvmon_stage_more(16u)
#ifdef ZVMON_EXPAND_AHEAD
/* With a posted block expanded ahead (some 1.3 to 1.8 us a byte on the
 * SC14452) a wait has the most to stage: its first look offers 384 (bytes to
 * expand, or words to copy: some 0.5 ms against a page program's 0.7), the
 * later looks 16, so that the flash's ready is seen soon after it comes. */
#define stage_first() zvmon_stage_more(384u)
#endif
#else
#define stage_to(bytes) ((void)0)
#define stage_some() 0
#endif

/* While the flash is busy: the block's staging, while Work is set; once
 * nothing is left to do (and no posted block is being checked) the rest of
 * the wait is a tight look at the flash, and a part whose core can wait on a
 * slow clock runs slow for it. A command posted meanwhile is looked at in the
 * next wait. */
static inline __attribute__((always_inline)) void stage_or_rest(int *work)
{
  if (*work) {
    *work = stage_some();
    chip_waiting(*work == 0);
  }
}

#ifdef SPINOR_QSPIC
/* The fast paths of the QSPI controller: whole words a data-register access
 * (the buffers are word-aligned), the command byte and the 24-bit address in
 * one word. A word read must be taken before the next is shifted (the
 * controller keeps only the last). */
enum { AGAINST_BLANK, AGAINST_COVER, AGAINST_EQUAL };

/* The data registers through a pointer the compiler keeps in a register:
 * [0] WRITEDATA, [1] READDATA. */
static inline __attribute__((always_inline)) volatile uint32_t *qspic_data(void)
{
  volatile uint32_t *data = (volatile uint32_t *)(uintptr_t)QSPIC_WRITEDATA;
  __asm__("" : "+r"(data));
  return data;
}

static void command_word(volatile uint32_t *data, uint8_t op, uint32_t address)
{
  select(1);
  data[0] = (uint32_t)op | ((address >> 16) & 0xFFu) << 8 | ((address >> 8) & 0xFFu) << 16 | (address & 0xFFu) << 24;
}

/* Reads Length bytes (a multiple of 4, not 0) from Address and returns
 * nonzero when a bit is clear in the flash (AGAINST_BLANK), clear in the
 * flash but set in Expected (AGAINST_COVER) or different from Expected
 * (AGAINST_EQUAL). One loop for each, so that none tests its kind per word. */
static inline __attribute__((always_inline)) uint16_t read_loop(uint32_t address, const uint8_t *expected,
                                                                uint32_t length, int against)
{
  volatile uint32_t *data = qspic_data();
  const uint32_t *want = (const uint32_t *)(const void *)expected;
  uint32_t left = length / 4u;
  uint32_t bad = 0;
  command_word(data, CMD_READ, address);
  do {
    uint32_t word;
    data[0] = 0u;
    word = data[1];
    if (against == AGAINST_BLANK) {
      bad |= ~word;
    } else {
      uint32_t w = *want++;
      bad |= against == AGAINST_EQUAL ? w ^ word : w & ~word;
    }
  } while (--left != 0);
  select(0);
  return bad != 0;
}

/* Sends the page program command and the page, a word an access. */
static void send_page(uint32_t address, const uint8_t *source)
{
  volatile uint32_t *data = qspic_data();
  const uint32_t *from = (const uint32_t *)(const void *)source;
  const uint32_t *end = from + UNIT / 4u;
  simple(CMD_WRITE_ENABLE);
  command_word(data, CMD_PAGE_PROGRAM, address);
  do {
    data[0] = *from++;
  } while (from != end);
  select(0);
}

/* Reads the status register until the flash is no longer busy: one read
 * status command, a status byte a transfer. Returns 0, or 1 when the flash
 * stays busy. */
static int wait_ready(void)
{
  volatile uint8_t *data = (volatile uint8_t *)qspic_data();
  uint32_t polls = 0;
  int busy;
  int work = 1;
  select(1);
  data[0] = CMD_READ_STATUS;
  do {
    stage_or_rest(&work);
    data[0] = 0u;
    busy = (data[4] & STATUS_BUSY) != 0;
  } while (busy && ++polls <= ZVMON_POLL_LIMIT);
  chip_waiting(0);
  select(0);
  return busy;
}
#endif

#ifdef SPINOR_SPI32
/* The fast paths (the SC144xx and DA14xxx controller): the controller's 32-bit
 * words (control bits 7..8 = 2), four bytes a transfer, the first in the top
 * byte of word 1; the next transfer's words are made ready while one is on
 * the wire. The loops keep the controller's address in a register: on the
 * CR16C cores the work between two transfers is what bounds them, not the
 * wire; the DA14xxx's Cortex-M0 has its next word ready well within the 4 us
 * a word takes at the 8 MHz SPI_CLK the monitor sets up. */

/* The controller's registers through a pointer the compiler keeps in a
 * register (it cannot fold the address back into every access). */
static inline __attribute__((always_inline)) volatile uint16_t *spi_regs(void)
{
  volatile uint16_t *spi = (volatile uint16_t *)(uintptr_t)SPI_CTRL;
  __asm__("" : "+r"(spi));
  return spi;
}
#define SPI_REGS spi_regs()
#define SPI_R_CTRL 0
#define SPI_R_WORD0 1
#define SPI_R_WORD1 2
#define SPI_R_CLEAR 3

#ifdef SPINOR_SC144XX
/* On the SC144xx the few cycles between two transfers are what a page costs
 * beyond the wire's time: the end of a transfer is looked for in a short loop
 * (a 16-bit count of turns, a few cycles each), and its end flag is cleared once the
 * next transfer has been started, while that one is on the wire. */
/* The wait's text, entered at a label before it and left at label 2: a zero
 * count, then eight looks a turn at the end flag (%1: the controller's
 * registers), each the core's one-word bit test on memory and a branch out. */
#define SPI_LOOK "\ttbitw\t$13,0%1\n\tbfs\t2f\n"
#define SPI_LOOKS                                                                          \
  "\tmovw\t$0,%0\n"                                                                        \
  "3:" SPI_LOOK SPI_LOOK SPI_LOOK SPI_LOOK SPI_LOOK SPI_LOOK SPI_LOOK SPI_LOOK             \
  "\taddw\t$-1,%0\n"                                                                       \
  "\tcmpw\t$0,%0\n"                                                                        \
  "\tbne\t3b\n"

static inline __attribute__((always_inline)) void wait_end(volatile uint16_t *spi)
{
  uint16_t n;
  /* Eight looks a turn, each a test of the end flag in the control register
   * (the core's one-word bit test on memory) and a branch out on it: a
   * transfer's end comes a fixed number of cycles after the loop is entered,
   * so the looks are packed close and the count (compared: an addition
   * leaves the zero flag as it was) comes once a turn, 65536 turns at most.
   * It starts from an immediate zero, so that no register has to keep one
   * across a loop. */
  __asm__ volatile("1:" SPI_LOOKS "2:" : "=&r"(n) : "r"(spi) : "cc", "memory");
}

#ifdef ZVMON_FAST_PATHS
/* The end of a transfer that is due: one look at the end flag, going on at
 * once when it is set (a branch not taken), else the wait above, out of
 * line. The loops that use it give a transfer's time (64 cycles of the
 * core's clock for 32 bits at SPI_CLK = Fsys / 2) to their own work first. */
#define SPI_DUE_LOOK                                                                               \
  "\ttbitw\t$13,0%1\n"                                                                            \
  "\tbfc\t1f\n"                                                                                   \
  "\t.subsection 1\n"                                                                              \
  "1:" SPI_LOOKS "\tbr\t2f\n"                                                                      \
  "\t.subsection 0\n"                                                                              \
  "2:"
static inline __attribute__((always_inline)) void wait_due(volatile uint16_t *spi)
{
  uint16_t n;
  __asm__ volatile(SPI_DUE_LOOK
                   : "=&r"(n)
                   : "r"(spi)
                   : "cc", "memory");
}

/* With SPI_CLK at Fsys / 2 a transfer takes a fixed number of the core's
 * cycles (16 for 8 bits, 64 for 32), and the core's own cycles between two
 * transfers are what a page costs beyond the wire's time. The page cycle's
 * code is laid out so that the look at a transfer's end that follows the
 * work done while it is on the wire comes when the transfer ends: Pad cycles
 * (SPI_PAD: from 9 on turns of a count, 5 cycles each and one fewer with its
 * set-up, which must be a one-word move: 1 to 8, 10, 12 to 15; the rest in
 * the core's one-cycle no-operation), then the look of wait_due (a slower
 * core or a slower transfer only make the look wait). An image's pads
 * (SPINOR_PAD_...) are counted on its own code: the start's store, the work,
 * the pad and the look's own bit test add up to the transfer's cycles. */
#define PAD_FIVES(pad) (((pad) + 1) / 5)
#define PAD_TURNS(pad)                                                                              \
  ((pad) < 9 || PAD_FIVES(pad) > 15 ? 0 : PAD_FIVES(pad) == 9 || PAD_FIVES(pad) == 11 ? PAD_FIVES(pad) - 1 : PAD_FIVES(pad))
#define PAD_REST(pad) (PAD_TURNS(pad) != 0 ? (pad) + 1 - 5 * PAD_TURNS(pad) : (pad))
#define SPI_PAD(turns, rest, count)                                                                 \
  "\t.if\t" turns "\n\tmovw\t$" turns "," count "\n"                                              \
  "4:\taddw\t$-1," count "\n\tcmpw\t$0," count "\n\tbne\t4b\n\t.endif\n"                        \
  "\t.rept\t" rest "\n\tnop\n\t.endr\n"
static inline __attribute__((always_inline)) void wait_due_after(volatile uint16_t *spi, const int pad)
{
  uint16_t n;
  __asm__ volatile(SPI_PAD("%c2", "%c3", "%0") SPI_DUE_LOOK
                   : "=&r"(n)
                   : "r"(spi), "i"(PAD_TURNS(pad)), "i"(PAD_REST(pad))
                   : "cc", "memory");
}
#endif
#elif defined(__thumb__)
/* The DA14xxx's Cortex-M0: four looks a turn, each a load, a shift of the end
 * flag (bit 13) into the sign and a branch out on it, and a count of 65536
 * turns that the subtraction's flags end. */
static inline __attribute__((always_inline)) void wait_end(volatile uint16_t *spi)
{
  uint32_t n, control;
#define SPI_LOOK "\tldrh\t%0, [%2]\n\tlsl\t%0, %0, #18\n\tbmi\t2f\n"
  __asm__ volatile("\tmov\t%1, #1\n"
                   "\tlsl\t%1, %1, #16\n"
                   "1:" SPI_LOOK SPI_LOOK SPI_LOOK SPI_LOOK
                   "\tsub\t%1, #1\n"
                   "\tbne\t1b\n"
                   "2:"
                   : "=&l"(control), "=&l"(n)
                   : "l"(spi)
                   : "cc", "memory");
#undef SPI_LOOK
}
#else
static inline __attribute__((always_inline)) void wait_end(volatile uint16_t *spi)
{
  uint32_t n = 0;
  while ((spi[SPI_R_CTRL] & SPI_INT_BIT) == 0 && ++n < ZVMON_POLL_LIMIT) {
  }
}
#endif

#if !defined(SPINOR_SC144XX) || !defined(ZVMON_FAST_PATHS)
#define wait_due(spi) wait_end(spi)
#endif

static inline __attribute__((always_inline)) void wait_at(volatile uint16_t *spi)
{
  wait_end(spi);
  spi[SPI_R_CLEAR] = 1;
}

/* The read status command's byte sent (the chip selected, the controller in
 * 8-bit mode), the block's first staging done while it is on the wire.
 * Returns nonzero while staging work is left. */
static inline __attribute__((always_inline)) int start_status(volatile uint16_t *spi)
{
  int work = 1;
  spi[SPI_R_WORD0] = CMD_READ_STATUS;
#ifdef stage_first
  work = stage_first();
#endif
  wait_at(spi);
  return work;
}

static inline __attribute__((always_inline)) void start_at(volatile uint16_t *spi, uint16_t high, uint16_t low)
{
  spi[SPI_R_WORD1] = high;
  spi[SPI_R_WORD0] = low;
}

/* A halfword of a buffer in flash order (first byte on top). */
static inline __attribute__((always_inline)) uint16_t flash_half(uint16_t memory)
{
  return (uint16_t)(memory << 8 | memory >> 8);
}

/* The write enable before a page program: its byte in 8-bit mode (which
 * the controller is in between commands), looked for as closely as a page's
 * words are. */
static inline __attribute__((always_inline)) void write_enable(volatile uint16_t *spi)
{
  select(1);
  spi[SPI_R_WORD0] = CMD_WRITE_ENABLE;
  wait_at(spi);
  select(0);
}

/* Chip select, the command byte and a 24-bit address in one 32-bit word, in
 * 32-bit mode. */
static void command32(uint8_t op, uint32_t address)
{
  volatile uint16_t *spi = SPI_REGS;
  select(1);
  spi[SPI_R_CTRL] = SPI_CTRL_32;
  start_at(spi, (uint16_t)(op << 8 | ((address >> 16) & 0xFFu)), (uint16_t)address);
  wait_at(spi);
}

static void end32(void)
{
  REG16(SPI_CTRL) = SPI_CTRL_8;
  select(0);
}

/* A read command at Address with its first transfer started. */
static void begin_read(volatile uint16_t *spi, uint32_t address)
{
  command32(CMD_READ, address);
  start_at(spi, 0, 0);
}

#ifdef SPINOR_SC144XX
/* Both data words in one double-word load (word 0, the low half, first): one
 * instruction fetch fewer between a transfer's end and the next start. */
static inline __attribute__((always_inline)) uint32_t data_words(volatile uint16_t *spi)
{
  uint32_t both;
  __asm__ volatile("\tloadd\t2%1,%0\n" : "=r"(both) : "r"(spi) : "memory");
  return both;
}
#else
static inline __attribute__((always_inline)) uint32_t data_words(volatile uint16_t *spi)
{
  uint16_t high = spi[SPI_R_WORD1];
  return (uint32_t)high << 16 | spi[SPI_R_WORD0];
}
#endif

#if defined(SPINOR_SC144XX) && defined(ZVMON_CRC_BYTE_TABLE) && defined(ZVMON_FAST_PATHS)
#define SPINOR_CRC_ON_THE_WIRE
/* The pads of this image's page cycle, counted on its code (the start's
 * store to the look, in the core's cycles): a transfer of 8 bits takes 16,
 * of 32 bits 64. */
#define SPINOR_PAD_BLANK 48        /* a word of a blank check */
#define SPINOR_PAD_WE 7            /* the write enable's byte after a page read back */
#define SPINOR_PAD_WE_FIRST 4      /* the write enable's byte of a run's first page */
#define SPINOR_PAD_COMMAND 0       /* the page program's command word (after a read back: late) */
#define SPINOR_PAD_FIRST_COMMAND 10 /* the same, a run's first page: before the call */
#define SPINOR_PAD_SEND 14         /* a word of the page sent */
#define SPINOR_PAD_LAST 18         /* the page's last word sent */
#define SPINOR_PAD_STATUS 10       /* a status byte */
#define SPINOR_PAD_READ_COMMAND 13 /* the read command's word */
#define SPINOR_PAD_READ_FIRST 20   /* the first word read back, before the words' own pad */
#define SPINOR_PAD_READ 9          /* a word read back */
#define SPINOR_PAD_READ_TURN 11    /* the word before the last (the loop left, not taken back) */
#define SPINOR_PAD_READ_LAST 25    /* the last word read back */
#endif

/* The four bytes of a read's transfer once it has ended (in flash order: the
 * top byte of High first); the next is started when More is set. */
static inline __attribute__((always_inline)) void take_word(volatile uint16_t *spi, int more, int due,
                                                            uint16_t *high, uint16_t *low)
{
  /* What a read sends is of no account to the flash: word 1 keeps the bytes
   * just received, and only word 0 is written, to start the next transfer;
   * the end flag is cleared while that one is on the wire. Due: the loop's
   * work between two words takes about a transfer's time. */
  uint32_t both;
#ifdef SPINOR_PAD_BLANK
  if (due > 1) {
    wait_due_after(spi, due - 2);
  } else
#endif
  if (due) {
    wait_due(spi);
  } else {
    wait_end(spi);
  }
  both = data_words(spi);
  *low = (uint16_t)both;
  if (more) {
    spi[SPI_R_WORD0] = *low;
  }
  spi[SPI_R_CLEAR] = 1;
  *high = (uint16_t)(both >> 16);
}

/* Reads Length bytes (a multiple of 4, not 0) from Address. */
static void read32(uint32_t address, uint8_t *buffer, uint32_t length)
{
  volatile uint16_t *spi = SPI_REGS;
  uint16_t *to = (uint16_t *)(void *)buffer;
  uint16_t *end = to + length / 2u;
  begin_read(spi, address);
  do {
    uint16_t high, low;
    take_word(spi, to + 2 != end, 0, &high, &low);
    to[0] = flash_half(high);
    to[1] = flash_half(low);
    to += 2;
  } while (to != end);
  end32();
}

/* What a read compares the flash with. */
enum { AGAINST_BLANK, AGAINST_COVER, AGAINST_EQUAL };

/* Reads Length bytes (a multiple of 4, not 0) from Address and returns the
 * bits that are clear in the flash (AGAINST_BLANK), clear in the flash but
 * set in Expected (AGAINST_COVER) or different from Expected
 * (AGAINST_EQUAL). One loop for each, so that none tests its kind per word. */
static inline __attribute__((always_inline)) uint16_t against_word(int against, const uint16_t **want,
                                                                   uint16_t high, uint16_t low)
{
  uint16_t want_high, want_low;
  if (against == AGAINST_BLANK) {
    return (uint16_t)~(high & low);
  }
  want_high = flash_half((*want)[0]);
  want_low = flash_half((*want)[1]);
  *want += 2;
  if (against == AGAINST_EQUAL) {
    return (uint16_t)((want_high ^ high) | (want_low ^ low));
  }
  return (uint16_t)((want_high & ~high) | (want_low & ~low));
}

/* The blank check's look: where the pads are counted (SPINOR_PAD_BLANK), at
 * the transfer's end, else in the waiting loop. */
#ifdef SPINOR_PAD_BLANK
#define BLANK_LOOK (2 + SPINOR_PAD_BLANK)
#else
#define BLANK_LOOK 0
#endif

static inline __attribute__((always_inline)) uint16_t read_loop(uint32_t address, const uint8_t *expected,
                                                                uint32_t length, int against)
{
  volatile uint16_t *spi = SPI_REGS;
  const uint16_t *want = (const uint16_t *)(const void *)expected;
  uint16_t left = (uint16_t)(length / 4u - 1u); /* words before the last */
  uint16_t bad = 0;
  uint16_t high, low;
  begin_read(spi, address);
  /* The last word apart: the loop starts the next transfer without asking
   * whether there is one. */
  while (left != 0) {
    take_word(spi, 1, against != AGAINST_BLANK ? 1 : BLANK_LOOK, &high, &low);
    bad |= against_word(against, &want, high, low);
    left--;
  }
  take_word(spi, 0, against != AGAINST_BLANK, &high, &low);
  bad |= against_word(against, &want, high, low);
  end32();
  return bad;
}
#endif

#if defined(SPINOR_SPI32) || defined(SPINOR_QSPIC)

static uint16_t read_differs(uint32_t address, const uint8_t *expected, uint32_t length)
{
  return read_loop(address, expected, length, AGAINST_EQUAL);
}

/* The blank check and the check before a write in one read command. */
static int spinor_check(void *ctx, uint32_t address, const uint8_t *expected, uint32_t length)
{
  (void)ctx;
  if (length == 0 || (expected == 0 ? read_loop(address, 0, length, AGAINST_BLANK)
                                    : read_loop(address, expected, length, AGAINST_COVER)) == 0) {
    return 0;
  }
  return ZVMON_FAIL(ZVMON_STATUS_ERROR, expected == 0 ? ZVMON_E_BLANK : ZVMON_E_NOT_ERASED);
}

/* Length: a multiple of 32 bytes. */
static int all_ones(const uint8_t *a, uint32_t length)
{
#if defined(__CR16C__) && defined(ZVMON_FAST_PATHS)
  /* A page of code or data most often shows itself in its first 32 bytes. */
  const uint32_t from = (uint32_t)(uintptr_t)a;
  return cr16_and_halfwords(from, from + 32u) == 0xFFFFu &&
         (length == 32u || cr16_and_halfwords(from + 32u, from + length) == 0xFFFFu);
#else
  const uint32_t *x = (const uint32_t *)(const void *)a;
  uint32_t all = 0xFFFFFFFFu;
  for (length /= 4u; length != 0; length--) {
    all &= *x++;
  }
  return all == 0xFFFFFFFFu;
#endif
}

#ifdef SPINOR_CRC_ON_THE_WIRE
/* An SC144xx image with the CRC's byte table takes the CRC of a page while
 * its words are on the wire: its first half while it is sent, two bytes a
 * word, the second half while it is read back; the flash's page program time
 * is left to staging the block. CRC_HALF: the two bytes of a halfword of the
 * buffer, low first. */
#define CRC_HALF(crc, half)                                                                         \
  do {                                                                                             \
    crc = (crc >> 8) ^ zvmon_crc_byte[(uint8_t)(crc ^ (half))];                                   \
    crc = (crc >> 8) ^ zvmon_crc_byte[(uint8_t)(crc ^ ((half) >> 8))];                            \
  } while (0)

/* The port's set-data and reset-data registers (the chip select) through
 * the controller's register pointer. */
#define SPI_R_CS_SET (((int)CS_SET - (int)SPI_CTRL) / 2)
#define SPI_R_CS_RESET (((int)CS_RESET - (int)SPI_CTRL) / 2)

/* As soon as the write enable's byte on the wire has ended (its look after
 * Pad cycles), the page program command's word for Address is started (the
 * chip deselected and selected again, the controller in 32-bit mode); what
 * follows the byte's end is kept to the stores themselves. */
static inline __attribute__((always_inline)) void start_program(volatile uint16_t *spi, uint32_t address,
                                                                const int pad)
{
  volatile uint16_t *cs = spi + SPI_R_CS_SET; /* [0] set-data, [1] reset-data */
  uint16_t pin = CS_PIN, wide = SPI_CTRL_32;
  uint16_t command_high = (uint16_t)(CMD_PAGE_PROGRAM << 8 | ((address >> 16) & 0xFFu));
  uint16_t command_low = (uint16_t)address;
  __asm__("" : "+r"(cs), "+r"(pin), "+r"(wide), "+r"(command_high), "+r"(command_low));
  wait_due_after(spi, pad);
  cs[0] = pin;
  cs[1] = pin;
  spi[SPI_R_CTRL] = wide;
  start_at(spi, command_high, command_low);
  spi[SPI_R_CLEAR] = 1; /* the end of the transfer before */
}

/* Sends the page from Source once the page program command's word has
 * ended (start_program), each word started as soon as the one before has
 * ended and the page's first half taken into the CRC while its words are on
 * the wire; the flash is left programming, the controller in 8-bit mode.
 * Returns the CRC. */
static __attribute__((noinline)) uint32_t send_page_data(const uint8_t *source, uint32_t crc)
{
  volatile uint16_t *spi = SPI_REGS;
  const uint16_t *from = (const uint16_t *)(const void *)source;
  const uint16_t *half = from;
  const uint16_t *end = from + UNIT / 2u;
  uint16_t high = flash_half(from[0]), low = flash_half(from[1]);
  wait_due_after(spi, SPINOR_PAD_COMMAND);
  start_at(spi, high, low);
  for (;;) {
    spi[SPI_R_CLEAR] = 1;
    from += 2;
    CRC_HALF(crc, *half);
    half++;
    if (from == end) {
      break;
    }
    high = flash_half(from[0]);
    low = flash_half(from[1]);
    wait_due_after(spi, SPINOR_PAD_SEND);
    start_at(spi, high, low);
  }
  {
    volatile uint16_t *cs = spi + SPI_R_CS_SET;
    uint16_t narrow = SPI_CTRL_8, pin = CS_PIN;
    __asm__("" : "+r"(cs), "+r"(narrow), "+r"(pin));
    wait_due_after(spi, SPINOR_PAD_LAST);
    spi[SPI_R_CTRL] = narrow;
    cs[0] = pin;
  }
  spi[SPI_R_CLEAR] = 1;
  return crc;
}

/* Sends the write enable, the page program command and the page at Address
 * from Source (the first half's CRC taken, as send_page_data). */
static __attribute__((noinline)) uint32_t send_page_crc(uint32_t address, const uint8_t *source, uint32_t crc)
{
  volatile uint16_t *spi = SPI_REGS;
  spi[SPI_R_CS_RESET] = CS_PIN;
  spi[SPI_R_WORD0] = CMD_WRITE_ENABLE;
  start_program(spi, address, SPINOR_PAD_WE_FIRST);
  {
    uint16_t n;
    __asm__ volatile(SPI_PAD("%c1", "%c2", "%0")
                     : "=&r"(n)
                     : "i"(PAD_TURNS(SPINOR_PAD_FIRST_COMMAND)), "i"(PAD_REST(SPINOR_PAD_FIRST_COMMAND))
                     : "cc");
  }
  return send_page_data(source, crc);
}

/* The read back's data words, written out in the core's own instructions so
 * that every register they use is fixed (the compiler's choice spills a
 * pointer into the loop): with the read command's word on the wire (the
 * controller's registers in RA, Want in R13, the second half's first
 * halfword in (R11,R10), the CRC in (R1,R0), the CRC's table in (R9,R8)),
 * each word's end is looked for when it is due (a look out of line waits
 * when it is not), its bytes are taken, the next word is started and the
 * taken bytes are compared with Want (swapped into flash order) into Bad
 * (R4), a halfword of the second half taken into the CRC while a word is on
 * the wire. The last word's end deselects the chip and leaves the controller
 * in 8-bit mode; when nothing differed and Next is to be sent, its write
 * enable is sent and its page program command's word started (on the wire on
 * return). */
#define RB_LOOKS(back, count)                                                                      \
  "\tmovw\t$0," count "\n"                                                                        \
  "30:\ttbitw\t$13,0(ra)\n\tbfs\t" back "\n\ttbitw\t$13,0(ra)\n\tbfs\t" back "\n"                  \
  "\ttbitw\t$13,0(ra)\n\tbfs\t" back "\n\ttbitw\t$13,0(ra)\n\tbfs\t" back "\n"                     \
  "\ttbitw\t$13,0(ra)\n\tbfs\t" back "\n\ttbitw\t$13,0(ra)\n\tbfs\t" back "\n"                     \
  "\ttbitw\t$13,0(ra)\n\tbfs\t" back "\n\ttbitw\t$13,0(ra)\n\tbfs\t" back "\n"                     \
  "\taddw\t$-1," count "\n\tcmpw\t$0," count "\n\tbne\t30b\n\tbr\t" back "\n"
/* Want's next word compared with the bytes taken, (R3,R2), into R4. */
#define RB_COMPARE                                                                                 \
  "\tloadw\t0(r13),r5\n\tmovw\tr5,r6\n\tashuw\t$8,r6\n\tlshw\t$-8,r5\n\torw\tr6,r5\n"           \
  "\txorw\tr3,r5\n\torw\tr5,r4\n"                                                                \
  "\tloadw\t2(r13),r5\n\tmovw\tr5,r6\n\tashuw\t$8,r6\n\tlshw\t$-8,r5\n\torw\tr6,r5\n"           \
  "\txorw\tr2,r5\n\torw\tr5,r4\n"                                                                \
  "\taddd\t$4,(r13)\n"
/* The next halfword of the second half into the CRC (as CRC_HALF). */
#define RB_CRC_BYTE                                                                                \
  "\tmovd\t(r1,r0),(r3,r2)\n\tlshd\t$-8,(r3,r2)\n"                                              \
  "\txorb\tr5,r0\n\tmovzb\tr0,r0\n\tmovzw\tr0,(r1,r0)\n\tashud\t$2,(r1,r0)\n"                    \
  "\taddd\t(r9,r8),(r1,r0)\n\tloadd\t0(r1,r0),(r1,r0)\n\txord\t(r3,r2),(r1,r0)\n"
#define RB_CRC "\tloadw\t0(r11,r10),r5\n" RB_CRC_BYTE "\tlshw\t$-8,r5\n" RB_CRC_BYTE "\taddd\t$2,(r11,r10)\n"
#define RB_PAD(n, count) SPI_PAD("%c[" n "_turns]", "%c[" n "_rest]", count)

struct next_page {
  uint16_t go, high, low; /* nonzero: to be sent; its command's word */
};

static inline __attribute__((always_inline)) uint16_t read_back_data(volatile uint16_t *spi_, const uint16_t *want_,
                                                                     uint32_t *crc, volatile struct next_page *next)
{
  register volatile uint16_t *spi __asm__("ra") = spi_;
  register const uint16_t *want __asm__("r13") = want_;
  register const uint16_t *half __asm__("r10") = want_ + UNIT / 4u;
  register uint32_t c __asm__("r0") = *crc;
  register const uint32_t *table __asm__("r8") = zvmon_crc_byte;
  register uint16_t bad __asm__("r4") = 0;
  register uint32_t both __asm__("r2");
  register uint16_t t5 __asm__("r5"), t6 __asm__("r6"), t7 __asm__("r7");
  __asm__ volatile("\tbr\t60f\n"
                   "75:" RB_LOOKS("66f", "r2")
                   "71:" RB_LOOKS("61f", "r3")
                   "73:" RB_LOOKS("63f", "r3")
                   "74:" RB_LOOKS("64f", "r3")
                   "72:" RB_LOOKS("62f", "r3")
                   /* The read command's word: the second half's first halfword. */
                   "60:" RB_CRC RB_PAD("pad_command", "r3")
                   "\ttbitw\t$13,0(ra)\n\tbfc\t71b\n"
                   /* The first word: the second halfword. */
                   "61:\tstorw\tr4,2(ra)\n\tstorw\t$1,6(ra)\n" RB_CRC
                   "\tmovw\t$62,r7\n" RB_PAD("pad_first", "r3")
                   /* The words before the last two: each taken, the next
                    * started, compared, a halfword into the CRC. */
                   "1:" RB_PAD("pad_word", "r3")
                   "\ttbitw\t$13,0(ra)\n\tbfc\t72b\n"
                   "62:\tloadd\t2(ra),(r3,r2)\n\tstorw\tr2,2(ra)\n\tstorw\t$1,6(ra)\n" RB_COMPARE RB_CRC
                   "\taddw\t$-1,r7\n\tcmpw\t$0,r7\n\tbne\t1b\n"
                   /* The word before the last (its CRC's halfword was the
                    * last): the last word's expected halves made ready. */
                   RB_PAD("pad_turn", "r3")
                   "\ttbitw\t$13,0(ra)\n\tbfc\t73b\n"
                   "63:\tloadd\t2(ra),(r3,r2)\n\tstorw\tr2,2(ra)\n\tstorw\t$1,6(ra)\n" RB_COMPARE
                   "\tloadw\t0(r13),r5\n\tmovw\tr5,r6\n\tashuw\t$8,r6\n\tlshw\t$-8,r5\n\torw\tr6,r5\n"
                   "\tloadw\t2(r13),r7\n\tmovw\tr7,r6\n\tashuw\t$8,r6\n\tlshw\t$-8,r7\n\torw\tr6,r7\n"
                   "\tmovw\t$0x4017,r6\n\tmovd\t$0xff4832,(r11,r10)\n" RB_PAD("pad_last", "r3")
                   "\ttbitw\t$13,0(ra)\n\tbfc\t74b\n"
                   /* The last word: the chip deselected at once. */
                   "64:\tloadd\t2(ra),(r3,r2)\n\tstorw\tr6,0(ra)\n\tstorw\t$8,0(r11,r10)\n"
                   "\txorw\tr3,r5\n\txorw\tr2,r7\n\torw\tr5,r4\n\torw\tr7,r4\n"
                   /* Equal and a next page to send: its write enable, then
                    * at its end its page program command's word. */
                   "\tcmpw\t$0,r4\n\tbne\t65f\n\tloadw\t%[go],r5\n\tcmpw\t$0,r5\n\tbeq\t65f\n"
                   "\tmovw\t$8,r3\n\tstorw\tr3,2(r11,r10)\n\tstorw\t$6,2(ra)\n"
                   "\tloadw\t%[high],r5\n\tloadw\t%[low],r7\n\tmovw\t$0x4117,r6\n" RB_PAD("pad_enable", "r2")
                   "\ttbitw\t$13,0(ra)\n\tbfc\t75b\n"
                   "66:\tstorw\tr3,0(r11,r10)\n\tstorw\tr3,2(r11,r10)\n\tstorw\tr6,0(ra)\n"
                   "\tstorw\tr5,4(ra)\n\tstorw\tr7,2(ra)\n\tstorw\t$1,6(ra)\n"
                   "65:\n"
                   : "+r"(want), "+r"(half), "+r"(c), "+r"(bad), "=&r"(both), "=&r"(t5), "=&r"(t6), "=&r"(t7)
                   : "r"(spi), "r"(table), [go] "m"(next->go), [high] "m"(next->high), [low] "m"(next->low),
                     [pad_command_turns] "i"(PAD_TURNS(SPINOR_PAD_READ_COMMAND)), [pad_command_rest] "i"(PAD_REST(SPINOR_PAD_READ_COMMAND)),
                     [pad_enable_turns] "i"(PAD_TURNS(SPINOR_PAD_WE)), [pad_enable_rest] "i"(PAD_REST(SPINOR_PAD_WE)),
                     [pad_first_turns] "i"(PAD_TURNS(SPINOR_PAD_READ_FIRST)), [pad_first_rest] "i"(PAD_REST(SPINOR_PAD_READ_FIRST)),
                     [pad_word_turns] "i"(PAD_TURNS(SPINOR_PAD_READ)), [pad_word_rest] "i"(PAD_REST(SPINOR_PAD_READ)),
                     [pad_turn_turns] "i"(PAD_TURNS(SPINOR_PAD_READ_TURN)), [pad_turn_rest] "i"(PAD_REST(SPINOR_PAD_READ_TURN)),
                     [pad_last_turns] "i"(PAD_TURNS(SPINOR_PAD_READ_LAST)), [pad_last_rest] "i"(PAD_REST(SPINOR_PAD_READ_LAST))
                   : "cc", "memory");
  *crc = c;
  return bad;
}

/* With Wait: reads the status register until the flash is no longer busy,
 * one read status command, then a status byte a transfer, each started once
 * the look's staging is done, so that the byte it brings is as fresh as it
 * can be (the flash sends the status as it is when the byte starts); a
 * flash that stays busy fails (TIMEOUT). Then reads the page at Address back
 * and compares it with Expected (as read_differs), the page's second half
 * taken into *Crc: its first halfword while the command is on the wire, then
 * one a word. When it is equal and Then is not 0, the next page (at Address
 * + UNIT, from Then) is sent at once, its first half taken into *Crc.
 * Returns ZVMON_OK or the failure. */
static __attribute__((noinline)) int read_back_crc(uint32_t address, const uint8_t *expected, uint32_t *crc,
                                                   int wait, const uint8_t *then)
{
  volatile uint16_t *spi = SPI_REGS;
  const uint16_t *want = (const uint16_t *)(const void *)expected;
  uint16_t bad;
  uint32_t c = *crc;
  volatile uint16_t *cs = spi + SPI_R_CS_SET; /* [0] set-data, [1] reset-data */
  uint16_t pin = CS_PIN, wide = SPI_CTRL_32;
  uint16_t command_high = (uint16_t)(CMD_READ << 8 | ((address >> 16) & 0xFFu));
  uint16_t command_low = (uint16_t)address;
  volatile struct next_page next; /* made ready before the read's command */
  __asm__("" : "+r"(cs), "+r"(pin), "+r"(wide), "+r"(command_high), "+r"(command_low));
  next.go = then != 0;
  next.high = (uint16_t)(CMD_PAGE_PROGRAM << 8 | (((address + UNIT) >> 16) & 0xFFu));
  next.low = (uint16_t)(address + UNIT);
  if (wait) {
    uint32_t polls = 0;
    int work;
    cs[1] = pin;
    work = start_status(spi);
    for (;;) {
      stage_or_rest(&work);
      spi[SPI_R_WORD0] = 0;
      polls++;
      spi[SPI_R_CLEAR] = 1;
      wait_due_after(spi, SPINOR_PAD_STATUS);
      if ((spi[SPI_R_WORD0] & STATUS_BUSY) == 0) {
        break;
      }
      if (polls > ZVMON_POLL_LIMIT) {
        cs[0] = pin;
        return ZVMON_FAIL(ZVMON_STATUS_TIMEOUT, ZVMON_E_BUSY);
      }
    }
    chip_waiting(0);
    cs[0] = pin;
  }
  cs[1] = pin;
  spi[SPI_R_CTRL] = wide;
  start_at(spi, command_high, command_low);
  spi[SPI_R_CLEAR] = 1;
  bad = read_back_data(spi, want, &c, &next);
  if (bad == 0 && then != 0) {
    *crc = send_page_data(then, c); /* its command's word on the wire */
    return ZVMON_OK;
  }
  *crc = c;
  spi[SPI_R_CLEAR] = 1;
  return bad == 0 ? ZVMON_OK : ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_VERIFY);
}
#elif defined(SPINOR_SPI32)
/* Sends the page program command and the page, one word on the wire while
 * the next is made ready; each starts as soon as the one before has ended. */
static void send_page(uint32_t address, const uint8_t *source)
{
  volatile uint16_t *spi = SPI_REGS;
  const uint16_t *from = (const uint16_t *)(const void *)source;
  const uint16_t *end = from + UNIT / 2u;
  uint16_t high, low;
  write_enable(spi);
  command32(CMD_PAGE_PROGRAM, address);
  start_at(spi, flash_half(from[0]), flash_half(from[1]));
  for (;;) {
    from += 2;
    if (from == end) {
      break;
    }
    high = flash_half(from[0]);
    low = flash_half(from[1]);
    wait_due(spi);
    start_at(spi, high, low);
    spi[SPI_R_CLEAR] = 1; /* the end of the transfer before */
  }
  wait_at(spi);
  end32();
}
#endif

#if defined(SPINOR_SPI32) && !defined(SPINOR_CRC_ON_THE_WIRE)
/* Reads the status register until the flash is no longer busy: one read
 * status command, then a status byte a transfer. Each is started once the
 * look's staging is done, so that the byte it brings is as fresh as it can
 * be (the flash sends the status as it is when the byte starts). Returns 0,
 * or 1 when the flash stays busy. */
static int wait_ready(void)
{
  volatile uint16_t *spi = SPI_REGS;
  uint32_t polls = 0;
  int busy;
  int work;
  select(1);
  spi[SPI_R_CTRL] = SPI_CTRL_8;
  work = start_status(spi);
  for (;;) {
    stage_or_rest(&work);
    spi[SPI_R_WORD0] = 0;
    wait_at(spi);
    busy = (spi[SPI_R_WORD0] & STATUS_BUSY) != 0;
    if (!busy || ++polls > ZVMON_POLL_LIMIT) {
      break;
    }
  }
  chip_waiting(0);
  select(0);
  return busy;
}
#endif

/* Page after page: programmed where it must be, waited for, read back and
 * compared. While a page programs its CRC is taken (its bytes are those read
 * back once the compare finds them equal; the run is forgotten when it does
 * not) and, in a blank range, the next page is looked at. */
static int spinor_write(void *ctx, uint32_t address, const uint8_t *source, uint32_t length, int blank,
                        uint32_t *crc)
{
  int program;
#ifdef SPINOR_CRC_ON_THE_WIRE
  int sent = 0; /* the page was sent by the read back of the one before */
#endif
  uint32_t offset = 0; /* of Source in the block */
  (void)ctx;
  (void)offset;
  if (length == 0) {
    return ZVMON_OK;
  }
  stage_to(UNIT);
  program = blank ? !all_ones(source, UNIT) : read_differs(address, source, UNIT) != 0;
  for (;;) {
    int more = length > UNIT;
    int next = 0;
#ifdef SPINOR_CRC_ON_THE_WIRE
    /* The first half's CRC; a page read back takes its second half's. */
    if (!program) {
      *crc = zvmon_crc32(*crc, source, blank ? UNIT / 2u : UNIT);
    } else if (!sent) {
      *crc = send_page_crc(address, source, *crc);
    }
#else
    if (program) {
      send_page(address, source);
    }
    *crc = zvmon_crc32(*crc, source, UNIT);
#endif
    if (blank && more) {
      stage_to(offset + 2u * UNIT);
      next = !all_ones(source + UNIT, UNIT);
    }
    /* A page not programmed outside a blank range was just read equal. */
#ifdef SPINOR_CRC_ON_THE_WIRE
    /* In a blank range the next page to program is sent as soon as this one
     * has read back equal. */
    sent = 0;
    if (program || blank) {
      const uint8_t *then = blank && more && next ? source + UNIT : 0;
      int result = read_back_crc(address, source, crc, program, then);
      if (result != ZVMON_OK) {
        return result;
      }
      sent = then != 0;
    }
#else
    if (program && wait_ready()) {
      return ZVMON_FAIL(ZVMON_STATUS_TIMEOUT, ZVMON_E_BUSY);
    }
    if ((program || blank) && read_differs(address, source, UNIT) != 0) {
      return ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_VERIFY);
    }
#endif
    if (!more) {
      return ZVMON_OK;
    }
    address += UNIT;
    source += UNIT;
    offset += UNIT;
    length -= UNIT;
    program = blank ? next : read_differs(address, source, UNIT) != 0;
  }
}
#define SPINOR_FAST spinor_check, spinor_write
#else
#define SPINOR_FAST 0, 0
#endif

const zvmon_flash_ops chip_ops = {
  spinor_identify, 0, spinor_erase, spinor_program, spinor_poll, spinor_read, spinor_boot, 0, SPINOR_FAST,
};
