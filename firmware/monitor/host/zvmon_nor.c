/* Simulated NOR flash for the flash monitor core on the host. */
#include "zvmon_nor.h"

/* Backs the flash operation tables with a caller's memory array. An erase or program takes any
   armed fault, tests the protected range, changes the memory at once and then marks the flash
   busy, so only the busy state takes time, not the data. The poll function clears that state once
   the clock reaches busy_until, while the block write clears it directly. Both tables share one
   zvmon_nor as context, which zvmon_nor_setup must fill before any operation runs. */
static uint64_t now(const zvmon_nor *nor)
{
  return nor->now_us != 0 ? nor->now_us(nor->clock) : 0;
}

static void start_busy(zvmon_nor *nor, uint64_t duration_us)
{
  nor->busy = 1;
  /* Without a clock both terms are 0, so the first poll finds the operation finished; busy is
     still set, which lets stuck_busy work without a clock too. */
  nor->busy_until = now(nor) + (nor->now_us != 0 ? duration_us : 0);
}

static int overlaps_protection(const zvmon_nor *nor, uint32_t start, uint32_t length)
{
  return nor->protect_start < nor->protect_end && start < nor->protect_end &&
         nor->protect_start < start + length;
}

/* The fault armed for an operation on [Start, Start + Length), if any. */
static int take_fault(zvmon_nor *nor, uint32_t start, uint32_t length)
{
  int result = nor->fail_next;
  nor->fail_next = 0;
  /* The unsigned difference tests both ends at once: with start 0x1000, a fail_address of 0x0FFF
     wraps to 0xFFFFFFFF and is not covered. When fail_next fires, fail_at stays armed for a later
     operation. */
  if (result == 0 && nor->fail_at != 0 && nor->fail_address - start < length) {
    result = nor->fail_at;
    nor->fail_at = 0;
  }
  return result;
}

/* The memory is kept by pointer and must outlive the flash. The sector must be a power of two,
   because erase masks addresses with sector - 1. Identity, timing, protection and callbacks have
   to be set after this call, which clears them. */
void zvmon_nor_setup(zvmon_nor *nor, uint8_t *memory, uint32_t base, uint32_t size,
                     uint32_t sector, uint32_t unit)
{
  uint8_t *p = (uint8_t *)nor;
  uint32_t i;
  for (i = 0; i < sizeof *nor; i++) {
    p[i] = 0;
  }
  nor->memory = memory;
  nor->geometry.base = base;
  nor->geometry.size = size;
  nor->geometry.sector = sector;
  nor->geometry.unit = unit;
}

static int nor_identify(void *ctx, uint8_t *data, uint32_t data_size, zvmon_geometry *geometry)
{
  zvmon_nor *nor = (zvmon_nor *)ctx;
  zvmon_identity id;
  if (data_size < ZVMON_ID_SIZE) {
    return ZVMON_FAIL(ZVMON_STATUS_BAD_CMD, ZVMON_E_LENGTH);
  }
  id.maker = nor->maker;
  id.device = nor->device;
  id.command_set = nor->command_set;
  id.erase_opcode = nor->erase_opcode;
  id.total_size = nor->geometry.size;
  id.min_sector = nor->geometry.sector;
  id.max_sector = nor->has_block64k && nor->geometry.sector < 0x10000u ? 0x10000u
                                                                       : nor->geometry.sector;
  id.x1_clock_mhz = nor->x1_clock_mhz;
  id.x4_clock_mhz = nor->x4_clock_mhz;
  zvmon_put_identity(data, &id);
  *geometry = nor->geometry;
  return nor->partial ? ZVMON_STATUS_PARTIAL : ZVMON_STATUS_DONE;
}

static int nor_erase(void *ctx, int size, uint32_t address)
{
  zvmon_nor *nor = (zvmon_nor *)ctx;
  const zvmon_geometry *g = &nor->geometry;
  uint32_t start = address;
  uint32_t length = g->sector;
  uint64_t duration = nor->sector_erase_us;
  int fault;
  uint32_t i;

  if (size == ZVMON_ERASE_BLOCK64K) {
    if (!nor->has_block64k) {
      return ZVMON_NOT_SUPPORTED;
    }
    start = address & ~0xFFFFu;
    length = 0x10000u;
    duration = nor->block_erase_us;
  } else if (size == ZVMON_ERASE_CHIP) {
    if (!nor->has_chip_erase) {
      return ZVMON_NOT_SUPPORTED;
    }
    start = g->base;
    length = g->size;
    duration = nor->chip_erase_us;
  } else {
    /* Any address inside a sector selects the whole sector: with 0x1000-byte sectors, 0x1234
       erases from 0x1000. */
    start = address & ~(g->sector - 1u);
  }
  /* Clip to the device (a block may stick out of a small flash). */
  if (start < g->base) {
    /* With base 0x8000, a block erase at 0x9000 starts at 0, loses 0x8000 bytes here and covers
       0x8000 to 0xFFFF. Capping the cut at length keeps the subtraction from wrapping. */
    length -= g->base - start < length ? g->base - start : length;
    start = g->base;
  }
  if (start - g->base >= g->size) {
    return ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_CONTROLLER);
  }
  /* The check above guarantees start lies inside the device, so this difference cannot wrap. */
  if (length > g->size - (start - g->base)) {
    length = g->size - (start - g->base);
  }
  fault = take_fault(nor, start, length);
  if (fault != 0) {
    return fault;
  }
  /* One protected byte in the clipped range refuses the whole erase, so a chip erase fails while
     any part of the device is protected. */
  if (overlaps_protection(nor, start, length)) {
    return ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_PROTECTED);
  }
  for (i = 0; i < length; i++) {
    nor->memory[start - g->base + i] = 0xFFu;
  }
  nor->erase_count++;
  start_busy(nor, duration);
  return ZVMON_OK;
}

