/* The Kz and Dax schedulers of the fixture (threads.h). Stacks are filled at start: Kz
 * stacks with 0xAAAAAAAA, Dax stacks with the guard 0xEFBEADDE at the low end and
 * 0xAAAAAAAA above it, the interrupt stack with 0xEEEEEEEE. */
#include "threads.h"

#define STACK_WORDS 64
#define DAX_TASKS 3

/* ---- Kz */
TCB_t KzTcbs[KZ_TASKS];
uint32_t KzStackIdle[STACK_WORDS], KzStackSensor[STACK_WORDS], KzStackNetwork[STACK_WORDS],
    KzStackLogger[STACK_WORDS];
TCB_t *volatile pxCurrentTCB;
static KzProfileRecord g_kzProfile;
KzProfileRecord *volatile VtKzProfileData;

/* ---- Dax */
static DaxTask g_daxTasks[DAX_TASKS];
uint32_t DaxStackMain[STACK_WORDS], DaxStackRadio[STACK_WORDS], DaxStackIdle[STACK_WORDS];
DaxTaskAnchor daxTaskAnchor;
DaxTask *volatile daxTaskActiveP;

/* The interrupt stack both kernels report. */
uint32_t VzIStack[32];

static uint32_t g_depth[KZ_TASKS + DAX_TASKS];
static uint32_t g_round;

static void Fill(uint32_t *stack, uint32_t words, uint32_t pattern)
{
  for (uint32_t i = 0; i < words; i++) stack[i] = pattern;
}

/* Writes the task's stack down to its new depth and a saved frame below the stack
 * pointer whose return address lies in the caller; returns the saved stack pointer. */
__attribute__((noinline)) static uint32_t *SaveContext(uint32_t *stack, uint32_t *depth, uint32_t grow)
{
  if (*depth + grow + 2 < STACK_WORDS) *depth += grow;
  uint32_t *sp = stack + STACK_WORDS - *depth;
  for (uint32_t *p = sp; p < stack + STACK_WORDS; p++)
    if (*p == 0xAAAAAAAAu) *p = (uint32_t)(uintptr_t)p;
  sp[0] = g_round;
  sp[1] = (uint32_t)(uintptr_t)__builtin_return_address(0);
  return sp;
}

static void KzStart(void)
{
  static const char *const names[KZ_TASKS] = {"IDLE", "Sensor", "Network", "LoggerTask"};
  uint32_t *const stacks[KZ_TASKS] = {KzStackIdle, KzStackSensor, KzStackNetwork, KzStackLogger};
  for (uint32_t t = 0; t < KZ_TASKS; t++) {
    TCB_t *tcb = &KzTcbs[t];
    Fill(stacks[t], STACK_WORDS, 0xAAAAAAAAu);
    tcb->pxStack = stacks[t];
    tcb->uxPriority = t;
    for (uint32_t i = 0; names[t][i] && i < sizeof tcb->pcTaskName - 1; i++) tcb->pcTaskName[i] = names[t][i];
    g_depth[t] = 4;
    tcb->pxTopOfStack = stacks[t] + STACK_WORDS - g_depth[t];
    KzProfileSlot *s = &g_kzProfile.Slots[t];
    s->xHandle = (uint32_t)(uintptr_t)tcb;
    s->eCurrentState = eReady;
    s->StackLow = (uint32_t)(uintptr_t)stacks[t];
    s->StackHigh = (uint32_t)(uintptr_t)(stacks[t] + STACK_WORDS);
  }
  /* The logger wrote past its stack once: its lowest word is no longer the fill. */
  KzStackLogger[0] = 0x12345678u;
  g_kzProfile.Version = 1;
  g_kzProfile.SlotCount = KZ_TASKS;
  g_kzProfile.IntStackLow = (uint32_t)(uintptr_t)VzIStack;
  g_kzProfile.IntStackHigh = (uint32_t)(uintptr_t)(VzIStack + sizeof VzIStack / 4);
  pxCurrentTCB = &KzTcbs[0];
  VtKzProfileData = &g_kzProfile;
}

static void KzRound(uint32_t r)
{
  const uint32_t next = r % KZ_TASKS;
  TCB_t *cur = pxCurrentTCB;
  const uint32_t was = (uint32_t)(cur - KzTcbs);
  g_kzProfile.Slots[was].eCurrentState = was == 2 ? eBlocked : was == 3 ? eSuspended : eReady;
  g_kzProfile.Slots[was].ThreadTicks += 100 * (was + 1) + 5;
  g_kzProfile.Slots[was].IntTicks += 5;
  cur->pxTopOfStack = SaveContext(cur->pxStack, &g_depth[was], 1 + was * 2);
  g_kzProfile.Slots[next].eCurrentState = eRunning;
  pxCurrentTCB = &KzTcbs[next];
  g_kzProfile.IntCount = 1000 + r % 7;
  g_kzProfile.CtxCount = 200 + r % 5;
  g_kzProfile.Updated++;
}

static void DaxStart(void)
{
  static const uint32_t ids[DAX_TASKS] = {0x4D41494E, 0x5241444F, 0x49444C45}; /* MAIN RADO IDLE */
  uint32_t *const stacks[DAX_TASKS] = {DaxStackMain, DaxStackRadio, DaxStackIdle};
  for (uint32_t t = 0; t < DAX_TASKS; t++) {
    DaxTask *task = &g_daxTasks[t];
    Fill(stacks[t], STACK_WORDS, 0xAAAAAAAAu);
    stacks[t][0] = 0xEFBEADDEu;
    task->masterNextP = t + 1 < DAX_TASKS ? &g_daxTasks[t + 1] : 0;
    task->userId = ids[t];
    task->topOfStackP = stacks[t];
    task->stackSize = sizeof DaxStackMain;
    g_depth[KZ_TASKS + t] = 3;
    task->stackP = stacks[t] + STACK_WORDS - 3;
    task->status = 0; /* DAX_READY */
  }
  daxTaskAnchor.firstP = &g_daxTasks[0];
  daxTaskAnchor.count = DAX_TASKS;
  daxTaskActiveP = &g_daxTasks[0];
  g_daxTasks[0].status = 1; /* DAX_ACTIVE */
}

static void DaxRound(uint32_t r)
{
  DaxTask *cur = daxTaskActiveP;
  const uint32_t was = (uint32_t)(cur - g_daxTasks), next = r % DAX_TASKS;
  cur->stackP = SaveContext(cur->topOfStackP, &g_depth[KZ_TASKS + was], 2 + was);
  /* The radio task waits on a semaphore, the others are ready. */
  cur->status = was == 1 ? 22 /* DAX_SEMA_WAIT */ : 0;
  cur->suspendedWhereP = was == 1 ? ((uint32_t)(uintptr_t)DaxRound & ~1u) + 8 : 0;
  daxTaskActiveP = &g_daxTasks[next];
  g_daxTasks[next].status = 1;
  g_daxTasks[next].suspendedWhereP = 0;
}

void ThreadsRound(void)
{
  if (!VtKzProfileData) {
    Fill(VzIStack, sizeof VzIStack / 4, 0xEEEEEEEEu);
    for (uint32_t i = 26; i < 32; i++) VzIStack[i] = i;
    KzStart();
    DaxStart();
  }
  g_round++;
  KzRound(g_round);
  DaxRound(g_round);
}
