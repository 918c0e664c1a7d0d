// The "Cortex NVIC" and "Cortex System Registers" views on a live target: QEMU with the
// sample firmware behind pvsim and the real probe library. The core itself sets NVIC
// enables, pendings and priorities (a few stores run from RAM, as the firmware would), then
// every register row and every NVIC row is compared with what gdb-multiarch reads from
// the same registers on a second QEMU after the same stores.
#include <QMdiArea>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "FrameTestApp.h"

// The widgets need the application object before a fixture's event recorder would make
// a plain one.
namespace {
const bool kCortexViewsLiveTestApp = [] {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  FrameTestApp();
  return true;
}();
}  // namespace

#include "CortexViews.h"
#include "LiveQemuTarget.h"
#include "ZvForms.h"
#include "ZvRegistry.h"
#include "ZvTreeForm.h"

namespace {

// Stores from RAM: ISER0 = r1, ISPR0 = r3, IPR0..3 = r5, SHPR3 = r7, then a branch to
// itself where a breakpoint stops the core.
constexpr uint32_t kCode = 0x20001000;
const uint16_t kStores[] = {0x6001, 0x6013, 0x6025, 0x6037, 0xE7FE};
constexpr uint32_t kStop = kCode + 8;
// Enabled and pending never meet: the core takes no interrupt on its way to the stop.
const std::pair<int, uint32_t> kRegs[] = {
    {0, 0xE000E100}, {1, 0x00000005}, {2, 0xE000E200}, {3, 0x0000000A},
    {4, 0xE000E400}, {5, 0x80604020}, {6, 0xE000ED20}, {7, 0xC0800000},
};

// gdb's "x/Nxw" lines: address -> word.
std::map<uint32_t, uint32_t> GdbWords(const std::string& Output) {
  std::map<uint32_t, uint32_t> Words;
  static const std::regex Line(R"(^0x([0-9a-f]{8}):((\s+0x[0-9a-f]{8})+)\s*$)");
  std::istringstream In(Output);
  std::string L;
  while (std::getline(In, L)) {
    std::smatch M;
    if (!std::regex_match(L, M, Line)) continue;
    uint32_t Address = uint32_t(std::stoul(M[1], nullptr, 16));
    std::istringstream Values(M[2]);
    std::string V;
    while (Values >> V) {
      Words[Address] = uint32_t(std::stoul(V, nullptr, 16));
      Address += 4;
    }
  }
  return Words;
}

uint8_t ByteOf(const std::map<uint32_t, uint32_t>& Words, uint32_t Address) {
  return uint8_t(Words.at(Address & ~3u) >> (8 * (Address & 3)));
}

class CortexViewsLive : public LiveQemuTarget {
 protected:
  void SetUp() override {
    LiveQemuTarget::SetUp();
    if (HasFatalFailure()) return;
    ResetRegistries();
    InstallComponents();
    Area = std::make_unique<QMdiArea>();
    Area->resize(900, 700);
    Area->show();
    SetFormArea(Area.get());
  }
  void TearDown() override {
    SetFormArea(nullptr);
    Area.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    LiveQemuTarget::TearDown();
  }
  QTreeWidget* Tree(const char* Title) {
    for (ZvTreeForm* F : Area->findChildren<ZvTreeForm*>())
      if (F->windowTitle() == Title) return F->Tree;
    return nullptr;
  }
  std::unique_ptr<QMdiArea> Area;
};

TEST_P(CortexViewsLive, RowsShowWhatGdbReadsAfterTheCoreSetTheNvic) {
  StopAt("accumulate");
  for (size_t i = 0; i < std::size(kStores); ++i)
    ASSERT_TRUE(WriteTarget16(1, kCode + 2 * uint32_t(i), kStores[i]));
  for (auto [Reg, Value] : kRegs) CpuHooks.CpuWriteRegister(Reg, Value);
  CpuHooks.CpuWritePc(1, kCode);
  ASSERT_TRUE(AddBreakpoint(kBptCode, 1, kStop, 0));
  Go();
  ASSERT_EQ(Pc(), kStop);

  std::ostringstream Script;
  Script << "break accumulate\ncontinue\ndelete\n";
  for (size_t i = 0; i < std::size(kStores); ++i)
    Script << "set *(unsigned short*)" << kCode + 2 * i << " = " << kStores[i] << "\n";
  for (auto [Reg, Value] : kRegs) Script << "set $r" << Reg << " = " << Value << "\n";
  Script << "set $pc = " << kCode << "\nbreak *" << kStop << "\ncontinue\n"
         << "x/16xw 0xE000ED00\nx/1xw 0xE000ED88\nx/1xw 0xE000E100\nx/1xw 0xE000E200\n"
            "x/6xw 0xE000E400\n";
  const auto Gdb = GdbWords(RunGdbOnSecondQemu(Script.str()));
  ASSERT_EQ(Gdb.size(), 16u + 1 + 1 + 1 + 6) << "gdb read every register";
  ASSERT_NE(Gdb.at(0xE000E100), 0u) << "the stores took effect";

  // The system registers: every row's value is gdb's word.
  (*FindCommandHandler("cs"))(ZvCommandArgs{});
  QTreeWidget* System = Tree("Cortex System Registers");
  ASSERT_NE(System, nullptr);
  const std::map<std::string, uint32_t> Addresses = {
      {"CPUID", 0xE000ED00}, {"ICSR", 0xE000ED04},  {"VTOR", 0xE000ED08},  {"AIRCR", 0xE000ED0C},
      {"SCR", 0xE000ED10},   {"CCR", 0xE000ED14},   {"SHPR1", 0xE000ED18}, {"SHPR2", 0xE000ED1C},
      {"SHPR3", 0xE000ED20}, {"SHCSR", 0xE000ED24}, {"CFSR", 0xE000ED28},  {"HFSR", 0xE000ED2C},
      {"MMFAR", 0xE000ED34}, {"BFAR", 0xE000ED38},  {"AFSR", 0xE000ED3C},
      {"CPACR", 0xE000ED88}};
  // QEMU has no Flash Patch and Breakpoint unit (gdb reads 0 there): the virtual probe
  // keeps the breakpoint comparators for it, so BP_CTRL and BP_COMPn are the probe's.
  QTreeWidgetItem* BpCtrl = System->findItems("BP_CTRL", Qt::MatchExactly).value(0);
  ASSERT_NE(BpCtrl, nullptr);
  ASSERT_EQ(BpCtrl->child(1)->text(0), "NUM_CODE");
  const int Comparators = BpCtrl->child(1)->text(1).toInt(nullptr, 16);
  ASSERT_EQ(System->topLevelItemCount(), int(Addresses.size()) + 2 + Comparators);  // and DFSR, BP_CTRL
  EXPECT_EQ(System->topLevelItem(System->topLevelItemCount() - 1)->text(0).toStdString(),
            Comparators ? "BP_COMP" + std::to_string(Comparators - 1) : "BP_CTRL");
  for (int i = 0; i < System->topLevelItemCount(); ++i) {
    QTreeWidgetItem* Row = System->topLevelItem(i);
    const std::string Name = Row->text(0).toStdString();
    if (!Addresses.count(Name)) continue;
    char Want[16];
    std::snprintf(Want, sizeof Want, "%08X", Gdb.at(Addresses.at(Name)));
    EXPECT_EQ(Row->text(1).toStdString(), Want) << Name;
    EXPECT_EQ(Row->isExpanded(), Name == "ICSR") << Name;
  }
  // DFSR is the virtual probe's too (QEMU keeps none; gdb reads 0): the stop at the
  // breakpoint shows as BKPT, and each flag's text shows with its bit only.
  QTreeWidgetItem* Dfsr = System->findItems("DFSR", Qt::MatchExactly).value(0);
  ASSERT_NE(Dfsr, nullptr);
  const uint32_t DfsrValue = Dfsr->text(1).toUInt(nullptr, 16);
  EXPECT_TRUE(DfsrValue & 2) << Dfsr->text(1).toStdString();
  ASSERT_EQ(Dfsr->childCount(), 5);
  for (int Bit = 0; Bit < 5; ++Bit) {
    EXPECT_EQ(Dfsr->child(Bit)->text(1), (DfsrValue >> Bit) & 1 ? "1" : "0");
    EXPECT_EQ(Dfsr->child(Bit)->text(2).isEmpty(), !((DfsrValue >> Bit) & 1)) << Bit;
  }
  EXPECT_EQ(Dfsr->child(1)->text(2), "At least one current breakpoint debug event.");

  // The CPUID decoded, AIRCR's key, the SysTick priority field as the core left it.
  EXPECT_EQ(System->topLevelItem(0)->text(2).toStdString(), M3() ? "ARM Cortex-M3 r0p1 " : "ARM Cortex-M0 r0p0 ");
  QTreeWidgetItem* Aircr = System->findItems("AIRCR", Qt::MatchExactly)[0];
  EXPECT_EQ(Aircr->child(2)->text(0), "VECTKEY");
  EXPECT_EQ(Aircr->child(2)->text(1), "FA05");
  EXPECT_EQ(Aircr->child(1)->text(2), "Little endian");
  QTreeWidgetItem* Shpr3 = System->findItems("SHPR3", Qt::MatchExactly)[0];
  char Pri15[8];
  std::snprintf(Pri15, sizeof Pri15, "%X", Gdb.at(0xE000ED20) >> 24);
  EXPECT_EQ(Shpr3->child(2)->text(1).toStdString(), Pri15);
  EXPECT_EQ(Shpr3->child(2)->text(2), "SysTick");

  // The NVIC: 40 rows (the sample names no vector table for the view), each as gdb reads
  // the registers.
  (*FindCommandHandler("cn"))(ZvCommandArgs{});
  QTreeWidget* Nvic = Tree("Cortex NVIC");
  ASSERT_NE(Nvic, nullptr);
  ASSERT_EQ(Nvic->topLevelItemCount(), int(kNvicDefaultVectors));
  for (int V = 0; V < Nvic->topLevelItemCount(); ++V) {
    QTreeWidgetItem* Row = Nvic->topLevelItem(V);
    EXPECT_EQ(Row->text(0).toInt(), V);
    uint8_t Priority = 0;
    std::string Status;
    if (V >= 4 && V < 16) {
      Priority = ByteOf(Gdb, 0xE000ED18 + uint32_t(V) - 4);
    } else if (V >= 16) {
      const uint32_t K = uint32_t(V) - 16;
      Priority = K < 24 ? ByteOf(Gdb, 0xE000E400 + K) : 0;
      const bool E = (Gdb.at(0xE000E100) >> K) & 1, P = (Gdb.at(0xE000E200) >> K) & 1;
      Status = E ? "Enabled" : P ? "Pending" : "";
      EXPECT_EQ(Row->text(1).toInt(), int(K));
    }
    EXPECT_EQ(Row->text(4).toStdString(), NvicPriorityText(Priority, 2)) << "vector " << V;
    EXPECT_EQ(Row->text(5).toStdString(), Status) << "vector " << V;
  }
  EXPECT_EQ(Nvic->topLevelItem(15)->text(2), "SysTick");
  EXPECT_EQ(Nvic->topLevelItem(16)->text(5), "Enabled");
  EXPECT_EQ(Nvic->topLevelItem(17)->text(5), "Pending");
  EXPECT_FALSE(Nvic->window()->grab().isNull());
}

INSTANTIATE_TEST_SUITE_P(Machines, CortexViewsLive, testing::Values("microbit", "lm3s6965evb"),
                         [](const auto& Info) { return Info.param; });

}  // namespace
