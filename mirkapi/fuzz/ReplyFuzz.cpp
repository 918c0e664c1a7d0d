// libFuzzer harness over the reply decoder: the input becomes the transfers that wait in
// the receive ring of an open probe (with Length words that may lie), then the library
// takes the reply of one request from it, and the input is also dispatched as a probe
// event. Time-outs are zero, so a run never waits.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "PvCore.h"

namespace {

int32_t Ignore(uint32_t, int32_t, const void*) { return 0; }

struct Reader {
  const uint8_t* At;
  size_t Left;
  template <typename T>
  T Take() {
    T v{};
    size_t n = std::min(sizeof v, Left);
    memcpy(&v, At, n);
    At += n;
    Left -= n;
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const int fds[3] = {eventfd(0, EFD_CLOEXEC), eventfd(0, EFD_CLOEXEC),
                             eventfd(0, EFD_CLOEXEC)};
  static const bool once = [] {
    pv::CurrentTimeouts() = {0, 0, 0};
    pv::Lib().Callback = Ignore;
    return true;
  }();
  (void)once;
  pv::DispatchProbeEvent(Data, static_cast<uint32_t>(std::min<size_t>(Size, 0xFFFFFFFF)));

  pv::DeviceRecord r;
  r.OwnRings.reset(new PvRing[2]());
  r.TxRing = &r.OwnRings[0];
  r.RxRing = &r.OwnRings[1];
  r.File = fds[0];  // stands for an open connection
  r.TxPosted = fds[1];
  r.RxPosted = fds[2];
  r.Transport = pv::kTransportBulk;

  Reader in{Data, Size};
  const uint8_t command = in.Take<uint8_t>();
  r.Sequence = in.Take<uint8_t>();
  r.TimedOut = in.Take<uint8_t>() & 1;
  const uint16_t bufferSize = in.Take<uint16_t>() % 1200;
  pv::SendPacket(&r, command, nullptr, nullptr, 0);
  while (in.Left && !PvRingFull(*r.RxRing)) {
    PvRingSlot* slot = PvRingProduceSlot(*r.RxRing);
    const uint16_t size = std::min<uint16_t>(in.Take<uint16_t>(), kPvMaxTransfer);
    const uint8_t flags = in.Take<uint8_t>();
    const size_t n = std::min<size_t>(size, in.Left);
    memcpy(&slot->Packet, in.At, n);
    in.At += n;
    in.Left -= n;
    slot->Length = (flags & 1) ? in.Take<uint32_t>() : static_cast<uint32_t>(n);
    PvRingPush(*r.RxRing);
  }
  std::vector<uint8_t> reply(bufferSize);
  uint32_t replySize = bufferSize;
  if (pv::ReceivePacket(&r, command, reply.data(), &replySize) == 0 && replySize > bufferSize)
    __builtin_trap();
  r.File = r.TxPosted = r.RxPosted = -1;
  return 0;
}
