/*
 * Turns the panel's lines, which carry colour marks as control bytes, into runs for painting and
 * into plain text, and words the menu entry and tool tip for a line. SplitCpuLine is the only
 * parser of the marks, so painted and plain text hold the same characters.
 */
#include "CpuWindowLines.h"

#include "CpuPanel.h"
#include "OutsideTextView.h"
#include "Sdb.h"

// Text before any mark is Default, text after a closed stretch is Plain: "R0=", changed mark,
// "12", end mark, " x" gives "R0=" Default, "12" Changed, " x" Plain.
std::vector<CpuLineRun> SplitCpuLine(const char* Text) {
  std::vector<CpuLineRun> Runs;
  std::string Collected;
  CpuLineColour Colour = CpuLineColour::Default;
  bool Open = false;
  auto Draw = [&] {
    if (!Collected.empty()) Runs.push_back({Collected, Colour});
    Collected.clear();
  };
  for (const char* P = Text; *P; ++P) {
    const uint8_t C = uint8_t(*P);
    if (Open) {
      if (C == kCpuMarkEnd) {
        Draw();
        Colour = CpuLineColour::Plain;
        Open = false;
      } else {
        // Inside an open stretch only the end mark is special; other mark bytes are kept as text.
        Collected += char(C);
      }
      continue;
    }
    switch (C) {
      case kCpuMarkChanged:
        Draw();
        Colour = CpuLineColour::Changed;
        Open = true;
        break;
      case kCpuMarkStale:
        Draw();
        Colour = CpuLineColour::Stale;
        Open = true;
        break;
      case kCpuMarkGreen:
        Colour = CpuLineColour::Green;
        Open = true;
        break;
      case kCpuMarkBlue:
        Colour = CpuLineColour::Blue;
        Open = true;
        break;
      case kCpuMarkRed:
        Colour = CpuLineColour::Red;
        Open = true;
        break;
      case kCpuMarkEnd:
        break;
      default:
        Collected += char(C);
    }
  }
  // Emits what is left, including a stretch that was never closed.
  Draw();
  return Runs;
}

std::string CpuLinePlainText(const char* Text) {
  std::string Out;
  for (const CpuLineRun& R : SplitCpuLine(Text)) Out += R.Text;
  return Out;
}

std::vector<std::string> CpuWindowRows() {
  std::vector<std::string> Rows;
  // The second bound keeps the index inside the panel's lines if VisibleLines is larger.
  for (int Line = 0; Line < CpuWindow.VisibleLines && Line < kCpuPanelLines; ++Line)
    Rows.push_back(CpuLinePlainText(CpuWindow.Lines[Line]));
  return Rows;
}

QString CpuLineMenuText(const CpuLineValue& Location) {
  if (Location.Valid != 1) return QStringLiteral("View Memory");
  // Space 1 matches the one ZvCpuWindow::ViewMemory opens.
  const SdbLocation L(1, Location.Value);
  char Text[64] = "";
  SdbFormatLocation(Text, &L, true);
  return QStringLiteral("View Memory @ %1").arg(QString::fromLatin1(Text));
}

QString CpuLineTip(const char* Help) {
  const QString help = QString::fromUtf8(Help ? Help : "");  // names as the output window shows them
  if (help.startsWith("<TABLE", Qt::CaseInsensitive)) return help;
  return ZvTextTip(help);
}
