/* What every monitor image links in, whatever its CPU: the mailbox loop, the
 * busy polling of a flash controller and the two library functions the
 * compiler may call. */
#include "target.h"

/* The linker script's names, whatever prefix the compiler gives C names. */
extern uint32_t __bss_start __asm__("__bss_start");
extern uint32_t __bss_end __asm__("__bss_end");

static zvmon monitor;

#ifdef ZVMON_EXPAND_AHEAD
/* The start file's second buffer, as large as the scratch buffer. */
extern uint8_t zvmon_ahead[];
#endif

/* A chip whose watchdog runs while the monitor does (WATCHDOG_ADDR: its
 * counter byte) has it loaded on every pass of the loop. */
static void feed_watchdog(void)
{
#ifdef WATCHDOG_ADDR
  REG8(WATCHDOG_ADDR) = 0xFFu;
#endif
}

void target_serve(volatile uint8_t *mailbox, uint32_t mailbox_size, volatile uint32_t *info,
                  uint8_t *scratch, uint32_t scratch_size, uint8_t kind)
{
  uint32_t *p;
  zvmon_config config;

  zvmon_mailbox_reset(mailbox);
  info[ZVMON_INFO_MAILBOX / 4] = (uint32_t)(uintptr_t)mailbox;
  for (p = &__bss_start; p < &__bss_end; p++) {
    *p = 0;
  }
  feed_watchdog();
  chip_start();
  config.mailbox = mailbox;
  config.mailbox_size = mailbox_size;
  config.scratch = scratch;
  config.scratch_size = scratch_size;
  config.kind = kind;
  config.ops = &chip_ops;
  config.ctx = 0;
#ifdef ZVMON_EXPAND_AHEAD
  config.ahead = zvmon_ahead;
#endif
  zvmon_init(&monitor, &config);
  for (;;) {
    feed_watchdog();
#ifdef CHIP_CLOCKS
    chip_clocks(zvmon_busy(&monitor) || mailbox[ZVMON_MB_STATUS] == ZVMON_STATUS_PENDING ||
                (mailbox[ZVMON_MB_COMMAND] != 0u && !zvmon_holding(&monitor)));
#endif
    zvmon_service(&monitor);
#ifdef ZVMON_PARK
    if (zvmon_parking(&monitor)) {
#ifdef CHIP_CLOCKS
      chip_clocks(0); /* the part as it came */
#endif
      target_park(mailbox);
    }
#endif
  }
}

static uint32_t busy_polls;

void target_busy_start(void)
{
  busy_polls = 0;
}

int target_busy_poll(int busy)
{
  if (!busy) {
    return ZVMON_OK;
  }
  if (++busy_polls > ZVMON_POLL_LIMIT) {
    return ZVMON_FAIL(ZVMON_STATUS_TIMEOUT, ZVMON_E_BUSY);
  }
  return ZVMON_BUSY;
}

/* The compiler may call these for struct copies and clears. */
void *memcpy(void *dest, const void *src, __SIZE_TYPE__ n);
void *memset(void *dest, int c, __SIZE_TYPE__ n);

void *memcpy(void *dest, const void *src, __SIZE_TYPE__ n)
{
  uint8_t *d = dest;
  const uint8_t *s = src;
  while (n-- != 0) {
    *d++ = *s++;
  }
  return dest;
}

void *memset(void *dest, int c, __SIZE_TYPE__ n)
{
  uint8_t *d = dest;
  while (n-- != 0) {
    *d++ = (uint8_t)c;
  }
  return dest;
}
