/*
 * Turns the raw bytes of a pipe message into a verdict, a view of its payload and a trace line.
 * ZvrDecodeRequest reads the header, asks MinimumPayload how many bytes the id needs, and only
 * then looks at the fields whose values can rule a request out. ZvrTraceText does not build on
 * that verdict: it takes messages of either direction and of any length, so it bounds its own
 * reads through WordAt and TextAt. The functions keep no state between calls; they share only the
 * constant name table.
 */
#include "ZvRemoteDecode.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Indexed directly by message id, so the order is part of the protocol: a name put in the wrong
// place mislabels its message in the trace. Ids start at 1, hence the null in slot 0.
const char* const kNames[] = {
    nullptr,
    "ZvrConnectReq",       "ZvrConnectCfm",       "ZvrDisconnect",        "ZvrZorvanVersionReq",
    "ZvrZorvanVersionCfm", "ZvrCfgMemoryMapReq",  "ZvrCfgMemoryMapCfm",   "ZvrPluvoSerialReq",
    "ZvrPluvoSerialCfm",   "ZvrPluvoIfReq",       "ZvrPluvoIfCfm",        "ZvrPluvoVersionReq",
    "ZvrPluvoVersionCfm",  "ZvrJtagResetReq",     "ZvrJtagResetCfm",      "ZvrJtagSetPinReq",
    "ZvrJtagSetPinCfm",    "ZvrJtagGetPinReq",    "ZvrJtagGetPinCfm",     "ZvrJtagGotoStateReq",
    "ZvrJtagGotoStateCfm", "ZvrJtagShiftReq",     "ZvrJtagShiftCfm",      "ZvrCpuResetReq",
    "ZvrCpuResetCfm",      "ZvrCpuRunReq",        "ZvrCpuRunCfm",         "ZvrCpuStopReq",
    "ZvrCpuStopCfm",       "ZvrReadReq",          "ZvrReadCfm",           "ZvrWriteReq",
    "ZvrWriteCfm",         "ZvrCfgLoadFileReq",   "ZvrCfgLoadFileCfm",    "ZvrLoadFlashReq",
    "ZvrLoadFlashCfm",     "ZvrProgressInd",      "ZvrCatReq",            "ZvrCatCfm",
    "ZvrCancel",
};
// Catches a name missing from the table or one too many, but not two that are swapped.
static_assert(sizeof kNames / sizeof kNames[0] == ZvrCancelMsg + 1);

// The payload bytes a request needs before its handler may read it; -1: not a request
// that the server serves.
int MinimumPayload(uint32_t Id) {
  // 0 and -1 differ: 0 is a served request that needs no payload, -1 makes the decoder ignore the
  // message.
  switch (Id) {
    case ZvrConnectReq: return 1;  // the name with at least its NUL
    case ZvrDisconnectMsg: return 4;
    case ZvrZorvanVersionReq: case ZvrPluvoVersionReq: case ZvrJtagResetReq:
    case ZvrCpuStopReq: case ZvrLoadFlashReq: case ZvrCancelMsg: return 0;
    case ZvrCfgMemoryMapReq: return 12;
    case ZvrPluvoSerialReq: case ZvrJtagGetPinReq: case ZvrJtagGotoStateReq:
    case ZvrCpuResetReq: case ZvrCpuRunReq: return 4;
    case ZvrPluvoIfReq: case ZvrReadReq: return 8;
    case ZvrJtagSetPinReq: return 8;  // Pin, Value and its three spare bytes
    case ZvrJtagShiftReq: return 4;   // and the data bytes, checked below
    case ZvrWriteReq: return 4;
    case ZvrCfgLoadFileReq: return 12;
    case ZvrCatReq: return 2 * int(kZvrPathField);  // the two fields (the spare bytes may follow)
    default: return -1;
  }
}

// A word of the message when the message holds it, else 0 (trace of short messages).
uint32_t WordAt(const uint8_t* Message, uint32_t Length, uint32_t Offset) {
  // A word must fit whole: with Length 14, offset 8 is read, while offset 12 would need 16 bytes
  // and gives 0.
  return Offset + 4 <= Length ? ZvrWord(Message, Offset) : 0;
}

std::string Format(const char* Format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* Format, ...) {
  // Longer output is cut but stays terminated. A text from TextAt has at most 260 bytes, which
  // leaves room for the words before it and the line break after it.
  char text[400];
  va_list args;
  va_start(args, Format);
  std::vsnprintf(text, sizeof text, Format, args);
  va_end(args);
  return text;
}

// A text of the message from Offset, bounded by the message and cut for the trace.
std::string TextAt(const uint8_t* Message, uint32_t Length, uint32_t Offset) {
  if (Offset >= Length) return "";
  const char* text = reinterpret_cast<const char*>(Message + Offset);
  // Stops at the first NUL or at the bound, so an unterminated text is shown as far as the message
  // goes.
  size_t n = strnlen(text, std::min<size_t>(Length - Offset, 260));
  return std::string(text, n);
}

}  // namespace

