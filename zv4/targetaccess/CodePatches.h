#pragma once
// The break instructions Zv4 patches into the program (software breakpoints). Zv4 owns
// those bytes, and only those, while a patch is in: the memory layer's raw accesses
// (TargetMemory.h), which every reader and writer of the target's memory through the debug
// module goes through, show the program's bytes in the patch's place, and a write there
// goes into the program's copy while the break instruction stays in the target. A patch
// comes out only where its break instruction is still there: where the program wrote over
// it, its bytes stay as the program wrote them, and a line says so.
// GUI thread, as the memory layer.
#include <cstdint>
#include <string>
#include <vector>

// What putting a break instruction in did.
enum class PatchResult : uint8_t {
  Placed,      // the break instruction is in (or was already, from an earlier patch)
  NotRead,     // the program's bytes could not be read: nothing was written
  NotWritten,  // the break instruction could not be written: the program's bytes went back
};
// Puts the Size (1 to 4) bytes of Break at Address, the debug module's plain address (Space
// names it in the lines): the program's bytes there are read first and kept. A patch that
// is already at Address stays as it is.
PatchResult PatchBreakInstruction(int32_t Space, uint32_t Address, const uint8_t* Break, uint32_t Size);
// The program's bytes under the patch at Address (its Size bytes into Bytes); false when no
// patch is there.
bool PatchedProgramBytes(uint32_t Address, uint8_t* Bytes);
// Takes the patch at Address out; true when none is there afterwards. Where its break
// instruction is still there, the program's bytes go back; where the program wrote over it,
// they stay as the program wrote them and one line says so. When the bytes there could not be
// read, or the program's could not be written back, one line says so and the patch stays:
// the next take-out tries again.
bool TakeOutPatch(uint32_t Address);
// Every patch, as TakeOutPatch; true when none is left.
bool TakeOutEveryPatch();
// How many patches are in the target, and their places for a line ("20002000, 20002100").
size_t PatchesInTarget();
std::string PatchPlaces();
// Forgets every patch without a target access (the tests' fresh state).
void ForgetPatches();

// ---- for the memory layer's raw accesses (TargetMemory.cpp) ---------------------------------

// After a read of Length bytes at Address that the module answered: each patched byte shows
// the program's.
void ShowProgramBytes(uint32_t Address, uint8_t* Buffer, uint32_t Length);
// A write of Data at Address that covers patched bytes: true, with the bytes to send in
// *Sent (Data, each patched byte the break instruction's). False when it covers none.
bool KeepBreakInstructions(uint32_t Address, const void* Data, uint32_t Length, std::vector<uint8_t>* Sent);
// After such a write landed: the program's copy of each patched byte takes Data's.
void TakeProgramBytes(uint32_t Address, const void* Data, uint32_t Length);

// A write through Write (the module's write, a posted write, a monitor's request: bool
// Write(const void* Bytes)) that keeps every break instruction in place and puts the bytes
// meant for a patched place into the program's copy once Write said it wrote.
template <typename WriteFn>
bool WriteKeepingPatches(uint32_t Address, const void* Data, uint32_t Length, WriteFn&& Write) {
  std::vector<uint8_t> sent;
  if (!KeepBreakInstructions(Address, Data, Length, &sent)) return Write(Data);
  if (!Write(static_cast<const void*>(sent.data()))) return false;
  TakeProgramBytes(Address, Data, Length);
  return true;
}
