/* Expander of the standard LZF stream format.
 *
 * The stream is a sequence of items, each starting with a control byte C:
 * - C < 32: a literal run; the next C + 1 bytes are copied to the output.
 * - C >= 32: a back reference. L = C >> 5 (1 to 7); when L is 7 the next byte
 *   is added to it. The following byte and the low five bits of C give the
 *   distance D = ((C & 31) << 8 | byte) + 1. L + 2 bytes are copied, one at a
 *   time, from D bytes behind the output position (runs may overlap).
 * Every length and distance is checked against both buffers. A stream may be
 * expanded a piece at a time (zvmon_lzf_step), and its length and soundness
 * found without expanding it (zvmon_lzf_length). */
#include "zvmon.h"

int32_t zvmon_lzf_expand(const uint8_t *in, uint32_t in_length, uint8_t *out, uint32_t out_size)
{
  zvmon_lzf_state s;
  s.in = in;
  s.in_length = in_length;
  s.ip = 0;
  s.out = out;
  s.out_size = out_size;
  s.op = 0;
  return zvmon_lzf_step(&s, 0xFFFFFFFFu);
}

/* Copies N bytes (N > 0) one after the other: a reference may overlap what
 * it copies, so each byte is read after the one before it was written. Two
 * bytes a turn, the count tested once a turn. */
static inline __attribute__((always_inline)) void copy_run(uint8_t *to, const uint8_t *from, uint16_t n)
{
  if (n & 1u) {
    *to++ = *from++;
  }
  n >>= 1;
  if (n != 0) {
    do {
      to[0] = from[0];
      to[1] = from[1];
      to += 2;
      from += 2;
    } while (--n != 0);
  }
}

/* Reads the head of the item at *Ip: the bytes it puts out (Length) and, for
 * a back reference, how far behind the output it copies from (Distance; 0
 * for a literal run, whose Length bytes follow at the new *Ip, checked to be
 * in the stream). Returns 0, or ZVMON_LZF_CORRUPT for an item cut short. */
static inline __attribute__((always_inline)) int32_t read_item(const uint8_t **ip_at, const uint8_t *in_end,
                                                               uint16_t *length, uint16_t *distance)
{
  const uint8_t *ip = *ip_at;
  const uint16_t control = *ip++;
  uint16_t n;
  if (control < 32u) {
    n = (uint16_t)(control + 1u); /* at most 32 */
    if ((uint32_t)(in_end - ip) < n) {
      return ZVMON_LZF_CORRUPT;
    }
    *distance = 0;
  } else {
    n = (uint16_t)(control >> 5);
    if (n == 7u) {
      if (ip >= in_end) {
        return ZVMON_LZF_CORRUPT;
      }
      n = (uint16_t)(n + *ip++);
    }
    if (ip >= in_end) {
      return ZVMON_LZF_CORRUPT;
    }
    *distance = (uint16_t)(((control & 0x1Fu) << 8 | *ip++) + 1u);
    n = (uint16_t)(n + 2u); /* at most 264 */
  }
  *length = n;
  *ip_at = ip;
  return 0;
}

#if defined(__CR16C__) && defined(ZVMON_FAST_PATHS)
/* The head of an item in CR16C code, for the expander and the check below:
 * the control byte read (%[c]); a literal run goes to label 3, where
 * LZF_LITERAL takes its length (%[n]) and its bytes from the stream; a back
 * reference leaves its length in %[n] and its distance in %[c] (a length
 * byte is read out of line, so that a short reference falls through). A
 * stream cut short goes to label 8. %[avail] counts the stream's bytes left.
 * LZF_LITERAL_LENGTH is LZF_LITERAL without its label. */
#define LZF_ITEM \
  "\tloadb\t0%[ip],%[c]\n" \
  "\taddd\t$1,%[ip]\n" \
  "\taddw\t$-1,%[avail]\n" \
  "\tmovzb\t%[c],%[c]\n" \
  "\tcmpw\t$32,%[c]\n" /* 32 > control: a literal run */ \
  "\tbhi\t3f\n" \
  /* a back reference */ \
  "\tmovw\t%[c],%[n]\n" \
  "\tlshw\t$-5,%[n]\n" \
  "\tcmpw\t$7,%[n]\n" \
  "\tbeq\t11f\n" /* a length byte: out of line */ \
  "\t.subsection 1\n" \
  "11:\tcmpw\t$0,%[avail]\n" \
  "\tbeq\t8f\n" \
  "\tloadb\t0%[ip],%[t]\n" \
  "\taddd\t$1,%[ip]\n" \
  "\taddw\t$-1,%[avail]\n" \
  "\tmovzb\t%[t],%[t]\n" \
  "\taddw\t%[t],%[n]\n" \
  "\tbr\t4f\n" \
  "\t.subsection 0\n" \
  "4:\tcmpw\t$0,%[avail]\n" \
  "\tbeq\t8f\n" \
  "\tloadb\t0%[ip],%[t]\n" \
  "\taddd\t$1,%[ip]\n" \
  "\taddw\t$-1,%[avail]\n" \
  "\tmovzb\t%[t],%[t]\n" \
  "\tandw\t$31,%[c]\n" \
  "\tashuw\t$8,%[c]\n" \
  "\torw\t%[t],%[c]\n" \
  "\taddw\t$1,%[c]\n" \
  "\taddw\t$2,%[n]\n"
