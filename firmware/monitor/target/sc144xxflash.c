/* SC144xx internal flash back end: the flash controller of the SC14480
 * family (SC14480_FLASH: register 0xFF7400, 0xA0000 bytes at 0xF0000, 32-bit
 * unlock cycles) and of the other flash parts (register 0xFFE130, 0x100000
 * bytes at 0x80000, 16-bit unlock cycles). 1 KB pages, 16-bit units.
 *
 * Controller register bits: 0 program enable, 1 erase enable, 2 and 3 array
 * on, 5 busy (an unlock cycle or a page erase runs), 7 information blocks
 * selected, 8 write still enabled (the last unit is being programmed).
 * A page erase: erase enable set (program enable clear), the unlock cycles
 * 0xAAAA at base + 0x5554 and 0x5555 at base + 0xAAAA (SC14480: 0xAAAAAAAA at
 * 0xF5554, 0x55555555 at 0xFAAA8), then all ones written into the page.
 * Programming: 0x000D in the register, then halfword or (program flash)
 * 32-bit writes, which the controller takes while it programs the one
 * before; bits only go
 * from 1 to 0. The information blocks are not served: the host rewrites
 * them through the registers. */
#include "target.h"

#ifdef SC14480_FLASH
#define FLASH_CTRL 0xFF7400u
#define FLASH_BASE 0xF0000u
#define FLASH_SIZE 0xA0000u
#define UNLOCK1 0xF5554u
#define UNLOCK2 0xFAAA8u
#else
#define FLASH_CTRL 0xFFE130u
#define FLASH_BASE 0x80000u
#define FLASH_SIZE 0x100000u
#define UNLOCK1 (FLASH_BASE + 0x5554u)
#define UNLOCK2 (FLASH_BASE + 0xAAAAu)
#endif
#define PAGE 0x400u

#define CTRL_PROGRAM 0x0001u
#define CTRL_ERASE 0x0002u
#define CTRL_ARRAY 0x000Cu
#define CTRL_BUSY 0x0020u
#define CTRL_WRITING 0x0100u

/* The chip number from the identification digits (CR16C+ parts at 0xFFFBF8,
 * CR16C parts at 0xFFFFFA). */
#ifndef CHIP_ID_ADDR
#define CHIP_ID_ADDR 0xFFFBF8u
#endif

static uint8_t erasing;

/* Waits until the controller's Bits are clear: 0 when they stay set. */
static int wait_clear(uint16_t bits)
{
  uint32_t n = 0;
  while ((REG16(FLASH_CTRL) & bits) != 0) {
    if (++n > ZVMON_POLL_LIMIT) {
      return 0;
    }
  }
  return 1;
}

/* One unlock cycle: a halfword, or (SC14480) a word as two halfwords, low
 * half first. */
static void cycle(uint32_t address, uint16_t value)
{
  REG16(address) = value;
#ifdef SC14480_FLASH
  REG16(address + 2u) = value;
#endif
}

static int flash_identify(void *ctx, uint8_t *data, uint32_t data_size, zvmon_geometry *g)
{
  zvmon_identity id = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  const volatile uint8_t *digits = (const volatile uint8_t *)(uintptr_t)CHIP_ID_ADDR;
  (void)ctx;
  (void)data_size;
  id.device = (uint16_t)((digits[0] - '0') * 100u + (digits[1] - '0') * 10u + (digits[2] - '0'));
  id.total_size = FLASH_SIZE;
  id.min_sector = PAGE;
  id.max_sector = PAGE;
  zvmon_put_identity(data, &id);
  g->base = FLASH_BASE;
  g->size = FLASH_SIZE;
  g->sector = PAGE;
  g->unit = 2;
  return ZVMON_STATUS_DONE;
}

