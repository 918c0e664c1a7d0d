// libFuzzer harness over what pvsim reads from QEMU's gdb stub: the input is the byte
// stream from the stub, taken packet by packet as the link does (acknowledgements, escapes,
// run-length encoding, checksums), and every packet is read as a stop reply and as
// hexadecimal memory. Every payload framed by this side reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "GdbRemote.h"

using namespace pvsim::qemu;

namespace {

void Check(bool Holds) {
  if (!Holds) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string Stream(reinterpret_cast<const char*>(Data), Size);
  std::vector<uint8_t> Bytes;
  for (;;) {
    const size_t Before = Stream.size();
    bool Bad = false;
    const auto Packet = TakeGdbPacket(&Stream, &Bad);
    if (Packet) {
      if (const auto Stop = ParseStopReply(*Packet)) Check(Stop->Exited || Stop->WatchKind.size() <= 6);
      if (FromHex(*Packet, &Bytes)) Check(ToHex(Bytes.data(), Bytes.size()).size() == Packet->size());
      // A run-length count is at most 97 repeats of one character.
      Check(Packet->size() <= (Before + 1) * 98);
    }
    if (!Packet && !Bad) break;   // no whole packet left
    Check(Stream.size() < Before);  // each packet taken shortens the stream
  }
  // Framing the input as a payload and taking it back gives the payload.
  const std::string Payload(reinterpret_cast<const char*>(Data), Size);
  std::string Framed = FramePacket(Payload);
  bool Bad = true;
  const auto Back = TakeGdbPacket(&Framed, &Bad);
  Check(!Bad && Back && *Back == Payload && Framed.empty());
  return 0;
}
