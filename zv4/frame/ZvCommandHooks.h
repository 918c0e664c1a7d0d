#pragma once
// What the frame's own commands ask of components above the frame.
//
// The SC14xxx/DA14xxx commands "8c", "8r", "8t" and "8a" are shared by the chip families:
// each runs the handler of the connected chip's family, added by name with
// AddCommandHandler (ChipCommandName: "8c" of a DA14xxx chip is "8c:da14xxx"). A family
// without its handler prints the shared command's "not available" line.
//
// GUI thread only.
#include <string>

#include "ZvRegistry.h"

enum class ChipFamily : int { Da14xxx, Da1469x, Sc144xxMips, Sc144xx };

// Which family the connected chip belongs to. The probes run by order and one that finds
// its chip sets the answer unless an earlier one did (Found): DA14xxx at 10, DA1469x at
// 20, SC14xxx with MIPS core at 30. Found by none: SC144xx.
struct ChipFamilyAnswer {
  bool Found = false;
  ChipFamily Family = ChipFamily::Sc144xx;
};
extern ZvHookList<ChipFamilyAnswer&> ChipFamilyProbes;
ChipFamily ConnectedChipFamily();

// The handler name of a shared command for a family: "8c" and "8r" have one per family
// (":da14xxx", ":da1469x", ":sc14xxx-mips", ":sc144xx"); "8t" and "8a" one for DA14xxx and
// one for the CR16C+ core of the others (":cr16c").
std::string ChipCommandName(const char* Command, ChipFamily Family);

// "qd": clears the target's debugger-present marker (called three times before the
// program quits). Without a function the command says that it is not available, and
// quits all the same.
extern ZvHookList<> ClearDebuggerPresent;
