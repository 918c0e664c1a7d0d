#pragma once
// The remote-control server's message decoding: which requests it serves, whether a
// request holds what its id needs, its texts bounded by the message, and the trace line
// of every message. Plain C++ (no Qt, no target access), so that a fuzzer drives it alone.
#include <cstdint>
#include <string>

#include "ZvrProtocol.h"

// A request as the handlers use it: the header's fields, the payload and its length.
struct ZvrRequestView {
  uint32_t MsgId = 0;
  uint8_t Seq = 0;
  const uint8_t* Payload = nullptr;
  uint32_t PayloadLength = 0;
  uint32_t Word(uint32_t Index) const { return ZvrWord(Payload, Index * 4); }
};

enum class ZvrVerdict {
  kServe,    // the handler of MsgId runs
  kRefuse,   // a confirm with Status 87 (too short, over-long, or a field out of range)
  kIgnore,   // no answer: a confirm or indication id, or an id outside the protocol
};

// Checks one received message (Length bytes) and fills View. A message shorter than the
// header is ignored.
ZvrVerdict ZvrDecodeRequest(const uint8_t* Message, uint32_t Length, ZvrRequestView* View);

// A NUL-terminated text of at most Field bytes at Offset of the payload, bounded by the
// payload; false when it has no terminating NUL within the field.
bool ZvrPayloadText(const ZvrRequestView& View, uint32_t Offset, uint32_t Field, std::string* Text);

// The data bytes of a JTAG shift of that many bits (the low byte counts): whole bytes,
// rounded up.
uint32_t ZvrShiftBytes(uint32_t Bits);

// The message's name ("ZvrCpuStopReq"), or null for an id outside the protocol.
const char* ZvrMessageName(uint32_t MsgId);
// The trace line of a message, "Zv4: > ..." (Received) or "Zv4: < ..." with its line break.
std::string ZvrTraceText(const uint8_t* Message, uint32_t Length, bool Received);
