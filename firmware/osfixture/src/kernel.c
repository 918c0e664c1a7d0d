/* The kernel records behind the timer, trace, interrupt-profile, mail and clock-manager
 * views, moved on once per round of the main loop (KernelRound): Dax timers run down and
 * reload, the context-switch and mail traces append, tasks finish their init one by one,
 * the interrupt counts grow, mails are posted into the groups' rings and delivered, mail
 * timers run down, expire and start, and the clock manager's tick and users change. */
#include "kernel.h"
#include "heap.h" /* VtTimerTickCount, the tick the clock manager counts */

/* ---- Dax timers */
static uint32_t g_timeouts;
/* The four callbacks share one counter word and add at a byte of their own: 1 here, then 0x100,
   0x10000 and 0x1000000. */
void DaxBlinkTimeout(void) { g_timeouts++; }
void DaxWatchdogTimeout(void) { g_timeouts += 0x100; }
void DaxStatsTimeout(void) { g_timeouts += 0x10000; }

static DaxTimer g_daxTimers[3];
DaxTimer WexTimer;
DaxTimer *volatile daxTimerAnchor;

/* Builds the chain g_daxTimers[0], [1], WexTimer, [2], so the named timer sits inside the list and
   not at its head. RunDaxTimers takes 10 off per round, so the periodic 50 fires every fifth round
   and the one-shot 30 fires once, in the third. */
static void InitDaxTimers(void)
{
  g_daxTimers[0] = (DaxTimer){&g_daxTimers[1], 1, 50, 50, DaxBlinkTimeout};
  g_daxTimers[1] = (DaxTimer){&WexTimer, 0, 300, 300, DaxWatchdogTimeout};
  WexTimer = (DaxTimer){&g_daxTimers[2], 1, 120, 120, DaxStatsTimeout};
  g_daxTimers[2] = (DaxTimer){0, 0, 30, 0, DaxWatchdogTimeout};
  daxTimerAnchor = &g_daxTimers[0];
}

static void RunDaxTimers(void)
{
  for (DaxTimer *t = daxTimerAnchor; t; t = t->masterNextP) {
    if (!t->timer) continue;
    /* The comparison keeps the unsigned count from wrapping below zero; a count of 10 or less ends
       at 0 and fires in this round. */
    t->timer = t->timer > 10 ? t->timer - 10 : 0;
    if (!t->timer) {
      t->timerFunction();
      /* A one-shot stays at 0, which the check at the top of the loop skips from then on. */
      if ((t->timerConfig & 0xFF) == 1) t->timer = t->reloadValue;
    }
  }
}

/* ---- traces and init times */
extern DaxLogContextEntry daxLogContext[8];
extern WexLogEntry WexLogEntries[8];
/* Starting at 7 makes the first entry land in slot 0, since (7 + 1) & 7 is 0. */
volatile uint8_t daxLogCtxIdx = 7;
volatile uint8_t WexLogIdx = 7;

static WexInitTime g_initTimes[4] = {
  {WEX_TASK_MAIN, 120}, {WEX_TASK_RADIO, 0x8005}, {WEX_TASK_AUDIO, 340}, {WEX_TASK_HOST, 0x800C}};
WexInitTime *volatile WexInitTimes = g_initTimes;
volatile uint8_t WexInitTimeIdx;

/* The index is moved after the entry is filled, so it names the newest entry; the mask makes the
   ninth entry overwrite the first. */
static void LogContext(uint8_t Kind, uint32_t Value, uint32_t Task)
{
  uint8_t i = (uint8_t)((daxLogCtxIdx + 1) & 7);
  daxLogContext[i].Kind = Kind;
  daxLogContext[i].Values = Value;
  daxLogContext[i].DaxTaskId = Task;
  daxLogCtxIdx = i;
}

static void LogMail(uint8_t Src, uint8_t Dst, uint16_t Primitive)
{
  uint8_t i = (uint8_t)((WexLogIdx + 1) & 7);
  WexLogEntries[i].Src = Src;
  WexLogEntries[i].Dst = Dst;
  WexLogEntries[i].Primitive = Primitive;
  WexLogIdx = i;
}

/* ---- interrupt profile */
static VtProfileBlock g_isrProfile;
VtProfileBlock *volatile VtProfileData;

/* Slots 5 and 6 take three runs by turns; with IsrOffset 16 these are vectors 21 and 22. At
   12,000,000 ticks a second, 480 ticks make 40 us a run. */
static void CountInterrupts(uint32_t Round)
{
  g_isrProfile.Isrs[0].TCount += 1; /* SysTick: 100 us a run */
  g_isrProfile.Isrs[0].TTicks += 1200;
  g_isrProfile.Isrs[5 + Round % 2].TCount += 3;
  g_isrProfile.Isrs[5 + Round % 2].TTicks += 3 * 480;
  g_isrProfile.Updated++;
}