static int nor_program(void *ctx, uint32_t address, const uint8_t *unit)
{
  zvmon_nor *nor = (zvmon_nor *)ctx;
  const zvmon_geometry *g = &nor->geometry;
  /* The fault is taken before the range check, so even an out-of-range program uses it up. */
  int fault = take_fault(nor, address, g->unit);
  uint32_t i;
  if (fault != 0) {
    return fault;
  }
  /* Comparing offsets avoids overflow in address + unit: with size 0x1000 and unit 4, the last
     accepted offset is 0xFFC. */
  if (address < g->base || address - g->base > g->size - g->unit) {
    return ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_CONTROLLER);
  }
  if (overlaps_protection(nor, address, g->unit)) {
    return ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_PROTECTED);
  }
  for (i = 0; i < g->unit; i++) {
    /* Programming 0x3C over 0xF0 leaves 0x30 and still returns ZVMON_OK; only a read-back shows
       the mismatch. */
    nor->memory[address - g->base + i] &= unit[i]; /* NOR: bits only clear */
  }
  nor->program_count++;
  start_busy(nor, nor->program_us);
  return ZVMON_OK;
}

static int nor_poll(void *ctx)
{
  zvmon_nor *nor = (zvmon_nor *)ctx;
  if (!nor->busy) {
    return ZVMON_OK;
  }
  if (nor->stuck_busy || now(nor) < nor->busy_until) {
    return ZVMON_BUSY;
  }
  nor->busy = 0;
  return ZVMON_OK;
}

static void nor_read(void *ctx, uint32_t address, uint8_t *buffer, uint32_t length)
{
  zvmon_nor *nor = (zvmon_nor *)ctx;
  const zvmon_geometry *g = &nor->geometry;
  uint32_t i;
  nor->read_count++;
  for (i = 0; i < length; i++) {
    uint32_t offset = address + i - g->base;
    /* Addresses outside the device read as erased flash and never index the memory. */
    buffer[i] = address + i >= g->base && offset < g->size ? nor->memory[offset] : 0xFFu;
  }
}

static int nor_boot(void *ctx, uint32_t argument)
{
  zvmon_nor *nor = (zvmon_nor *)ctx;
  if (nor->boot == 0) {
    return ZVMON_FAIL(ZVMON_STATUS_BAD_CMD, ZVMON_E_UNSUPPORTED);
  }
  nor->boot(nor->owner, argument);
  /* On the host the "application" does not take the CPU away: the command
   * stays reported as taken (DONE). */
  return ZVMON_STATUS_DONE;
}

const zvmon_flash_ops zvmon_nor_ops = {
  nor_identify, 0, nor_erase, nor_program, nor_poll, nor_read, nor_boot, 0, 0, 0,
};

static int nor_check(void *ctx, uint32_t address, const uint8_t *expected, uint32_t length)
{
  uint8_t byte;
  uint32_t i;
  for (i = 0; i < length; i++) {
    nor_read(ctx, address + i, &byte, 1);
    /* With no expected data every byte must be 0xFF. Otherwise each bit wanted as 1 must still be
       1: 0xF0 can take 0x30 but not 0x0F. */
    if (expected == 0 ? byte != 0xFFu : (byte & expected[i]) != expected[i]) {
      return ZVMON_FAIL(ZVMON_STATUS_ERROR, expected == 0 ? ZVMON_E_BLANK : ZVMON_E_NOT_ERASED);
    }
  }
  return 0;
}

static int nor_write(void *ctx, uint32_t address, const uint8_t *source, uint32_t length, int blank,
                     uint32_t *crc)
{
  zvmon_nor *nor = (zvmon_nor *)ctx;
  const uint32_t unit = nor->geometry.unit;
  uint8_t back[ZVMON_MAX_UNIT];
  uint32_t pos, i;
  /* OR-ing address and length tests both with one mask, which needs write_align to be a power of
     two. Declining happens before anything is programmed. */
  if (nor->write_align != 0 && ((address | length) & (nor->write_align - 1u)) != 0) {
    return ZVMON_NOT_SUPPORTED;
  }
  /* Whole units are read from source, so length must be a multiple of unit, and unit must fit in
     back. */
  for (pos = 0; pos < length; pos += unit) {
    int program = 0;
    if (!blank) {
      nor_read(ctx, address + pos, back, unit);
    }
    for (i = 0; i < unit; i++) {
      /* On a range declared blank, units of all 0xFF need no programming; otherwise units that
         already match are skipped. */
      program |= blank ? source[pos + i] != 0xFFu : back[i] != source[pos + i];
    }
    if (program) {
      int result = nor_program(ctx, address + pos, source + pos);
      if (result != ZVMON_OK) {
        return result;
      }
      if (nor->stuck_busy) {
        return ZVMON_FAIL(ZVMON_STATUS_TIMEOUT, ZVMON_E_BUSY);
      }
      nor->busy = 0;
      nor_read(ctx, address + pos, back, unit);
    } else if (blank) {
      /* A skipped unit is still read, so a wrong blank claim fails the comparison below, and the
         CRC covers flash contents rather than source. */
      nor_read(ctx, address + pos, back, unit);
    }
    for (i = 0; i < unit; i++) {
      if (back[i] != source[pos + i]) {
        return ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_VERIFY);
      }
    }
    *crc = zvmon_crc32(*crc, back, unit);
  }
  return ZVMON_OK;
}

const zvmon_flash_ops zvmon_nor_block_ops = {
  nor_identify, 0, nor_erase, nor_program, nor_poll, nor_read, nor_boot, 0, nor_check, nor_write,
};
