/* The framework and kernel records that the debugger's OS awareness reads, laid out as it
 * reads them: run level, shutdown reason, error id and clock; the heap chain; the Wex
 * groups with their mail pools; the CPU load; the Dax profile record; the crash-log
 * traces. A test fixture, not a kernel: os.c changes the values as it runs. */
#ifndef OS_H
#define OS_H
#include <stdint.h>

typedef enum __attribute__((packed)) {
  VKL_ENTRYPOINT, VKL_HOOK_COLDSTART, VKL_WARMSTART, VKL_HOOK_WARMSTART, VKL_CPU_CONFIG,
  VKL_FILL_STACKS, VKL_SEG_ZERO_INIT, VKL_SEG_COPY_INIT, VKL_FIXUP, VKL_CONSTRUCT_OBJECTS,
  VKL_MAIN, VKL_CRASH_DUMP, VKL_VT_EXIT, VKL_DESTRUCT_OBJECTS, VKL_HOOK_DEAD, VKL_INIT_LOCKS,
  VKL_INIT_ERROR, VKL_CHECK, VKL_INIT_HEAP, VKL_HOOK_PREINIT, VKL_INIT_WEX, VKL_INIT_DAX,
  VKL_HOOK_READY, VKL_RUNNING, VKL_SHUTDOWN, VKL_CLEANUP_DAX, VKL_CLEANUP_WEX,
  VKL_CLEANUP_HEAP, VKL_CLEANUP_ERROR, VKL_CLEANUP_LOCKS, VKL_HOOK_EXIT
} VtRunLevelType;

typedef enum __attribute__((packed)) {
  VTR_NONE, VTR_ERROR, VTR_USER_REQUESTED, VTR_EXT_CMD, VTR_LOW_BATTERY, VTR_USB_SUSPEND,
  VTR_LOR_DONE, VTR_LINK_LOST, VTR_SIGNAL, VTR_CUSTOM = 128
} VtShutDownReasonType;

/* 16 bits wide: VTE_LIMIT keeps the enumeration at two bytes. */
typedef enum __attribute__((packed)) {
  VTE_NONE = 0, VTE_ASSERT = 5, VTE_TIMEOUT = 13, VTE_STACK_OVERFLOW = 14,
  VTE_CM_HARDFAULT_03 = 35, VTE_WEX_MAIL_QUEUE_FULL = 65, VTE_HEAP_FULL = 89,
  VTE_LIMIT = 0xFFFF
} VtErrorIdType;

typedef struct VcHeapStats {
  uint32_t CurrentBytes;
  uint32_t PeakBytes;
} VcHeapStats;

typedef struct VcHeap {
  uint32_t Size;
  struct VcHeap *Next;
  VcHeapStats Stats;
  uint16_t Operations;
  /* The block area (heap.c): time-stamp requests, the long block header, the blocks. */
  uint16_t Flags;
  uint8_t Extra;
  uint8_t Check;
  uint32_t Timestamp;
  uint8_t Blocks[];
} VcHeap;

typedef struct WexGroupStats {
  uint32_t CurrentQueueSize;
  uint32_t PeakQueueSize;
} WexGroupStats;

#define WEX_POOL_SIZE 512
typedef struct WexGroup {
  struct WexGroup *Next;
  uint8_t GroupId;
  uint16_t TotalMails;
  WexGroupStats Stats;
  uint32_t End;
  uint8_t Mails[WEX_POOL_SIZE];
  uint8_t *Head; /* the oldest waiting mail */
  uint8_t *Tail; /* where the next mail goes */
} WexGroup;

/* Wex task ids, timer ids and mail primitives: the enumerations the debugger names them by. */
typedef enum __attribute__((packed)) { WEX_TASK_MAIN = 1, WEX_TASK_RADIO = 2, WEX_TASK_AUDIO = 3 } WexTaskId1;
typedef enum __attribute__((packed)) { WEX_TASK_HOST = 16, WEX_TASK_LOG = 17 } WexTaskId2;
typedef enum __attribute__((packed)) { WEX_TIMER_TICK = 1, WEX_TIMER_WATCHDOG = 2, WEX_TIMER_LIMIT = 0xFFFF } WexTimerId1;
typedef enum __attribute__((packed)) {
  WEX_PRIM_PING = 0x100, WEX_PRIM_DATA = 0x101, WEX_PRIM_ACK = 0x102, WEX_PRIM_LIMIT = 0xFFFF
} WexPrimitive1;

/* The Dax kernel's context-switch trace and the Wex mail trace, as a crash log dumps them. */
typedef struct DaxLogContextEntry {
  uint8_t Kind; /* 1 save, 2 restore, 3 interrupt */
  uint8_t Reserved[3];
  uint32_t Values;    /* code address, or the interrupt number */
  uint32_t DaxTaskId; /* task tag */
} DaxLogContextEntry;

typedef struct WexLogEntry {
  uint8_t Src;
  uint8_t Dst;
  uint16_t Primitive;
} WexLogEntry;

/* The Dax profile record, version 4: total ticks and per-task ticks. */
typedef struct DaxProfileSlot {
  uint32_t Id;
  uint32_t Ticks;
} DaxProfileSlot;
typedef struct DaxProfileRecord {
  uint8_t Version, Sequence, SlotCount, Reserved;
  uint32_t TotalTicks;
  uint32_t IntPerSecond;
  uint32_t CtxPerSecond;
  DaxProfileSlot Slots[4]; /* three tasks, then the interrupts ("INTS") */
} DaxProfileRecord;

extern volatile uint32_t g_checkpoint;
void OsTick(void);
void OsCheckpoint(uint32_t Round);
void VtError(VtErrorIdType Id);
void VtAssert(uint32_t Line);
void Default_Handler(void);
void Reset_Handler(void);
int main(void);
#endif
