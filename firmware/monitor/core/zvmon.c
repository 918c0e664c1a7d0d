/* Flash monitor core: the mailbox loop and the commands. */
#include "zvmon.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the mailbox is little-endian and is accessed in place"
#endif

typedef uint32_t __attribute__((may_alias)) zvmon_word;

/* Copies N words (both places word-aligned). An image built with
 * ZVMON_FAST_PATHS (where its RAM leaves room for the larger code) for a
 * CR16C core moves four halfwords in one load-multiple and one
 * store-multiple, sixteen bytes a turn: a block's staging copies about a
 * byte in a cycle and a half (three cycles a byte otherwise). */
#if defined(__CR16C__) && defined(ZVMON_FAST_PATHS)
static __attribute__((noinline)) void copy_words(zvmon_word *to, const zvmon_word *from, uint32_t n)
{
  if (n >= 4u) {
    const zvmon_word *stop = from + (n & ~3u);
    __asm__ volatile("\tmovd\t%[from],(r1,r0)\n"
                     "\tmovd\t%[to],(r7,r6)\n"
                     "1:\tloadmp\t$4\n"
                     "\tstormp\t$4\n"
                     "\tloadmp\t$4\n"
                     "\tstormp\t$4\n"
                     "\tcmpd\t%[stop],(r1,r0)\n"
                     "\tbne\t1b\n"
                     :
                     : [from] "r"(from), [to] "r"(to), [stop] "r"(stop)
                     : "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "cc", "memory");
    to += n & ~3u;
    from = stop;
    n &= 3u;
  }
  while (n-- != 0u) {
    *to++ = *from++;
  }
}
#else
static inline void copy_words(zvmon_word *to, const zvmon_word *from, uint32_t n)
{
  while (n-- != 0u) {
    *to++ = *from++;
  }
}
#endif

enum { PHASE_IDLE = 0, PHASE_ERASING = 1, PHASE_PROGRAMMING = 2 };

#define BARRIER() __asm__ __volatile__("" ::: "memory")
/* Bytes read from the flash at a time for comparisons and checks (a buffer on
 * the stack); an image whose reads cost much each may raise it. */
#ifndef ZVMON_CHUNK
#define ZVMON_CHUNK 32u
#endif
#define CHUNK ZVMON_CHUNK

static uint32_t get32(volatile const uint8_t *p)
{
  return *(volatile const zvmon_word *)(volatile const void *)p;
}

static void put32(volatile uint8_t *p, uint32_t value)
{
  *(volatile zvmon_word *)(volatile void *)p = value;
}

static int power_of_two(uint32_t value)
{
  return value != 0 && (value & (value - 1u)) == 0;
}

static int geometry_valid(const zvmon_geometry *g)
{
  if (!power_of_two(g->sector) || !power_of_two(g->unit) || g->unit > ZVMON_MAX_UNIT || g->unit > g->sector) {
    return 0;
  }
  if ((g->base & (g->sector - 1u)) != 0 || (g->size & (g->sector - 1u)) != 0) {
    return 0;
  }
  /* The range must not reach the end of the address space: loops compare
   * against base + size. */
  return g->size == 0 || (uint32_t)(g->base + g->size) > g->base;
}

static void take_geometry(zvmon *m, const zvmon_geometry *g)
{
  if (geometry_valid(g)) {
    m->geometry = *g;
  } else {
    m->geometry.base = 0;
    m->geometry.size = 0; /* no usable flash: every flash command is refused */
    m->geometry.sector = 1;
    m->geometry.unit = 1;
  }
}

/* True when [Address, Address + Length) lies inside the flash. */
static int in_flash(const zvmon *m, uint32_t address, uint32_t length)
{
  const zvmon_geometry *g = &m->geometry;
  return address >= g->base && address - g->base <= g->size &&
         length <= g->size - (address - g->base);
}

static uint32_t flash_end(const zvmon *m)
{
  return m->geometry.base + m->geometry.size;
}

static void report_taken(zvmon *m);
#ifdef ZVMON_PARK
static zvmon *parking; /* the monitor that took PARK */
#endif

#ifdef ZVMON_STAGE_WHILE_WRITING
/* A plain write's block is copied out of the data area while the flash
 * programs its start: STAGE_FIRST bytes before the write begins, more
 * each time the back end's write calls zvmon_stage_more() (while a batch
 * of words programs), and the command is reported taken once the whole block
 * is in the buffer. A compressed block (an image with the expander) is
 * expanded so too, its stream checked whole first, so a malformed one is
 * still refused before anything is written. Every path that reads the block other than the back end's
 * write into a known-blank range, and every end of the command, first copies
 * the rest (stage_all). One mailbox: one block is staged at a time. */
#define STAGE_FIRST 64u
static zvmon *stage_monitor; /* 0: nothing left to copy */
static uint16_t stage_done; /* words copied */
static uint16_t stage_words;

#ifndef ZVMON_NO_LZF
/* A compressed block: expanded from the data area (or from a copy of its
 * stream in the buffer's tail) a piece at a time. */
static zvmon_lzf_state stage_lzf;
static uint8_t stage_compressed;

/* A compressed write posted behind the running one has its stream checked a
 * few items at a time whenever the back end offers time with nothing left to
 * stage: the host writes a command's data and arguments before its code and
 * leaves them until the command is taken. Forgotten whenever a command is
 * taken or one fails. With a second buffer (ZVMON_EXPAND_AHEAD) the check is
 * the expansion itself, into the buffer the running write does not read, as
 * many bytes a call as the back end offers words, and nothing of it is
 * written before the whole stream has expanded soundly. */
static zvmon *ahead_monitor;
static zvmon_lzf_state ahead;
static uint32_t ahead_lead;
static uint8_t ahead_state; /* 0 none, 1 checking, 2 sound, 3 malformed */
#ifdef ZVMON_EXPAND_AHEAD
static int32_t ahead_result;        /* the expander's failure (state 3) */
static const uint8_t *writing_from; /* the buffer of the last write taken */
static uint16_t ahead_piece;        /* bytes: what the back end offered last */

static void expand_ahead(uint32_t until)
{
  ahead_result = zvmon_lzf_step(&ahead, until);
  if (ahead_result < 0) {
    ahead_state = 3;
  } else if (ahead.ip >= ahead.in_length) {
    ahead_state = 2;
  }
}
#endif

static void look_ahead(void)
{
  zvmon *m = ahead_monitor;
  if (m == 0 || ahead_state > 1) {
    return;
  }
  if (ahead_state == 0) {
    volatile uint8_t *mb = m->cfg.mailbox;
    uint32_t length;
    if (mb[ZVMON_MB_COMMAND] != (uint8_t)(m->cfg.kind + ZVMON_OP_WRITE_LZF)) {
      return;
    }
    BARRIER();
    length = get32(mb + ZVMON_MB_ARG2);
    if (length > m->cfg.mailbox_size - ZVMON_MB_HEADER) {
      return;
    }
    ahead.in = (const uint8_t *)(uintptr_t)(mb + ZVMON_MB_DATA);
    ahead.in_length = length;
    ahead.ip = 0;
#ifdef ZVMON_EXPAND_AHEAD
    ahead.out = writing_from == m->cfg.scratch ? m->cfg.ahead : m->cfg.scratch;
#else
    ahead.out = 0;
#endif
    ahead.out_size = m->cfg.scratch_size;
    ahead.op = 0;
    ahead_lead = 0;
    ahead_state = 1;
  }
#ifdef ZVMON_EXPAND_AHEAD
  expand_ahead(ahead.op + ahead_piece);
#else
  if (zvmon_lzf_measure(&ahead, 8u, &ahead_lead) < 0) {
    ahead_state = 3;
  } else if (ahead.ip >= ahead.in_length) {
    ahead_state = 2;
  }
#endif
}

/* The expanded length of the stream of the compressed write being taken (and
 * its lead), from the look ahead where it checked this stream. */
static int32_t checked_length(zvmon *m, const uint8_t *data, uint32_t length, uint32_t *lead)
{
  int32_t n;
  if (ahead_state != 0 && ahead.in == data && ahead.in_length == length &&
      ahead.out_size == m->cfg.scratch_size) {
    n = ahead_state == 3 ? ZVMON_LZF_CORRUPT : zvmon_lzf_measure(&ahead, 0xFFFFFFFFu, &ahead_lead);
    *lead = ahead_lead;
  } else {
    n = zvmon_lzf_length(data, length, m->cfg.scratch_size, lead);
  }
  ahead_state = 0;
  return n;
}
#define forget_ahead() (ahead_state = 0)
#else
#define forget_ahead() ((void)0)
#endif

int zvmon_stage_more(uint16_t words)
{
  zvmon *m = stage_monitor;
#ifdef ZVMON_EXPAND_AHEAD
  ahead_piece = words;
#endif
#ifndef ZVMON_NO_LZF
  if (m == 0) {
    look_ahead();
    return ahead_state == 1;
  }
  if (stage_compressed) {
    /* The check of a compressed block posted behind this one first: the
     * next block's start waits for it, while this block's pages are
     * expanded ahead as the write asks for them (zvmon_stage_to). */
    look_ahead();
    if (ahead_state != 1) {
      zvmon_stage_to(stage_lzf.op + words); /* about the work of copying Words words */
    }
    return stage_monitor != 0 || ahead_state == 1;
  }
#endif
  if (m != 0) {
    uint16_t i = stage_done;
    uint16_t stop = (uint16_t)(stage_words - i > words ? i + words : stage_words);
    copy_words((zvmon_word *)(void *)m->cfg.scratch + i,
               (const zvmon_word *)(const void *)(m->cfg.mailbox + ZVMON_MB_DATA) + i, (uint16_t)(stop - i));
    stage_done = stop;
    if (stop == stage_words) {
      report_taken(m);
      stage_monitor = 0;
    }
  }
  return stage_monitor != 0;
}

void zvmon_stage_to(uint32_t bytes)
{
  zvmon *m = stage_monitor;
  if (m == 0) {
    return;
  }
#ifndef ZVMON_NO_LZF
  if (stage_compressed) {
    /* The stream was checked whole before: no step fails. */
    if (zvmon_lzf_step(&stage_lzf, bytes) < 0 || stage_lzf.ip >= stage_lzf.in_length) {
      if (stage_lzf.in == (const uint8_t *)(uintptr_t)(m->cfg.mailbox + ZVMON_MB_DATA)) {
        report_taken(m); /* else taken when the stream was copied */
      }
      stage_monitor = 0;
    }
    return;
  }
#endif
  if (bytes > 4u * stage_done) {
    uint32_t words = (bytes + 3u) / 4u - stage_done;
    zvmon_stage_more((uint16_t)(words < 0xFFFFu ? words : 0xFFFFu));
  }
}

#define stage_all() zvmon_stage_more(0xFFFFu)
#else
#define stage_all() ((void)0)
#define forget_ahead() ((void)0)
#endif

/* Reports the end of the running command: error code first, then status, so
 * that a host that sees a failure status finds its error code. */
static void finish(zvmon *m, int result)
{
  volatile uint8_t *mb = m->cfg.mailbox;
  uint8_t status;
  uint8_t error = 0;

  stage_all(); /* a command is reported taken before it is reported ended */
  if (ZVMON_IS_FAIL(result)) {
    forget_ahead(); /* the host may rewrite a command held behind a failure */
  }

  if (ZVMON_IS_FAIL(result)) {
    status = (uint8_t)(result >> 8);
    error = (uint8_t)result;
    if (status < ZVMON_STATUS_BAD_CMD || status > ZVMON_STATUS_UNKNOWN) {
      status = ZVMON_STATUS_UNKNOWN;
    }
  } else if (result == ZVMON_STATUS_DONE || result == ZVMON_STATUS_PARTIAL) {
    status = (uint8_t)result;
  } else {
    status = ZVMON_STATUS_UNKNOWN;
  }
  m->phase = PHASE_IDLE;
  if (m->cfg.ops->end != 0) {
    m->cfg.ops->end(m->cfg.ctx);
  }
  mb[ZVMON_MB_ERROR] = error;
  BARRIER();
  mb[ZVMON_MB_STATUS] = status;
}

/* Result of comparing flash contents with Expected: 0 equal, else the
 * failure. With Blank set Expected is ignored and 0xFF is wanted. */
static int compare_flash(zvmon *m, uint32_t address, uint32_t length, const uint8_t *expected,
                         int blank)
{
  _Alignas(4) uint8_t buffer[CHUNK]; /* aligned: back ends read words into it */
  if (m->cfg.ops->check != 0 && ((address | length | (uintptr_t)expected) & 3u) == 0) {
    return m->cfg.ops->check(m->cfg.ctx, address, blank ? 0 : expected, length);
  }
  while (length != 0) {
    uint32_t n = length < CHUNK ? length : CHUNK;
    uint32_t i;
    m->cfg.ops->read(m->cfg.ctx, address, buffer, n);
    for (i = 0; i < n; i++) {
      if (blank) {
        if (buffer[i] != 0xFFu) {
          return ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_BLANK);
        }
      } else if ((buffer[i] & expected[i]) != expected[i]) {
        return ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_NOT_ERASED);
      }
    }
    address += n;
    length -= n;
    if (!blank) {
      expected += n;
    }
  }
  return 0;
}

