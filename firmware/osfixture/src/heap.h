/* The standard heap with its blocks: long block headers with time stamps, the owner's
 * address behind each allocation, the time-stamp clearing the debugger requests. */
#ifndef HEAP_H
#define HEAP_H
#include <stdint.h>

#include "os.h"

/* Milliseconds since start; block time stamps use it. */
extern volatile uint32_t VtTimerTickCount;
/* The head of the heap chain (os.c). */
extern VcHeap *volatile VcStdHeap;

void *VtHeapAllocEx(VcHeap *Heap, uint32_t Bytes, uint32_t Owner);
void *VtHeapAlloc(VcHeap *Heap, uint32_t Bytes);
void VtHeapFree(VcHeap *Heap, void *Data);
/* Once per round of the main loop: the first call puts the heaps with blocks in the
 * heap chain; every call advances the clock, frees and allocates. */
void HeapRound(void);
#endif
