// libFuzzer harness over the DA14xxx SoC trace reader: the input is a saved trace file. A
// file the reader takes holds a write position and a buffer size within the trace RAM;
// its packets then cover every recorded entry's 64 bits exactly, in order, and the first
// of them become the window's rows and the text file's lines under the display flags the
// file's last byte gives. A file it refuses leaves the image cleared.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <vector>

#include "Da14xxxChip.h"
#include "Da14xxxRegisterAccess.h"
#include "Da14xxxTrace.h"
#include "TargetAccess.h"
#include "ZvPrint.h"

// The chip's registers are not read when a file is loaded.
bool DaRead16(uint32_t, uint16_t*) { abort(); }
bool DaRead32(uint32_t, uint32_t*) { abort(); }
bool DaWrite32(uint32_t, uint32_t) { abort(); }
bool Da14xxxReadBlock(uint32_t, void*, uint32_t) { abort(); }
SwdAccessTable SwdAccess;
bool ReadRegister(AccessReadMem, uint32_t, uint32_t, uint32_t*) { abort(); }

namespace {

void Check(bool Holds) {
  if (!Holds) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 2 * sizeof(SocTraceImage)) return 0;  // the reader reads no further than the image
  static const bool Quiet = [] {
    SetZvPrintSink([](const std::string&, bool) {});  // the reader's messages
    return true;
  }();
  (void)Quiet;
  static const int Fd = memfd_create("trace-fuzz-input", MFD_CLOEXEC);  // the file, in memory
  if (Fd < 0 || ftruncate(Fd, 0) != 0 || pwrite(Fd, Data, Size, 0) != ssize_t(Size)) abort();
  const std::string Path = "/proc/self/fd/" + std::to_string(Fd);
  static SocTraceImage Image;
  const bool Read = ReadTraceFile(Image, Path.c_str());
  if (!Read) {
    for (size_t i = 0; i < sizeof Image; ++i) Check(reinterpret_cast<const uint8_t*>(&Image)[i] == 0);
    return 0;
  }
  Check(Image.Size <= kTraceBufferSize && Image.Head <= kTraceBufferSize / 2);
  const std::vector<SocTracePacket> Packets = UnpackTrace(Image);
  // Each entry's packets start at bit 0 and follow one another to bit 64.
  uint32_t Bits = 0;
  for (size_t i = 0; i < Packets.size(); ++i) {
    const SocTracePacket& K = Packets[i];
    Check(K.Entry < kTraceEntries && K.Length > 0 && K.Offset == Bits);
    Bits += std::min<uint32_t>(K.Length, 64 - K.Offset);
    if (Bits == 64) Bits = 0;
  }
  Check(Bits == 0);
  const TraceSymbolText Symbol = [](uint32_t Address) { return Address & 1 ? std::string("main+0x10") : std::string(); };
  // The display flags from the file's last byte.
  const uint8_t Last = Size ? Data[Size - 1] : 0;
  const uint32_t Flags = (Last & 1 ? kTraceShowBubbles : 0) | (Last & 2 ? kTraceShowIndex : 0) |
                         (Last & 4 ? kTraceShowRecords : 0);
  // The rows of the first 128 packets: room for every kind of packet and its neighbours (a
  // data packet is decoded against the one before it); a full buffer's thousands of rows
  // would cost each input many times more than they find.
  const std::vector<SocTracePacket> First(Packets.begin(), Packets.begin() + long(std::min<size_t>(Packets.size(), 128)));
  for (const SocTraceRow& Row : TraceRows(Image, First, Flags, Symbol)) {
    const std::string Line = TraceTextLine(Row);
    Check(Line.size() >= 2 && Line.compare(Line.size() - 2, 2, "\r\n") == 0);
  }
  Check(!TraceTextHead(Image).empty());
  return 0;
}