/* What the monitor knows of the flash contents (blank range, CRC of what
 * the last writes read back) is forgotten whenever the flash may change
 * otherwise. */
static void forget_flash(zvmon *m)
{
  uint32_t i;
  m->blank_start = m->blank_end = 0;
  for (i = 0; i < ZVMON_RUNS; i++) {
    m->runs[i].start = m->runs[i].end = 0;
  }
}

/* Before an erase of [Start, End): the runs it touches are forgotten, and so
 * is the known-blank range when the erase touches it (an erase that fails
 * half way leaves its sectors in no known state). A blank range beside it
 * stays known, so that adjacent erase commands make one blank range. */
static void forget_range(zvmon *m, uint32_t start, uint32_t end)
{
  uint32_t i;
  if (start < m->blank_end && end > m->blank_start) {
    m->blank_start = m->blank_end = 0;
  }
  for (i = 0; i < ZVMON_RUNS; i++) {
    if (start < m->runs[i].end && end > m->runs[i].start) {
      m->runs[i].start = m->runs[i].end = 0;
    }
  }
}

/* The run a write of [Address, End) continues, or a fresh one (the oldest
 * slot); runs the write overlaps are dropped. */
static zvmon_run *run_for(zvmon *m, uint32_t address, uint32_t end, int blank)
{
  zvmon_run *found = m->last_run;
  uint32_t i;
  /* A write into the range known blank overlaps no run (every write since
   * the erase left that range, and the erase dropped the runs it touched):
   * most often it continues the run the last write did. */
  if (blank && found != 0 && found->end == address && found->start != address &&
      end - found->start <= ZVMON_CHECK_RUN) {
    return found;
  }
  found = 0;
  for (i = 0; i < ZVMON_RUNS; i++) {
    zvmon_run *r = &m->runs[i];
    if (r->start == r->end) {
      continue;
    }
    if (r->end == address && end - r->start <= ZVMON_CHECK_RUN) {
      found = r;
    } else if (address < r->end && end > r->start) {
      r->start = r->end = 0;
    }
  }
  if (found == 0) {
    found = &m->runs[m->next_run];
    m->next_run = (uint8_t)((m->next_run + 1u) % ZVMON_RUNS);
    found->start = found->end = address;
    found->crc = 0xFFFFFFFFu;
  }
  m->last_run = found;
  return found;
}

