/* CRC-32 (bitwise and by table) and a byte-wise checksum over a buffer. */
unsigned long table[256];
unsigned char buffer[200];
unsigned long results[4];

static void make_table(void) {
  for (unsigned int n = 0; n < 256; ++n) {
    unsigned long c = n;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320ul ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
}

static unsigned long crc_table(const unsigned char *p, int n) {
  unsigned long c = 0xFFFFFFFFul;
  while (n--) c = table[(c ^ *p++) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFul;
}

static unsigned long crc_bits(const unsigned char *p, int n) {
  unsigned long c = 0xFFFFFFFFul;
  for (int i = 0; i < n; ++i) {
    c ^= p[i];
    /* -(c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
       applied without a branch. */
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320ul & -(c & 1));
  }
  return ~c;
}

int main(void) {
  /* The table has to be filled before crc_table runs; with zero entries the two CRCs would differ. */
  make_table();
  for (int i = 0; i < 200; ++i) buffer[i] = (unsigned char)(i * 7 + (i >> 3));
  results[0] = crc_table(buffer, 200);
  results[1] = crc_bits(buffer, 200);
  unsigned short sum = 0;
  /* Rotates the 16-bit sum left by one, then adds the byte; the assignment drops any carry out of
     bit 15. */
  for (int i = 0; i < 200; ++i) sum = (unsigned short)((sum << 1) | (sum >> 15)) + buffer[i];
  results[2] = sum;
  /* Stores 1 when the table and bitwise methods agree. */
  results[3] = results[0] == results[1];
  return (int)(results[0] & 0x7FFF);
}
