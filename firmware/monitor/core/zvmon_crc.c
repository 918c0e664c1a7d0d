/* CRC-32 of the flash monitor: reflected polynomial 0xEDB88320, four bits at a
 * time from a 16-entry table (small enough for the smallest monitor image). */
#include "zvmon.h"

static const uint32_t crc_nibble[16] = {
  0x00000000u, 0x1DB71064u, 0x3B6E20C8u, 0x26D930ACu, 0x76DC4190u, 0x6B6B51F4u,
  0x4DB26158u, 0x5005713Cu, 0xEDB88320u, 0xF00F9344u, 0xD6D6A3E8u, 0xCB61B38Cu,
  0x9B64C2B0u, 0x86D3D2D4u, 0xA00AE278u, 0xBDBDF21Cu,
};

uint32_t zvmon_crc32(uint32_t crc, const uint8_t *data, uint32_t length)
{
  while (length-- != 0) {
    crc ^= *data++;
    crc = (crc >> 4) ^ crc_nibble[crc & 0xFu];
    crc = (crc >> 4) ^ crc_nibble[crc & 0xFu];
  }
  return crc;
}

/* The CRC of the four bytes of Value, least significant first: they enter
 * the register together, then eight table steps. */
uint32_t zvmon_crc32_word(uint32_t crc, uint32_t value)
{
  uint32_t n;
  crc ^= value;
  for (n = 8u; n != 0; n--) {
    crc = (crc >> 4) ^ crc_nibble[crc & 0xFu];
  }
  return crc;
}