/* ---- erase ---- */

static void advance_erase(zvmon *m)
{
  const zvmon_flash_ops *ops = m->cfg.ops;
  int result;

  if (m->pos >= m->end) {
    finish(m, ZVMON_STATUS_DONE);
    return;
  }
  result = ops->erase(m->cfg.ctx, m->erase_size, m->pos);
  if (result == ZVMON_NOT_SUPPORTED && m->erase_size != ZVMON_ERASE_SECTOR) {
    /* No such erase on this flash: cover the same range sector by sector. */
    m->erase_size = ZVMON_ERASE_SECTOR;
    m->step = m->geometry.sector;
    result = ops->erase(m->cfg.ctx, ZVMON_ERASE_SECTOR, m->pos);
  }
  if (result == ZVMON_NOT_SUPPORTED) {
    result = ZVMON_FAIL(ZVMON_STATUS_BAD_CMD, ZVMON_E_UNSUPPORTED);
  }
  if (result != ZVMON_OK) {
    finish(m, ZVMON_IS_FAIL(result) ? result : ZVMON_FAIL(ZVMON_STATUS_UNKNOWN, 0));
    return;
  }
  m->phase = PHASE_ERASING;
}

static void erase_done(zvmon *m)
{
  uint32_t length = flash_end(m) - m->pos;
  int result;
  if (length > m->step) {
    length = m->step;
  }
  result = compare_flash(m, m->pos, length, 0, 1);
  if (result != 0) {
    finish(m, result);
    return;
  }
  /* Found blank: a run that joins the one known before grows it. */
  if (m->pos != m->blank_end) {
    m->blank_start = m->pos;
  }
  m->blank_end = m->pos + length;
  m->pos += length;
  advance_erase(m);
}

