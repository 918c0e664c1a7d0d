// The remote-control server's decoding: which messages are served, refused (87) or left
// unanswered, and the trace line of each message.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "ZvRemoteDecode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A message: the header (Id, Seq 7, Status) and the payload words, then the extra bytes.
Bytes Msg(uint32_t Id, std::initializer_list<uint32_t> Words = {}, Bytes Extra = {}, uint16_t Status = 0) {
  // Byte 5 stays 0. The vector starts at exactly the eight header bytes, so a message without
  // words or extra bytes is a bare header.
  Bytes m(8, 0);
  ZvrPutWord(m.data(), 0, Id);
  m[4] = 7;
  // The status goes in low byte first: 87 is stored as 0x57, 0x00.
  m[6] = uint8_t(Status), m[7] = uint8_t(Status >> 8);
  for (uint32_t w : Words) {
    // The vector grows before data() is taken, because growing may move the buffer. The new word
    // then starts at size - 4: the first at offset 8, the second at 12.
    m.resize(m.size() + 4);
    ZvrPutWord(m.data(), uint32_t(m.size() - 4), w);
  }
  // The extra bytes are not padded to a word, so a message can end at an odd length, as the
  // 4085-byte write and the unterminated strings need.
  m.insert(m.end(), Extra.begin(), Extra.end());
  return m;
}

// Adds no terminating zero. A case that needs one appends '\0' itself, and the cases "without end"
// leave it out.
Bytes Text(const std::string& S) { return Bytes(S.begin(), S.end()); }

// The cases sit in pairs on both sides of a limit. A write of 4084 bytes makes a message of 8 + 4
// + 4084 = 4096 bytes and is served; one byte more is refused. A shift of 9 bits needs two data
// bytes, while 0x108 counts as 8 bits and needs one. A map of size 1 at 0xFFFFFFFF ends exactly at
// 2^32, and size 2 would pass it. Size 0 is refused for type 25 but served for type 255.
TEST(RemoteDecode, RequestsAreServedOnlyWithEverythingTheirHandlerReads) {
  const struct {
    const char* What;
    Bytes Message;
    ZvrVerdict Verdict;
  } cases[] = {
      {"version", Msg(ZvrZorvanVersionReq), ZvrVerdict::kServe},
      {"read 4096", Msg(ZvrReadReq, {0, 4096}), ZvrVerdict::kServe},
      {"read 4097", Msg(ZvrReadReq, {0, 4097}), ZvrVerdict::kRefuse},
      {"read without Size", Msg(ZvrReadReq, {0}), ZvrVerdict::kRefuse},
      {"write of 4084", Msg(ZvrWriteReq, {0}, Bytes(4084)), ZvrVerdict::kServe},
      {"write of 4085", Msg(ZvrWriteReq, {0}, Bytes(4085)), ZvrVerdict::kRefuse},
      {"shift 9 bits, 2 bytes", Msg(ZvrJtagShiftReq, {9}, Bytes(2)), ZvrVerdict::kServe},
      {"shift 9 bits, 1 byte", Msg(ZvrJtagShiftReq, {9}, Bytes(1)), ZvrVerdict::kRefuse},
      {"shift 0x108 bits: the low byte counts", Msg(ZvrJtagShiftReq, {0x108}, Bytes(1)), ZvrVerdict::kServe},
      {"map size 0", Msg(ZvrCfgMemoryMapReq, {25, 0, 0}), ZvrVerdict::kRefuse},
      {"map past the end", Msg(ZvrCfgMemoryMapReq, {25, 0xFFFFFFFF, 2}), ZvrVerdict::kRefuse},
      {"map to the end", Msg(ZvrCfgMemoryMapReq, {25, 0xFFFFFFFF, 1}), ZvrVerdict::kServe},
      {"map emptied", Msg(ZvrCfgMemoryMapReq, {255, 0, 0}), ZvrVerdict::kServe},
      {"load list emptied", Msg(ZvrCfgLoadFileReq, {0, 0, 0xFF}), ZvrVerdict::kServe},
      {"load path of 259", Msg(ZvrCfgLoadFileReq, {0, 0, 0xFF}, Text(std::string(259, 'p') + '\0')),
       ZvrVerdict::kServe},
      {"load path of 260", Msg(ZvrCfgLoadFileReq, {0, 0, 0xFF}, Text(std::string(260, 'p') + '\0')),
       ZvrVerdict::kRefuse},
      {"load path without end", Msg(ZvrCfgLoadFileReq, {0, 0, 0xFF}, Text("abc")), ZvrVerdict::kRefuse},
      {"crash log", Msg(ZvrCatReq, {}, Bytes(520)), ZvrVerdict::kServe},
      {"crash log, short", Msg(ZvrCatReq, {}, Bytes(519)), ZvrVerdict::kRefuse},
      {"connect", Msg(ZvrConnectReq, {}, Text(std::string("rX") + '\0')), ZvrVerdict::kServe},
      {"connect without end", Msg(ZvrConnectReq, {}, Text("rX")), ZvrVerdict::kRefuse},
      {"short disconnection", Msg(ZvrDisconnectMsg), ZvrVerdict::kIgnore},
      {"a confirm id", Msg(ZvrReadCfm, {0, 4}), ZvrVerdict::kIgnore},
      {"an indication id", Msg(ZvrProgressInd, {1, 0}), ZvrVerdict::kIgnore},
      {"a cancellation", Msg(ZvrCancelMsg), ZvrVerdict::kServe},
      {"id 42", Msg(42), ZvrVerdict::kIgnore},
      {"shorter than a header", Bytes{4, 0, 0}, ZvrVerdict::kIgnore},
  };
  for (const auto& c : cases) {
    // A fresh view for each case, so that no sequence number is left over from the case before.
    ZvrRequestView view;
    EXPECT_EQ(ZvrDecodeRequest(c.Message.data(), uint32_t(c.Message.size()), &view), c.Verdict) << c.What;
    // Below eight bytes there is no whole header to take a sequence number from. Every longer
    // message must yield it, also when the verdict is to refuse or ignore.
    if (c.Message.size() >= 8) {
      EXPECT_EQ(view.Seq, 7) << c.What;
    }
  }
}