// For example 9 bits take (9 + 7) / 8 = 2 bytes, and 255 bits take 32. 0x100 has a low byte of 0
// and gives 0.
uint32_t ZvrShiftBytes(uint32_t Bits) { return ((Bits & 0xFF) + 7) / 8; }

const char* ZvrMessageName(uint32_t MsgId) { return MsgId >= 1 && MsgId <= ZvrCancelMsg ? kNames[MsgId] : nullptr; }

// View points into Message and copies nothing, so the message must outlive it. It is filled before
// the payload checks: a refused request still carries its MsgId and Seq.
ZvrVerdict ZvrDecodeRequest(const uint8_t* Message, uint32_t Length, ZvrRequestView* View) {
  *View = ZvrRequestView{};
  if (!Message || Length < kZvrHeaderSize) return ZvrVerdict::kIgnore;
  View->MsgId = ZvrWord(Message, 0);
  View->Seq = Message[4];
  View->Payload = Message + kZvrHeaderSize;
  View->PayloadLength = Length - kZvrHeaderSize;
  int minimum = MinimumPayload(View->MsgId);
  // Has to come before the unsigned comparison below, where -1 would turn into 4294967295 and an
  // unknown id would be refused instead of ignored.
  if (minimum < 0) return ZvrVerdict::kIgnore;
  const uint32_t n = View->PayloadLength;
  // A disconnection has no confirm to refuse it with: a short one is dropped.
  if (n < uint32_t(minimum)) return View->MsgId == ZvrDisconnectMsg ? ZvrVerdict::kIgnore : ZvrVerdict::kRefuse;
  switch (View->MsgId) {
    case ZvrConnectReq:  // the reply pipe's name ends inside the message
      return std::memchr(View->Payload, 0, n) ? ZvrVerdict::kServe : ZvrVerdict::kRefuse;
    case ZvrJtagShiftReq: {
      uint32_t bits = View->Word(0) & 0xFF;
      // For 12 bits the payload needs 4 + 2 = 6 bytes; surplus bytes are accepted, a shift of no
      // bits is not.
      return bits != 0 && n >= 4 + ZvrShiftBytes(bits) ? ZvrVerdict::kServe : ZvrVerdict::kRefuse;
    }
    case ZvrWriteReq:
      // The minimum of 4 has been checked, so the subtraction cannot wrap. A write of no data
      // bytes passes.
      return n - 4 <= kZvrMaxWriteSize ? ZvrVerdict::kServe : ZvrVerdict::kRefuse;
    case ZvrReadReq:
      return View->Word(1) <= kZvrMaxReadSize ? ZvrVerdict::kServe : ZvrVerdict::kRefuse;
    case ZvrCfgMemoryMapReq: {
      // An area of no bytes, or one that runs past the end of the address range.
      uint64_t size = View->Word(2);
      // With this type the address and size are not checked at all.
      if (View->Word(0) == 255) return ZvrVerdict::kServe;
      // The 64-bit size keeps the sum from wrapping: 0xFFFFF000 + 0x1000 is exactly the limit and
      // passes, one byte more is refused.
      return size != 0 && View->Word(1) + size <= 0x100000000ull ? ZvrVerdict::kServe : ZvrVerdict::kRefuse;
    }
    case ZvrCfgLoadFileReq:
      // The text after the three words is optional, but once a single byte of it is present it
      // must end with a NUL inside its field.
      if (n == 12) return ZvrVerdict::kServe;
      return ZvrPayloadText(*View, 12, kZvrPathField, nullptr) ? ZvrVerdict::kServe : ZvrVerdict::kRefuse;
    case ZvrCatReq:
      // A null Text asks only whether the text is terminated. Each field is searched separately,
      // so a first text that runs into the second field is refused.
      return ZvrPayloadText(*View, 0, kZvrPathField, nullptr) &&
                     ZvrPayloadText(*View, kZvrPathField, kZvrPathField, nullptr)
                 ? ZvrVerdict::kServe
                 : ZvrVerdict::kRefuse;
    // For the remaining ids the minimum length is the only condition; the values of their fields
    // are not judged here.
    default: return ZvrVerdict::kServe;
  }
}

bool ZvrPayloadText(const ZvrRequestView& View, uint32_t Offset, uint32_t Field, std::string* Text) {
  // Keeps the subtraction below from wrapping, and makes a text that starts right at the payload's
  // end fail.
  if (Offset >= View.PayloadLength) return false;
  uint32_t room = std::min(View.PayloadLength - Offset, Field);
  const char* text = reinterpret_cast<const char*>(View.Payload + Offset);
  const void* end = std::memchr(text, 0, room);
  if (!end) return false;
  // The NUL is left out; a field that starts with one yields an empty text and true. On failure
  // Text stays untouched.
  if (Text) Text->assign(text, static_cast<const char*>(end) - text);
  return true;
}

