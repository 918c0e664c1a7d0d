// The focus broadcast: order of the receivers, the re-entry guard, the symbol lookup, the
// request forms, the focus given back and the trace line.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <functional>
#include <string>
#include <vector>

#include "CpuHooks.h"
#include "DebugTrace.h"
#include "FrameTestApp.h"
#include "ZvFocus.h"

namespace {
// A copy of one request as a receiver saw it. The fields are copied during the call, so a test can
// check them after the broadcast has ended and its request is gone; Symbol stays a bare pointer
// and is compared by address only.
struct Seen {
  std::string Who;
  int Sender, Type;
  int32_t FromKind;
  uint32_t From, To;
  const void* Symbol;
  uint32_t Running, RunRequest;
};
std::vector<Seen> Calls;
std::vector<std::string> Trace;

void Record(const char* Who, ZvFocus* R) {
  Calls.push_back({Who, int(R->Sender), int(R->Type), R->From.Kind, R->From.Value, R->To.Value, R->Symbol,
                   R->Running, R->RunRequest});
}

using Receiver = std::function<void(ZvFocus*)>;
// The three receivers, each at the start of its part of the list; added out of order.
void SetReceivers(Receiver Source = [](ZvFocus* R) { Record("src", R); },
                  Receiver Disasm = [](ZvFocus* R) { Record("asm", R); }) {
  // SetUp has already added three receivers, so a test that calls this again must empty the
  // registries first, or each broadcast would be recorded twice. The adding order is the reverse
  // of the expected calling order, which shows that the position constants decide the order.
  ResetRegistries();
  FocusReceivers.Add(std::move(Disasm), kFocusDisasm);
  FocusReceivers.Add(std::move(Source), kFocusSource);
  FocusReceivers.Add([](ZvFocus* R) { Record("browse", R); }, kFocusBrowser);
}

class FocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FrameTestApp();
    Calls.clear();
    Trace.clear();
    SetReceivers();
    // Setting the hook returns the one before it, which TearDown puts back. Other debug output
    // passes through the same hook, so only lines that begin with the broadcast's prefix are kept;
    // otherwise the Trace counts would depend on unrelated messages.
    Previous = SetDebugTraceHook([](const std::string& Line) {
      if (Line.rfind("Zv4: ZvNotifyFocus", 0) == 0) Trace.push_back(Line);
    });
    // The table is reset before the values are set, so nothing is left from another test. The run
    // state 1 and the request 4 come back in each recorded call and as "(cpu 1 cmd 4)" in the
    // trace line.
    CpuHooks = CpuHooksTable{};
    CpuHooks.CpuRunning = 1;
    CpuHooks.CpuRunRequest = 4;
    CpuHooks.CpuPc = {1, 0x1234};
  }
  void TearDown() override {
    SetDebugTraceHook(Previous);
    ResetRegistries();
    CpuHooks = CpuHooksTable{};
  }
  DebugTraceHook Previous;
};
}  // namespace

TEST_F(FocusTest, ReceiversAreCalledInOrderWithTheRunState) {
  ZvNotifyFocusRange(int(FocusSender::Debug), int(FocusType::Pc), CpuLocation{1, 0x2000}, CpuLocation{1, 0x2010}, true);
  ASSERT_EQ(Calls.size(), 3u);
  EXPECT_EQ(Calls[0].Who, "browse");
  EXPECT_EQ(Calls[1].Who, "src");
  EXPECT_EQ(Calls[2].Who, "asm");
  EXPECT_EQ(Calls[2].From, 0x2000u);
  EXPECT_EQ(Calls[2].To, 0x2010u);
  EXPECT_EQ(Calls[0].Running, 1u);
  EXPECT_EQ(Calls[0].RunRequest, 4u);
  ASSERT_EQ(Trace.size(), 1u);
  // Only the beginning is compared, because the milliseconds after each receiver's name differ
  // from run to run. The next check looks just for the labels around them.
  EXPECT_TRUE(Trace[0].rfind("Zv4: ZvNotifyFocus(Debug:PC) 2000-2010 (cpu 1 cmd 4) br=", 0) == 0) << Trace[0];
  EXPECT_TRUE(Trace[0].find(" src=") != std::string::npos && Trace[0].find("ms asm=") != std::string::npos);
  EXPECT_FALSE(FocusBroadcastActive());
}

