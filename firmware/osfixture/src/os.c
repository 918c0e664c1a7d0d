/* The running fixture: the framework comes up through its run levels, then every round
 * of the main loop advances the clock, the CPU load, the heaps, the mail queues and the
 * Dax profile, and calls OsCheckpoint (where tests stop). Writing a non-zero error id
 * into g_crashRequest makes the next round fail through VtError: run level
 * VKL_CRASH_DUMP, the error id set, and a break instruction compiled into the program. */
#include "os.h"
#include "heap.h"
#include "threads.h"
#include "process.h"
#include "kernel.h"

volatile VtRunLevelType VtRunLevel;
volatile VtShutDownReasonType VtShutDownReason;
volatile VtErrorIdType VtErrorId;
volatile uint32_t VtSecondCount;
volatile uint32_t VtShutDownRa;
volatile uint8_t VtCpuLoad;

static VcHeap g_heaps[2];
VcHeap *volatile VcStdHeap;

static WexGroup g_groups[2];
WexGroup *volatile WexGroups;

volatile WexTaskId1 DebuggerWexTaskIdType1;
volatile WexTaskId2 DebuggerWexTaskIdType2;
volatile WexTimerId1 DebuggerWexTimerIdType1;
volatile WexPrimitive1 DebuggerWexPrimitiveType1;

static DaxProfileRecord g_profile;
DaxProfileRecord *volatile daxProfileData;

DaxLogContextEntry daxLogContext[8];
WexLogEntry WexLogEntries[8];

__attribute__((used)) const uint16_t VersionHexFormat = 0x0142;
__attribute__((used)) const uint8_t LinkDate[5] = {0x26, 0x12, 0x14, 0x18, 0x30};

volatile uint32_t g_checkpoint;
volatile uint32_t g_crashRequest;
volatile uint32_t g_rounds;

void OsCheckpoint(uint32_t Round)
{
  g_checkpoint = Round;
}

/* The id, reason and run level are set before the break, so a debugger halted there reads the
   finished crash state. */
void VtError(VtErrorIdType Id)
{
  VtErrorId = Id;
  VtShutDownReason = VTR_ERROR;
  VtRunLevel = VKL_CRASH_DUMP;
  __asm volatile("bkpt #0");
}

/* Puts the source line where the round number normally stands, then fails with VTE_ASSERT. */
void VtAssert(uint32_t Line)
{
  g_checkpoint = Line;
  VtError(VTE_ASSERT);
}

/* A Size must not be 0, because OsTick takes a remainder by it. */
static void InitHeaps(void)
{
  g_heaps[0].Size = 0x1000;
  g_heaps[0].Next = &g_heaps[1];
  g_heaps[1].Size = 0x800;
  g_heaps[1].Next = 0;
  VcStdHeap = &g_heaps[0];
}

/* End is the address just past the pool, the limit MailRoom tests against. Head and Tail stay null
   here; PassMails sets them on its first pass. */
static void InitGroups(void)
{
  for (int i = 0; i < 2; i++) {
    g_groups[i].GroupId = (uint8_t)(i + 1);
    g_groups[i].End = (uint32_t)(uintptr_t)&g_groups[i].Mails[WEX_POOL_SIZE];
    g_groups[i].Next = i == 0 ? &g_groups[1] : 0;
  }
  WexGroups = &g_groups[0];
}

static void InitTraces(void)
{
  for (uint32_t i = 0; i < 8; i++) {
    daxLogContext[i].Kind = (uint8_t)(1 + i % 3);
    /* An entry of kind 3 holds an interrupt number, here 2, instead of a code address. */
    daxLogContext[i].Values = i % 3 == 2 ? 2 : (uint32_t)(uintptr_t)OsCheckpoint;
    daxLogContext[i].DaxTaskId = 0x4D41494E; /* "MAIN" */
    WexLogEntries[i].Src = WEX_TASK_MAIN;
    WexLogEntries[i].Dst = i % 2 ? WEX_TASK_RADIO : WEX_TASK_HOST;
    WexLogEntries[i].Primitive = (uint16_t)(WEX_PRIM_PING + i % 3);
  }
}

void OsTick(void)
{
  uint32_t r = ++g_rounds;
  VtSecondCount++;
  /* The remainder keeps the load within 0 to 100: 98 + 7 = 105 becomes 4. */
  VtCpuLoad = (uint8_t)((VtCpuLoad + 7) % 101);
  for (int i = 0; i < 2; i++) {
    VcHeap *h = &g_heaps[i];
    /* Derived from the round and not from real blocks: with Size 0x1000, round 171 gives 4104,
       which becomes 8, while the peak keeps its higher value. */
    h->Stats.CurrentBytes = (r * 24u * (uint32_t)(i + 1)) % h->Size;
    if (h->Stats.CurrentBytes > h->Stats.PeakBytes) h->Stats.PeakBytes = h->Stats.CurrentBytes;
    h->Operations++;
    WexGroup *g = &g_groups[i];
    g->TotalMails++;
    g->Stats.CurrentQueueSize = (r * 16u) % WEX_POOL_SIZE;
    if (g->Stats.CurrentQueueSize > g->Stats.PeakQueueSize) g->Stats.PeakQueueSize = g->Stats.CurrentQueueSize;
  }
  g_profile.Sequence++;
  /* The 10000 equals the sum of the four slots' shares below, 1000 + 2000 + 3000 + 4000, so the
     two must change together. */
  g_profile.TotalTicks += 10000;
  for (uint32_t i = 0; i < 4; i++) g_profile.Slots[i].Ticks += 1000 * (i + 1);
  /* Comes last, so a stop here finds this function's values for the round in place. */
  OsCheckpoint(r);
}

int main(void)
{
  VtRunLevel = VKL_INIT_HEAP;
  VtSecondCount = 1765000000u; /* 2025-12-06 05:46:40 UTC */
  VtShutDownRa = (uint32_t)(uintptr_t)OsTick;
  InitHeaps();
  VtRunLevel = VKL_INIT_WEX;
  InitGroups();
  InitTraces();
  g_profile.Version = 4;
  g_profile.SlotCount = 4;
  g_profile.Slots[0].Id = 0x4D41494E;
  g_profile.Slots[1].Id = 0x5241444F;
  g_profile.Slots[2].Id = 0x49444C45;
  g_profile.Slots[3].Id = 0x494E5453;
  daxProfileData = &g_profile;
  VtRunLevel = VKL_RUNNING;
  for (;;) {
    HeapRound();
    ThreadsRound();
    ProcessRound();
    OsTick();
    /* Runs after OsTick, so at the checkpoint of round r the kernel records have been moved on r -
       1 times. */
    KernelRound();
    /* Tested at the end of the round, so a request written during a stop in OsCheckpoint takes
       effect in that same round. */
    if (g_crashRequest) VtError((VtErrorIdType)g_crashRequest);
  }
}
