/* Simulated NOR flash behind the flash monitor core, for the host: programming
 * only clears bits, an erase sets a sector (or a 64 KB block, or everything)
 * to 0xFF, and every operation keeps the flash busy for a time on a clock the
 * caller supplies (a virtual clock in the virtual probe and in tests). */
#ifndef ZVMON_NOR_H
#define ZVMON_NOR_H

#include <stdint.h>

#include "zvmon.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zvmon_nor {
  /* Contents: Size bytes seen at flash address Base. */
  uint8_t *memory;
  zvmon_geometry geometry;

  /* Identity reported by IDENTIFY (the sizes come from the geometry). */
  uint16_t maker;
  uint16_t device;
  uint16_t command_set;
  uint16_t erase_opcode;
  uint8_t x1_clock_mhz;
  uint8_t x4_clock_mhz;
  uint8_t partial;       /* identify answers PARTIAL (unknown device, defaults) */
  uint8_t has_block64k;  /* the device has a 64 KB block erase */
  uint8_t has_chip_erase;

  /* Timing in microseconds of the clock below; 0 = instant. */
  uint64_t (*now_us)(void *clock); /* NULL: every operation is instant */
  void *clock;
  uint32_t sector_erase_us;
  uint32_t block_erase_us;
  uint64_t chip_erase_us;
  uint32_t program_us; /* per unit */

  /* Protected range [protect_start, protect_end): erase and program there
   * fail with ERROR / ZVMON_E_PROTECTED and change nothing. */
  uint32_t protect_start;
  uint32_t protect_end;

  /* Fault injection: when not 0, the next erase or program fails with this
   * result (a ZVMON_FAIL value) and the field returns to 0. */
  int fail_next;
  /* When not 0, the first erase or program that covers fail_address fails with
   * this result and the field returns to 0. */
  int fail_at;
  uint32_t fail_address;
  /* When set, the flash never leaves busy after an operation. */
  uint8_t stuck_busy;
  /* The block write (zvmon_nor_block_ops) declines runs whose address or
   * length is not a multiple of this (0: takes every run), as a back end
   * that writes whole words does. */
  uint32_t write_align;

  /* Application start: called by BOOT; NULL refuses BOOT. */
  void (*boot)(void *owner, uint32_t argument);
  void *owner;

  /* Statistics and state. */
  uint32_t erase_count;   /* erase operations started */
  uint32_t program_count; /* units programmed */
  uint32_t read_count;    /* reads of the flash contents */
  uint64_t busy_until;
  uint8_t busy;
} zvmon_nor;

/* Sets up a flash of Size bytes at Base over Memory with uniform Sector-byte
 * sectors programmed Unit bytes at a time; everything else zero (instant,
 * unprotected, DONE on identify, no 64 KB or chip erase). Memory is not
 * touched. */
void zvmon_nor_setup(zvmon_nor *nor, uint8_t *memory, uint32_t base, uint32_t size,
                     uint32_t sector, uint32_t unit);

/* The back end operations; their Ctx is a zvmon_nor. */
extern const zvmon_flash_ops zvmon_nor_ops;
/* The same flash with the block operations (check and write) that the CR16C images'
 * back ends have: a write runs to its end (the unit's time is not waited on the host
 * clock; a flash stuck busy ends it with TIMEOUT). */
extern const zvmon_flash_ops zvmon_nor_block_ops;

#ifdef __cplusplus
}
#endif

#endif
