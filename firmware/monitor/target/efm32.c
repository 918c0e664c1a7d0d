/* EFM32 back end: the memory system controller (MSC) writes 32-bit words and
 * erases pages. The device information page gives the flash size, the page
 * size (on parts that record it) and the family. Chip erase goes page by
 * page. */
#include "target.h"

#define MSC_WRITECTRL 0x400C0008u
#define MSC_WRITECMD 0x400C000Cu
#define MSC_ADDRB 0x400C0010u
#define MSC_WDATA 0x400C0018u
#define MSC_STATUS 0x400C001Cu
#define MSC_LOCK 0x400C003Cu
#define MSC_UNLOCK_CODE 0x1B71u

#define WRITECTRL_WREN 0x1u
#define WRITECMD_LADDRIM 0x1u
#define WRITECMD_ERASEPAGE 0x2u
#define WRITECMD_WRITEONCE 0x8u
#define STATUS_BUSY 0x1u
#define STATUS_LOCKED 0x2u
#define STATUS_INVADDR 0x4u

#define DI_PAGE_SIZE 0x0FE081E7u /* 8-bit: log2(page size) - 10, 0xFF when absent */
#define DI_FLASH_KB 0x0FE081F8u  /* 16-bit */
#define DI_DEVICE 0x0FE081FCu    /* part number, family letter, revision */

static uint32_t default_page(uint32_t device)
{
#ifdef EFM32_DEFAULT_PAGE
  (void)device;
  return EFM32_DEFAULT_PAGE;
#else
  return ((device >> 16) & 0xFFu) == 'H' ? 4096u : 512u;
#endif
}

static int efm32_identify(void *ctx, uint8_t *data, uint32_t data_size, zvmon_geometry *g)
{
  uint32_t device = REG32(DI_DEVICE);
  uint32_t kb = REG16(DI_FLASH_KB);
  uint32_t code = REG8(DI_PAGE_SIZE);
  uint32_t page = code <= 6u ? 1024u << code : default_page(device);
  int status = ZVMON_STATUS_DONE;
  zvmon_identity id = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  (void)ctx;
  (void)data_size;
  if (kb == 0 || kb > 4096u || (kb * 1024u) % page != 0) {
    kb = 128u;
    status = ZVMON_STATUS_PARTIAL;
  }
  id.device = (uint16_t)device;
  id.total_size = kb * 1024u;
  id.min_sector = page;
  id.max_sector = page;
  zvmon_put_identity(data, &id);
  g->base = 0;
  g->size = kb * 1024u;
  g->sector = page;
  g->unit = 4;
  return status;
}

/* Loads the address register; a locked or invalid address fails. */
static int load_address(uint32_t address)
{
  uint32_t status;
  REG32(MSC_WRITECTRL) = WRITECTRL_WREN;
  REG32(MSC_ADDRB) = address;
  REG32(MSC_WRITECMD) = WRITECMD_LADDRIM;
  status = REG32(MSC_STATUS);
  if ((status & STATUS_LOCKED) != 0) {
    return ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_PROTECTED);
  }
  if ((status & STATUS_INVADDR) != 0) {
    return ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_CONTROLLER);
  }
  target_busy_start();
  return ZVMON_OK;
}

static int efm32_erase(void *ctx, int size, uint32_t address)
{
  int result;
  (void)ctx;
  if (size != ZVMON_ERASE_SECTOR) {
    return ZVMON_NOT_SUPPORTED;
  }
  result = load_address(address);
  if (result == ZVMON_OK) {
    REG32(MSC_WRITECMD) = WRITECMD_ERASEPAGE;
  }
  return result;
}

static int efm32_program(void *ctx, uint32_t address, const uint8_t *unit)
{
  int result;
  (void)ctx;
  result = load_address(address);
  if (result == ZVMON_OK) {
    REG32(MSC_WDATA) = unit_word(unit);
    REG32(MSC_WRITECMD) = WRITECMD_WRITEONCE;
  }
  return result;
}

static int efm32_poll(void *ctx)
{
  (void)ctx;
  return target_busy_poll((REG32(MSC_STATUS) & STATUS_BUSY) != 0);
}

static void efm32_end(void *ctx)
{
  (void)ctx;
  REG32(MSC_WRITECTRL) = 0;
}

void chip_start(void)
{
  REG32(MSC_LOCK) = MSC_UNLOCK_CODE;
}

const zvmon_flash_ops chip_ops = {
  efm32_identify, 0, efm32_erase, efm32_program, efm32_poll, target_read, target_boot, efm32_end, 0, 0,
};
