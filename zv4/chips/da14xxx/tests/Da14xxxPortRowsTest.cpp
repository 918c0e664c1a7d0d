// The ports windows' rows from register snapshots: the pin layouts, the function names
// with the DA14xxx multiplexing rules, the colours, the level change marks, and the
// register accesses of the pin changes.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Da14xxxPortRows.h"

namespace {

struct Snapshot {
  std::map<uint32_t, uint32_t> Regs;
  std::set<uint32_t> Unread;  // registers whose read fails
  std::vector<std::pair<uint32_t, uint32_t>> Writes;
  RegisterReader Reader() {
    return [this](uint32_t A, uint32_t* V) {
      if (Unread.count(A)) return false;
      *V = Regs.count(A) ? Regs[A] : 0u;
      return true;
    };
  }
  RegisterWriter Writer() {
    return [this](uint32_t A, uint32_t V) { Writes.push_back({A, V}); };
  }
};

// "Pn[m] PID Mode Level" with "*" after a red cell; "." for a cell left as it was.
std::string Row(const IoPortsModel& M, size_t i, const IoRowUpdate& U) {
  auto Cell = [](const IoCell& C) { return C.Set ? C.Text + (C.Red ? "*" : "") : std::string("."); };
  return M.RowName(i) + " " + Cell(U.Pid) + " " + Cell(U.Mode) + " " + Cell(U.Level);
}

size_t IndexOf(const IoPortsModel& M, uint32_t Port, uint32_t Pin) {
  for (size_t i = 0; i < M.Pins.size(); ++i)
    if (M.Pins[i].Port == Port && M.Pins[i].Pin == Pin) return i;
  ADD_FAILURE() << "no pin P" << Port << "[" << Pin << "]";
  return 0;
}

TEST(Da14xxxPortRows, LayoutsOfTheChips) {
  struct Case {
    bool Da1469x;
    uint32_t Chip;
    size_t Pins;
    std::string Last;
    uint32_t LastMode;
  } Cases[] = {
      {true, 2522, 55, "P1[22]", 0x50020A98 + 4 * 22},
      {false, 195, 16 + 9 + 12, "P2[11]", 0x40103066 + 2 * 11},
      {false, 495, 16 + 13 + 12, "P2[11]", 0x40103066 + 2 * 11},
  };
  for (const Case& C : Cases) {
    IoPortsModel M(C.Da1469x, C.Chip);
    ASSERT_EQ(M.Pins.size(), C.Pins) << C.Chip;
    EXPECT_EQ(M.RowName(C.Pins - 1), C.Last);
    EXPECT_EQ(M.Pins.back().ModeRegister, C.LastMode);
  }
  IoPortsModel D195(false, 195), D495(false, 495);
  EXPECT_EQ(D195.Pins[15].ModeRegister, 0u);  // P0[15] has none
  EXPECT_EQ(D195.Pins[14].ModeRegister, 0x40103006u + 28);
  EXPECT_EQ(D195.RowName(16 + 8), "P1[8]");
  EXPECT_EQ(D195.RowName(16 + 9), "P2[0]");
  EXPECT_EQ(D495.RowName(16 + 12), "P1[12]");
  EXPECT_EQ(D495.Pins[16 + 12].ModeRegister, 0x40103036u + 24);
  EXPECT_EQ(IoPortsModel(true, 2522).PidTable().size(), 64u);
  EXPECT_EQ(D195.PidTable().size(), 61u);
}

TEST(Da14xxxPortRows, Da14495GoldenRows) {
  IoPortsModel M(false, 495);
  Snapshot S;
  S.Regs[0x40103000] = 0x8001;                  // P0 levels: pins 0 and 15 high
  S.Regs[0x40103006 + 2 * 0] = 0x0301;          // P0[0] UART1_RX, out
  S.Regs[0x40103006 + 2 * 11] = 0x0130;         // P0[11] BXTAL, in+up: red mode
  S.Regs[0x40103006 + 2 * 12] = 0x0430;         // P0[12] BXTAL elsewhere: red PID, OD+in
  S.Regs[0x40103006 + 2 * 6] = 0x0235;          // P0[6] XTAL32K_OUT allowed, in+down
  S.Regs[0x40103006 + 2 * 5] = 0x0035;          // P0[5] XTAL32K_OUT not allowed
  S.Regs[0x40103006 + 2 * 13] = 0x003E;         // P0[13] PID 62: beyond the table
  S.Regs[0x40103036 + 2 * 3] = 0x0015;          // P1[3] SPI_DI
  const auto Rows = M.Refresh(1, S.Reader());
  auto At = [&](uint32_t Port, uint32_t Pin) {
    const size_t i = IndexOf(M, Port, Pin);
    return Row(M, i, Rows[i]);
  };
  EXPECT_EQ(At(0, 0), "P0[0] UART1_RX out H");
  EXPECT_EQ(At(0, 5), "P0[5] XTAL32K_OUT* in L");
  EXPECT_EQ(At(0, 6), "P0[6] XTAL32K_OUT in+down L");
  EXPECT_EQ(At(0, 11), "P0[11] BXTAL in+up* L");
  EXPECT_EQ(At(0, 12), "P0[12] BXTAL* OD+in L");
  EXPECT_EQ(At(0, 13), "P0[13] 0x3E* in L");
  EXPECT_EQ(At(0, 15), "P0[15] Port - H");
  EXPECT_EQ(At(1, 3), "P1[3] SPI_DI in L");
  EXPECT_EQ(At(1, 12), "P1[12] Port in L");

  // Multiplexing rules, first that applies wins.
  auto Name = [&](uint32_t Port, uint32_t Pin) { return M.FunctionName(M.Pins[IndexOf(M, Port, Pin)]); };
  M.RadioDiag = 2;
  M.DspJtag = 2;
  EXPECT_EQ(Name(1, 3), "RX_DATA0");
  EXPECT_EQ(Name(2, 11), "TX_SYMBOL_CLK");
  M.RadioDiag = 0;
  EXPECT_EQ(Name(1, 8), "DSP_TRST");
  EXPECT_EQ(Name(1, 3), "SPI_DI");
  M.DspJtag = 3;
  EXPECT_EQ(Name(2, 4), "DSP_TCK");
  M.DspJtag = 4;
  EXPECT_EQ(Name(2, 7), "DSP_JTDO");
  M.DspJtag = 5;  // selects no pins
  EXPECT_EQ(Name(2, 7), "Port");
  M.ClkAmba = 0x800;
  M.Qspi2Ctrl = 1;
  EXPECT_EQ(Name(1, 3), "QSPI2_CS");
  EXPECT_EQ(Name(1, 6), "Port");
  M.Qspi2Ctrl = 0;
  EXPECT_EQ(Name(1, 3), "SPI_DI");
  // The DA1469x knows none of these rules.
  IoPortsModel N(true, 2522);
  N.RadioDiag = 3;
  N.Pins[IndexOf(N, 1, 3)].Value = 0x1E;
  EXPECT_EQ(N.FunctionName(N.Pins[IndexOf(N, 1, 3)]), "PCM_FSC");
}

TEST(Da14xxxPortRows, LevelChangesStayRedUntilMarksAreCleared) {
  IoPortsModel M(true, 2522);
  Snapshot S;
  S.Regs[0x50020A00] = 0;
  S.Regs[0x50020A18 + 4 * 20] = 0x0300;
  auto Rows = M.Refresh(1, S.Reader());
  const size_t P20 = IndexOf(M, 0, 20), P1 = IndexOf(M, 0, 1);
  EXPECT_EQ(Row(M, P20, Rows[P20]), "P0[20] GPIO out L");
  Rows = M.Refresh(0, S.Reader());
  EXPECT_EQ(Row(M, P20, Rows[P20]), "P0[20] . . .");  // nothing changed: nothing rewritten
  S.Regs[0x50020A00] = 1u << 20;
  S.Regs[0x50020A18 + 4 * 20] = 0x0301;
  Rows = M.Refresh(0, S.Reader());
  EXPECT_EQ(Row(M, P20, Rows[P20]), "P0[20] UART_RX out H*");
  EXPECT_EQ(Row(M, P1, Rows[P1]), "P0[1] . . .");
  S.Regs[0x50020A00] = 0;  // back again: still marked
  Rows = M.Refresh(0, S.Reader());
  EXPECT_EQ(Row(M, P20, Rows[P20]), "P0[20] . . L*");
  Rows = M.Refresh(1, S.Reader());
  EXPECT_EQ(Row(M, P20, Rows[P20]), "P0[20] UART_RX out L");
  Rows = M.Refresh(0, S.Reader());
  EXPECT_EQ(Row(M, P20, Rows[P20]), "P0[20] . . .");
}

TEST(Da14xxxPortRows, ChangesReadAndWriteTheirRegister) {
  IoPortsModel M(true, 2522);
  Snapshot S;
  const uint32_t Mode20 = 0x50020A18 + 4 * 20;
  S.Regs[Mode20] = 0xFFFFF3C5;
  const size_t P20 = IndexOf(M, 0, 20);
  M.SetPid(P20, 0x13, S.Reader(), S.Writer());
  M.SetMode(P20, 1, S.Reader(), S.Writer());
  M.SetOpenDrain(P20, true, S.Reader(), S.Writer());
  M.Drive(P20, true, S.Writer());
  M.Drive(IndexOf(M, 1, 22), false, S.Writer());
  EXPECT_EQ(S.Writes, (std::vector<std::pair<uint32_t, uint32_t>>{{Mode20, 0xFFFFF3D3},
                                                                  {Mode20, 0xFFFFF1C5},
                                                                  {Mode20, 0xFFFFF7C5},
                                                                  {0x50020A08, 0x00100000},
                                                                  {0x50020A14, 0x00400000}}));
  // A pin without a mode register takes no mode change.
  IoPortsModel D(false, 195);
  S.Writes.clear();
  D.SetMode(15, 3, S.Reader(), S.Writer());
  EXPECT_TRUE(S.Writes.empty());
}

}  // namespace
