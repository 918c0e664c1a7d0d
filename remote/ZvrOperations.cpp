// The exported operations of Zv4Remote: each builds one request, sends it with ZvrRequest
// and returns the transfer's error or the confirm's Status, copying the confirm's data.
#include <cstring>
#include <string>

#include "Win32Error.h"
#include "ZvrInstance.h"

namespace {

// One request and its confirm: at most ReplyData bytes after the header are taken.
struct Exchange {
  uint8_t Reply[kIpcMessageMax];
  // Set to the room for the confirm before the request and overwritten with the bytes that
  // arrived. After a failed transfer it still holds the room, so Data() means something only when
  // Arrived is set.
  uint32_t Size = 0;
  bool Arrived = false;  // the confirm came (else the result is the transfer's error)
  // Without the comparison a size below the header's would wrap round to a huge unsigned count.
  uint32_t Data() const { return Size > kZvrHeaderSize ? Size - kZvrHeaderSize : 0; }
};

// Folds two kinds of failure into one result: the transfer's error, or the Status of a confirm
// that did arrive. Callers that must tell them apart look at X.Arrived. It blocks until the
// instance thread has taken the confirm, so an operation called from the progress callback, which
// runs on that thread, would hold up its own answer. A null instance is refused in ZvrRequest,
// after the operation's own checks of its parameters.
uint32_t Send(ZvrInstance* I, uint32_t Id, const void* Payload, uint32_t Length, Exchange& X, uint32_t ReplyData) {
  X.Size = kZvrHeaderSize + ReplyData;
  uint32_t result = ZvrRequest(I, Id, Payload, Length, X.Reply, &X.Size);
  X.Arrived = result == 0;
  return result ? result : ZvrStatusOf(X.Reply);
}

// Room for no data still means waiting for the confirm: the header is taken for its Status and
// data behind it is cut off.
uint32_t Simple(ZvrInstance* I, uint32_t Id, const void* Payload = nullptr, uint32_t Length = 0) {
  Exchange x;
  return Send(I, Id, Payload, Length, x, 0);
}

// Lays the values out one after the other, 4 bytes each: three values go to offsets 0, 4 and 8 and
// give a length of 12. The buffer takes four at most.
uint32_t Words(ZvrInstance* I, uint32_t Id, std::initializer_list<uint32_t> Values) {
  uint8_t payload[16];
  uint32_t n = 0;
  for (uint32_t v : Values) ZvrPutWord(payload, n, v), n += 4;
  return Simple(I, Id, payload, n);
}

// A version text: the confirm's text, cut to the caller's 100 bytes and always ended.
uint32_t VersionText(ZvrInstance* I, uint32_t Id, char* Text) {
  if (!Text) return win32::kInvalidParameter;
  Exchange x;
  uint32_t result = Send(I, Id, nullptr, 0, x, kZvrVersionTextSize);
  // On a transfer error Text stays as it was; a confirm with a failing Status still has its text
  // copied.
  if (!x.Arrived) return result;
  // One byte is kept for the terminator: of 100 bytes that arrived, 99 are copied and Text[99]
  // becomes 0.
  const uint32_t n = std::min(x.Data(), kZvrVersionTextSize - 1);
  std::memcpy(Text, x.Reply + kZvrHeaderSize, n);
  Text[n] = 0;
  return result;
}


}  // namespace