#define LZF_LITERAL "3:" LZF_LITERAL_LENGTH
#define LZF_LITERAL_LENGTH \
  "\tmovw\t%[c],%[n]\n" \
  "\taddw\t$1,%[n]\n" \
  "\tcmpw\t%[n],%[avail]\n" /* more than is left: corrupt */ \
  "\tbhi\t8f\n" \
  "\tsubw\t%[n],%[avail]\n"

/* The CR16C's expander: the same items and checks as the C one below, with
 * the counts in 16 bits (the output is refused as too long past 65534
 * bytes; no monitor buffer comes near) and the input's end as the bytes
 * left. One turn of the loop is one item; a run is copied byte after byte,
 * four a turn after the odd one and pair (a reference may overlap what it
 * copies). A compare "cmpw A,B" followed by "bhi" branches when A > B
 * (unsigned), "bhs" when A >= B, "bls" when A <= B. */
int32_t zvmon_lzf_step(zvmon_lzf_state *s, uint32_t until)
{
  const uint8_t *ip = s->in + s->ip;
  uint8_t *op = s->out + s->op;
  const uint16_t size = (uint16_t)(s->out_size > 0xFFFEu ? 0xFFFEu : s->out_size);
  uint16_t avail = (uint16_t)(s->in_length - s->ip);
  uint16_t done = (uint16_t)s->op;
  uint16_t room = (uint16_t)(size - done);
  /* Items go on while the output is short of Goal; past the buffer, to the
   * stream's end (Goal is then never reached). */
  const uint16_t goal = until < s->out_size ? (uint16_t)(until < size ? until : size)
                                            : until > s->out_size ? 0xFFFFu : size;
  uint16_t c, n, t;
  uint32_t from, tp;
  if (s->in_length - s->ip > 0xFFFFu || s->op > size) {
    return ZVMON_LZF_OVERFLOW;
  }
  __asm__ volatile(
      "1:\tcmpw\t$0,%[avail]\n"
      "\tbeq\t9f\n"
      "\tcmpw\t%[goal],%[done]\n" /* the goal reached (goal <= done) */
      "\tbls\t9f\n"
      LZF_ITEM
      "\tcmpw\t%[c],%[done]\n" /* further back than the output: corrupt */
      "\tbhi\t8f\n"
      "\tmovzw\t%[c],%[tp]\n"
      "\tmovd\t%[op],%[from]\n"
      "\tsubd\t%[tp],%[from]\n"
      "\tbr\t5f\n"
      /* a literal run */
      LZF_LITERAL
      "\tmovd\t%[ip],%[from]\n"
      "\tmovzw\t%[n],%[tp]\n"
      "\taddd\t%[tp],%[ip]\n"
      "5:\tcmpw\t%[n],%[room]\n" /* more than the room: overflow */
      "\tbhi\t7f\n"
      "\tsubw\t%[n],%[room]\n"
      "\taddw\t%[n],%[done]\n"
      "\ttbit\t$0,%[n]\n"
      "\tbfc\t6f\n"
      "\tloadb\t0%[from],%[t]\n"
      "\tstorb\t%[t],0%[op]\n"
      "\taddd\t$1,%[from]\n"
      "\taddd\t$1,%[op]\n"
      "6:\ttbit\t$1,%[n]\n"
      "\tbfc\t62f\n"
      "\tloadb\t0%[from],%[t]\n"
      "\tstorb\t%[t],0%[op]\n"
      "\tloadb\t1%[from],%[t]\n"
      "\tstorb\t%[t],1%[op]\n"
      "\taddd\t$2,%[from]\n"
      "\taddd\t$2,%[op]\n"
      "62:\tlshw\t$-2,%[n]\n"
      "\tcmpw\t$0,%[n]\n"
      "\tbeq\t1b\n"
      "61:\tloadb\t0%[from],%[t]\n"
      "\tstorb\t%[t],0%[op]\n"
      "\tloadb\t1%[from],%[t]\n"
      "\tstorb\t%[t],1%[op]\n"
      "\tloadb\t2%[from],%[t]\n"
      "\tstorb\t%[t],2%[op]\n"
      "\tloadb\t3%[from],%[t]\n"
      "\tstorb\t%[t],3%[op]\n"
      "\taddd\t$4,%[from]\n"
      "\taddd\t$4,%[op]\n"
      "\taddw\t$-1,%[n]\n"
      "\tcmpw\t$0,%[n]\n"
      "\tbne\t61b\n"
      "\tbr\t1b\n"
      "7:\tmovw\t$2,%[n]\n"
      "\tbr\t10f\n"
      "8:\tmovw\t$1,%[n]\n"
      "\tbr\t10f\n"
      "9:\tmovw\t$0,%[n]\n"
      "10:\n"
      : [ip] "+r"(ip), [op] "+r"(op), [avail] "+r"(avail), [done] "+r"(done), [room] "+r"(room),
        [c] "=&r"(c), [n] "=&r"(n), [t] "=&r"(t), [from] "=&r"(from), [tp] "=&r"(tp)
      : [goal] "r"(goal)
      : "cc", "memory");
  if (n != 0) {
    return n == 1 ? ZVMON_LZF_CORRUPT : ZVMON_LZF_OVERFLOW;
  }
  s->ip = (uint32_t)(ip - s->in);
  s->op = done;
  return (int32_t)done;
}
#else
int32_t zvmon_lzf_step(zvmon_lzf_state *s, uint32_t until)
{
  const uint8_t *const in = s->in;
  const uint8_t *const in_end = in + s->in_length;
  const uint8_t *ip = in + s->ip;
  uint8_t *const out = s->out;
  uint8_t *const out_end = out + s->out_size;
  uint8_t *op = out + s->op;
  /* Items go on while the output is short of Until; an Until past the buffer
   * lets the stream run to its end (or overflow). */
  uint8_t *const stop = until < s->out_size ? out + until : out_end;
  const int to_end = until > s->out_size;

  while (ip < in_end && (op < stop || to_end)) {
    uint16_t length, distance;
    const uint8_t *from;
    if (read_item(&ip, in_end, &length, &distance) != 0) {
      return ZVMON_LZF_CORRUPT;
    }
    if (distance == 0) {
      from = ip;
      ip += length;
    } else {
      if ((uint32_t)(op - out) < distance) {
        return ZVMON_LZF_CORRUPT;
      }
      from = op - distance;
    }
    if ((uint32_t)(out_end - op) < length) {
      return ZVMON_LZF_OVERFLOW;
    }
    copy_run(op, from, length);
    op += length;
  }
  s->ip = (uint32_t)(ip - in);
  s->op = (uint32_t)(op - out);
  return (int32_t)s->op;
}
#endif

