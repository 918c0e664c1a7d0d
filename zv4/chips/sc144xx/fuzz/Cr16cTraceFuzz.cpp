// libFuzzer harness over the CR16C+ trace decoder and the cache view's lines: the input is
// the trace registers (seven 16-bit words) and the records of the buffer. Every record is
// decoded once (an extension with the record before it), the file has a line per row
// after its head, and each administration record of the cache gives one line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Cr16cTrace.h"

namespace {

void Check(bool Holds) {
  if (!Holds) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  uint16_t Words[7] = {};
  memcpy(Words, Data, std::min(Size, sizeof Words));
  const Cr16cTraceRegs Regs{Words[0], Words[1], Words[2], Words[3], Words[4], Words[5], Words[6]};
  const size_t Head = std::min(Size, sizeof Words);
  std::vector<uint32_t> Records((Size - Head) / 4);
  if (Records.size() > 4096 / 4) return 0;  // the largest buffer
  if (!Records.empty()) memcpy(Records.data(), Data + Head, Records.size() * 4);
  const Cr16cSymbolFn Symbol = [](uint32_t Address) { return Address % 3 ? std::string() : std::string("f+0x2"); };

  const std::vector<Cr16cTraceRow> Rows = DecodeCr16cTrace(Regs, Records, Symbol);
  size_t Covered = 0;
  for (const Cr16cTraceRow& Row : Rows) {
    Check(Row.Index < Records.size() && Row.Record == Records[Row.Index]);
    Covered += Row.HasExtension ? 2 : 1;
    Check(!Row.FileLine().empty());
  }
  Check(Covered == Records.size());
  const std::vector<std::string> Lines = Cr16cTraceFileLines(Regs, Rows, "first", "last");
  Check(Lines.size() == 1 + (Regs.Len0 ? 1 : 0) + (Regs.Len1 ? 1 : 0) + Rows.size());
  Check(Cr16cTraceBufferAddress(Regs) <= 0xA000);

  const Cr16cCacheLayout Layout = Cr16cCacheLayoutFor(Cr16cCacheAdminBytes(Regs.Cache), 0x10000 + Regs.Status);
  for (uint32_t I = 0; I < Layout.AdminBytes / 2 && I < Records.size(); ++I)
    Check(!Cr16cCacheLine(Layout, I, uint16_t(Records[I]), Records[I] >> 31, Symbol, Symbol).empty());
  return 0;
}
