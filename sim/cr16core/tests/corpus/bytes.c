/* Bytes and bits: signed and unsigned chars, bit fields, strings, structure copies. */
struct flags {
  unsigned a : 3;
  unsigned b : 5;
  signed c : 4;
  unsigned d : 4;
};

struct block {
  char name[10];
  short values[5];
};

char text[48];
struct flags fl[4];
struct block blocks[3];
unsigned char counts[16];
volatile unsigned short port;

/* The compiler copies structures through memcpy; no C library here. */
void *memcpy(void *d, const void *s, unsigned long n) {
  unsigned char *to = d;
  const unsigned char *from = s;
  while (n--) *to++ = *from++;
  return d;
}

static int length(const char *s) {
  int n = 0;
  while (*s++) ++n;
  return n;
}

static void copy(char *d, const char *s) {
  while ((*d++ = *s++) != 0) {
  }
}

int main(void) {
  copy(text, "Zv4 on a CR16C core");
  int n = length(text);
  for (int i = 0; i < n; ++i)
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = (char)(text[i] - 32);
  for (int i = 0; i < 4; ++i) {
    /* Three bits hold 0 to 7, so i = 3 stores 9 as 1. */
    fl[i].a = i * 3;
    fl[i].b = i * 9 + 1;
    /* Four signed bits hold -8 to 7: i = 3 stores -9, which wraps to 7, and d then becomes 1 + 7 =
       8. */
    fl[i].c = -i * 3;
    fl[i].d = fl[i].a + fl[i].c;
  }
  for (int i = 0; i < 3; ++i) {
    copy(blocks[i].name, i ? "second" : "first");
    for (int k = 0; k < 5; ++k) blocks[i].values[k] = (short)(i * 1000 - k * 77);
  }
  blocks[2] = blocks[0];
  for (int i = 0; i < n; ++i) counts[text[i] & 15]++;
  /* port is volatile, so each of these two statements does its own read and write: from 0 it goes
     to 0x8001, then 0x8000. */
  port = (unsigned short)(port | 0x8001);
  port = (unsigned short)(port & ~0x0001);
  signed char sc = (signed char)text[2];
  /* With the 19 characters of text, '4' (52) at index 2, and 7 in fl[3].c, the exit code is 78. */
  return n + sc + fl[3].c;
}
