/* nRF5x back end: the NVMC programs 32-bit words and erases pages; FICR gives
 * the page size and count. Chip erase goes page by page, so the UICR (and the
 * protection it holds) stays as it is. */
#include "target.h"

/* Erase and program each put the NVMC in their own mode, start one operation and return at once;
   nrf_poll then tells when it has ended. nrf_end takes the controller back to read-only. The mode
   lives in NVMC_CONFIG alone, with no copy in RAM. */
#define NVMC_READY 0x4001E400u
#define NVMC_CONFIG 0x4001E504u
#define NVMC_ERASEPAGE 0x4001E508u
#define CONFIG_READ 0u
#define CONFIG_WRITE 1u
#define CONFIG_ERASE 2u

#define FICR_CODEPAGESIZE 0x10000010u
#define FICR_CODESIZE 0x10000014u
#define FICR_CONFIGID 0x1000005Cu

static int nrf_identify(void *ctx, uint8_t *data, uint32_t data_size, zvmon_geometry *g)
{
  uint32_t page = REG32(FICR_CODEPAGESIZE);
  uint32_t pages = REG32(FICR_CODESIZE);
  int status = ZVMON_STATUS_DONE;
  zvmon_identity id = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  (void)ctx;
  (void)data_size;
  /* A size that is no power of two from 256 to 0x10000, such as a blank 0xFFFFFFFF, gives way to
     1024 and PARTIAL. */
  if (page < 256u || page > 0x10000u || (page & (page - 1u)) != 0) {
    page = 1024u;
    status = ZVMON_STATUS_PARTIAL;
  }
  /* The cap keeps page * pages within 32 bits: at most 0x10000 * 4096 = 0x10000000. */
  if (pages == 0 || pages > 4096u) {
    pages = 256u;
    status = ZVMON_STATUS_PARTIAL;
  }
  id.device = (uint16_t)REG32(FICR_CONFIGID);
  id.total_size = page * pages;
  id.min_sector = page;
  id.max_sector = page;
  zvmon_put_identity(data, &id);
  g->base = 0;
  g->size = page * pages;
  g->sector = page;
  g->unit = 4;
  return status;
}

static int nrf_erase(void *ctx, int size, uint32_t address)
{
  (void)ctx;
  if (size != ZVMON_ERASE_SECTOR) {
    return ZVMON_NOT_SUPPORTED;
  }
  /* The mode comes first: the write to ERASEPAGE starts the erase. */
  REG32(NVMC_CONFIG) = CONFIG_ERASE;
  REG32(NVMC_ERASEPAGE) = address;
  target_busy_start();
  return ZVMON_OK;
}

static int nrf_program(void *ctx, uint32_t address, const uint8_t *unit)
{
  (void)ctx;
  /* Set for each word, since an erase leaves CONFIG_ERASE behind. */
  REG32(NVMC_CONFIG) = CONFIG_WRITE;
  REG32(address) = unit_word(unit);
  target_busy_start();
  return ZVMON_OK;
}

static int nrf_poll(void *ctx)
{
  (void)ctx;
  /* READY reads 1 when idle, so the test is inverted. */
  return target_busy_poll((REG32(NVMC_READY) & 1u) == 0);
}

static void nrf_end(void *ctx)
{
  (void)ctx;
  REG32(NVMC_CONFIG) = CONFIG_READ;
}

void chip_start(void)
{
}

const zvmon_flash_ops chip_ops = {
  nrf_identify, 0, nrf_erase, nrf_program, nrf_poll, target_read, target_boot, nrf_end, 0, 0,
};