// Most numbers are traced in hexadecimal, so status 87 shows as 0x57. The exceptions are the
// serial number, which is signed decimal (0xFFFFFFFF shows as -1), the percentage, the quit flag
// and the size of an unknown message. That last size is the whole message, 8 + 4 = 12, whereas a
// write's Size counts only its data, without header and address.
TEST(RemoteDecode, EveryMessageHasItsTraceLine) {
  const struct {
    Bytes Message;
    // Selects the arrow: ">" for a received message, "<" for a sent one. The line for an unknown
    // id has no arrow.
    bool Received;
    const char* Line;
  } cases[] = {
      {Msg(ZvrConnectReq, {}, Text(std::string("rline") + '\0')), true, "Zv4: > ZvrConnectReq \"rline\"\n"},
      {Msg(ZvrConnectCfm), false, "Zv4: < ZvrConnectCfm 0x0\n"},
      {Msg(ZvrDisconnectMsg, {1}), true, "Zv4: > ZvrDisconnect quit=1\n"},
      {Msg(ZvrZorvanVersionCfm, {}, Text(std::string("Qel Zorvan 4 v6.08") + '\0')), false,
       "Zv4: < ZvrZorvanVersionCfm 0x0 Qel Zorvan 4 v6.08\n"},
      {Msg(ZvrCfgMemoryMapReq, {25, 0, 0x40000}), true, "Zv4: > ZvrCfgMemoryMapReq Type=0x19 Adr=0x0 Size=0x40000\n"},
      {Msg(ZvrCfgMemoryMapCfm, {}, {}, 87), false, "Zv4: < ZvrCfgMemoryMapCfm 0x57\n"},
      {Msg(ZvrPluvoSerialReq, {0xFFFFFFFF}), true, "Zv4: > ZvrPluvoSerialReq -1\n"},
      {Msg(ZvrPluvoIfReq, {4, 0x530F4240}), true, "Zv4: > ZvrPluvoIfReq Type=0x4 Freq=0x530F4240\n"},
      {Msg(ZvrJtagResetCfm, {0x4BA00477}), false, "Zv4: < ZvrJtagResetCfm 0x0 JtagId=4BA00477\n"},
      {Msg(ZvrJtagSetPinReq, {3}, {1, 0, 0, 0}), true, "Zv4: > ZvrJtagSetPinReq Pin=0x3 Value=0x1\n"},
      {Msg(ZvrJtagGetPinCfm, {}, {1, 0, 0, 0}), false, "Zv4: < ZvrJtagGetPinCfm 0x0 Value=0x1\n"},
      {Msg(ZvrJtagShiftReq, {32}, Bytes(4)), true, "Zv4: > ZvrJtagShiftReq Bits=0x20\n"},
      {Msg(ZvrCpuRunReq, {0xFFFFFFFF}), true, "Zv4: > ZvrCpuRunReq StartAddress=0xFFFFFFFF\n"},
      {Msg(ZvrCpuStopReq), true, "Zv4: > ZvrCpuStopReq\n"},
      {Msg(ZvrCpuStopCfm), false, "Zv4: < ZvrCpuStopCfm 0x0\n"},
      {Msg(ZvrReadReq, {0x20000000, 16}), true, "Zv4: > ZvrReadReq Address=0x20000000 Size=0x10\n"},
      {Msg(ZvrWriteReq, {0x20000000}, Bytes(16)), true, "Zv4: > ZvrWriteReq Address=0x20000000 Size=0x10\n"},
      {Msg(ZvrCfgLoadFileReq, {0, 0, 0xFF}), true, "Zv4: > ZvrCfgLoadFileReq Size=0x0\n"},
      {Msg(ZvrCatReq, {}, Bytes(528)), true, "Zv4: > ZvrCatReq Size=0x210\n"},
      {Msg(ZvrProgressInd, {4}, {50, 0, 0, 0}), false, "Zv4: < ZvrProgressInd State=0x4 Percent=50\n"},
      {Msg(ZvrCancelMsg), true, "Zv4: > ZvrCancel Seq=0x7\n"},
      {Msg(99, {1}), true, "Zv4: Zvr: Unknown message MsgId=0x63 Size=12\n"},
  };
  // The comparison is exact, so the line break at the end of each trace line is part of what is
  // checked.
  for (const auto& c : cases)
    EXPECT_EQ(ZvrTraceText(c.Message.data(), uint32_t(c.Message.size()), c.Received), c.Line);
}

}  // namespace
