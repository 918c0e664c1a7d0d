#pragma once
// What the register window shows of the panel that the CPU module writes (CpuPanel.h), as
// plain functions: the coloured stretches of a line, the register a line holds, the text
// of its "View Memory" action, and an edit of a register value as the command "er" sets one.
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "CpuHooks.h"

enum class CpuLineColour {
  Default,  // before the first code: the widget's text colour on white
  Plain,    // after an end mark: black on white
  Changed,  // red on white
  Green,    // white on dark green
  Blue,     // white on dark blue
  Red,      // white on dark red
  Stale,    // grey on white: a last known value, not read now
};

struct CpuLineRun {
  std::string Text;
  CpuLineColour Colour;
  bool operator==(const CpuLineRun& O) const { return Text == O.Text && Colour == O.Colour; }
};

// The stretches a line is drawn in, left to right (empty stretches left out). Code 21
// draws the text collected so far and opens a red stretch, 26 a grey one; 22, 24 and 25 open a stretch
// whose colours the text collected so far takes too; 23 closes an open stretch (and is
// ignored otherwise); inside an open stretch other codes are ordinary characters.
std::vector<CpuLineRun> SplitCpuLine(const char* Text);
// The line without its control codes.
std::string CpuLinePlainText(const char* Text);
// The lines the window shows (the visible ones), without their control codes.
std::vector<std::string> CpuWindowRows();

// A line "NAME : 0000ABCD" (marks around the value allowed): the name before the colon
// without blanks, and the eight hexadecimal digits after it. False for other lines.
bool CpuLineRegister(const char* Text, std::string* Name, uint32_t* Value);
// The "View Memory" action's text for a line's location: "View Memory @ <location>" when
// it holds a target address (kind 1), else "View Memory".
QString CpuLineMenuText(const CpuLineValue& Location);

// The tool tip of a line from the CPU module's help (CpuRegisterLineHelp): a bit table of
// the module's own names (HTML, starting with "<TABLE") as it is; any other help is plain
// lines that name symbols from the program's files, shown as the text they are.
QString CpuLineTip(const char* Help);

// What a double click on Line edits: the register by the name the CPU module sets
// (CpuSetRegisterByName), its value and the digits the line shows it in. The module's
// CpuRegisterLineEdit names the register of each line; without it, a line of a name, a colon
// and eight hexadecimal digits (CpuLineRegister) names it.
struct CpuLineEditTarget {
  std::string Name;
  uint32_t Value = 0;
  int Digits = 8;
  int Column = 0;  // the character of the line where the value begins
};
// True with the register when Line's value can be edited now: the CPU is stopped, the
// module sets registers by name and the line shows a register's value. False otherwise,
// with the one line that says why in Why (empty for a line that shows nothing).
bool CpuLineEditOf(int Line, CpuLineEditTarget* Target, std::string* Why = nullptr);
bool CpuLineEditable(int Line);
// Writes the hexadecimal Text (an optional "0x", up to eight digits) into the register
// that Line shows, as the command "er" does (SetCpuRegister: never as target memory, the PC
// only where the CPU can run from), and lets the module show its registers again. False
// (and nothing written) when the line is not editable now or the text is no value.
bool EditCpuLine(int Line, const QString& Text);
