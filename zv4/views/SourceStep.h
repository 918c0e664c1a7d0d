#pragma once
// Stepping by source line, as F7 (Step Into) and F8 (Step Over) in a source window do: single
// instruction steps (calls stepped over for Step Over) until the program counter reaches
// the start of another line. A line entered in its middle (a return into the caller, a
// loop's condition) is stepped to its end; a function entered by a call is stepped past
// its first line (the prologue); a function without line rows is left at once.
#include <cstdint>

// False when no line holds the PC (then one instruction was stepped) or the target did
// not stop in time (it runs on, and the poll reports the stop).
bool SrcStepLine(bool Over);