/* ---- mails */
extern WexGroup *volatile WexGroups;
static uint8_t *MailStart(WexGroup *G) { return G->Mails; }
static uint8_t *MailEnd(WexGroup *G) { return (uint8_t *)(uintptr_t)G->End; }

/* Room for Size bytes at the tail, wrapping to the start when the end is near; null when
 * the ring is full. The ring keeps 4 bytes free so that a full ring never reads empty. */
static uint8_t *MailRoom(WexGroup *G, uint16_t Size)
{
  uint8_t *tail = G->Tail, *head = G->Head;
  if (tail >= head) {
    /* The 4 spare bytes also leave room at the tail for the zero size that marks a wrap. */
    if (tail + Size + 4 <= MailEnd(G)) return tail;
    /* Returns before the marker is written, so a full ring stays as it was. */
    if (MailStart(G) + Size + 4 > head) return 0;
    *(uint16_t *)tail = 0; /* wrap */
    G->Tail = MailStart(G);
    return G->Tail;
  }
  return tail + Size + 4 <= head ? tail : 0;
}

/* Data is padded to whole words: 5 bytes give size 8 + 8 = 16 and Extra 3. A mail that finds no
   room is dropped and not counted. */
static void PostMail(WexGroup *G, uint8_t Flags, uint8_t Src, uint8_t Dst, uint16_t Primitive, uint32_t W1,
                     uint32_t W2, uint8_t DataBytes)
{
  const uint16_t size = Flags & (WMF_TIMEOUT | WMF_DFC) ? 16 : (uint16_t)(8 + ((DataBytes + 3) & ~3));
  uint8_t *at = MailRoom(G, size);
  if (!at) return;
  WexMailEntryType *m = (WexMailEntryType *)at;
  m->Size = size;
  m->Extra = (uint8_t)(size - 8 - DataBytes);
  m->Flags = (uint8_t)(Flags | WMF_QUEUED);
  m->Src = Src;
  m->Dst = Dst;
  m->Primitive = Primitive;
  if (Flags & (WMF_TIMEOUT | WMF_DFC)) {
    m->W1 = W1;
    m->W2 = W2;
  } else {
    for (uint8_t i = 0; i < DataBytes; i++) at[8 + i] = (uint8_t)(W1 + i);
  }
  G->Tail = at + size;
  G->TotalMails++;
}

static void DeliverMail(WexGroup *G)
{
  if (G->Head == G->Tail) return;
  /* Head can stand on a wrap marker if the ring was empty when PostMail wrapped: the marker then
     went to the very place Head points to. */
  if (*(uint16_t *)G->Head == 0) G->Head = MailStart(G);
  WexMailEntryType *m = (WexMailEntryType *)G->Head;
  LogMail(m->Src, m->Dst, m->Primitive);
  G->Head += m->Size;
  /* Steps over a marker at once, so that Head, which PassMails copies to WexLastMail, does not
     stay on it. */
  if (G->Head != G->Tail && *(uint16_t *)G->Head == 0) G->Head = MailStart(G);
}

void WexDeferredFlush(void) { g_timeouts += 0x1000000; }
WexMailEntryType *volatile WexLastMail;

/* Takes the first group of the chain as radio and the second as host, and does nothing unless both
   exist. A null Head marks a ring not yet set up, so its pointers are set once. */
static void PassMails(uint32_t Round)
{
  WexGroup *radio = WexGroups, *host = radio ? radio->Next : 0;
  if (!host) return;
  for (WexGroup *g = radio; g; g = g->Next)
    if (!g->Head) g->Head = g->Tail = g->Mails;
  PostMail(radio, 0, WEX_TASK_MAIN, WEX_TASK_RADIO, WEX_PRIM_DATA, Round, 0, (uint8_t)(4 + Round % 13));
  if (Round % 3 == 0) PostMail(radio, WMF_TIMEOUT, WEX_TASK_RADIO, WEX_TASK_RADIO, WEX_PRIM_PING,
                               (uint32_t)WEX_TIMER_WATCHDOG << 16 | (Round & 0xFFFF), 0, 0);
  if (Round % 4 == 1) PostMail(host, WMF_DFC, WEX_TASK_HOST, WEX_TASK_HOST, 0,
                               (uint32_t)(uintptr_t)WexDeferredFlush, Round, 0);
  PostMail(host, 0, WEX_TASK_AUDIO, WEX_TASK_HOST, WEX_PRIM_ACK, 0xA0, 0, 2);
  if (Round % 2 == 0) DeliverMail(radio); /* the radio group fills up, then wraps */
  if (Round > 2) DeliverMail(host);
  WexLastMail = (WexMailEntryType *)radio->Head;
}

/* ---- mail timers */
static const WexTimerConfig g_timerMails[] = {
  {WEX_TASK_MAIN, 0, {WEX_PRIM_PING, 0x0001}},
  {WEX_TASK_RADIO, 0, {WEX_PRIM_DATA, 0x0BAD}},
  {WEX_TASK_HOST, 0, {WEX_PRIM_ACK, 0x1234}},
};
static WexTimerBlock g_timerBlocks[2];
WexTimerBlock *volatile WexTimerBlocks;
WexTimerEntry WexFreeTimer = {0xFFFF, 0, 0, 0};