std::string ZvrTraceText(const uint8_t* Message, uint32_t Length, bool Received) {
  const uint32_t id = Length >= 4 ? ZvrWord(Message, 0) : 0;
  const char* name = ZvrMessageName(id);
  // Must stay ahead of the header reads below: a message under 4 bytes has id 0, which has no
  // name, and one with a known id may still lack its status bytes.
  if (!name || Length < kZvrHeaderSize) return Format("Zv4: Zvr: Unknown message MsgId=0x%X Size=%u\n", id, Length);
  const char* way = Received ? ">" : "<";
  // Low byte first: the bytes 0x57 0x00 give 0x57, the status 87 of a refusal.
  const unsigned status = Message[6] | Message[7] << 8;
  // Offsets here count from the start of the message, not of the payload: w(8) is the word that
  // the decoder calls Word(0).
  auto w = [&](uint32_t Offset) { return WordAt(Message, Length, Offset); };
  switch (id) {
    case ZvrConnectReq: return Format("Zv4: %s %s \"%s\"\n", way, name, TextAt(Message, Length, 8).c_str());
    case ZvrDisconnectMsg: return Format("Zv4: %s %s quit=%x\n", way, name, w(8));
    case ZvrCancelMsg: return Format("Zv4: %s %s Seq=0x%X\n", way, name, unsigned(Message[4]));
    case ZvrZorvanVersionCfm:
    case ZvrPluvoVersionCfm:
      return Format("Zv4: %s %s 0x%X %s\n", way, name, status, TextAt(Message, Length, 8).c_str());
    case ZvrCfgMemoryMapReq:
      return Format("Zv4: %s %s Type=0x%X Adr=0x%X Size=0x%X\n", way, name, w(8), w(12), w(16));
    case ZvrPluvoSerialReq: return Format("Zv4: %s %s %d\n", way, name, int(w(8)));
    case ZvrPluvoIfReq: return Format("Zv4: %s %s Type=0x%X Freq=0x%X\n", way, name, w(8), w(12));
    case ZvrJtagResetCfm: return Format("Zv4: %s %s 0x%X JtagId=%08X\n", way, name, status, w(8));
    case ZvrJtagSetPinReq:
      return Format("Zv4: %s %s Pin=0x%X Value=0x%X\n", way, name, w(8), Length > 12 ? unsigned(Message[12]) : 0u);
    case ZvrJtagGetPinReq: return Format("Zv4: %s %s Pin=0x%X\n", way, name, w(8));
    case ZvrJtagGetPinCfm:
      return Format("Zv4: %s %s 0x%X Value=0x%X\n", way, name, status, Length > 8 ? unsigned(Message[8]) : 0u);
    case ZvrJtagGotoStateReq: return Format("Zv4: %s %s State=0x%X\n", way, name, w(8));
    case ZvrJtagShiftReq: return Format("Zv4: %s %s Bits=0x%X\n", way, name, w(8));
    case ZvrCpuResetReq: return Format("Zv4: %s %s EnterDebugMode=0x%X\n", way, name, w(8));
    case ZvrCpuRunReq: return Format("Zv4: %s %s StartAddress=0x%X\n", way, name, w(8));
    case ZvrReadReq: return Format("Zv4: %s %s Address=0x%X Size=0x%X\n", way, name, w(8), w(12));
    case ZvrWriteReq:
      // The data size is what follows the header and the address; a message too short for both
      // shows 0 rather than a wrapped number.
      return Format("Zv4: %s %s Address=0x%X Size=0x%X\n", way, name, w(8), Length >= 12 ? Length - 12 : 0);
    case ZvrCfgLoadFileReq: return Format("Zv4: %s %s Size=0x%X\n", way, name, Length >= 20 ? Length - 20 : 0);
    case ZvrCatReq: return Format("Zv4: %s %s Size=0x%X\n", way, name, Length - 8);
    case ZvrProgressInd:
      return Format("Zv4: %s %s State=0x%X Percent=%u\n", way, name, w(8), Length > 12 ? unsigned(Message[12]) : 0u);
    default: break;
  }
  // Confirms (odd ids from 5 to 37, and 2 and 40) add their Status.
  const bool confirm = id == ZvrConnectCfm || id == ZvrCatCfm || (id >= 5 && id <= 37 && (id & 1));
  // Confirms with a case of their own have returned by now. ZvrReadCfm, id 31, ends here, so its
  // line shows the status but none of its data.
  return confirm ? Format("Zv4: %s %s 0x%X\n", way, name, status) : Format("Zv4: %s %s\n", way, name);
}
