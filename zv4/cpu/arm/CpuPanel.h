#pragma once
// The text of the register window as the CPU modules write it: 80 lines of 30 characters
// (control bytes 0x15 to 0x19 colour what follows them), the width the module asked for,
// the lines it wants visible and its title. A window that shows the panel installs
// Repaint to learn which line to repaint; the panel itself needs no widget, so modules and
// tests use it anywhere. GUI thread only.
#include <cstdint>
#include <string>

constexpr int kCpuPanelLines = 80;
constexpr int kCpuPanelWidth = 30;

struct CpuPanel {
  char Lines[kCpuPanelLines][kCpuPanelWidth + 1] = {};
  int UsedLines = 0;    // the highest line written + 1
  int LineWidth = 0;    // characters per line (SetLineWidth)
  int LayoutA = 0;      // SetVisibleLines' first argument
  int VisibleLines = 10;
  std::string Title;
  uint32_t Repaints[kCpuPanelLines] = {};  // repaints per line since the last SetLineWidth
  void (*Repaint)(int Line) = nullptr;
};
// The register window's panel.
extern CpuPanel CpuWindow;

// printf-style into line Line (0 to 79) from position Column, cut at 30 characters;
// raises the used-line count and repaints the line.
void CpuPrintf(CpuPanel* Window, uint32_t Line, uint32_t Column, const char* Format, ...)
    __attribute__((format(printf, 4, 5)));
// The line's buffer for direct writing (raises the used-line count); null from line 80.
char* CpuPanelLineBuffer(CpuPanel* Window, int Line);
void CpuPanelUpdateLine(CpuPanel* Window, int Line);
// Sets the line width, clears every line's text and the used-line count.
void CpuPanelSetLineWidth(CpuPanel* Window, int Chars);
// Shows the first Lines lines (10 and 10 when both are 0).
void CpuPanelSetVisibleLines(CpuPanel* Window, int A, int Lines);