TEST_F(FocusTest, AnEmptyToBecomesFrom) {
  ZvFocus request;
  request.Sender = FocusSender::Source;
  request.Type = FocusType::Selected;
  request.From = SdbLocation(1, 0x80);
  // To was left as constructed, so the broadcast has to fill it in from From: both ends show 0x80,
  // in the receivers' request and in the trace as "80-80".
  ZvNotifyFocusRange(request);
  ASSERT_EQ(Calls.size(), 3u);
  EXPECT_EQ(Calls[0].To, 0x80u);
  ASSERT_EQ(Trace.size(), 1u);
  EXPECT_NE(Trace[0].find("ZvNotifyFocus(Source:Selected) 80-80 "), std::string::npos) << Trace[0];
}

TEST_F(FocusTest, ABroadcastFromAReceiverIsIgnored) {
  SetReceivers([](ZvFocus* R) {
    Record("src", R);
    EXPECT_TRUE(FocusBroadcastActive());
    // The call returns without reaching a receiver or writing a trace line. The outer broadcast
    // goes on to the disassembly receiver, which gives three calls and one trace line in total.
    ZvNotifyFocusSymbol(FocusSender::Source, FocusType::Double, nullptr);
  });
  ZvNotifyFocusKind(FocusSender::Browser, FocusType::Sdb);
  EXPECT_EQ(Calls.size(), 3u) << "no nested broadcast";
  EXPECT_EQ(Trace.size(), 1u);
  EXPECT_NE(Trace[0].find("(Browser:SDB)"), std::string::npos);
  // The guard is released afterwards.
  ZvNotifyFocusKind(FocusSender::Other, FocusType::None);
  // Three calls from the first broadcast and three from this one. The source receiver tries to
  // nest again here and is ignored again.
  EXPECT_EQ(Calls.size(), 6u);
  EXPECT_NE(Trace[1].find("(Other:N/A)"), std::string::npos);
}

TEST_F(FocusTest, AGivenSymbolIsPassedOnAndNamesOutOfRangeAreUnknown) {
  SdbSymbol symbol{};
  symbol.Kind = 1;
  symbol.Value = 0x400;
  // The symbol's kind and value supply the location, so From and To both become 0x400 although no
  // address is passed. The symbol can live on the stack because the receivers have run by the time
  // the call returns.
  ZvNotifyFocusSymbol(FocusSender::Browser, FocusType::Double, &symbol);
  ASSERT_EQ(Calls.size(), 3u);
  EXPECT_EQ(Calls[0].Symbol, &symbol);
  EXPECT_EQ(Calls[0].From, 0x400u);
  EXPECT_EQ(Calls[0].To, 0x400u);
  EXPECT_STREQ(FocusSenderName(5), "<unknown>");
  EXPECT_STREQ(FocusTypeName(-1), "<unknown>");
  EXPECT_STREQ(FocusTypeName(2), "Double");
}

TEST_F(FocusTest, TheKeyboardFocusComesBack) {
  QWidget window;
  auto* first = new QLineEdit(&window);
  auto* second = new QLineEdit(&window);
  window.show();
  window.activateWindow();
  first->setFocus();
  // The window has to be active before a child can hold the keyboard focus, and activation may
  // arrive as an event. The assertion below ends the test here if the focus did not arrive, since
  // the later checks would mean nothing.
  QCoreApplication::processEvents();
  ASSERT_TRUE(first->hasFocus());
  // Static, so the receiver's lambda can use it without a capture.
  static QLineEdit* thief;
  thief = second;
  SetReceivers([](ZvFocus* R) { Record("src", R); }, [](ZvFocus*) { thief->setFocus(); });
  ZvNotifyFocusKind(FocusSender::Debug, FocusType::Pc);
  EXPECT_TRUE(first->hasFocus()) << "given back";
  // The last argument is false this time, so the focus is not given back. The previous broadcast
  // left it on the first field, so finding it on the second proves that this broadcast moved it.
  ZvNotifyFocusRange(int(FocusSender::Debug), int(FocusType::Pc), CpuLocation{1, 0}, CpuLocation{0, 0}, false);
  EXPECT_TRUE(second->hasFocus()) << "kept where the receiver put it";
}