static void start_erase(zvmon *m, uint8_t op, uint32_t address, uint32_t size)
{
  const zvmon_geometry *g = &m->geometry;
  uint32_t limit = flash_end(m);

  if (m->cfg.ops->erase == 0) {
    finish(m, ZVMON_FAIL(ZVMON_STATUS_BAD_CMD, ZVMON_E_UNSUPPORTED));
    return;
  }
  if (op == ZVMON_OP_CHIP_ERASE) {
    address = g->base;
    size = g->size;
  }
  if (g->size == 0 || !in_flash(m, address, size)) {
    finish(m, ZVMON_FAIL(ZVMON_STATUS_BAD_CMD, ZVMON_E_RANGE));
    return;
  }
  if (size == 0) {
    finish(m, ZVMON_STATUS_DONE);
    return;
  }
  m->op = op;
  m->end = address + size;
  if (op == ZVMON_OP_CHIP_ERASE) {
    m->erase_size = ZVMON_ERASE_CHIP;
    m->step = g->size;
    m->pos = g->base;
  } else if (op == ZVMON_OP_ERASE_64K) {
    uint32_t end = m->end;
    m->erase_size = ZVMON_ERASE_BLOCK64K;
    m->step = 0x10000u;
    m->pos = address & ~0xFFFFu;
    if (m->pos < g->base) {
      m->pos = g->base;
    }
    if ((end & 0xFFFFu) != 0) {
      end = (end | 0xFFFFu) + 1u;
      if (end == 0 || end > limit) {
        end = limit;
      }
    }
    m->end = end;
  } else {
    m->erase_size = ZVMON_ERASE_SECTOR;
    m->step = g->sector;
    m->pos = address & ~(g->sector - 1u);
  }
  /* The last sector is erased whole. */
  forget_range(m, m->pos, ((m->end - 1u) | (g->sector - 1u)) + 1u);
  advance_erase(m);
}

/* ---- write ---- */