static int flash_erase(void *ctx, int size, uint32_t address)
{
  (void)ctx;
  if (size != ZVMON_ERASE_SECTOR) {
    return ZVMON_NOT_SUPPORTED;
  }
  REG16(FLASH_CTRL) = (uint16_t)((REG16(FLASH_CTRL) & ~(CTRL_PROGRAM | 0x80u)) | CTRL_ERASE);
  if (!wait_clear(CTRL_BUSY)) {
    return ZVMON_FAIL(ZVMON_STATUS_TIMEOUT, ZVMON_E_BUSY);
  }
  cycle(UNLOCK1, 0xAAAAu);
  if (!wait_clear(CTRL_BUSY)) {
    return ZVMON_FAIL(ZVMON_STATUS_TIMEOUT, ZVMON_E_BUSY);
  }
  cycle(UNLOCK2, 0x5555u);
  if (!wait_clear(CTRL_BUSY)) {
    return ZVMON_FAIL(ZVMON_STATUS_TIMEOUT, ZVMON_E_BUSY);
  }
  cycle(address & ~(PAGE - 1u), 0xFFFFu);
  erasing = 1;
  target_busy_start();
  return ZVMON_OK;
}

static int flash_program(void *ctx, uint32_t address, const uint8_t *unit)
{
  (void)ctx;
  if ((REG16(FLASH_CTRL) & 0xFFu) != (CTRL_PROGRAM | CTRL_ARRAY)) {
    REG16(FLASH_CTRL) = CTRL_PROGRAM | CTRL_ARRAY;
  }
  REG16(address) = (uint16_t)(unit[0] | unit[1] << 8);
  erasing = 0;
  target_busy_start();
  return ZVMON_OK;
}

static int flash_poll(void *ctx)
{
  uint16_t ctrl = REG16(FLASH_CTRL);
  int result;
  (void)ctx;
  result = target_busy_poll((ctrl & (erasing ? CTRL_BUSY : CTRL_WRITING)) != 0);
  if (result != ZVMON_BUSY && erasing) {
    /* Erase enable off again before the page is read back. */
    REG16(FLASH_CTRL) = (uint16_t)((ctrl & ~CTRL_ERASE) | CTRL_PROGRAM);
    erasing = 0;
  }
  return result;
}

/* The blank check and the check before a write, 32 bits at a time. */
static int flash_check(void *ctx, uint32_t address, const uint8_t *expected, uint32_t length)
{
  const volatile uint32_t *p = (const volatile uint32_t *)(uintptr_t)address;
  uint32_t n = length / 4u;
  (void)ctx;
  if (expected == 0) {
    uint32_t all = 0xFFFFFFFFu;
#ifdef SC14480_FLASH
    /* Eight words a pass with the core's load-multiple instruction. */
    if (n >= 8u) {
      uint32_t stop = address + 32u * (n / 8u);
      uint16_t ones = cr16_and_halfwords(address, stop);
      all = ones | 0xFFFF0000u;
      p = (const volatile uint32_t *)(uintptr_t)stop;
      n &= 7u;
    }
#else
    /* One accumulator, so that the loop keeps everything in registers. */
    const volatile uint32_t *stop = p + (n & ~3u);
    if (p != stop) {
      do { /* one taken branch a pass */
        all &= p[0];
        all &= p[1];
        all &= p[2];
        all &= p[3];
        p += 4;
      } while (p != stop);
    }
    n &= 3u;
#endif
    for (; n != 0; n--) {
      all &= *p++;
    }
    return all == 0xFFFFFFFFu ? 0 : ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_BLANK);
  } else {
    const uint32_t *e = (const uint32_t *)(const void *)expected;
    for (; n != 0; n--) {
      uint32_t want = *e++;
      if ((*p++ & want) != want) {
        return ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_NOT_ERASED);
      }
    }
  }
  return 0;
}

/* Words programmed back to back before they are read back: 16 words (0.64 ms
 * of programming), no more than the 64 bytes a staged block has in the
 * buffer before the first call of zvmon_stage_more(); the next batch needs 64
 * bytes more, the call gives 512. */
#define BATCH 16u
#ifdef SC14480_FLASH
/* The SC14480 family's image takes 2 KB blocks, and the first batch's call
 * stages the whole rest of the block (about 0.2 ms of copying against the
 * batch's 0.64 ms of programming): the data area is free for the host's next
 * block from then on, not a batch or four later. The batches after the first
 * are 80 words (a 1 KB block in four batches, three read-back pauses of the
 * controller in place of fifteen). */
#define BATCH_NEXT 80u
#define STAGE_PIECE 512u
#else
#define BATCH_NEXT BATCH
#define STAGE_PIECE 128u
#endif

