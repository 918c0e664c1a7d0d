/* Kinetis K2x back end: the FTFE (8-byte phrases, 4 KB sectors) or FTFA
 * (4-byte longwords, 2 KB sectors) flash module, driven through its command
 * registers. SIM_FCFG1 gives the program-flash size. The watchdog, on out of
 * reset, is switched off first. Chip erase goes sector by sector. */
#include "target.h"

#if defined(KINETIS_FTFE)
#define FLASH_SECTOR 4096u
#define FLASH_UNIT 8u
#define CMD_PROGRAM 0x07u /* program phrase */
#elif defined(KINETIS_FTFA)
#define FLASH_SECTOR 2048u
#define FLASH_UNIT 4u
#define CMD_PROGRAM 0x06u /* program longword */
#else
#error "define KINETIS_FTFE or KINETIS_FTFA"
#endif
#define CMD_ERASE_SECTOR 0x09u

#define FTF_BASE 0x40020000u
#define FSTAT FTF_BASE
#define FSTAT_CCIF 0x80u
#define FSTAT_RDCOLERR 0x40u
#define FSTAT_ACCERR 0x20u
#define FSTAT_FPVIOL 0x10u
#define FSTAT_MGSTAT0 0x01u
/* FCCOB0..FCCOBB lie big-endian within little-endian words from +4. */
#define FCCOB(n) (FTF_BASE + 4u + ((n) & ~3u) + 3u - ((n) & 3u))

#define SIM_SDID 0x40048024u
#define SIM_FCFG1 0x4004804Cu

#define WDOG_STCTRLH 0x40052000u
#define WDOG_UNLOCK 0x4005200Eu

static uint32_t flash_size(uint32_t pfsize)
{
  switch (pfsize) {
  case 3: return 0x8000u;
  case 5: return 0x10000u;
  case 7: return 0x20000u;
  case 9: return 0x40000u;
  case 11: return 0x80000u;
  case 13:
  case 15: return 0x100000u;
  default: return 0;
  }
}

static int kinetis_identify(void *ctx, uint8_t *data, uint32_t data_size, zvmon_geometry *g)
{
  uint32_t size = flash_size((REG32(SIM_FCFG1) >> 24) & 0xFu);
  int status = ZVMON_STATUS_DONE;
  zvmon_identity id = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  (void)ctx;
  (void)data_size;
  if (size == 0) {
    size = 0x8000u; /* the smallest part: never write past a real end */
    status = ZVMON_STATUS_PARTIAL;
  }
  id.device = (uint16_t)REG32(SIM_SDID);
  id.total_size = size;
  id.min_sector = FLASH_SECTOR;
  id.max_sector = FLASH_SECTOR;
  zvmon_put_identity(data, &id);
  g->base = 0;
  g->size = size;
  g->sector = FLASH_SECTOR;
  g->unit = FLASH_UNIT;
  return status;
}

static int launch(uint8_t command, uint32_t address, const uint8_t *unit)
{
  uint32_t i;
  if ((REG8(FSTAT) & FSTAT_CCIF) == 0) {
    return ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_CONTROLLER);
  }
  REG8(FSTAT) = FSTAT_RDCOLERR | FSTAT_ACCERR | FSTAT_FPVIOL;
  REG8(FCCOB(0)) = command;
  REG8(FCCOB(1)) = (uint8_t)(address >> 16);
  REG8(FCCOB(2)) = (uint8_t)(address >> 8);
  REG8(FCCOB(3)) = (uint8_t)address;
  if (unit != 0) {
    /* Each longword goes most significant byte first. */
    for (i = 0; i < FLASH_UNIT; i++) {
      REG8(FCCOB(4u + i)) = unit[(i & ~3u) + 3u - (i & 3u)];
    }
  }
  REG8(FSTAT) = FSTAT_CCIF;
  target_busy_start();
  return ZVMON_OK;
}

static int kinetis_erase(void *ctx, int size, uint32_t address)
{
  (void)ctx;
  if (size != ZVMON_ERASE_SECTOR) {
    return ZVMON_NOT_SUPPORTED;
  }
  return launch(CMD_ERASE_SECTOR, address, 0);
}

static int kinetis_program(void *ctx, uint32_t address, const uint8_t *unit)
{
  (void)ctx;
  return launch(CMD_PROGRAM, address, unit);
}

static int kinetis_poll(void *ctx)
{
  uint8_t status = REG8(FSTAT);
  (void)ctx;
  if ((status & FSTAT_CCIF) == 0) {
    return target_busy_poll(1);
  }
  if ((status & FSTAT_FPVIOL) != 0) {
    return ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_PROTECTED);
  }
  if ((status & (FSTAT_ACCERR | FSTAT_RDCOLERR | FSTAT_MGSTAT0)) != 0) {
    return ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_CONTROLLER);
  }
  return ZVMON_OK;
}

void chip_start(void)
{
  /* Unlock, then clear the enable bit within the unlock window. */
  REG16(WDOG_UNLOCK) = 0xC520u;
  REG16(WDOG_UNLOCK) = 0xD928u;
  REG16(WDOG_STCTRLH) = 0x01D2u;
}

const zvmon_flash_ops chip_ops = {
  kinetis_identify, 0, kinetis_erase, kinetis_program, kinetis_poll, target_read, target_boot, 0, 0, 0,
};