/* Programs unit after unit until one has been started, or ends the command. */
static void advance_write(zvmon *m)
{
  const zvmon_flash_ops *ops = m->cfg.ops;
  uint32_t unit = m->geometry.unit;

  while (m->pos < m->end) {
    uint8_t current[ZVMON_MAX_UNIT];
    uint32_t i;
    int differs = 0;
    int result;

    ops->read(m->cfg.ctx, m->pos, current, unit);
    for (i = 0; i < unit; i++) {
      uint32_t address = m->pos + i;
      uint8_t value = current[i];
      if (address >= m->source_start && address < m->source_end) {
        value = m->source[address - m->source_start];
      }
      m->unit_value[i] = value;
      if (value != current[i]) {
        differs = 1;
        if ((current[i] & value) != value) {
          finish(m, ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_NOT_ERASED));
          return;
        }
      }
    }
    if (!differs) {
      m->pos += unit; /* already there: never program a unit twice */
      continue;
    }
    result = ops->program(m->cfg.ctx, m->pos, m->unit_value);
    if (result != ZVMON_OK) {
      finish(m, ZVMON_IS_FAIL(result) ? result : ZVMON_FAIL(ZVMON_STATUS_UNKNOWN, 0));
      return;
    }
    m->phase = PHASE_PROGRAMMING;
    return;
  }
  finish(m, ZVMON_STATUS_DONE);
}

static void program_done(zvmon *m)
{
  uint8_t readback[ZVMON_MAX_UNIT];
  uint32_t i;
  m->cfg.ops->read(m->cfg.ctx, m->pos, readback, m->geometry.unit);
  for (i = 0; i < m->geometry.unit; i++) {
    if (readback[i] != m->unit_value[i]) {
      finish(m, ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_VERIFY));
      return;
    }
  }
  m->pos += m->geometry.unit;
  m->phase = PHASE_IDLE;
  advance_write(m);
}

/* A write of whole units through the back end's write, to its end. A range
 * known blank needs no check before; whatever happens, it is no longer known
 * blank afterwards (from its start up). Returns 0 when the back end declined
 * the run before programming anything: the unit path takes it. */
static int write_run(zvmon *m, uint32_t address, const uint8_t *source, uint32_t length)
{
  uint32_t end = address + length;
  int blank = address >= m->blank_start && end <= m->blank_end && length != 0;
  zvmon_run *run;
  int result;
  if (!blank) {
    stage_all();
    result = compare_flash(m, address, length, source, 0);
    if (result != 0) {
      finish(m, result);
      return 1;
    }
  }
  if (end > m->blank_start && address < m->blank_end) {
    m->blank_start = end < m->blank_end ? end : m->blank_end;
  }
  run = run_for(m, address, end, blank);
  result = m->cfg.ops->write(m->cfg.ctx, address, source, length, blank, &run->crc);
  if (result == ZVMON_NOT_SUPPORTED) {
    return 0;
  }
  if (result != ZVMON_OK) {
    forget_flash(m);
    finish(m, ZVMON_IS_FAIL(result) ? result : ZVMON_FAIL(ZVMON_STATUS_UNKNOWN, 0));
    return 1;
  }
  run->end = end;
  finish(m, ZVMON_STATUS_DONE);
  return 1;
}

static void start_write(zvmon *m, uint32_t address, const uint8_t *source, uint32_t length)
{
  int result;
  if (m->cfg.ops->program == 0) {
    finish(m, ZVMON_FAIL(ZVMON_STATUS_BAD_CMD, ZVMON_E_UNSUPPORTED));
    return;
  }
  if (!in_flash(m, address, length)) {
    finish(m, ZVMON_FAIL(ZVMON_STATUS_BAD_CMD, ZVMON_E_RANGE));
    return;
  }
  if (m->cfg.ops->write != 0 && ((address | length) & (m->geometry.unit - 1u)) == 0 &&
      ((uintptr_t)source & 3u) == 0 && write_run(m, address, source, length)) {
    return;
  }
  /* All or nothing: refuse before programming anything when a bit would have
   * to go from 0 to 1. */
  stage_all();
  result = compare_flash(m, address, length, source, 0);
  if (result != 0) {
    finish(m, result);
    return;
  }
  forget_flash(m);
  m->op = ZVMON_OP_WRITE;
  m->source = source;
  m->source_start = address;
  m->source_end = address + length;
  m->pos = address & ~(m->geometry.unit - 1u);
  m->end = address + length;
  advance_write(m);
}

/* ---- the other commands ---- */

static void put_le16(uint8_t *p, uint32_t value)
{
  p[0] = (uint8_t)value;
  p[1] = (uint8_t)(value >> 8);
}

static void put_le32(uint8_t *p, uint32_t value)
{
  put_le16(p, value);
  put_le16(p + 2, value >> 16);
}

void zvmon_put_identity(uint8_t *data, const zvmon_identity *id)
{
  put_le16(data + ZVMON_ID_MAKER, id->maker);
  put_le16(data + ZVMON_ID_DEVICE, id->device);
  put_le16(data + ZVMON_ID_COMMAND_SET, id->command_set);
  put_le16(data + ZVMON_ID_ERASE_OPCODE, id->erase_opcode);
  put_le32(data + ZVMON_ID_TOTAL_SIZE, id->total_size);
  put_le32(data + ZVMON_ID_MIN_SECTOR, id->min_sector);
  put_le32(data + ZVMON_ID_MAX_SECTOR, id->max_sector);
  data[ZVMON_ID_X1_MHZ] = id->x1_clock_mhz;
  data[ZVMON_ID_X4_MHZ] = id->x4_clock_mhz;
  data[22] = 0;
  data[23] = 0;
}