int32_t zvmon_lzf_length(const uint8_t *in, uint32_t in_length, uint32_t out_size, uint32_t *lead)
{
  zvmon_lzf_state s;
  uint32_t ahead = 0;
  int32_t n;
  s.in = in;
  s.in_length = in_length;
  s.ip = 0;
  s.out = 0;
  s.out_size = out_size;
  s.op = 0;
  do {
    n = zvmon_lzf_measure(&s, 0xFFFFFFFFu, &ahead);
  } while (n >= 0 && s.ip < in_length);
  if (lead != 0) {
    *lead = ahead;
  }
  return n;
}

#if defined(__CR16C__) && defined(ZVMON_FAST_PATHS)
/* The CR16C's check of a stream, Items items at a time: the same items,
 * checks and lead as the C one below, with the stream's position counted
 * as the bytes left (a stream is at most the data area, far below 64 KB). */
int32_t zvmon_lzf_measure(zvmon_lzf_state *s, uint32_t items, uint32_t *lead)
{
  const uint8_t *ip = s->in + s->ip;
  const uint16_t inlen = (uint16_t)s->in_length;
  uint16_t avail = (uint16_t)(s->in_length - s->ip);
  uint16_t op = (uint16_t)s->op;
  uint16_t room = (uint16_t)((s->out_size > 0xFFFFu ? 0xFFFFu : s->out_size) - op);
  uint16_t ahead = (uint16_t)*lead;
  uint16_t left = (uint16_t)(items > 0xFFFFu ? 0xFFFFu : items);
  uint16_t c, n, t;
  uint32_t tp;
  if (s->in_length > 0xFFFFu) {
    return ZVMON_LZF_OVERFLOW;
  }
  __asm__ volatile(
      "1:\tcmpw\t$0,%[left]\n"
      "\tbeq\t9f\n"
      "\tcmpw\t$0,%[avail]\n"
      "\tbeq\t9f\n"
      LZF_ITEM
      "\tcmpw\t%[c],%[op]\n" /* further back than the output: corrupt */
      "\tbhi\t8f\n"
      "5:\tcmpw\t%[n],%[room]\n" /* more than the room: overflow */
      "\tbhi\t7f\n"
      "\tsubw\t%[n],%[room]\n"
      "\taddw\t%[n],%[op]\n"
      "\taddw\t$-1,%[left]\n"
      "\tbr\t1b\n"
      /* A literal run. The lead (how far the output runs ahead of the
       * stream's position) only grows over back references and falls by
       * one over a literal run, so it is taken where the item before this
       * one ended, and where the look stops. */
      "3:\tmovw\t%[inlen],%[t]\n"
      "\tsubw\t%[avail],%[t]\n"
      "\taddw\t$-1,%[t]\n"
      "\tcmpw\t%[t],%[op]\n"
      "\tbhs\t31f\n" /* at >= op */
      "\tmovw\t%[op],%[n]\n"
      "\tsubw\t%[t],%[n]\n"
      "\tcmpw\t%[ahead],%[n]\n"
      "\tbhs\t31f\n" /* ahead >= op - at */
      "\tmovw\t%[n],%[ahead]\n"
      "31:" LZF_LITERAL_LENGTH
      "\tmovzw\t%[n],%[tp]\n"
      "\taddd\t%[tp],%[ip]\n"
      "\tbr\t5b\n"
      "7:\tmovw\t$2,%[c]\n"
      "\tbr\t10f\n"
      "8:\tmovw\t$1,%[c]\n"
      "\tbr\t10f\n"
      "9:\tmovw\t%[inlen],%[t]\n"
      "\tsubw\t%[avail],%[t]\n"
      "\tcmpw\t%[t],%[op]\n"
      "\tbhs\t91f\n"
      "\tmovw\t%[op],%[n]\n"
      "\tsubw\t%[t],%[n]\n"
      "\tcmpw\t%[ahead],%[n]\n"
      "\tbhs\t91f\n"
      "\tmovw\t%[n],%[ahead]\n"
      "91:\tmovw\t$0,%[c]\n"
      "10:\n"
      : [ip] "+r"(ip), [avail] "+r"(avail), [op] "+r"(op), [room] "+r"(room), [ahead] "+r"(ahead),
        [left] "+r"(left), [c] "=&r"(c), [n] "=&r"(n), [t] "=&r"(t), [tp] "=&r"(tp)
      : [inlen] "r"(inlen)
      : "cc", "memory");
  if (c != 0) {
    return c == 1 ? ZVMON_LZF_CORRUPT : ZVMON_LZF_OVERFLOW;
  }
  s->ip = (uint32_t)(ip - s->in);
  s->op = op;
  *lead = ahead;
  return (int32_t)op;
}
#else
int32_t zvmon_lzf_measure(zvmon_lzf_state *s, uint32_t items, uint32_t *lead)
{
  const uint8_t *const in = s->in;
  const uint8_t *const in_end = in + s->in_length;
  const uint8_t *ip = in + s->ip;
  /* In 16 bits on the small cores: an output past 65535 bytes is refused as
   * too long, and so no stream has more items than that. */
  uint16_t op = (uint16_t)s->op;
  uint16_t room = (uint16_t)((s->out_size > 0xFFFFu ? 0xFFFFu : s->out_size) - op);
  uint16_t ahead = (uint16_t)*lead;
  uint16_t n = (uint16_t)(items > 0xFFFFu ? 0xFFFFu : items);

  for (; n != 0 && ip < in_end; n--) {
    uint16_t length, distance;
    uint16_t at;
    if (read_item(&ip, in_end, &length, &distance) != 0 || distance > op) {
      return ZVMON_LZF_CORRUPT;
    }
    if (distance == 0) {
      ip += length;
    }
    if (room < length) {
      return ZVMON_LZF_OVERFLOW;
    }
    room = (uint16_t)(room - length);
    op = (uint16_t)(op + length);
    at = (uint16_t)(ip - in);
    if (op > at && (uint16_t)(op - at) > ahead) {
      ahead = (uint16_t)(op - at);
    }
  }
  s->ip = (uint32_t)(ip - in);
  s->op = op;
  *lead = ahead;
  return (int32_t)op;
}
#endif
