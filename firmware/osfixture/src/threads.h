/* Two small schedulers whose records the debugger's thread windows read: a Kz-style one
 * (task control blocks, pxCurrentTCB, the profile record VtKzProfileData) and a Dax task
 * list (daxTaskAnchor, daxTaskActiveP). Their tasks do not run code of their own: every
 * round switches the running task, moves its saved stack pointer and writes its stack
 * deeper, as a running kernel's tasks would. */
#ifndef THREADS_H
#define THREADS_H
#include <stdint.h>

typedef enum __attribute__((packed)) { eRunning, eReady, eBlocked, eSuspended, eDeleted } eTaskState;

typedef struct tskTaskControlBlock {
  volatile uint32_t *pxTopOfStack; /* the saved stack pointer */
  uint32_t uxPriority;
  uint32_t *pxStack;               /* the low end of the stack */
  char pcTaskName[12];
} TCB_t;

typedef struct KzProfileSlot {
  uint32_t xHandle;
  eTaskState eCurrentState;
  uint32_t StackLow, StackHigh;
  uint32_t ThreadTicks, IntTicks;
} KzProfileSlot;

#define KZ_TASKS 4
typedef struct KzProfileRecord {
  uint8_t Version, SlotCount, Updated;
  uint32_t IntCount, CtxCount;
  uint32_t IntStackLow, IntStackHigh;
  KzProfileSlot Slots[KZ_TASKS];
} KzProfileRecord;

typedef struct DaxTask {
  struct DaxTask *masterNextP;
  uint8_t status;
  uint32_t userId;            /* four characters, most significant first */
  uint32_t *topOfStackP;      /* the low end of the stack area */
  uint32_t *stackP;           /* the saved stack pointer */
  uint16_t stackSize;
  uint32_t suspendedWhereP;   /* where the task waits; 0 when it does not */
} DaxTask;

typedef struct DaxTaskAnchor {
  DaxTask *firstP;
  uint16_t count;
} DaxTaskAnchor;

void ThreadsRound(void);
#endif
