#pragma once
// What the register window shows of the panel that the CPU module writes (CpuPanel.h), as
// plain functions: the coloured stretches of a line, its text without them, the text of its
// "View Memory" action and its tool tip.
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

// The "View Memory" action's text for a line's location: "View Memory @ <location>" when
// it holds a target address (kind 1), else "View Memory".
QString CpuLineMenuText(const CpuLineValue& Location);

// The tool tip of a line from the CPU module's help (CpuRegisterLineHelp): a bit table of
// the module's own names (HTML, starting with "<TABLE") as it is; any other help is plain
// lines that name symbols from the program's files, shown as the text they are.
QString CpuLineTip(const char* Help);