static void do_check(zvmon *m, uint32_t address, uint32_t length, uint8_t *data)
{
  _Alignas(4) uint8_t buffer[CHUNK]; /* aligned: back ends read words into it */
  uint32_t i;
  uint32_t crc = 0xFFFFFFFFu;
  if (!in_flash(m, address, length)) {
    finish(m, ZVMON_FAIL(ZVMON_STATUS_BAD_CMD, ZVMON_E_RANGE));
    return;
  }
  /* A run of writes read exactly this range back already. */
  for (i = 0; i < ZVMON_RUNS && length != 0; i++) {
    if (m->runs[i].start == address && m->runs[i].end - address == length) {
      crc = m->runs[i].crc;
      length = 0;
    }
  }
  while (length != 0) {
    uint32_t n = length < CHUNK ? length : CHUNK;
    m->cfg.ops->read(m->cfg.ctx, address, buffer, n);
    crc = zvmon_crc32(crc, buffer, n);
    address += n;
    length -= n;
  }
  put_le32(data, crc);
  finish(m, ZVMON_STATUS_DONE);
}

#ifndef ZVMON_NO_BOOT
static void do_boot(zvmon *m, uint32_t argument)
{
  volatile uint8_t *mb = m->cfg.mailbox;
  int result;
  if (m->cfg.ops->boot == 0) {
    finish(m, ZVMON_FAIL(ZVMON_STATUS_BAD_CMD, ZVMON_E_UNSUPPORTED));
    return;
  }
  if (m->cfg.ops->end != 0) {
    m->cfg.ops->end(m->cfg.ctx);
  }
  /* The host does not wait for boot: report it taken before leaving. */
  mb[ZVMON_MB_ERROR] = 0;
  BARRIER();
  mb[ZVMON_MB_STATUS] = ZVMON_STATUS_DONE;
  result = m->cfg.ops->boot(m->cfg.ctx, argument);
  /* A target never comes back from a successful boot; a host model may, and
   * then says DONE. */
  if (result != ZVMON_STATUS_DONE && !ZVMON_IS_FAIL(result)) {
    result = ZVMON_FAIL(ZVMON_STATUS_ERROR, ZVMON_E_BOOT);
  }
  finish(m, result);
}
#endif

/* Reports a command taken: ErrorCode 0, Status PENDING, and only then Command
 * cleared, so that a host that reads Command 0 also reads the status of this
 * command, never the one before it. */
static void report_taken(zvmon *m)
{
  volatile uint8_t *mb = m->cfg.mailbox;
  mb[ZVMON_MB_ERROR] = 0;
  BARRIER();
  mb[ZVMON_MB_STATUS] = ZVMON_STATUS_PENDING;
  BARRIER();
  mb[ZVMON_MB_COMMAND] = ZVMON_CMD_IDLE;
  BARRIER();
}

/* Copies the block of a write (or expands the one of a compressed write) into
 * the scratch buffer before the command is reported taken: the host may then
 * send the next block into the data area while this one is programmed.
 * Returns the bytes staged or a failure. */
static int32_t stage_write(zvmon *m, uint8_t op, const uint8_t *data, uint32_t length)
{
  uint32_t data_size = m->cfg.mailbox_size - ZVMON_MB_HEADER;
  uint32_t i;
  int32_t n;
  if (length > data_size) {
    return ZVMON_FAIL(ZVMON_STATUS_BAD_CMD, ZVMON_E_LENGTH);
  }
  if (op == ZVMON_OP_WRITE) {
#ifdef ZVMON_STAGE_WHILE_WRITING
    /* The blocks that fit are staged while they are written. */
    (void)i;
    (void)data;
    return ZVMON_FAIL(ZVMON_STATUS_BAD_CMD, ZVMON_E_LENGTH);
#else
    if (length > m->cfg.scratch_size) {
      return ZVMON_FAIL(ZVMON_STATUS_BAD_CMD, ZVMON_E_LENGTH);
    }
    i = 0;
    if ((((uintptr_t)data | (uintptr_t)m->cfg.scratch) & 3u) == 0) {
      copy_words((zvmon_word *)(void *)m->cfg.scratch, (const zvmon_word *)(const void *)data, length / 4u);
      i = length & ~3u;
    }
    for (; i < length; i++) {
      m->cfg.scratch[i] = data[i];
    }
    return (int32_t)length;
#endif
  }
#ifdef ZVMON_NO_LZF
  /* An image for a flash the host never sends compressed blocks to. */
  (void)n;
  return ZVMON_FAIL(ZVMON_STATUS_BAD_CMD, ZVMON_E_UNSUPPORTED);
#else
  n = zvmon_lzf_expand(data, length, m->cfg.scratch, m->cfg.scratch_size);
  if (n == ZVMON_LZF_OVERFLOW) {
    return ZVMON_FAIL(ZVMON_STATUS_BAD_CMD, ZVMON_E_LZF_OVERFLOW);
  }
  if (n < 0) {
    return ZVMON_FAIL(ZVMON_STATUS_BAD_CMD, ZVMON_E_LZF_CORRUPT);
  }
  return n;
#endif
}