/* Every entry is set free first, because a zeroed one would read as timer 0 and not as unused. */
static void InitMailTimers(void)
{
  for (int b = 0; b < 2; b++)
    for (int i = 0; i < 5; i++) g_timerBlocks[b].Timers[i] = WexFreeTimer;
  g_timerBlocks[0].Next = &g_timerBlocks[1];
  g_timerBlocks[0].Timers[0] = (WexTimerEntry){WEX_TIMER_TICK, WEX_TIMER_RUNNING, 100, &g_timerMails[0]};
  g_timerBlocks[0].Timers[1] = (WexTimerEntry){WEX_TIMER_WATCHDOG, WEX_TIMER_RUNNING, 5000, &g_timerMails[1]};
  g_timerBlocks[0].Timers[3] = (WexTimerEntry){3, 0, 0, &g_timerMails[2]};
  /* 3723004 ms is 1 h 2 min 3 s 4 ms. */
  g_timerBlocks[1].Timers[0] = (WexTimerEntry){4, WEX_TIMER_RUNNING, 3723004, &g_timerMails[2]};
  g_timerBlocks[1].Timers[2] = (WexTimerEntry){6, WEX_TIMER_RUNNING, 30, &g_timerMails[0]};
  WexTimerBlocks = &g_timerBlocks[0];
}

static void RunMailTimers(uint32_t Round)
{
  for (WexTimerBlock *b = WexTimerBlocks; b; b = b->Next)
    for (int i = 0; i < 5; i++) {
      WexTimerEntry *t = &b->Timers[i];
      if (t->TimerId == 0xFFFF || !(t->Flags & WEX_TIMER_RUNNING)) continue;
      t->Value = t->Value > 10 ? t->Value - 10 : 0;
      if (t->Value) continue;
      if (t->TimerId == WEX_TIMER_TICK) {
        t->Value = 100;
      } else {
        /* Replaces the running flag, so later rounds skip the entry, while its id and Config stay
           readable. */
        t->Flags = WEX_TIMER_EXPIRED;
      }
    }
  /* Comes after the loop, so the new timer still has its full 59999 when the round ends. */
  if (Round == 4) /* a timer starts: it takes a free entry */
    g_timerBlocks[1].Timers[1] = (WexTimerEntry){5, WEX_TIMER_RUNNING, 59999, &g_timerMails[1]};
}

/* ---- clock manager */
volatile ScCpuStateType ScCpuState;
volatile ScTickModeType ScTickMode;
volatile uint16_t ScTickMs;
volatile ClockUserList ScCpuUsers, ScXtalUsers;

static void RunClocks(uint32_t Round)
{
  ScTickMs = 10;
  ScTickMode = SC_TICK_PERIODIC;
  ScCpuState = Round % 5 == 0 ? SC_CPU_TURBO : SC_CPU_PLL;
  ScCpuUsers.Boot.All = 0x01;
  ScCpuUsers.App.All = Round & 0x3F;
  ScCpuUsers.Spare.All = 0xFFFFFFFF;
  ScXtalUsers.Radio.Bits.Radio = 1;
  ScXtalUsers.Audio.Bits.Audio = Round & 1;
  ScXtalUsers.Boot.Bits.Uart = 1;
  ScXtalUsers.Boot.Bits.Dma = 1;
}

void KernelRound(void)
{
  static uint32_t round;
  /* The helpers see round 1 on the first call, since the count has gone up by then. */
  if (round++ == 0) {
    InitDaxTimers();
    InitMailTimers();
    g_isrProfile.Version = 1;
    g_isrProfile.IsrOffset = VT_PROFILE_FIRST;
    g_isrProfile.IsrCount = VT_PROFILE_COUNT;
    g_isrProfile.SecondTicks = 12000000;
    VtProfileData = &g_isrProfile;
  }
  RunDaxTimers();
  /* Clearing bit 0 drops the Thumb mark from the function pointer, and adding 2 gives an address
     past the function's start. With three entries a round, the 8-slot trace reaches back not quite
     three rounds. */
  LogContext(1, ((uint32_t)(uintptr_t)DaxStatsTimeout & ~1u) + 2, 0x4D41494E);     /* save MAIN */
  LogContext(3, 15 + round % 2 * 6, 0);                                              /* SysTick or IRQ 5 */
  LogContext(2, ((uint32_t)(uintptr_t)DaxBlinkTimeout & ~1u) + 2, round % 2 ? 0x5244494F : 0x49444C45);
  /* Stops at 4, the number of records in g_initTimes. */
  if (WexInitTimeIdx < 4) WexInitTimeIdx++;
  CountInterrupts(round);
  PassMails(round);
  RunMailTimers(round);
  RunClocks(round);
}
