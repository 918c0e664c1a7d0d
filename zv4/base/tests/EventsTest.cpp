/*
 * Checks how events reach the GUI thread from worker threads and from the poll timer. The fixture
 * registers a receiver that records what arrives, and the test's own thread plays the GUI thread
 * by running the Qt event loop. A marshal call holds its worker until the receiver has run, so
 * that loop must be turning meanwhile; printed text and status posts just wait in the queue. The
 * last test has no receiver and reads the print sink instead.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMutex>
#include <QTimer>
#include <QWaitCondition>
#include <atomic>
#include <thread>
#include <vector>

#include "GuiThread.h"
#include "ZvEvents.h"
#include "ZvPoll.h"
#include "ZvPrint.h"

namespace {
struct Seen {
  int Code;
  std::string Text;
  bool OnGui;
};

class Receiver : public QObject {
 public:
  std::vector<Seen> Events;
  int* Target = nullptr;

 protected:
  void customEvent(QEvent* E) override {
    auto* e = static_cast<ZvCustomEvent*>(E);
    Events.push_back({e->Code(), e->Text, IsGuiThread()});
    if (Target) *Target = int(e->Value);  // the worker's stack, safe while it waits
  }
};

// QCoreApplication keeps references to the count and the array, so both must outlive each App the
// fixture builds.
int Argc = 1;
char Name[] = "events";
char* Argv[] = {Name, nullptr};
}  // namespace

// Members are destroyed in reverse order, so Receiver_ goes before App; TearDown has unregistered
// it by then.
class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override { ZvSetEventReceiver(&Receiver_); }
  void TearDown() override { ZvSetEventReceiver(nullptr); }
  QCoreApplication App{Argc, Argv};
  Receiver Receiver_;
};

TEST_F(EventsTest, MarshalRunsTheActionBeforeTheWorkerGoesOn) {
  EXPECT_EQ(ZvMarshalToGuiThread(kZvFinishLoad, "x"), 85);
  EXPECT_TRUE(Receiver_.Events.empty()) << "nothing may be delivered on the GUI thread";

  std::atomic<int> result{-1}, resultAt{-1};
  int stackValue = 0;
  bool sawValue = false;
  std::thread worker([&] {
    result = ZvMarshalToGuiThread(kZvFinishLoad, "load");
    // The action ran before the call returned.
    sawValue = Receiver_.Events.size() == 1;
    // Set only between the two calls, while no event is being handled: the first event finds a
    // null Target, the second writes its value 4 into stackValue.
    Receiver_.Target = &stackValue;
    resultAt = ZvMarshalToGuiThreadAt(kZvCpuRunControl, 4, 1, 0x1000);
    // Queued, so the quit runs inside exec() even when the worker gets here before the loop has
    // started.
    QMetaObject::invokeMethod(&App, [&] { App.quit(); }, Qt::QueuedConnection);
  });
  QTimer::singleShot(10000, &App, [&] { App.quit(); });
  App.exec();
  // The join comes before the checks, since sawValue is a plain bool written by the worker.
  worker.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(resultAt, 0);
  EXPECT_TRUE(sawValue);
  EXPECT_EQ(stackValue, 4);
  ASSERT_EQ(Receiver_.Events.size(), 2u);
  EXPECT_EQ(Receiver_.Events[0].Code, kZvFinishLoad);
  EXPECT_EQ(Receiver_.Events[0].Text, "load");
  EXPECT_TRUE(Receiver_.Events[0].OnGui);
  EXPECT_EQ(Receiver_.Events[1].Code, kZvCpuRunControl);
}

TEST_F(EventsTest, MarshalWithoutAMainWindowRunsNothing) {
  ZvSetEventReceiver(nullptr);
  std::atomic<int> result{-1};
  std::thread worker([&] {
    result = ZvMarshalToGuiThread(kZvFinishLoad, nullptr);
    QMetaObject::invokeMethod(&App, [&] { App.quit(); }, Qt::QueuedConnection);
  });
  App.exec();
  worker.join();
  EXPECT_EQ(result, 6);
}

TEST_F(EventsTest, PostedEventsArriveInOrderFromAnyThread) {
  std::thread worker([] {
    ZvPrint("abc");
    ZvPrint("def%s", "\n");
    ZvPrintHtml("<b>%d</b>", 5);
    ZvPrintLine("SDI line");
    ZvPostRunState(1);
    ZvPostDeviceStatus("dev", "tip");
  });
  // The worker ends before any event is processed, which shows that none of these six calls waits
  // for the GUI thread.
  worker.join();
  QCoreApplication::processEvents();
  ASSERT_EQ(Receiver_.Events.size(), 6u);
  EXPECT_EQ(Receiver_.Events[0].Code, kZvPrintText);
  EXPECT_EQ(Receiver_.Events[0].Text + Receiver_.Events[1].Text, "abcdef\n");
  EXPECT_EQ(Receiver_.Events[2].Code, kZvPrintHtml);
  EXPECT_EQ(Receiver_.Events[2].Text, "<b>5</b>");
  EXPECT_EQ(Receiver_.Events[3].Code, kZvOutputLine);
  EXPECT_EQ(Receiver_.Events[3].Text, "SDI line");
  EXPECT_EQ(Receiver_.Events[4].Code, kZvRunState);
  EXPECT_EQ(Receiver_.Events[5].Code, kZvDeviceStatus);
}

TEST_F(EventsTest, TheTickThreadPostsOnlyWhenTheListIsFreeAndNoTickIsQueued) {
  ClearPollList();  // leaves the list free
  StartPollTimer();
  // At 1 ms the timer has many chances to post within the 50 ms the loop runs.
  SetPollTimerPeriod(1);
  QTimer::singleShot(50, &App, [&] { App.quit(); });
  App.exec();
  StopPollTimer();
  size_t ticks = 0;
  for (auto& e : Receiver_.Events) ticks += e.Code == kZvPollTick;
  // Nobody took a tick off the queue, so only one was ever posted.
  EXPECT_EQ(ticks, 1u);
  // Answers the one tick received, so that it does not count as still queued in later tests.
  PollTickHandled();
}

TEST(PrintSink, WithoutAMainWindowTextGoesToTheSinkCutTo511) {
  ScopedPrintCapture capture;
  ZvPrint("abc");
  ZvPrint("def\n");
  // ZvPrintLine adds the line end itself; ZvPrint leaves it to the caller.
  ZvPrintLine("line");
  EXPECT_EQ(capture.Text(), "abcdef\nline\n");
  capture.Clear();
  ZvPrint("%s", std::string(600, 'x').c_str());
  EXPECT_EQ(capture.Text(), std::string(511, 'x'));
}
