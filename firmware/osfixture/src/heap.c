/* Two standard heaps that allocate from their block areas. A block: 32-bit size, the
 * extra bytes (header and tail) at +4, the allocated bit 7 of the byte at +6, the owner's
 * top byte at +7, the time stamp at +8, the user data from +12, then the owner's three
 * low bytes, most significant first. Writing the two top bits of Flags clears the heap's
 * time stamps at the next round. */
#include "heap.h"

#define HEADER 12u
#define TAIL 3u
#define FLAGS_CLEAR_STAMPS 0xC000u

_Static_assert(__builtin_offsetof(VcHeap, Blocks) <= 32, "heap header");

volatile uint32_t VtTimerTickCount;

static uint32_t g_heapArea0[0x1000 / 4];
static uint32_t g_heapArea1[0x800 / 4];
static uint32_t g_live[12];
static uint32_t g_liveCount;

static uint32_t Get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static void Put32(uint8_t *p, uint32_t v)
{
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
static uint8_t *AreaEnd(VcHeap *h) { return (uint8_t *)h + h->Size; }

static void MakeFree(uint8_t *b, uint32_t size)
{
  Put32(b, size);
  b[4] = HEADER;
  b[5] = 0;
  b[6] = 0;
  b[7] = 0;
  Put32(b + 8, 0);
}

void *VtHeapAllocEx(VcHeap *h, uint32_t n, uint32_t owner)
{
  const uint32_t need = (HEADER + n + TAIL + 3u) & ~3u;
  uint8_t *end = AreaEnd(h);
  for (uint8_t *b = h->Blocks; b + HEADER <= end; b += Get32(b)) {
    uint32_t size = Get32(b);
    if (size < HEADER) return 0;
    if (b[6] & 0x80) continue;
    /* Free neighbours join this block. */
    for (uint8_t *next = b + size; next + HEADER <= end && !(next[6] & 0x80) && Get32(next) >= HEADER;
         next = b + size)
      size += Get32(next);
    Put32(b, size);
    if (size < need) continue;
    if (size - need >= HEADER + 4) {
      MakeFree(b + need, size - need);
      size = need;
    }
    Put32(b, size);
    b[4] = (uint8_t)(size - n);
    b[5] = 0;
    b[6] = 0x80;
    b[7] = (uint8_t)(owner >> 24);
    Put32(b + 8, VtTimerTickCount);
    uint8_t *tail = b + HEADER + n;
    tail[0] = (uint8_t)(owner >> 16);
    tail[1] = (uint8_t)(owner >> 8);
    tail[2] = (uint8_t)owner;
    for (uint32_t i = 0; i < n; i++) b[HEADER + i] = (uint8_t)(n + i);
    h->Stats.CurrentBytes += size;
    if (h->Stats.CurrentBytes > h->Stats.PeakBytes) h->Stats.PeakBytes = h->Stats.CurrentBytes;
    h->Operations++;
    return b + HEADER;
  }
  return 0;
}

__attribute__((noinline)) void *VtHeapAlloc(VcHeap *h, uint32_t n)
{
  return VtHeapAllocEx(h, n, (uint32_t)(uintptr_t)__builtin_return_address(0));
}

void VtHeapFree(VcHeap *h, void *data)
{
  uint8_t *b = (uint8_t *)data - HEADER;
  h->Stats.CurrentBytes -= Get32(b);
  h->Operations++;
  MakeFree(b, Get32(b));
}

static void ClearStamps(VcHeap *h)
{
  uint8_t *end = AreaEnd(h);
  for (uint8_t *b = h->Blocks; b + HEADER <= end && Get32(b) >= HEADER; b += Get32(b))
    if (b[6] & 0x80) Put32(b + 8, 0);
  h->Flags &= (uint16_t)~FLAGS_CLEAR_STAMPS;
}

static VcHeap *SetUpHeap(uint32_t *area, uint32_t size, VcHeap *next)
{
  VcHeap *h = (VcHeap *)area;
  h->Size = size;
  h->Next = next;
  h->Timestamp = 1;
  MakeFree(h->Blocks, size - __builtin_offsetof(VcHeap, Blocks));
  return h;
}

/* Allocations of the framework itself: the owner is the allocator. */
static void *InternalAlloc(VcHeap *h, uint32_t n)
{
  return VtHeapAllocEx(h, n, ((uint32_t)(uintptr_t)VtHeapAllocEx & ~1u) + 2);
}

__attribute__((noinline)) static void *SensorBuffer(VcHeap *h, uint32_t n) { return VtHeapAlloc(h, n); }

void HeapRound(void)
{
  VcHeap *h0 = (VcHeap *)g_heapArea0;
  if (VcStdHeap != h0) {
    VcHeap *h1 = SetUpHeap(g_heapArea1, sizeof g_heapArea1, 0);
    SetUpHeap(g_heapArea0, sizeof g_heapArea0, h1);
    /* Before the clock runs: blocks without a time stamp. */
    InternalAlloc(h0, 40);
    VtHeapAlloc(h1, 64);
    VcStdHeap = h0;
  }
  VtTimerTickCount += 1000;
  for (VcHeap *h = h0; h; h = h->Next)
    if (h->Flags & FLAGS_CLEAR_STAMPS) ClearStamps(h);
  const uint32_t r = VtTimerTickCount / 1000;
  /* The oldest allocation of every third round is freed; the others stay (leaks). */
  if (g_liveCount == sizeof g_live / sizeof g_live[0] || (r % 3 == 0 && g_liveCount)) {
    VtHeapFree(h0, (void *)(uintptr_t)g_live[0]);
    for (uint32_t i = 1; i < g_liveCount; i++) g_live[i - 1] = g_live[i];
    g_liveCount--;
  }
  void *p = r % 2 ? SensorBuffer(h0, 16 + (r * 12) % 48) : VtHeapAlloc(h0, 24 + r % 8);
  if (p) g_live[g_liveCount++] = (uint32_t)(uintptr_t)p;
  if (r % 4 == 0) InternalAlloc(h0->Next, 8);
}
