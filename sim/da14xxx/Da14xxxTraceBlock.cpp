/*
 * Serves a trace unit's control words and ring buffer as bus registers, and offers a recorder that
 * fills the ring. The two halves share only the bytes in memory, where the recorder finds the
 * enable and freeze bits and the write position. Bus writes to the head or the buffer put the
 * stored value back, so they change nothing.
 */
#include <memory>

#include "ChipBlocks.h"
#include "Da14xxxRegisterFile.h"
#include "Da14xxxTraceModel.h"

namespace pvsim {
namespace {

constexpr uint32_t kCtrl = 0x40050000, kHead = 0x4005000C, kBuffer = 0x40052000, kBufferSize = 0x2000;
constexpr uint32_t kEnable = 0x1F, kFreeze = 1u << 8, kWrapped = 1u << 9;

uint32_t Word(const SparseMemory& M, uint32_t Address) { return M.Peek32(Address); }

const bool kDa14xxxTrace = AddChipBlock("da14xxx", "trace", [](ChipContext& C) {
  SparseMemory* M = C.Memory;
  auto* Regs = C.Keep(std::make_shared<Da14xxxRegisterFile>(*M, kCtrl, 0x10, 4, "trace control"));
  Regs->OnWrite(kHead, [](uint32_t, uint32_t, uint32_t Stored) { return Stored; });
  auto* Buffer = C.Keep(std::make_shared<Da14xxxRegisterFile>(*M, kBuffer, kBufferSize, 4, "trace buffer"));
  for (uint32_t A = kBuffer; A < kBuffer + kBufferSize; A += 4) {
    Buffer->OnRead(A, [M](uint32_t Stored) { return Word(*M, kCtrl) & kFreeze ? Stored : 0u; });
    Buffer->OnWrite(A, [](uint32_t, uint32_t, uint32_t Stored) { return Stored; });
  }
});

}  // namespace

bool RecordDa14xxxTrace(SparseMemory& M, uint64_t Entry) {
  const uint32_t Ctrl = Word(M, kCtrl);
  if (!(Ctrl & kEnable) || (Ctrl & kFreeze)) return false;
  const uint32_t Head = Word(M, kHead) & 0xFFFF;
  // The head counts four units an entry: 4092 gives slot 1023, after which the head returns to 0
  // and the wrapped bit is set.
  const uint32_t Slot = (Head / 4) % (kBufferSize / 8);
  M.Poke32(kBuffer + 8 * Slot, uint32_t(Entry));
  M.Poke32(kBuffer + 8 * Slot + 4, uint32_t(Entry >> 32));
  const uint32_t Next = (Slot + 1) % (kBufferSize / 8);
  M.Poke32(kHead, Next * 4);
  if (Next == 0) M.Poke32(kCtrl, Ctrl | kWrapped);
  return true;
}

}  // namespace pvsim
