/* The kernel records of the timer, trace, interrupt-profile, mail and clock-manager views,
 * laid out as the debugger reads them: the Dax timer list, the trace indices and the Wex
 * task init times, the interrupt profile block, the mails in the Wex groups' rings, the
 * Wex mail-timer blocks and the clock manager's variables. KernelRound (kernel.c) moves
 * them on once per round of the main loop. */
#ifndef KERNEL_H
#define KERNEL_H
#include <stdint.h>

#include "os.h"

/* Dax software timers: a list from daxTimerAnchor; WexTimer is one of them and names the
 * control block's type. */
typedef struct DaxTimer {
  struct DaxTimer *masterNextP;
  uint16_t timerConfig; /* low byte: 1 periodic, 0 one-shot */
  uint32_t timer;       /* remaining count; 0 expired or stopped */
  uint32_t reloadValue;
  void (*timerFunction)(void);
} DaxTimer;

/* Wex task init times: a task id and the time (microseconds, or milliseconds with bit 15). */
typedef struct WexInitTime {
  uint16_t TaskId;
  uint16_t Time;
} WexInitTime;

/* The interrupt profile: per vector from IsrOffset, a run count and the ticks spent. */
#define VT_PROFILE_FIRST 16
#define VT_PROFILE_COUNT 48
typedef struct VtIsrProfile {
  uint32_t TCount;
  uint32_t TTicks;
} VtIsrProfile;
typedef struct VtProfileBlock {
  uint8_t Version, Updated, IsrOffset, IsrCount;
  uint32_t SecondTicks;
  VtIsrProfile Isrs[VT_PROFILE_COUNT];
} VtProfileBlock;

/* A mail in a group's ring: its size, then the header the mail view reads at Extra. */
#define WMF_QUEUED 0x01
#define WMF_TIMEOUT 0x02
#define WMF_DFC 0x04
typedef struct WexMailEntryType {
  uint16_t Size;
  uint8_t Extra, Flags, Src, Dst;
  uint16_t Primitive;
  uint32_t W1, W2; /* an ordinary mail's data starts at W1 */
} WexMailEntryType;

/* Wex mail timers: blocks of five entries, each with the mail it sends when it expires. */
typedef struct WexTimerMail {
  uint16_t Primitive;
  uint16_t Parameter;
} WexTimerMail;
typedef struct WexTimerConfig {
  uint8_t Owner;
  uint8_t Reserved;
  WexTimerMail Mail;
} WexTimerConfig;
#define WEX_TIMER_RUNNING 0x01
#define WEX_TIMER_EXPIRED 0x80
typedef struct WexTimerEntry {
  uint16_t TimerId; /* 0xFFFF: unused */
  uint16_t Flags;
  uint32_t Value; /* remaining milliseconds */
  const WexTimerConfig *Config;
} WexTimerEntry;
typedef struct WexTimerBlock {
  struct WexTimerBlock *Next;
  WexTimerEntry Timers[5];
} WexTimerBlock;

/* The clock manager. */
typedef enum __attribute__((packed)) { SC_CPU_SLEEP, SC_CPU_XTAL, SC_CPU_PLL, SC_CPU_TURBO } ScCpuStateType;
typedef enum __attribute__((packed)) { SC_TICK_OFF, SC_TICK_PERIODIC, SC_TICK_TICKLESS } ScTickModeType;
typedef union ScClockUsers {
  uint32_t All;
  struct {
    uint32_t Radio : 1;
    uint32_t Audio : 1;
    uint32_t Uart : 1;
    uint32_t Dma : 1;
    uint32_t Timer : 1;
    uint32_t Host : 1;
  } Bits;
} ScClockUsers;
typedef struct ClockUserList {
  ScClockUsers Boot, App, Radio, Audio, Idle, Spare;
} ClockUserList;

void KernelRound(void);
void DaxBlinkTimeout(void);
void DaxWatchdogTimeout(void);
void DaxStatsTimeout(void);
void WexDeferredFlush(void);
#endif
