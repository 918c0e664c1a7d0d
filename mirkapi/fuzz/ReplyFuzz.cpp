// libFuzzer harness over the reply decoder: the input becomes the transfers that wait in
// the receive ring of an open probe (with Length words that may lie), then the library
// takes the replies of what the input's first byte names: the reading of a probe's identity
// at its open (for the version command), one of the operations that decode their replies
// (configuration, chunked memory reads, register lists, shifts, samples), or the reply of
// one bare request of that command. The input is also dispatched as a probe event. Events
// among the transfers are dispatched on the way. Time-outs are zero, so a run never waits.
//
// The seeds (seeds/) are the virtual probe's real replies, recorded by the library's tests:
//   ZV_RECORD_REPLY_SEEDS=mirkapi/fuzz/seeds build/tests/mirkapi-tests --gtest_filter='ReplySeeds*'
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "MirkApi.h"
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

void Check(bool Holds) {
  if (!Holds) __builtin_trap();
}

// What the command names, with the probe open as the current one; BufferSize shapes the
// caller's side (a reply size, a length, a count).
void Run(pv::DeviceRecord& R, uint8_t Command, uint16_t BufferSize) {
  std::vector<uint8_t> buffer(4096 + 8, 0xA5);
  uint32_t word = 0;
  switch (Command) {
    case kPvCmdVersion: {
      bool info = false;
      if (pv::ReadProbeIdentity(&R, &info) == 0) {
        Check(strlen(R.Version) < sizeof R.Version);
        PvDeviceInfo out;
        Check(PvGetDeviceInfo(&out) == 0 && strlen(out.Version) < sizeof out.Version);
      }
      return;
    }
    case kPvCmdGetConfig: {
      PvConfigBlock block{};
      uint32_t size = BufferSize % (sizeof block + 1);
      if (PvGetConfig(&block, &size) == 0) Check(size <= sizeof block);
      return;
    }
    case kPvCmdSdiReadMem:
    case kPvCmdSdiHalReadMem:
    case kPvCmdOciReadMem:
    case kPvCmdSwdReadMem:
    case kPvCmdEjtagReadMem:
    case kPvCmdXocdReadMem: {
      // At most four chunks, so that the requests fit the transmit ring nobody empties.
      const uint32_t length = BufferSize % 4097;
      using Read = uint32_t (*)(uint32_t, void*, uint32_t);
      const Read read = Command == kPvCmdSdiReadMem      ? PvSdiReadMem
                        : Command == kPvCmdSdiHalReadMem ? PvSdiHalReadMem
                        : Command == kPvCmdOciReadMem    ? PvOciReadMem
                        : Command == kPvCmdSwdReadMem    ? PvSwdReadMem
                        : Command == kPvCmdEjtagReadMem  ? PvEjtagReadMem
                                                         : PvXocdReadMem;
      read(0x20000000, buffer.data(), length);
      for (size_t i = length; i < buffer.size(); ++i) Check(buffer[i] == 0xA5);
      return;
    }
    case kPvCmdSdiReadSdiReg:
    case kPvCmdSdiReadCpuReg:
    case kPvCmdSdiHalRegList: {
      // A list of up to 128 pairs and one word past it that no reply may reach.
      std::vector<uint32_t> storage(1 + 2 * 128 + 1, 0xA5A5A5A5);
      auto* list = reinterpret_cast<PvRegList*>(storage.data());
      list->Count = BufferSize % 129;
      const size_t end = 1 + 2 * size_t(list->Count);
      // A hostile reply: whatever the status, nothing past the list may be written.
      if (Command == kPvCmdSdiReadSdiReg) (void)PvSdiReadSdiRegList(list);
      else if (Command == kPvCmdSdiHalRegList) (void)PvSdiHalRegList(list);
      else (void)PvSdiReadCpuReg(3, &word);
      for (size_t i = end; i < storage.size(); ++i) Check(storage[i] == 0xA5A5A5A5);
      return;
    }
    case kPvCmdJtagShift: {
      const uint8_t bits = static_cast<uint8_t>(BufferSize);
      const uint32_t bytes = (bits + 7u) / 8;
      (void)PvJtagShift(bits, buffer.data(), buffer.data() + 64);  // whatever the status: nothing past the bits
      for (size_t i = 64 + bytes; i < buffer.size(); ++i) Check(buffer[i] == 0xA5);
      return;
    }
    case kPvCmdPcSampling: {
      uint32_t samples[kPvMaxChunk / 4 + 1];
      samples[kPvMaxChunk / 4] = 0xA5A5A5A5;
      uint32_t count = BufferSize;
      if (PvPcSampling(0, &count, samples) == 0) Check(count <= kPvMaxChunk / 4);
      Check(samples[kPvMaxChunk / 4] == 0xA5A5A5A5);
      return;
    }
    default: {
      pv::SendPacket(&R, Command, nullptr, nullptr, 0);
      std::vector<uint8_t> reply(BufferSize % 1200);
      uint32_t replySize = static_cast<uint32_t>(reply.size());
      if (pv::ReceivePacket(&R, Command, reply.data(), &replySize) == 0)
        Check(replySize <= reply.size());
      return;
    }
  }
}

std::string& StoreFolder() {
  static std::string folder;
  return folder;
}

}  // namespace

// The records a probe's open keeps per probe go to a settings store of the run's own, in
// memory where the machine has a memory file system: never into the user's.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string folder = base + "/reply-fuzz-XXXXXX";
  if (!mkdtemp(folder.data())) abort();
  StoreFolder() = folder;
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(StoreFolder(), ignored);
  });
  return 0;
}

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
  const uint16_t bufferSize = in.Take<uint16_t>();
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
  {
    std::lock_guard<std::recursive_mutex> hold(pv::Lib().Lock);
    pv::Lib().Current = &r;
    Run(r, command, bufferSize);
    pv::Lib().Current = nullptr;
  }
  r.File = r.TxPosted = r.RxPosted = -1;
  return 0;
}
