/*
 * Keeps the register panel's text, with colour codes inline, and decides which change marks stay
 * red. Text arrives through CpuPrintf or straight into a line's buffer; a direct writer has to
 * call CpuPanelUpdateLine itself. When a run starts, the plain texts are stored as the baseline,
 * and later updates are compared with it.
 */
#include "CpuPanel.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

CpuPanel CpuWindow;

namespace {
// The text without control codes (21 to 26) into Out (31 bytes).
void PlainText(const char* Text, char* Out) {
  int n = 0;
  // Only kept characters count towards the 30, so codes take no room in the result and the
  // terminator lands at Out[30] at the latest.
  for (const char* C = Text; *C && n < kCpuPanelWidth; ++C)
    if (uint8_t(*C) < kCpuMarkChanged || uint8_t(*C) > kCpuMarkStale) Out[n++] = *C;
  Out[n] = 0;
}
}  // namespace

void CpuPanelUpdateLine(CpuPanel* Window, int Line) {
  if (Line < 0 || Line >= kCpuPanelLines) return;
  char* Text = Window->Lines[Line];
  if (Window->HasBaseline && std::strchr(Text, char(kCpuMarkChanged))) {
    char Plain[kCpuPanelWidth + 1];
    PlainText(Text, Plain);
    // The whole line is compared, so one differing value leaves every red mark on it. Marks are
    // replaced in place, which keeps the columns.
    if (std::strcmp(Plain, Window->Baseline[Line]) == 0)
      for (char* C = Text; *C; ++C)
        if (uint8_t(*C) == kCpuMarkChanged) *C = char(kCpuMarkEnd);
  }
  ++Window->Repaints[Line];
  if (Window->Repaint) Window->Repaint(Line);
}

char* CpuPanelLineBuffer(CpuPanel* Window, int Line) {
  if (Line < 0 || Line >= kCpuPanelLines) return nullptr;
  Window->UsedLines = std::max(Window->UsedLines, Line + 1);
  return Window->Lines[Line];
}

void CpuPrintf(CpuPanel* Window, uint32_t Line, uint32_t Column, const char* Format, ...) {
  if (Line >= uint32_t(kCpuPanelLines) || Column >= uint32_t(kCpuPanelWidth)) return;
  char* Buffer = CpuPanelLineBuffer(Window, int(Line));
  va_list Args;
  va_start(Args, Format);
  // At column 28, 3 bytes remain: two characters and the terminator. Columns in front must already
  // hold text, since a zero byte there ends the line earlier.
  std::vsnprintf(Buffer + Column, size_t(kCpuPanelWidth + 1 - Column), Format, Args);
  va_end(Args);
  CpuPanelUpdateLine(Window, int(Line));
}

void CpuPanelSetLineWidth(CpuPanel* Window, int Chars) {
  Window->LineWidth = std::clamp(Chars, 0, kCpuPanelWidth);
  std::memset(Window->Lines, 0, sizeof Window->Lines);
  std::memset(Window->Repaints, 0, sizeof Window->Repaints);
  Window->UsedLines = 0;
  Window->HasBaseline = false;
  if (Window->Relayout) Window->Relayout();
}

void CpuPanelSetVisibleLines(CpuPanel* Window, int A, int Lines) {
  if (A == 0 && Lines == 0) A = Lines = 10;
  Window->LayoutA = A;
  Window->VisibleLines = std::clamp(Lines, 0, kCpuPanelLines);
  if (Window->Relayout) Window->Relayout();
}

void CpuPanelSettleMarks(CpuPanel* Window) {
  if (Window->HeldBaseline) return;
  Window->HasBaseline = true;
  for (int Line = 0; Line < kCpuPanelLines; ++Line) {
    PlainText(Window->Lines[Line], Window->Baseline[Line]);
    bool Touched = false;
    for (char* C = Window->Lines[Line]; *C; ++C)
      if (uint8_t(*C) == kCpuMarkChanged) {
        *C = char(kCpuMarkEnd);
        Touched = true;
      }
    // No red mark is left by now, so this call only counts and repaints.
    if (Touched) CpuPanelUpdateLine(Window, Line);
  }
}

CpuPanelHoldBaseline::CpuPanelHoldBaseline(CpuPanel* W) : Window(W) {
  // Settling has to precede the increment, or it would return at once. A nested hold finds the
  // count nonzero and keeps the outer baseline.
  CpuPanelSettleMarks(Window);
  ++Window->HeldBaseline;
}

CpuPanelHoldBaseline::~CpuPanelHoldBaseline() { --Window->HeldBaseline; }
