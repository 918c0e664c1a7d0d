#pragma once
// The register window's line table of a CPU module (CpuRegisterLineEdit) against the module
// itself: every line it names edits the register that line shows, and every other line that
// shows text says why a double click edits nothing. Call it with the module installed, its
// core halted and its panel shown.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "CpuHooks.h"
#include "CpuPanel.h"
#include "ZvPrint.h"

// Sets each named line's register by the module's own "er" (CpuSetRegisterByName) to
// ValueFor(Line, the value the line shows) and shows the registers again: the name is one the
// module takes (it does not list its names) and the line then ends with the value in the
// digits it shows.
inline void ExpectRegisterLinesEditWhatTheyShow(const std::function<uint32_t(int Line, uint32_t Shown)>& ValueFor) {
  ASSERT_TRUE(CpuHooks.CpuRegisterLineEdit);
  auto Plain = [](int Line) {
    std::string Out;
    for (const char* P = CpuWindow.Lines[Line]; *P; ++P)
      if (static_cast<unsigned char>(*P) >= 0x20) Out += *P;
    return Out;
  };
  for (int Line = 0; Line < int(CpuWindow.VisibleLines) && Line < kCpuPanelLines; ++Line) {
    SCOPED_TRACE("line " + std::to_string(Line) + " \"" + Plain(Line) + "\"");
    const CpuLineEdit Edit = CpuHooks.CpuRegisterLineEdit(Line);
    if (!Edit.Name) {
      if (!Plain(Line).empty() && Plain(Line).find_first_not_of(" -") != std::string::npos)
        EXPECT_NE(Edit.Why, nullptr) << "a line with text that edits nothing says why";
      continue;
    }
    const std::string Before = Plain(Line);
    const size_t Digits = Before.size() - Before.find_first_not_of(' ', Before.find(':') + 1);
    const uint32_t Value = ValueFor(Line, uint32_t(std::stoul(Before.substr(Before.size() - Digits), nullptr, 16)));
    ScopedPrintCapture Printed;
    CpuHooks.CpuSetRegisterByName(Edit.Name, Value);
    EXPECT_EQ(Printed.Text().find("registers:"), std::string::npos) << Edit.Name << ": " << Printed.Text();
    CpuHooks.CpuShowRegisters(0);
    char Shown[16];
    std::snprintf(Shown, sizeof Shown, "%0*X", int(Digits), Value);
    const std::string After = Plain(Line);
    EXPECT_EQ(After.substr(After.size() - std::min(After.size(), Digits)), Shown) << Edit.Name << ": " << Printed.Text();
  }
}
