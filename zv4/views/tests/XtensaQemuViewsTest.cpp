// The call-stack and locals windows on a real Xtensa core: QEMU's dc233c behind the virtual
// probe, running the Xtensa sample firmware (firmware/sample/xtensa). The frames are checked
// against the register windows of the same stop on a second QEMU, read through its stub;
// the locals against what the sample's C function computes from its argument.
#include <gtest/gtest.h>

#include <QTreeWidget>
#include <cstdlib>
#include <map>
#include <set>

#include "CallStack.h"
#include "ZvFocus.h"
#include "AsmWindow.h"
#include "ContextWindow.h"
#include "FrameTestApp.h"
#include "XtensaModule.h"
#include "XtensaQemuFixture.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvWatchItem.h"
#include "ShellOutput.h"

namespace {

// Addresses of the sample (xtensa-lx106-elf-nm of the committed ELF).
constexpr uint32_t kSampleStep = 0x130030, kWstep = 0x130050, kWleaf = 0x130064, kLocalsSum = 0x130088,
                   kCounter = 0x140000;
constexpr uint32_t kCallx8Length = 3;

// The stub's register order (sim/qemu/README.md).
constexpr size_t kStubPc = 0, kStubPhys = 1, kStubWindowBase = 38, kStubWindowStart = 39, kStubA0 = 105;

class XtensaViewsQemu : public XtensaQemuTest {
 protected:
  void SetUp() override {
    FrameTestApp();
    XtensaQemuTest::SetUp();
  }
  void TearDown() override {
    XtensaQemuTest::TearDown();
    // The kind the connection detected is the attached part's: the next test has none.
    XtensaTargetKind = XtensaTargetState{kXtensaUnknown, 0, 0, -1};
  }
};

// The callers of a stop from the stub's registers, as the windowed ABI leaves them: a0 of
// the current window (or, before ENTRY, a0 of the window the call increment names) holds
// the return address with the caller's call increment in its top bits; the caller's window
// lies that many quads below. The call sites are the callx8 in front of each return address.
std::vector<uint32_t> CallSitesFromStub(const std::vector<uint32_t>& R, bool BeforeEntry) {
  std::vector<uint32_t> sites;
  const uint32_t mask = 31;
  uint32_t base = R[kStubWindowBase] * 4;
  uint32_t ra = BeforeEntry ? R[kStubA0 + 8] : R[kStubA0];
  if (BeforeEntry) {
    sites.push_back((ra & 0x3FFFFFFF) - kCallx8Length);
    ra = R[kStubPhys + base];
  }
  for (int depth = 0; depth < 8 && (ra >> 30) != 0; ++depth) {
    sites.push_back((ra & 0x3FFFFFFF) - kCallx8Length);
    base = (base - (ra >> 30) * 4) & mask;
    if (!(R[kStubWindowStart] & (1u << (base / 4)))) break;
    ra = R[kStubPhys + base];
  }
  return sites;
}

TEST_F(XtensaViewsQemu, CallStackOfWindowedCallsAgreesWithASecondQemu) {
  SecondXtensaQemu second;
  std::string error;
  ASSERT_TRUE(second.Start(&error)) << error;
  ZvPreferences.Flags &= ~kPrefStackShowAnalyzed;  // Show All
  // At wleaf's ENTRY (the window not yet rotated) and one instruction later.
  for (const bool beforeEntry : {true, false}) {
    SCOPED_TRACE(beforeEntry ? "at entry" : "after entry");
    if (beforeEntry) {
      RunTo(kWleaf);
      ASSERT_TRUE(second.RunTo(kWleaf));
    } else {
      XtensaStep();  // the ENTRY
      XtensaShowRegisters(0);
      XtensaReadPc();
      ASSERT_TRUE(second.Step());
    }
    const std::vector<uint32_t> stub = second.Registers();
    ASSERT_GE(stub.size(), 121u);
    ASSERT_EQ(CpuHooks.CpuReadPc(), stub[kStubPc]);
    const std::vector<uint32_t> sites = CallSitesFromStub(stub, beforeEntry);
    ASSERT_EQ(sites.size(), 2u) << "wstep and sample_step called by callx8";

    QString title;
    const StackList frames = BuildCallStack({0, 0}, &title);
    EXPECT_EQ(title, "Call Stack");
    ASSERT_GE(frames.size(), 3u);
    auto at = frames.begin();
    EXPECT_TRUE(at->IsPcFrame);
    EXPECT_EQ(at->Address, stub[kStubPc]);
    EXPECT_STREQ(at->Name, "wleaf");
    const char* const callers[2] = {"wstep", "sample_step"};
    const uint32_t starts[2] = {kWstep, kSampleStep};
    for (size_t k = 0; k < 2; ++k) {
      ++at;
      EXPECT_FALSE(at->IsPcFrame);
      EXPECT_EQ(at->Address, sites[k]) << callers[k];
      EXPECT_EQ(at->Ra, sites[k] + kCallx8Length) << callers[k];
      EXPECT_STREQ(at->Name, callers[k]);
      EXPECT_EQ(at->Offset, sites[k] - starts[k]);
      EXPECT_EQ(at->FunctionStart.Address, starts[k]);
    }
    // Every caller once: the rotated window's AR0 is the return address already listed.
    std::set<uint32_t> seen;
    for (const StackEntry& e : frames) EXPECT_TRUE(seen.insert(e.Address).second) << std::hex << e.Address;
  }
  EXPECT_TRUE(second.Stop());
}

// Stopped where the program has no symbol (a PC written far from every function), the
// call stack still begins with the PC's row, with its address and no name.
TEST_F(XtensaViewsQemu, APcWithoutASymbolKeepsItsRow) {
  RunTo(kWleaf);
  constexpr uint32_t kNowhere = 0x00160000;  // far past the sample's code and data
  CpuHooks.CpuWritePc(1, kNowhere);
  XtensaShowRegisters(0);  // the core's registers again: the PC as the core holds it
  ASSERT_EQ(XtensaReadPc(), kNowhere);
  QString title;
  const StackList frames = BuildCallStack({0, 0}, &title);
  ASSERT_FALSE(frames.empty());
  EXPECT_TRUE(frames.front().IsPcFrame);
  EXPECT_EQ(frames.front().Address, kNowhere);
  EXPECT_STREQ(frames.front().Name, "");
  const StackRowView row = DescribeFrame(frames.front(), true);
  EXPECT_EQ(row.Address, "00160000");
  EXPECT_EQ(row.Symbol, "");
}

// The number a value text shows (hexadecimal), marks dropped; ~0 when there is none.
uint64_t Number(const QString& Text) {
  std::string plain;
  for (QChar c : Text)
    if (c.unicode() >= 0x20 && c.unicode() < 0x80) plain += char(c.unicode());
  char* end = nullptr;
  const uint64_t value = std::strtoull(plain.c_str(), &end, 16);
  return end == plain.c_str() ? ~uint64_t(0) : value;
}

TEST_F(XtensaViewsQemu, LocalsOfTheCFunctionInItsFrameSlots) {
  // The function's last lines: its parameter and locals are set.
  const SdbSymbol* function = SdbFindSymbolByName("locals_sum", nullptr).Get<SdbSymbol>();
  ASSERT_NE(function, nullptr);
  ASSERT_EQ(function->Value, kLocalsSum);
  const SdbXref* last = SdbLineAt(1, function->Value + function->Size - 2);
  ASSERT_NE(last, nullptr);
  ASSERT_GT(last->Address, kLocalsSum);
  // The line before it ("return s;"): the second stop is at another PC, so the window
  // makes its items anew.
  const SdbXref* returnLine = SdbLineAt(1, last->Address - 1);
  ASSERT_NE(returnLine, nullptr);
  ASSERT_GT(returnLine->Address, kLocalsSum);
  ASSERT_LT(returnLine->Address, last->Address);
  const uint32_t stops[2] = {last->Address, returnLine->Address};

  ZvContextWindow* window = CreateContextWindow();
  window->show();
  for (int round = 0; round < 2; ++round) {
    RunTo(stops[round]);
    const uint32_t n = Word(kCounter);
    ASSERT_EQ(n, uint32_t(round + 1));
    // As after a stop: the items made for the PC, then their values read again.
    ContextPoll(nullptr, kPollPeriodic);
    ContextPoll(nullptr, kPollClearChangeMarks);
    std::map<std::string, uint64_t> rows;
    for (int i = 0; i < window->Tree->topLevelItemCount(); ++i) {
      auto* item = dynamic_cast<ZvWatchItem*>(window->Tree->topLevelItem(i));
      if (item && item->CtxSymbol) rows[item->text(0).toStdString()] = Number(item->text(2));
    }
    ASSERT_EQ(rows.count("n"), 1u);
    ASSERT_EQ(rows.count("s"), 1u);
    EXPECT_EQ(rows.count("p"), 1u);
    EXPECT_EQ(rows.count("squares"), 1u);
    // What the C code computes: n + 2n + n*n + (n + 1) + 7.
    EXPECT_EQ(rows["n"], n);
    EXPECT_EQ(rows["s"], n + 2 * n + n * n + n + 1 + 7);
    // The register the frame rule names (a15, the frame pointer) is the current window's.
    uint32_t number = 15, a15 = 0;
    EXPECT_EQ(0u, XocdAccess.XocdReadGeneralRegs(&a15, &number, 1));
    EXPECT_EQ(CpuHooks.CpuReadRegister(15), a15);
    EXPECT_NE(a15, 0u);
  }
  delete window;
}

// A double click on wstep in the browser: its ENTRY has no line row, so the source window
// shows the function's first line (the first row at or above its start, from readelf); the
// disassembly selects that line's instruction too, not the ENTRY before it.
TEST_F(XtensaViewsQemu, ADoubleClickedFunctionShowsTheSameLineInBothWindows) {
  InstallComponents();
  CreateAsmWindow();
  ASSERT_NE(AsmWindow, nullptr);
  uint32_t firstRow = 0xFFFFFFFF, nextRow = 0xFFFFFFFF;
  const std::vector<DecodedLineRow> rows = DecodedLineRows(XtensaSamplePath(), "sample.S");
  for (const DecodedLineRow& r : rows)
    if (r.Address >= kWstep && r.Address < firstRow) firstRow = r.Address;
  for (const DecodedLineRow& r : rows)
    if (r.Address > firstRow && r.Address < nextRow) nextRow = r.Address;
  ASSERT_GT(firstRow, kWstep) << "the ENTRY has no row of its own";
  SdbSymbol* wstep = SdbFindSymbolByName("wstep", nullptr).Get<SdbSymbol>();
  ASSERT_NE(wstep, nullptr);
  ZvNotifyFocusSymbol(FocusSender::Browser, FocusType::Double, wstep);
  const CpuLocation at = AsmCurrentLocation();
  EXPECT_GE(at.Address, firstRow);
  EXPECT_LT(at.Address, nextRow);
  const QList<QListWidgetItem*> shown = AsmWindow->List->selectedItems();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(AsmWindow->List->currentItem(), shown[0]) << "the row shown is the row the actions take";
  delete AsmWindow;
}

}  // namespace