static void take_command(zvmon *m, uint8_t command)
{
  volatile uint8_t *mb = m->cfg.mailbox;
  const zvmon_flash_ops *ops = m->cfg.ops;
  uint8_t *data = (uint8_t *)(uintptr_t)(mb + ZVMON_MB_DATA);
  uint32_t data_size = m->cfg.mailbox_size - ZVMON_MB_HEADER;
  uint32_t argument1 = get32(mb + ZVMON_MB_ARG1);
  uint32_t argument2 = get32(mb + ZVMON_MB_ARG2);
  uint8_t op = (uint8_t)(command - m->cfg.kind);

#if defined(ZVMON_STAGE_WHILE_WRITING) && !defined(ZVMON_NO_LZF)
  ahead_monitor = m;
  if (command < m->cfg.kind || op != ZVMON_OP_WRITE_LZF) {
    forget_ahead();
  }
#endif
  if (command >= m->cfg.kind && (op == ZVMON_OP_WRITE || op == ZVMON_OP_WRITE_LZF)) {
    int32_t staged;
#ifdef ZVMON_EXPAND_AHEAD
    uint8_t *source = m->cfg.scratch; /* or the buffer it was expanded ahead into */
#define WRITE_SOURCE source
#else
#define WRITE_SOURCE m->cfg.scratch
#endif
#if defined(ZVMON_STAGE_WHILE_WRITING) && !defined(ZVMON_NO_LZF)
    uint32_t lead;
#endif
#ifdef ZVMON_STAGE_WHILE_WRITING
#ifdef ZVMON_EXPAND_AHEAD
    /* Expanded ahead (or to be expanded to its end now, before anything of it
     * is written): the data area is free at once. */
    if (op == ZVMON_OP_WRITE_LZF && ahead_state != 0 && ahead.in == data && ahead.in_length == argument2) {
      if (ahead_state == 1) {
        expand_ahead(0xFFFFFFFFu);
      }
      staged = ahead_state != 3 ? (int32_t)ahead.op
               : ZVMON_FAIL(ZVMON_STATUS_BAD_CMD,
                            ahead_result == ZVMON_LZF_OVERFLOW ? ZVMON_E_LZF_OVERFLOW : ZVMON_E_LZF_CORRUPT);
      source = ahead.out;
      forget_ahead();
      report_taken(m);
    } else
#endif
    if (op == ZVMON_OP_WRITE && argument2 <= data_size && argument2 <= m->cfg.scratch_size) {
      stage_monitor = m;
      stage_done = 0;
      /* The data area and the buffer are whole words. */
      stage_words = (uint16_t)((argument2 + 3u) / 4u);
#ifndef ZVMON_NO_LZF
      stage_compressed = 0;
#endif
      zvmon_stage_more(STAGE_FIRST / 4u);
      staged = (int32_t)argument2;
    } else
#ifndef ZVMON_NO_LZF
    /* A sound stream is expanded while it is written; any other is refused
     * below as it would be when expanded whole. */
    if (op == ZVMON_OP_WRITE_LZF && argument2 <= data_size &&
        (staged = checked_length(m, data, argument2, &lead)) >= 0) {
      /* Where it leaves the room, the stream is copied to the buffer's tail
       * and expanded from there: the data area is free at once. */
      uint32_t tail = (m->cfg.scratch_size - argument2) & ~3u;
      stage_lzf.in = data;
      if (lead <= tail && ((uintptr_t)m->cfg.scratch & 3u) == 0) {
        copy_words((zvmon_word *)(void *)(m->cfg.scratch + tail), (const zvmon_word *)(const void *)data,
                   (argument2 + 3u) / 4u);
        stage_lzf.in = m->cfg.scratch + tail;
        report_taken(m);
      }
      stage_lzf.in_length = argument2;
      stage_lzf.ip = 0;
      stage_lzf.out = m->cfg.scratch;
      stage_lzf.out_size = m->cfg.scratch_size;
      stage_lzf.op = 0;
      stage_compressed = 1;
      stage_monitor = m;
      zvmon_stage_to(STAGE_FIRST);
    } else
#endif
#endif
    {
      staged = stage_write(m, op, data, argument2);
      report_taken(m);
    }
    if (ZVMON_IS_FAIL(staged)) {
      finish(m, staged);
    } else {
#ifdef ZVMON_EXPAND_AHEAD
      writing_from = source;
#endif
      start_write(m, argument1, WRITE_SOURCE, (uint32_t)staged);
#undef WRITE_SOURCE
    }
    return;
  }
  report_taken(m);
#ifdef ZVMON_PARK
  if (command == ZVMON_CMD_PARK) {
    parking = m;
    return;
  }
#endif
  if (command == ZVMON_CMD_CONFIGURE) {
    int result = ZVMON_STATUS_DONE;
#ifndef ZVMON_NO_CONFIGURE /* an image whose back end takes every configuration */
    if (ops->configure != 0) {
      result = ops->configure(m->cfg.ctx, get32(mb + ZVMON_MB_DATA), data[4], data[5]);
    }
#endif
    forget_flash(m);
    finish(m, result);
    return;
  }
  if (command < m->cfg.kind || op >= ZVMON_OP_COUNT) {
    finish(m, ZVMON_FAIL(ZVMON_STATUS_BAD_CMD, ZVMON_E_COMMAND));
    return;
  }
  switch (op) {
  case ZVMON_OP_IDENTIFY: {
    zvmon_geometry g = m->geometry;
    int result = ops->identify(m->cfg.ctx, data, data_size, &g);
    if (!ZVMON_IS_FAIL(result)) {
      take_geometry(m, &g);
    }
    forget_flash(m);
    finish(m, result);
    return;
  }
  case ZVMON_OP_ERASE:
  case ZVMON_OP_ERASE_64K:
  case ZVMON_OP_CHIP_ERASE:
    start_erase(m, op, argument1, argument2);
    return;
  case ZVMON_OP_READ:
    if (argument2 > data_size) {
      finish(m, ZVMON_FAIL(ZVMON_STATUS_BAD_CMD, ZVMON_E_LENGTH));
    } else if (!in_flash(m, argument1, argument2)) {
      finish(m, ZVMON_FAIL(ZVMON_STATUS_BAD_CMD, ZVMON_E_RANGE));
    } else {
      ops->read(m->cfg.ctx, argument1, data, argument2);
      finish(m, ZVMON_STATUS_DONE);
    }
    return;
  case ZVMON_OP_CHECK:
    do_check(m, argument1, argument2, data);
    return;
  default: /* ZVMON_OP_BOOT */
#ifdef ZVMON_NO_BOOT
    /* An image whose back end boots nothing. */
    finish(m, ZVMON_FAIL(ZVMON_STATUS_BAD_CMD, ZVMON_E_UNSUPPORTED));
#else
    do_boot(m, argument1);
#endif
    return;
  }
}

