/* The fixture's processes (process.h): swapper (init_task), init, the kernel thread
 * kthreadd, and blinky, a flat-format program copied from flash to RAM: its 64-byte header
 * right before its code, its data in a block of its own. */
#include "process.h"

static const uint8_t g_blinkyFlat[] = {
#include "blinky_flat.inc"
};

struct task_struct init_task;
static struct task_struct g_tasks[3];
static struct mm_struct g_mms[2];
/* Where the loader placed blinky: its header and code, then its data and bss. */
static uint32_t g_codeArea[256 / 4];
static uint32_t g_dataArea[128 / 4];
static uint32_t g_processRounds;

static uint32_t Be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

static void Copy(uint8_t *to, const uint8_t *from, uint32_t n)
{
  for (uint32_t i = 0; i < n; i++) to[i] = from[i];
}

static void Name(struct task_struct *t, const char *name)
{
  for (uint32_t i = 0; name[i] && i < sizeof t->comm - 1; i++) t->comm[i] = name[i];
}

/* Copies the flat file: header and code to the code area, data behind it to the data
 * area, bss cleared; fills the memory descriptor. */
static void LoadFlat(struct mm_struct *mm)
{
  const uint32_t dataStart = Be32(g_blinkyFlat + 12), dataEnd = Be32(g_blinkyFlat + 16), bssEnd = Be32(g_blinkyFlat + 20);
  uint8_t *code = (uint8_t *)g_codeArea, *data = (uint8_t *)g_dataArea;
  Copy(code, g_blinkyFlat, dataStart);
  Copy(data, g_blinkyFlat + dataStart, dataEnd - dataStart);
  for (uint32_t i = dataEnd - dataStart; i < bssEnd - dataStart; i++) data[i] = 0;
  mm->start_code = (uint32_t)(uintptr_t)code + 64;
  mm->end_code = (uint32_t)(uintptr_t)code + dataStart;
  mm->start_data = (uint32_t)(uintptr_t)data;
  mm->end_data = mm->start_data + (dataEnd - dataStart);
  mm->start_brk = mm->start_data + (bssEnd - dataStart);
}

static void Link(struct task_struct *const *order, uint32_t n)
{
  for (uint32_t i = 0; i < n; i++) {
    order[i]->tasks.next = &order[(i + 1) % n]->tasks;
    order[i]->tasks.prev = &order[(i + n - 1) % n]->tasks;
  }
}

void ProcessRound(void)
{
  if (!g_processRounds++) {
    struct task_struct *init = &g_tasks[0], *kthreadd = &g_tasks[1], *blinky = &g_tasks[2];
    Name(&init_task, "swapper");
    init->pid = 1;
    Name(init, "init");
    /* init runs from flash: a code range without a loaded image. */
    g_mms[0].start_code = 0x1000;
    g_mms[0].end_code = 0x1400;
    g_mms[0].start_data = 0x20000000;
    g_mms[0].start_brk = 0x20000100;
    init->active_mm = &g_mms[0];
    kthreadd->pid = 2;
    Name(kthreadd, "kthreadd");
    blinky->pid = 42;
    Name(blinky, "blinky");
    LoadFlat(&g_mms[1]);
    blinky->active_mm = &g_mms[1];
    struct task_struct *const order[] = {&init_task, init, kthreadd, blinky};
    Link(order, 4);
  }
  /* The program counts as it would when it ran. */
  ((volatile uint32_t *)g_dataArea)[0]++;
}
