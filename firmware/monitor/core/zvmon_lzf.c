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

int32_t zvmon_lzf_step(zvmon_lzf_state *s, uint32_t until)
{
  const uint8_t *in = s->in;
  uint8_t *out = s->out;
  uint32_t in_length = s->in_length;
  uint32_t out_size = s->out_size;
  uint32_t ip = s->ip;
  uint32_t op = s->op;

  while (ip < in_length && op < until) {
    uint32_t control = in[ip++];
    if (control < 32u) {
      uint32_t run = control + 1u;
      if (in_length - ip < run) {
        return ZVMON_LZF_CORRUPT;
      }
      if (out_size - op < run) {
        return ZVMON_LZF_OVERFLOW;
      }
      {
        const uint8_t *from = in + ip;
        uint8_t *to = out + op;
        uint16_t n = (uint16_t)run; /* at most 32 */
        do {
          *to++ = *from++;
        } while (--n != 0);
      }
      ip += run;
      op += run;
    } else {
      uint32_t length = control >> 5;
      uint32_t distance;
      if (length == 7u) {
        if (ip >= in_length) {
          return ZVMON_LZF_CORRUPT;
        }
        length += in[ip++];
      }
      if (ip >= in_length) {
        return ZVMON_LZF_CORRUPT;
      }
      distance = ((control & 0x1Fu) << 8 | in[ip++]) + 1u;
      length += 2u;
      if (distance > op) {
        return ZVMON_LZF_CORRUPT;
      }
      if (out_size - op < length) {
        return ZVMON_LZF_OVERFLOW;
      }
      {
        /* Byte by byte: the run may overlap what it copies. */
        uint8_t *to = out + op;
        const uint8_t *from = to - distance;
        uint16_t n = (uint16_t)length; /* at most 264 */
        do {
          *to++ = *from++;
        } while (--n != 0);
      }
      op += length;
    }
  }
  s->ip = ip;
  s->op = op;
  return (int32_t)op;
}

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
  n = zvmon_lzf_measure(&s, 0xFFFFFFFFu, &ahead);
  if (lead != 0) {
    *lead = ahead;
  }
  return n;
}

int32_t zvmon_lzf_measure(zvmon_lzf_state *s, uint32_t items, uint32_t *lead)
{
  const uint8_t *in = s->in;
  uint32_t in_length = s->in_length;
  uint32_t out_size = s->out_size;
  uint32_t ip = s->ip;
  uint32_t op = s->op;
  uint32_t ahead = *lead;

  for (; ip < in_length && items != 0; items--) {
    uint32_t control = in[ip++];
    uint32_t length;
    if (control < 32u) {
      length = control + 1u;
      if (in_length - ip < length) {
        return ZVMON_LZF_CORRUPT;
      }
      ip += length;
    } else {
      length = control >> 5;
      if (length == 7u) {
        if (ip >= in_length) {
          return ZVMON_LZF_CORRUPT;
        }
        length += in[ip++];
      }
      if (ip >= in_length) {
        return ZVMON_LZF_CORRUPT;
      }
      if (((control & 0x1Fu) << 8 | in[ip++]) + 1u > op) {
        return ZVMON_LZF_CORRUPT;
      }
      length += 2u;
    }
    if (out_size - op < length) {
      return ZVMON_LZF_OVERFLOW;
    }
    op += length;
    if (op > ip && op - ip > ahead) {
      ahead = op - ip;
    }
  }
  s->ip = ip;
  s->op = op;
  *lead = ahead;
  return (int32_t)op;
}