void zvmon_mailbox_reset(volatile uint8_t *mailbox)
{
  put32(mailbox + ZVMON_MB_ALIVE, 0);
  put32(mailbox + ZVMON_MB_COMMAND, 0); /* command, status, reserved, error code */
}

int zvmon_init(zvmon *m, const zvmon_config *config)
{
  uint8_t identity[ZVMON_ID_SIZE];
  zvmon_geometry g;
  /* Everything zero: idle, no geometry, nothing known of the flash. */
  __builtin_memset(m, 0, sizeof *m);
  m->cfg = *config;
  g = m->geometry;
  if (config->mailbox == 0 || ((uintptr_t)config->mailbox & 3u) != 0 ||
      config->mailbox_size < ZVMON_MB_MIN_SIZE || config->ops == 0 ||
      config->ops->identify == 0 || config->ops->read == 0 ||
      (config->scratch == 0 && config->scratch_size != 0)) {
    return -1;
  }
  if (ZVMON_IS_FAIL(config->ops->identify(config->ctx, identity, sizeof identity, &g))) {
    g.size = 0;
  }
  take_geometry(m, &g);
  m->valid = 1;
  return 0;
}

int zvmon_busy(const zvmon *m)
{
  return m->phase != PHASE_IDLE;
}

#ifdef ZVMON_PARK
int zvmon_parking(const zvmon *m)
{
  return parking == m;
}
#endif

int zvmon_holding(const zvmon *m)
{
  uint8_t status = m->cfg.mailbox[ZVMON_MB_STATUS];
  return m->phase == PHASE_IDLE && status >= ZVMON_STATUS_BAD_CMD &&
         status <= ZVMON_STATUS_UNKNOWN;
}

void zvmon_service(zvmon *m)
{
  volatile uint8_t *mb = m->cfg.mailbox;
  int result;

  if (!m->valid) {
    return;
  }
  put32(mb + ZVMON_MB_ALIVE, get32(mb + ZVMON_MB_ALIVE) + 1u);
  if (m->phase == PHASE_IDLE) {
    uint8_t command = mb[ZVMON_MB_COMMAND];
    if (command == ZVMON_CMD_IDLE || zvmon_holding(m)) {
      return;
    }
    /* A new command: stage its data, report it taken, then act on it. */
    take_command(m, command);
    return;
  }
  result = m->cfg.ops->poll != 0 ? m->cfg.ops->poll(m->cfg.ctx) : ZVMON_OK;
  if (result == ZVMON_BUSY) {
    return;
  }
  if (result != ZVMON_OK) {
    finish(m, ZVMON_IS_FAIL(result) ? result : ZVMON_FAIL(ZVMON_STATUS_UNKNOWN, 0));
    return;
  }
  if (m->phase == PHASE_ERASING) {
    erase_done(m);
  } else {
    program_done(m);
  }
}
