/* Older Wex mail timers: the table `WexMailTimers` (no `WexTimerBlocks`), described by the
 * types `WexMailTimerType` and `WexTimerBlockType`. Only the records and their debug
 * information matter; the tests write the blocks into a dump. */
#include <stdint.h>

/* The mail a timer sends, kept inline in its entry: the owner task, the primitive and its
 * parameter at `Mail`. `Config` follows the mail, so its offset is the config's length. */
typedef struct WexMailTimerType {
  uint8_t Owner;
  uint8_t Reserved;
  struct {
    uint16_t Primitive;
    uint16_t Parameter;
  } Mail;
  uint16_t Spare;
  uint32_t Config;
} WexMailTimerType;

typedef struct WexMailTimerEntry {
  uint16_t TimerId; /* 0xFFFF: unused */
  uint16_t Flags;
  uint32_t Value; /* remaining milliseconds */
  uint8_t Config[8];
} WexMailTimerEntry;

typedef struct WexTimerBlockType {
  struct WexTimerBlockType *Next;
  uint32_t Spare;
  WexMailTimerEntry Timers[3];
} WexTimerBlockType;

WexTimerBlockType *volatile WexMailTimers;
WexTimerBlockType g_mailTimerBlock;
WexMailTimerType g_mailTimerMail;

void Reset_Handler(void) {
  WexMailTimers = &g_mailTimerBlock;
  for (;;) {
  }
}
