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
 * Programming: 0x000D in the register, then halfword writes; bits only go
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

static int wait_not_busy(void)
{
  uint32_t n = 0;
  while ((REG16(FLASH_CTRL) & CTRL_BUSY) != 0) {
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
  if (!wait_not_busy()) {
    return ZVMON_FAIL(ZVMON_STATUS_TIMEOUT, ZVMON_E_BUSY);
  }
  cycle(UNLOCK1, 0xAAAAu);
  if (!wait_not_busy()) {
    return ZVMON_FAIL(ZVMON_STATUS_TIMEOUT, ZVMON_E_BUSY);
  }
  cycle(UNLOCK2, 0x5555u);
  if (!wait_not_busy()) {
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
    for (; n >= 4u; n -= 4u, p += 4) {
      all &= p[0] & p[1] & p[2] & p[3];
    }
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

static uint32_t crc_halfword(uint32_t crc, uint16_t value)
{
  uint8_t bytes[2];
  bytes[0] = (uint8_t)value;
  bytes[1] = (uint8_t)(value >> 8);
  return zvmon_crc32(crc, bytes, 2);
}

/* A run of halfwords, each programmed (where it must be), waited for and
 * read back before the next; the CRC of the one before is taken while a
 * halfword is being programmed. */
static int flash_write(void *ctx, uint32_t address, const uint8_t *source, uint32_t length, int blank,
                       uint32_t *crc)
{
  volatile uint16_t *flash = (volatile uint16_t *)(uintptr_t)address;
  const uint16_t *from = (const uint16_t *)(const void *)source;
  uint32_t n = length / 2u, i, c = *crc;
  uint16_t owed = 0;
  int owing = 0;
  (void)ctx;
  REG16(FLASH_CTRL) = CTRL_PROGRAM | CTRL_ARRAY;
  erasing = 0;
  for (i = 0; i < n; i++) {
    uint16_t value = from[i];
    uint16_t back;
    if (blank ? value != 0xFFFFu : flash[i] != value) {
      uint32_t polls = 0;
      flash[i] = value;
      if (owing) {
        c = crc_halfword(c, owed);
        owing = 0;
      }
      while ((REG16(FLASH_CTRL) & CTRL_WRITING) != 0) {
        if (++polls > ZVMON_POLL_LIMIT) {
          *crc = c;
          return ZVMON_FAIL(ZVMON_STATUS_TIMEOUT, ZVMON_E_BUSY);
        }
      }
    }
    back = flash[i];
    if (back != value) {
      *crc = c;
      return ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_VERIFY);
    }
    if (owing) {
      c = crc_halfword(c, owed);
    }
    owed = back;
    owing = 1;
  }
  if (owing) {
    c = crc_halfword(c, owed);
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

void chip_start(void)
{
  REG16(FLASH_CTRL) = 0;
}

const zvmon_flash_ops chip_ops = {
  flash_identify, 0, flash_erase, flash_program, flash_poll, target_read, 0, flash_end, flash_check,
  flash_write,
};
