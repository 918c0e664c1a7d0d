#pragma once
// What the register window shows of the panel that the CPU module writes (CpuPanel.h), as
// plain functions: the coloured stretches of a line, the register a line holds, the text
// of its "View Memory" action, and an edit of a register value through the CPU module.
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

// Whether the value of Line can be edited now: the CPU is stopped, the CPU module sets
// registers by name, and the line shows a register's value.
bool CpuLineEditable(int Line);
// Writes the hexadecimal Text (an optional "0x", up to eight digits) into the register
// that Line shows, through the CPU module's register hook (never as target memory), and
// lets the module show its registers again. False (and nothing written) when the line is
// not editable now or the text is no value.
bool EditCpuLine(int Line, const QString& Text);
