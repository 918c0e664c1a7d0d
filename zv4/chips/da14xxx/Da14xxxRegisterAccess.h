#pragma once
// Register reads and writes of a fixed width (16 or 32 bits), as the windows are given
// them, so that their logic runs on a snapshot as well as on the target (through the SWD
// operations of Da14xxxChip.h). GUI thread only.
#include <cstdint>
#include <functional>
#include <memory>

// A register read with its verdict: true with *Value when the register was read; false,
// *Value untouched, when it was not (what depends on it shows "??", and nothing built on it
// is written).
using RegisterReader = std::function<bool(uint32_t Address, uint32_t* Value)>;
using RegisterWriter = std::function<void(uint32_t Address, uint32_t Value)>;
RegisterReader Da14xxxTargetReader(uint32_t WidthBits);
RegisterWriter Da14xxxTargetWriter(uint32_t WidthBits);
// A reader and a writer on the target for a sequence that writes registers back from what it
// read (the power set-up, a pin's mode): once a read failed (its line printed, ReadRegister
// of TargetAccess.h), or a write did not take, every later write of the sequence is dropped,
// so that nothing built on a value that was not read, or on a step that did not happen,
// reaches the part. Failed() says whether that happened.
class Da14xxxSequenceAccess {
 public:
  explicit Da14xxxSequenceAccess(uint32_t WidthBits);
  RegisterReader Reader() const;
  RegisterWriter Writer() const;
  bool Failed() const { return *Stopped; }

 private:
  uint32_t Width;
  std::shared_ptr<bool> Stopped = std::make_shared<bool>(false);
};
// Length bytes from Address in one SWD read (0xEE where nothing answered); false when the
// read failed.
[[nodiscard]] bool Da14xxxReadBlock(uint32_t Address, void* Buffer, uint32_t Length);
