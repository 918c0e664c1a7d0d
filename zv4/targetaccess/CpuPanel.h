#pragma once
// The register window's line interface: the panel of 80 lines of up to 30 characters that
// the CPU modules write when they show registers (control bytes 0x15 to 0x1A colour what
// follows them), with the width the module asked for, the lines it wants visible and its
// title. The panel needs no widget, so modules and tests use it anywhere; the window that
// shows it (zv4/views) installs Repaint and Relayout. GUI thread only.
#include <cstdint>
#include <string>

constexpr int kCpuPanelLines = 80;
constexpr int kCpuPanelWidth = 30;  // characters a line holds; longer texts are cut there

// The colour codes inside a line.
enum : uint8_t {
  kCpuMarkChanged = 21,  // a changed value follows: red on white
  kCpuMarkGreen = 22,    // white on dark green
  kCpuMarkEnd = 23,      // end of a marked stretch: black on white
  kCpuMarkBlue = 24,     // white on dark blue
  kCpuMarkRed = 25,      // white on dark red
  kCpuMarkStale = 26,    // a value that could not be read now, its last known one: grey on white
};

struct CpuPanel {
  char Lines[kCpuPanelLines][kCpuPanelWidth + 1] = {};
  int UsedLines = 0;    // the highest line written + 1
  int LineWidth = 0;    // characters per line (SetLineWidth)
  int LayoutA = 0;      // SetVisibleLines' first argument
  int VisibleLines = 10;
  std::string Title;
  uint32_t Repaints[kCpuPanelLines] = {};  // repaints per line since the last SetLineWidth
  // The lines' texts without control codes when the CPU last started to run (see
  // CpuPanelSettleMarks); HasBaseline is clear before the first run and after SetLineWidth.
  char Baseline[kCpuPanelLines][kCpuPanelWidth + 1] = {};
  bool HasBaseline = false;
  // Nonzero while a step made of several runs (a source line step) keeps the baseline it
  // took before its first run: the runs inside it neither take a new one nor settle marks.
  int HeldBaseline = 0;
  void (*Repaint)(int Line) = nullptr;     // a line's text changed
  void (*Relayout)() = nullptr;            // the width or the visible lines changed
};
// The register window's panel.
extern CpuPanel CpuWindow;

// printf-style into line Line (0 to 79) from position Column; the text is cut at the
// line's 30 characters. Raises the used-line count and repaints the line; from line 80 on,
// or from column 30 on, nothing is written.
void CpuPrintf(CpuPanel* Window, uint32_t Line, uint32_t Column, const char* Format, ...)
    __attribute__((format(printf, 4, 5)));
// The line's buffer for direct writing (raises the used-line count); null from line 80.
// The caller writes at most 30 characters and the terminator.
char* CpuPanelLineBuffer(CpuPanel* Window, int Line);
// Repaints the line; nothing for lines outside 0 to 79. A changed-value mark on a line
// whose text is the one it had when the CPU last started to run becomes an end mark: the
// marks show what changed since the last stop, not since the module last showed a value
// (it also shows the registers at the halts inside a run, such as a step off a breakpoint).
void CpuPanelUpdateLine(CpuPanel* Window, int Line);
// Sets the line width (at most 30), clears every line's text and the used-line count.
void CpuPanelSetLineWidth(CpuPanel* Window, int Chars);
// Shows the first Lines lines (10 when both arguments are 0).
void CpuPanelSetVisibleLines(CpuPanel* Window, int A, int Lines);
// The CPU starts to run: every changed-value mark becomes an end mark and the texts shown
// become the baseline of the next stop's marks; repaints the lines it touched. Nothing
// while the baseline is held.
void CpuPanelSettleMarks(CpuPanel* Window);
// For the life of the object, the baseline of the change marks is the one taken when it
// was made: a step of several runs marks what changed since before the step.
struct CpuPanelHoldBaseline {
  explicit CpuPanelHoldBaseline(CpuPanel* Window);
  ~CpuPanelHoldBaseline();
  CpuPanelHoldBaseline(const CpuPanelHoldBaseline&) = delete;
  CpuPanelHoldBaseline& operator=(const CpuPanelHoldBaseline&) = delete;
  CpuPanel* Window;
};
