// libFuzzer harness over the remote-control server's message decoding: any bytes as one
// received message are checked, their texts taken and their trace line written, as the
// server does before a handler runs. A served request must hold every field its handler
// reads; the sanitizers catch a read past the message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "IpcPipe.h"
#include "ZvRemoteDecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > kIpcMessageMax) return 0;
  // An exact copy, so that a read one byte past the message is seen.
  std::vector<uint8_t> message(Data, Data + Size);
  const uint32_t length = uint32_t(Size);
  (void)ZvrTraceText(message.data(), length, true);
  (void)ZvrTraceText(message.data(), length, false);
  ZvrRequestView r;
  if (ZvrDecodeRequest(message.data(), length, &r) != ZvrVerdict::kServe) return 0;
  // What the handlers read of a served request.
  std::string text;
  uint32_t sum = 0;
  switch (r.MsgId) {
    case ZvrConnectReq:
      if (!ZvrPayloadText(r, 0, r.PayloadLength, &text)) std::abort();
      break;
    case ZvrCfgMemoryMapReq:
      sum = r.Word(0) + r.Word(1) + r.Word(2);
      if (r.Word(0) != 255 && (r.Word(2) == 0 || uint64_t(r.Word(1)) + r.Word(2) > 0x100000000ull)) std::abort();
      break;
    case ZvrPluvoIfReq: case ZvrReadReq: sum = r.Word(0) + r.Word(1); break;
    case ZvrJtagSetPinReq: sum = r.Word(0) + r.Payload[4]; break;
    case ZvrJtagShiftReq: {
      const uint32_t bytes = ZvrShiftBytes(r.Word(0));
      for (uint32_t i = 0; i < bytes; ++i) sum += r.Payload[4 + i];
      break;
    }
    case ZvrWriteReq:
      for (uint32_t i = 4; i < r.PayloadLength; ++i) sum += r.Payload[i];
      if (r.PayloadLength - 4 > kZvrMaxWriteSize) std::abort();
      break;
    case ZvrCfgLoadFileReq:
      sum = r.Word(0) + r.Word(1) + r.Word(2);
      if (r.PayloadLength > 12 && !ZvrPayloadText(r, 12, kZvrPathField, &text)) std::abort();
      if (text.size() >= kZvrPathField) std::abort();
      break;
    case ZvrCatReq:
      if (!ZvrPayloadText(r, 0, kZvrPathField, &text) || !ZvrPayloadText(r, kZvrPathField, kZvrPathField, &text))
        std::abort();
      break;
    case ZvrDisconnectMsg: case ZvrPluvoSerialReq: case ZvrJtagGetPinReq: case ZvrJtagGotoStateReq:
    case ZvrCpuResetReq: case ZvrCpuRunReq:
      sum = r.Word(0);
      break;
    default: break;
  }
  return int(sum & 0);
}
