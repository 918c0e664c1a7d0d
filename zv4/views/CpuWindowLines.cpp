#include "CpuWindowLines.h"

#include <cctype>

#include "CpuPanel.h"
#include "OutsideTextView.h"
#include "Sdb.h"
#include "ZvCommandTable.h"
#include "ZvPrint.h"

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
  for (int Line = 0; Line < CpuWindow.VisibleLines && Line < kCpuPanelLines; ++Line)
    Rows.push_back(CpuLinePlainText(CpuWindow.Lines[Line]));
  return Rows;
}

namespace {
// The value after the line's colon: Min to 8 hexadecimal digits up to the line's end.
bool LineValue(const char* Text, size_t Min, uint32_t* Value, int* Digits) {
  const std::string Plain = CpuLinePlainText(Text);
  const size_t Colon = Plain.find(':');
  if (Colon == std::string::npos) return false;
  size_t At = Colon + 1;
  while (At < Plain.size() && Plain[At] == ' ') ++At;
  const size_t Count = Plain.size() - At;
  if (Count < Min || Count > 8) return false;
  uint32_t V = 0;
  for (size_t i = At; i < Plain.size(); ++i) {
    const int C = std::tolower(uint8_t(Plain[i]));
    if (!std::isxdigit(C)) return false;
    V = V << 4 | uint32_t(std::isdigit(C) ? C - '0' : C - 'a' + 10);
  }
  *Value = V;
  *Digits = int(Count);
  return true;
}
}  // namespace

bool CpuLineRegister(const char* Text, std::string* Name, uint32_t* Value) {
  const std::string Plain = CpuLinePlainText(Text);
  std::string N;
  for (size_t i = 0; i < Plain.size() && Plain[i] != ':'; ++i)
    if (Plain[i] != ' ') N += Plain[i];
  int Digits = 0;
  uint32_t V = 0;
  if (N.empty() || !LineValue(Text, 8, &V, &Digits)) return false;
  *Name = N;
  *Value = V;
  return true;
}

QString CpuLineMenuText(const CpuLineValue& Location) {
  if (Location.Valid != 1) return QStringLiteral("View Memory");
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

bool CpuLineEditOf(int Line, CpuLineEditTarget* Target, std::string* Why) {
  auto Refuse = [&](std::string Said) {
    if (Why) *Why = std::move(Said);
    return false;
  };
  if (Line < 0 || Line >= kCpuPanelLines || !CpuWindow.Lines[Line][0]) return Refuse({});
  CpuLineEditTarget T;
  if (CpuHooks.CpuRegisterLineEdit) {
    const CpuLineEdit Edit = CpuHooks.CpuRegisterLineEdit(Line);
    if (!Edit.Name) return Refuse(Edit.Why ? std::string(Edit.Why) + "." : std::string());
    T.Name = Edit.Name;
    if (!LineValue(CpuWindow.Lines[Line], 1, &T.Value, &T.Digits))
      return Refuse("Register " + T.Name + " has no value shown to edit.");
  } else if (!CpuLineRegister(CpuWindow.Lines[Line], &T.Name, &T.Value)) {
    return Refuse("\"" + CpuLinePlainText(CpuWindow.Lines[Line]) +
                  "\" is not edited in place; the command \"er\" sets a register by its name.");
  }
  T.Column = int(CpuLinePlainText(CpuWindow.Lines[Line]).size()) - T.Digits;
  if (!CpuHooks.CpuSetRegisterByName) return Refuse("No register can be set on this CPU.");
  if (CpuHooks.CpuRunning) return Refuse("Cannot set register " + T.Name + " while the CPU is running.");
  if (Target) *Target = T;
  return true;
}

bool CpuLineEditable(int Line) { return CpuLineEditOf(Line, nullptr); }

bool EditCpuLine(int Line, const QString& Text) {
  CpuLineEditTarget T;
  if (!CpuLineEditOf(Line, &T)) return false;
  QString Digits = Text.trimmed();
  if (Digits.startsWith("0x", Qt::CaseInsensitive)) Digits = Digits.mid(2);
  bool Ok = false;
  const uint32_t Value = Digits.size() <= 8 ? Digits.toUInt(&Ok, 16) : 0;
  if (!Ok) {
    ZvPrint("Invalid value '%.40s' for register %s\n", Text.toLatin1().constData(), T.Name.c_str());
    return false;
  }
  SetCpuRegister(T.Name.c_str(), Value);
  if (CpuHooks.CpuReadPc) CpuHooks.CpuReadPc();  // the PC may be the register written
  if (CpuHooks.CpuShowRegisters) CpuHooks.CpuShowRegisters(0);
  return true;
}