/* A run of 32-bit words (a run that is not word-aligned is left to the
 * core's unit path); the program flash takes 32-bit writes as they are, and
 * the controller takes the next write while one is being programmed (bit 8
 * stays set until the last has ended). In a range known blank the words go in
 * batches: while a batch is being programmed the next piece of the block is
 * staged and the CRC of the batch is taken from the buffer; once the batch has
 * ended every word of it (the all-ones words it left out too) is read back and
 * compared with the buffer, so the CRC is the one of what was read back (on a
 * difference the write fails, and the core drops the run with its CRC). Elsewhere
 * each word's contents are read first and a halfword that already holds its
 * bytes is not programmed again. */
static int flash_write(void *ctx, uint32_t address, const uint8_t *source, uint32_t length, int blank,
                       uint32_t *crc)
{
  volatile uint32_t *to = (volatile uint32_t *)(uintptr_t)address;
  const uint32_t *from = (const uint32_t *)(const void *)source;
  const uint32_t *end = from + length / 4u;
  uint32_t c = *crc;
  (void)ctx;
  if (((address | length) & 3u) != 0) {
    return ZVMON_NOT_SUPPORTED;
  }
  REG16(FLASH_CTRL) = CTRL_PROGRAM | CTRL_ARRAY;
  erasing = 0;
  if (blank) {
    uint32_t batch = BATCH;
    while (from != end) {
      const uint32_t *stop = (uint32_t)(end - from) > batch ? from + batch : end;
      const uint32_t *p;
      volatile uint32_t *q = to;
      uint32_t polls = 0;
      for (p = from; p != stop; p++, q++) {
        if (*p != 0xFFFFFFFFu) {
          *q = *p;
        }
      }
#ifdef ZVMON_STAGE_WHILE_WRITING
      zvmon_stage_more(STAGE_PIECE); /* the rest of the block, while these program */
#endif
      batch = BATCH_NEXT;
      for (p = from; p != stop; p++) {
        c = zvmon_crc32_word(c, *p);
      }
      while ((REG16(FLASH_CTRL) & CTRL_WRITING) != 0) {
        if (++polls > ZVMON_POLL_LIMIT) {
          return ZVMON_FAIL(ZVMON_STATUS_TIMEOUT, ZVMON_E_BUSY);
        }
      }
#ifdef SC14480_FLASH
      /* Eight words a pass: the flash's through the load-multiple
       * instruction (two words into R2 to R5 from (R1,R0), the pointer
       * stepped past them), the buffer's beside them. */
      if ((uint32_t)(stop - from) >= 8u) {
        uint16_t differs = 1;
        uint32_t last = (uint32_t)(uintptr_t)(to + ((uint32_t)(stop - from) & ~7u));
        uint32_t word;
        __asm__ volatile("movd %[to],(r1,r0)\n"
                         "1:\tloadmp $4\n\tloadd 0%[from],%[w]\n\tcmpd (r3,r2),%[w]\n\tbne 2f\n"
                         "\tloadd 4%[from],%[w]\n\tcmpd (r5,r4),%[w]\n\tbne 2f\n"
                         "\tloadmp $4\n\tloadd 8%[from],%[w]\n\tcmpd (r3,r2),%[w]\n\tbne 2f\n"
                         "\tloadd 12%[from],%[w]\n\tcmpd (r5,r4),%[w]\n\tbne 2f\n"
                         "\tloadmp $4\n\tloadd 16%[from],%[w]\n\tcmpd (r3,r2),%[w]\n\tbne 2f\n"
                         "\tloadd 20%[from],%[w]\n\tcmpd (r5,r4),%[w]\n\tbne 2f\n"
                         "\tloadmp $4\n\tloadd 24%[from],%[w]\n\tcmpd (r3,r2),%[w]\n\tbne 2f\n"
                         "\tloadd 28%[from],%[w]\n\tcmpd (r5,r4),%[w]\n\tbne 2f\n"
                         "\taddd $32,%[from]\n\tcmpd %[last],(r1,r0)\n\tbne 1b\n"
                         "\tmovw $0,%[differs]\n"
                         "2:"
                         : [differs] "+r"(differs), [from] "+r"(from), [w] "=&r"(word)
                         : [to] "r"(to), [last] "r"(last)
                         : "r0", "r1", "r2", "r3", "r4", "r5", "cc", "memory");
        if (differs != 0) {
          return ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_VERIFY);
        }
        to = (volatile uint32_t *)(uintptr_t)last;
      }
      p = from;
#else
      /* Four words a pass (one taken branch), then the rest. */
      p = from + ((uint32_t)(stop - from) & ~3u);
      if (from != p) {
        do {
          if (to[0] != from[0] || to[1] != from[1] || to[2] != from[2] || to[3] != from[3]) {
            return ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_VERIFY);
          }
          from += 4;
          to += 4;
        } while (from != p);
      }
#endif
      for (; from != stop; from++, to++) {
        if (*to != *from) {
          return ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_VERIFY);
        }
      }
    }
    *crc = c;
    return ZVMON_OK;
  }
  for (; from != end; to++, from++) {
    uint32_t value = *from, now = *to;
    if (now != value) {
      volatile uint16_t *half = (volatile uint16_t *)to;
      if ((uint16_t)now == (uint16_t)value) {
        half[1] = (uint16_t)(value >> 16);
      } else if ((now >> 16) == (value >> 16)) {
        half[0] = (uint16_t)value;
      } else {
        *to = value;
      }
      if (!wait_clear(CTRL_WRITING)) {
        return ZVMON_FAIL(ZVMON_STATUS_TIMEOUT, ZVMON_E_BUSY);
      }
      now = *to;
      if (now != value) {
        return ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_VERIFY);
      }
    }
    c = zvmon_crc32_word(c, now);
  }
  *crc = c;
  return ZVMON_OK;
}

