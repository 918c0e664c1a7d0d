/* LMX510x internal flash back end: 256 KB at 0 in 1 KB pages, programmed in
 * 16-bit words through the flash controller at 0xFFF900:
 *   0xFFF944, 0xFFF946 (16)  0xFFFF both: the flash is open for programming
 *   0xFFF94C (8)  control: 0x22 programming; bit 0x40 with 0x20 clear: a
 *                 write of 0xFFFF to a flash address erases its page
 *   0xFFF94E (8)  status: 0x01 erase error, 0x02 program error (written 1
 *                 clears), 0x04 busy, 0x08 word write busy
 * Every command leaves the flash closed (0 in the three registers). The
 * information blocks (and the protection word in them) are the host's: the
 * monitor never touches them. */
#include "target.h"

#define FLASH_SIZE 0x40000u
#define PAGE 0x400u
#define OPEN0 0xFFF944u
#define OPEN1 0xFFF946u
#define CONTROL 0xFFF94Cu
#define STATUS 0xFFF94Eu
#define CONTROL_PROGRAM 0x22u
#define CONTROL_PAGE_ERASE 0x40u
#define STATUS_ERASE_ERROR 0x01u
#define STATUS_PROGRAM_ERROR 0x02u
#define STATUS_BUSY 0x04u
#define STATUS_WORD_BUSY 0x08u

static uint8_t erasing;

static void open_flash(void)
{
  REG16(OPEN0) = 0xFFFFu;
  REG16(OPEN1) = 0xFFFFu;
  REG8(CONTROL) = CONTROL_PROGRAM;
}

static void close_flash(void)
{
  REG8(CONTROL) = 0;
  REG16(OPEN0) = 0;
  REG16(OPEN1) = 0;
}

static int lmx_identify(void *ctx, uint8_t *data, uint32_t data_size, zvmon_geometry *g)
{
  zvmon_identity id = {0, 0x5100u, 0, 0, FLASH_SIZE, PAGE, PAGE, 0, 0};
  (void)ctx;
  (void)data_size;
  zvmon_put_identity(data, &id);
  g->base = 0;
  g->size = FLASH_SIZE;
  g->sector = PAGE;
  g->unit = 2;
  return ZVMON_STATUS_DONE;
}

static int lmx_erase(void *ctx, int size, uint32_t address)
{
  (void)ctx;
  if (size != ZVMON_ERASE_SECTOR) {
    return ZVMON_NOT_SUPPORTED;
  }
  REG8(STATUS) = STATUS_ERASE_ERROR | STATUS_PROGRAM_ERROR;
  REG8(CONTROL) = CONTROL_PAGE_ERASE;
  REG16(address & ~(PAGE - 1u)) = 0xFFFFu;
  erasing = 1;
  target_busy_start();
  return ZVMON_OK;
}

static int lmx_program(void *ctx, uint32_t address, const uint8_t *unit)
{
  (void)ctx;
  if (REG8(CONTROL) != CONTROL_PROGRAM) {
    open_flash();
  }
  REG16(address) = (uint16_t)(unit[0] | unit[1] << 8);
  erasing = 0;
  target_busy_start();
  return ZVMON_OK;
}

static int lmx_poll(void *ctx)
{
  uint8_t status = REG8(STATUS);
  int result;
  (void)ctx;
  result = target_busy_poll((status & (erasing ? STATUS_BUSY : STATUS_WORD_BUSY)) != 0);
  if (result == ZVMON_BUSY) {
    return result;
  }
  if (erasing) {
    REG8(CONTROL) = 0x20u; /* page erase off */
    erasing = 0;
  }
  if (result == ZVMON_OK && (status & (STATUS_ERASE_ERROR | STATUS_PROGRAM_ERROR)) != 0) {
    /* The controller refuses a write-protected flash with its error bits. */
    REG8(STATUS) = STATUS_ERASE_ERROR | STATUS_PROGRAM_ERROR;
    return ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_PROTECTED);
  }
  return result;
}

/* Every command ends with the flash closed, as the host leaves it. */
static void lmx_end(void *ctx)
{
  (void)ctx;
  close_flash();
}

void chip_start(void)
{
  close_flash();
}

const zvmon_flash_ops chip_ops = {
  lmx_identify, 0, lmx_erase, lmx_program, lmx_poll, target_read, 0, lmx_end, 0, 0,
};