extern "C" {

uint32_t ZvrZorvanVersion(ZvrInstance* I, char* Text) {
  ZvrTrace("Zvr: _ZvrZorvanVersion(%p)\n", static_cast<void*>(I));
  uint32_t result = VersionText(I, ZvrZorvanVersionReq, Text);
  // Text is printed only on success, since otherwise it may be null or never filled.
  if (!result) ZvrTrace("Zvr: Zorvan %s.\n", Text);
  return result;
}

uint32_t ZvrPluvoVersion(ZvrInstance* I, char* Text) {
  ZvrTrace("Zvr: _ZvrPluvoVersion(%p)\n", static_cast<void*>(I));
  uint32_t result = VersionText(I, ZvrPluvoVersionReq, Text);
  if (!result) ZvrTrace("Zvr: Pluvo %s.\n", Text);
  return result;
}

uint32_t ZvrCfgMemoryMap(ZvrInstance* I, uint32_t Type, uint32_t Address, uint32_t Size) {
  ZvrTrace("Zvr: _ZvrCfgMemoryMap(%p) t=%X %X:%X\n", static_cast<void*>(I), Type, Address, Size);
  return Words(I, ZvrCfgMemoryMapReq, {Type, Address, Size});
}

uint32_t ZvrCfgPluvoIf(ZvrInstance* I, uint32_t Type, uint32_t Freq) {
  ZvrTrace("Zvr: _ZvrCfgPluvoIf(%p) t=%X f=%X\n", static_cast<void*>(I), Type, Freq);
  return Words(I, ZvrPluvoIfReq, {Type, Freq});
}

uint32_t ZvrCfgPluvoSerial(ZvrInstance* I, uint32_t Serial) {
  ZvrTrace("Zvr: _ZvrCfgPluvoSerial(%p) %X\n", static_cast<void*>(I), Serial);
  return Words(I, ZvrPluvoSerialReq, {Serial});
}

uint32_t ZvrCfgLoadFileEx(ZvrInstance* I, const char* Path, uint32_t Relocation, uint32_t Offset, uint32_t Flags) {
  ZvrTrace("Zvr: _ZvrCfgLoadFileEx(%p) \"%s\" r=%X o=%X\n", static_cast<void*>(I), Path ? Path : "", Relocation,
           Offset);
  uint8_t payload[12 + kZvrPathField];
  ZvrPutWord(payload, 0, Relocation);
  ZvrPutWord(payload, 4, Offset);
  ZvrPutWord(payload, 8, Flags);
  uint32_t length = 12;
  // A null Path sends the 12 bytes alone, while an empty one sends 13, its terminator included;
  // the length is what tells the two apart.
  if (Path) {
    const size_t n = std::strlen(Path);
    if (n >= kZvrPathField) return win32::kInvalidParameter;  // the load list's entries hold 259 bytes
    std::memcpy(payload + 12, Path, n + 1);
    length += uint32_t(n + 1);
  }
  return Simple(I, ZvrCfgLoadFileReq, payload, length);
}

uint32_t ZvrCfgLoadFile(ZvrInstance* I, const char* Path, uint32_t Relocation, uint32_t Offset) {
  return ZvrCfgLoadFileEx(I, Path, Relocation, Offset, 0xFF);
}

uint32_t ZvrCpuReset(ZvrInstance* I, uint32_t EnterDebugMode) {
  ZvrTrace("Zvr: _ZvrCpuReset(%p) %X\n", static_cast<void*>(I), EnterDebugMode);
  return Words(I, ZvrCpuResetReq, {EnterDebugMode});
}

uint32_t ZvrCpuRun(ZvrInstance* I, uint32_t StartAddress) {
  ZvrTrace("Zvr: _ZvrCpuRun(%p) %X\n", static_cast<void*>(I), StartAddress);
  return Words(I, ZvrCpuRunReq, {StartAddress});
}

uint32_t ZvrCpuStop(ZvrInstance* I) {
  ZvrTrace("Zvr: _ZvrCpuStop(%p) %X\n", static_cast<void*>(I), 0u);
  return Simple(I, ZvrCpuStopReq);
}

uint32_t ZvrJtagReset(ZvrInstance* I, uint32_t* JtagId) {
  ZvrTrace("Zvr: _ZvrJtagReset(%p)\n", static_cast<void*>(I));
  Exchange x;
  uint32_t result = Send(I, ZvrJtagResetReq, nullptr, 0, x, 4);
  // Written even when the Status reports a failure, with 0 for a confirm too short to hold the
  // word; a transfer error leaves it untouched.
  if (x.Arrived && JtagId) *JtagId = x.Data() >= 4 ? ZvrWord(x.Reply, 8) : 0;
  return result;
}

uint32_t ZvrJtagSetPin(ZvrInstance* I, uint32_t Pin, uint8_t Value) {
  ZvrTrace("Zvr: _ZvrJtagSetPin(%p) p=%X v=%X\n", static_cast<void*>(I), Pin, unsigned(Value));
  // Zeroed so that the three bytes after Value do not carry leftovers of the stack.
  uint8_t payload[8] = {};
  ZvrPutWord(payload, 0, Pin);
  payload[4] = Value;
  return Simple(I, ZvrJtagSetPinReq, payload, sizeof payload);
}

uint32_t ZvrJtagGetPin(ZvrInstance* I, uint32_t Pin, uint8_t* Value) {
  ZvrTrace("Zvr: _ZvrJtagGetPin(%p) p=%X\n", static_cast<void*>(I), Pin);
  uint8_t payload[4];
  ZvrPutWord(payload, 0, Pin);
  Exchange x;
  uint32_t result = Send(I, ZvrJtagGetPinReq, payload, 4, x, 4);
  if (x.Arrived && Value) *Value = x.Data() >= 1 ? x.Reply[8] : 0;
  return result;
}

uint32_t ZvrJtagGotoState(ZvrInstance* I, uint32_t State) {
  ZvrTrace("Zvr: _ZvrJtagGotoState(%p) %X\n", static_cast<void*>(I), State);
  return Words(I, ZvrJtagGotoStateReq, {State});
}

uint32_t ZvrJtagShift(ZvrInstance* I, uint8_t Bits, const void* In, void* Out) {
  ZvrTrace("Zvr: _ZvrJtagShift(%p) %X\n", static_cast<void*>(I), unsigned(Bits));
  // Rounds up: 8 bits need 1 byte, 9 need 2, and 255 need 32, which is what the payload and the
  // reply's room are sized for.
  const uint32_t bytes = (uint32_t(Bits) + 7) / 8;  // whole bytes, the last one partly used
  if (Bits == 0 || (!In && bytes) || (!Out && bytes)) return win32::kInvalidParameter;
  uint8_t payload[4 + 32];
  ZvrPutWord(payload, 0, Bits);
  // In is copied before Out is written, so both may be the same buffer.
  std::memcpy(payload + 4, In, bytes);
  Exchange x;
  uint32_t result = Send(I, ZvrJtagShiftReq, payload, 4 + bytes, x, 32);
  if (x.Arrived) {
    const uint32_t n = std::min(x.Data(), bytes);  // only what arrived
    std::memcpy(Out, x.Reply + kZvrHeaderSize, n);
    // What the confirm lacks is zeroed: for 20 bits, 3 bytes are due, and if 2 arrived the third
    // becomes 0.
    std::memset(static_cast<uint8_t*>(Out) + n, 0, bytes - n);
  }
  return result;
}

uint32_t ZvrRead(ZvrInstance* I, uint32_t Address, void* Buffer, uint32_t Size) {
  ZvrTrace("Zvr: _ZvrRead(%p) %X:%X\n", static_cast<void*>(I), Address, Size);
  if (Size > kZvrMaxReadSize || (!Buffer && Size)) return win32::kInvalidParameter;
  uint8_t payload[8];
  ZvrPutWord(payload, 0, Address);
  ZvrPutWord(payload, 4, Size);
  Exchange x;
  uint32_t result = Send(I, ZvrReadReq, payload, sizeof payload, x, Size);
  // Buffer is touched only after full success, unlike Out in ZvrJtagShift.
  if (result == 0) {
    if (x.Data() != Size) return win32::kInvalidData;  // a short confirm: not what was asked
    std::memcpy(Buffer, x.Reply + kZvrHeaderSize, Size);
  }
  return result;
}

uint32_t ZvrWrite(ZvrInstance* I, uint32_t Address, const void* Buffer, uint32_t Size) {
  ZvrTrace("Zvr: _ZvrWrite(%p) %X:%X\n", static_cast<void*>(I), Address, Size);
  if (Size > kZvrMaxWriteSize || (!Buffer && Size)) return win32::kInvalidParameter;
  uint8_t payload[4 + kZvrMaxWriteSize];
  ZvrPutWord(payload, 0, Address);
  // A Size of 0 may come with a null Buffer, which memcpy must not be given; the request then
  // carries the address alone.
  if (Size) std::memcpy(payload + 4, Buffer, Size);
  return Simple(I, ZvrWriteReq, payload, 4 + Size);
}

uint32_t ZvrLoadFlash(ZvrInstance* I) {
  ZvrTrace("Zvr: _ZvrLoadFlash(%p)\n", static_cast<void*>(I));
  // The confirm ends this call; progress comes later with sequence number 0, which NextSeq never
  // hands out, so DispatchReply cannot take it for a confirm.
  return Simple(I, ZvrLoadFlashReq);
}

uint32_t ZvrCat(ZvrInstance* I, const char* InFile, const char* OutFile) {
  ZvrTrace("Zvr: _ZvrCat(%p) \"%s\" \"%s\"\n", static_cast<void*>(I), InFile ? InFile : "", OutFile ? OutFile : "");
  // The null tests come first because strlen needs a real string. A path must leave room for its
  // terminator within its field.
  if (!InFile || !OutFile || std::strlen(InFile) >= kZvrPathField || std::strlen(OutFile) >= kZvrPathField)
    return win32::kInvalidParameter;
  // Two fields of fixed size, sent whole: OutFile starts at kZvrPathField however short InFile is,
  // and the zeroing clears the rest of each field.
  uint8_t payload[2 * kZvrPathField] = {};
  std::memcpy(payload, InFile, std::strlen(InFile) + 1);
  std::memcpy(payload + kZvrPathField, OutFile, std::strlen(OutFile) + 1);
  return Simple(I, ZvrCatReq, payload, sizeof payload);
}

}  // extern "C"