static void flash_end(void *ctx)
{
  (void)ctx;
  REG16(FLASH_CTRL) = 0;
  erasing = 0;
}

#ifdef SC14480_FLASH
/* The SC14480 family's clock and interface set-up before a load, which the
 * debugger leaves to this image (over the debug link each register access
 * costs a request): the same writes in the same order. Watchdog and reset
 * register, PLL off, clock dividers, the system clock from the crystal, the
 * interface bits, the core's PSR and dispatch table base cleared, every
 * interrupt request cleared at priority 0, and the reset register's bit 4. */
static void clock_setup(void)
{
  /* The registers from one base in a register: shorter code than their
   * addresses one by one. */
  uint32_t base = 0xFF4000u;
  uint16_t control;
  __asm__("" : "+r"(base));
#define CLOCK_REG(address) REG16(base + ((address) - 0xFF4000u))
  CLOCK_REG(0xFF5000u) = 0xFFFFu;
  CLOCK_REG(0xFF4010u) = 0u;
  CLOCK_REG(0xFF4010u) = 0u;
  CLOCK_REG(0xFF4012u) = 0u;
  CLOCK_REG(0xFF400Cu) = 9u;
  CLOCK_REG(0xFF400Eu) = 1u;
  control = (uint16_t)((CLOCK_REG(0xFF4000u) & ~0x1E06u) | 0x01E1u);
  CLOCK_REG(0xFF4000u) = control;
  CLOCK_REG(0xFF4000u) = (uint16_t)((control & ~0x10u) | 0x08u);
  CLOCK_REG(0xFF4002u) = 9u;
  CLOCK_REG(0xFF4004u) = 0u;
  CLOCK_REG(0xFF4006u) = 0u;
  CLOCK_REG(0xFF6006u) = 0x80u;
  /* The read-modify-writes of single bits as the core's bit instructions on
   * the words: each reads the register and writes it back with the bit. */
  __asm__ volatile("sbitw $0, 0x812:m%0\n\tsbitw $6, 0x814:m%0" : : "r"(base) : "memory");
  cr16_setup_core_and_interrupts(base);
  CLOCK_REG(FLASH_CTRL) = 0;
#undef CLOCK_REG
}
#endif

void chip_start(void)
{
#ifdef SC14480_FLASH
  clock_setup(); /* the controller idle last */
#else
  REG16(FLASH_CTRL) = 0;
#endif
}

const zvmon_flash_ops chip_ops = {
  flash_identify, 0, flash_erase, flash_program, flash_poll, target_read, 0, flash_end, flash_check,
  flash_write,
};
