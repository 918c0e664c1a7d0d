// libFuzzer harness over the probe model alone: the input is the same run of messages as
// sim_probe_wire_fuzz takes (each a 16-bit little-endian length and its bytes), and the
// request packets of its bulk transfers go straight to a fresh probe model, one by one, so
// that every request reaches the model whatever a server would make of the messages before
// it. Without a server, its threads and its socket, an input costs a small part of what the
// wire harness's does, so the model's decoding gets many more inputs in the same time.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ProbeModel.h"
#include "VirtualPortWire.h"

using namespace pvsim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  ProbeModel Model;
  size_t Count = 0;
  for (size_t At = 0; At + 2 <= Size && Count < 64; ++Count) {
    size_t Length = size_t(Data[At] | Data[At + 1] << 8);
    At += 2;
    Length = std::min(Length, Size - At);
    const uint8_t* M = Data + At;
    At += Length;
    SimPacket Request;
    if (Length >= sizeof(PvwHeader) && M[0] == kPvwBulk &&
        DecodePacket(M + sizeof(PvwHeader), Length - sizeof(PvwHeader), &Request))
      Model.Handle(Request);
  }
  return 0;
}
