// The MIPS CP0 tree and TLB view against the virtual probe's EJTAG registers: the values
// the tree shows are the CP0 reads, change marks after the first pass, the TLB lines by
// the core's Config1 MMU size.
#include <gtest/gtest.h>

#include <QApplication>
#include <QRegularExpression>
#include <QTreeWidget>

#include "Faults.h"
#include "MipsQemuTarget.h"
#include "PvProtocol.h"
#include "MipsWindows.h"
#include "WatchItems.h"
#include "ZvWatchItem.h"
#include "TargetFixture.h"

using pvsim::Cp0RegNumber;
using pvsim::RegFile;
using pvsim::SparseTarget;

namespace {

class MipsWindowsTest : public TargetTest {
 protected:
  void SetUp() override {
    TargetTest::SetUp();
    ZvConfig.Cpu = kCpuM14k;
    ZvConfig.DebugModule = kModuleEjtag;
    StartProbe();
    ConnectTarget();
    EjtagAccess = kProbeEjtagAccess;
  }
  void SetCp0(uint8_t Reg, uint8_t Sel, uint32_t Value) {
    WithTarget([&](SparseTarget& t) { t.SetRegister(RegFile::EjtagCp0, Cp0RegNumber(Reg, Sel), Value); });
  }
  QTreeWidgetItem* Row(QTreeWidget& Tree, const char* RegSel) {
    for (int i = 0; i < Tree.topLevelItemCount(); ++i)
      if (Tree.topLevelItem(i)->text(0) == RegSel) return Tree.topLevelItem(i);
    return nullptr;
  }
  QTreeWidgetItem* Field(QTreeWidgetItem* Item, const char* Name) {
    for (int i = 0; i < Item->childCount(); ++i)
      if (Item->child(i)->text(1) == Name) return Item->child(i);
    return nullptr;
  }
};

TEST_F(MipsWindowsTest, TreeShowsTheCoresValuesAndMarksChangesAfterTheFirstPass) {
  SetCp0(12, 0, 0x00400006);  // Status: BEV, ERL, EXL
  SetCp0(16, 5, 0x00000001);
  QTreeWidget Tree;
  Tree.setColumnCount(4);
  MipsCp0State State{&Tree};
  FillMipsCp0Tree(State);
  while (!ReadMipsCp0Values(State, false)) {}
  ASSERT_EQ(Tree.topLevelItemCount(), 100);
  QTreeWidgetItem* Status = Row(Tree, "12:0");
  ASSERT_NE(Status, nullptr);
  EXPECT_EQ(Status->text(1), "Status");
  EXPECT_EQ(Status->text(2), "00400006");
  EXPECT_EQ(Field(Status, "EXL")->text(2), "1");
  EXPECT_EQ(Field(Status, "BEV")->text(2), "1");
  EXPECT_EQ(Field(Status, "IE")->text(2), "0");
  EXPECT_EQ(Field(Row(Tree, "16:5"), "NFExists")->text(2), "1");
  for (int i = 0; i < Tree.topLevelItemCount(); ++i)
    EXPECT_NE(Tree.topLevelItem(i)->foreground(2).color(), QColor(Qt::red)) << i;
  // A value that changes between two later passes is red, with its changed field.
  SetCp0(12, 0, 0x00400007);
  while (!ReadMipsCp0Values(State, false)) {}
  EXPECT_EQ(Status->text(2), "00400007");
  EXPECT_EQ(Status->foreground(2).color(), QColor(Qt::red));
  EXPECT_EQ(Field(Status, "IE")->foreground(2).color(), QColor(Qt::red));
  EXPECT_NE(Field(Status, "EXL")->foreground(2).color(), QColor(Qt::red));
  EXPECT_NE(Row(Tree, "16:5")->foreground(2).color(), QColor(Qt::red));
}

TEST_F(MipsWindowsTest, CopyAllTakesTheFieldRowsOfExpandedRegisters) {
  // The watch trees' text form, as the watch component installs it in Zv4.
  WatchOps.TreeItemToText = [](QString* Text, int Depth, QTreeWidgetItem* Item) {
    TreeItemToText(*Text, uint32_t(Depth), Item);
  };
  SetCp0(12, 0, 0x00400006);
  QTreeWidget Tree;
  Tree.setColumnCount(4);
  MipsCp0State State{&Tree};
  FillMipsCp0Tree(State);
  while (!ReadMipsCp0Values(State, false)) {}
  Row(Tree, "12:0")->setExpanded(true);
  const QString Text = MipsCp0TreeText(Tree);
  const QStringList Lines = Text.split("\r\n", Qt::SkipEmptyParts);
  EXPECT_EQ(Lines.size(), Tree.topLevelItemCount() + Row(Tree, "12:0")->childCount());
  EXPECT_TRUE(Text.contains(QRegularExpression(R"(\n +\S* +EXL 1\r\n)"))) << Text.left(2000).toStdString();
  EXPECT_TRUE(Text.contains(QRegularExpression(R"(12:0 +Status 00400006\r\n)")));
  // A collapsed register gives its own row only.
  EXPECT_FALSE(Text.contains("NFExists"));
  WatchOps.TreeItemToText = nullptr;
}

TEST_F(MipsWindowsTest, TlbLinesFollowConfig1) {
  SetCp0(16, 1, 15u << 25);
  SetCp0(10, 0, 0x80000000);
  SetCp0(5, 0, 0x1FFE000);
  SetCp0(2, 0, 0x17);
  SetCp0(3, 0, 0x57);
  MipsTlbData Data{};
  auto Lines = MipsTlbLines(Data, 1);
  ASSERT_EQ(Lines.size(), 2u + 16u);
  EXPECT_EQ(Lines[0], "#  HI       PM       LO0      LO1");
  EXPECT_EQ(Lines[17], "0F 80000000 01FFE000 00000017 00000057 ");
  // The last entry selected through Index.
  EXPECT_EQ(WithTarget([](SparseTarget& t) { return t.Register(RegFile::EjtagCp0, Cp0RegNumber(0, 0)); }), 15u);
  // The count is read on a first fill only; the largest is 64.
  SetCp0(16, 1, 63u << 25);
  EXPECT_EQ(MipsTlbLines(Data, 0).size(), 2u + 16u);
  EXPECT_EQ(MipsTlbLines(Data, 1).size(), 2u + 64u);
  CpuHooks.CpuRunning = 1;
  EXPECT_EQ(MipsTlbLines(Data, 0), std::vector<std::string>{"(CPU is running)"});
  CpuHooks.CpuRunning = 0;
}

// Under CP0 reads answered short (the value's low half, the rest left as it was), the tree
// and the TLB view show no register they could not read: rows and fields "??", an entry "??"
// in each column, no entries while the entry count could not be read. Read again, the values
// come back, and a value read after none was is no change.
TEST_F(MipsWindowsTest, RegistersNotReadShowAsNotRead) {
  SetCp0(12, 0, 0x00400006);
  SetCp0(16, 1, 3u << 25);
  SetCp0(10, 0, 0x80000000);
  QTreeWidget Tree;
  Tree.setColumnCount(4);
  MipsCp0State State{&Tree};
  FailEveryReply(kPvCmdEjtagReadCp0, pvsim::FaultKind::ShortReply, 2);
  FillMipsCp0Tree(State);
  while (!ReadMipsCp0Values(State, false)) {}
  QTreeWidgetItem* Status = Row(Tree, "12:0");
  ASSERT_NE(Status, nullptr);
  EXPECT_EQ(Status->text(2), "??");
  EXPECT_EQ(Field(Status, "EXL")->text(2), "??");
  for (int i = 0; i < Tree.topLevelItemCount(); ++i) EXPECT_EQ(Tree.topLevelItem(i)->text(2), "??") << i;
  MipsTlbData Data{};
  EXPECT_EQ(MipsTlbLines(Data, 1).size(), 2u) << "no entry count: no entries";

  Probes[0]->Faults().Clear();
  while (!ReadMipsCp0Values(State, false)) {}
  EXPECT_EQ(Status->text(2), "00400006");
  EXPECT_NE(Status->foreground(2).color(), QColor(Qt::red));
  EXPECT_EQ(Field(Status, "EXL")->text(2), "1");
  EXPECT_NE(Field(Status, "EXL")->foreground(2).color(), QColor(Qt::red));
  // The count read at the next refresh; an entry with a word answered short is "??".
  pvsim::Fault Short;
  Short.Kind = pvsim::FaultKind::ShortReply;
  Short.Command = kPvCmdEjtagReadCp0;
  Short.After = 2;  // Config1 and entry 0's first word answered, its second word short
  Short.Param = 2;
  Probes[0]->Faults().Add(Short);
  const std::vector<std::string> Lines = MipsTlbLines(Data, 0);
  ASSERT_EQ(Lines.size(), 2u + 4u);
  EXPECT_EQ(Lines[2], "00 ?? ?? ?? ?? ");
  EXPECT_EQ(Lines[3], "01 80000000 00000000 00000000 00000000 ");
}

TEST_F(MipsWindowsTest, OtherDebugModulesAreRefused) {
  ScopedPrintCapture Capture;
  ZvConfig.DebugModule = kModuleSwd;
  ShowMipsCp0();
  ShowMipsTlb();
  EXPECT_EQ(Capture.Text(),
            "This command is only usable with MIPS EJTAG debug module.\n"
            "This command is only usable with MIPS EJTAG debug module.\n");
}

// On an M14Kc in QEMU: the tree's values are the core's (Status as the block register
// shows it, Config1 and PRId as the injected reads measured them), and the TLB view lists
// the entries of its Config1.
class MipsWindowsQemuTest : public MipsWindowsTest {
 protected:
  void SetUp() override {
    if (pvsim::qemu::QemuProcess::FindOnPath("qemu-system-mipsel").empty())
      GTEST_SKIP() << "qemu-system-mipsel missing (package qemu-system-mips)";
    TargetTest::SetUp();
    ZvConfig.Cpu = kCpuM14k;
    ZvConfig.DebugModule = kModuleEjtag;
    std::string Error;
    auto T = pvsim::qemu::MipsQemuTarget::Start({}, &Error);
    ASSERT_TRUE(T) << Error;
    StartProbe("pvsim0", std::move(T));
    ConnectTarget();
    EjtagAccess = kProbeEjtagAccess;
  }
};

TEST_F(MipsWindowsQemuTest, TreeAndTlbShowTheCoresValues) {
  QTreeWidget Tree;
  Tree.setColumnCount(4);
  MipsCp0State State{&Tree};
  FillMipsCp0Tree(State);
  while (!ReadMipsCp0Values(State, false)) {}
  EXPECT_EQ(Row(Tree, "12:0")->text(2), QString::asprintf("%08X", EjtagAccess.EjtagReadCpuReg(32)));
  EXPECT_EQ(Row(Tree, "16:1")->text(2), "9E190C8A");
  EXPECT_EQ(Field(Row(Tree, "16:1"), "MMUSize")->text(2), "F");
  EXPECT_EQ(Row(Tree, "15:0")->text(2), "00019C00");
  EXPECT_EQ(Field(Row(Tree, "12:0"), "BEV")->text(2), "1");
  MipsTlbData Data{};
  const auto Lines = MipsTlbLines(Data, 1);
  ASSERT_EQ(Lines.size(), 2u + 16u);
  // Each line is what Index and the entry registers give for that entry.
  for (uint32_t i = 0; i < 16; ++i) {
    EjtagAccess.EjtagWriteCp0(0, 0, i);
    char Want[64];
    std::snprintf(Want, sizeof Want, "%02X %08X %08X %08X %08X ", i, EjtagAccess.EjtagReadCp0(10, 0),
                  EjtagAccess.EjtagReadCp0(5, 0), EjtagAccess.EjtagReadCp0(2, 0), EjtagAccess.EjtagReadCp0(3, 0));
    EXPECT_EQ(Lines[2 + i], Want);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication App(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
