#pragma once
// The remote-control protocol between Zv4 and the Zv4Remote library: message ids, the
// 8-byte header and the payload layouts. All fields are little-endian; a message is one
// pipe message (IpcPipe.h) of at most kIpcMessageMax bytes.
#include <cstdint>
#include <cstring>

enum ZvrMsgId : uint32_t {
  ZvrConnectReq = 1,
  ZvrConnectCfm = 2,
  ZvrDisconnectMsg = 3,  // ZvrDisconnect (the library's function of that name sends it)
  ZvrZorvanVersionReq = 4,
  ZvrZorvanVersionCfm = 5,
  ZvrCfgMemoryMapReq = 6,
  ZvrCfgMemoryMapCfm = 7,
  ZvrPluvoSerialReq = 8,
  ZvrPluvoSerialCfm = 9,
  ZvrPluvoIfReq = 10,
  ZvrPluvoIfCfm = 11,
  ZvrPluvoVersionReq = 12,
  ZvrPluvoVersionCfm = 13,
  ZvrJtagResetReq = 14,
  ZvrJtagResetCfm = 15,
  ZvrJtagSetPinReq = 16,
  ZvrJtagSetPinCfm = 17,
  ZvrJtagGetPinReq = 18,
  ZvrJtagGetPinCfm = 19,
  ZvrJtagGotoStateReq = 20,
  ZvrJtagGotoStateCfm = 21,
  ZvrJtagShiftReq = 22,
  ZvrJtagShiftCfm = 23,
  ZvrCpuResetReq = 24,
  ZvrCpuResetCfm = 25,
  ZvrCpuRunReq = 26,
  ZvrCpuRunCfm = 27,
  ZvrCpuStopReq = 28,
  ZvrCpuStopCfm = 29,
  ZvrReadReq = 30,
  ZvrReadCfm = 31,
  ZvrWriteReq = 32,
  ZvrWriteCfm = 33,
  ZvrCfgLoadFileReq = 34,
  ZvrCfgLoadFileCfm = 35,
  ZvrLoadFlashReq = 36,
  ZvrLoadFlashCfm = 37,
  ZvrProgressInd = 38,
  ZvrCatReq = 39,
  ZvrCatCfm = 40,
  // The client gave up waiting for the confirm of the request whose Seq this message's
  // header carries (its time-out): a request still waiting in Zv4 is dropped, never served.
  // No confirm.
  ZvrCancelMsg = 41,
};

struct ZvrMsgHeader {
  uint32_t MsgId;
  uint8_t Seq;     // 1..255 in requests and their confirms; 0 in indications
  uint8_t Spare;
  uint16_t Status; // confirms: 0, a Win32 error or the probe's last error
};
static_assert(sizeof(ZvrMsgHeader) == 8);

constexpr uint32_t kZvrHeaderSize = 8;
constexpr uint32_t kZvrMaxReadSize = 4096;   // ZvrReadReq's Size
constexpr uint32_t kZvrMaxWriteSize = 4084;  // ZvrWriteReq's data
constexpr uint32_t kZvrPathField = 260;      // ZvrCatReq's two fields
constexpr uint32_t kZvrVersionTextSize = 100;   // what a client reserves for a version text
constexpr uint32_t kZvrJtagMaxBits = 255;
constexpr const char* kZvrZorvanVersion = "Qel Zorvan 4 v6.08";

// ZvrProgressInd's State.
enum : uint32_t {
  kZvrProgressNone = 0,
  kZvrProgressStarted = 1,
  kZvrProgressPatching = 2,
  kZvrProgressErasing = 3,
  kZvrProgressWriting = 4,
  kZvrProgressVerifying = 5,
  kZvrProgressFinished = 6,
  kZvrProgressAborted = 7,
};

// Little-endian words at any offset of a message (the hosts are little-endian, but the
// buffers are not aligned).
inline uint32_t ZvrWord(const uint8_t* Message, uint32_t Offset) {
  uint32_t v;
  std::memcpy(&v, Message + Offset, 4);
  return v;
}
inline void ZvrPutWord(uint8_t* Message, uint32_t Offset, uint32_t Value) {
  std::memcpy(Message + Offset, &Value, 4);
}
