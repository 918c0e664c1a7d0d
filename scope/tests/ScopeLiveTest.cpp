// End to end: Zv4's watch window, on the sample firmware running in QEMU behind the
// virtual probe, streams the firmware's g_counter over the test's own session bus into the
// scope's automation server (running on a thread of its own, as the scope's main thread);
// the scope's input ring holds the samples in order with rising time stamps; the stop saves
// the scope's settings into the current folder. The samples, drawn by the scope window,
// give the picture that KANDRIS_SCREENSHOT names (a PNG file) when it is set.
#include <QDBusConnection>
#include <QFile>
#include <QImage>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "DrainRing.h"
#include "FrameTestApp.h"
#include "KandrisServer.h"
#include "LiveQemuTarget.h"
#include "ScopeClient.h"
#include "ScopeWindow.h"
#include "WatchFormat.h"
#include "WatchTable.h"
#include "WatchWindow.h"
#include "ZvAddressExpr.h"
#include "ZvMain.h"

using namespace scope;

namespace {
// The scope's server and engine on a thread with its own event loop and bus connection.
class ScopeThread : public QThread {
 public:
  ScopeEngine Engine{100000};
  std::atomic<bool> Ready{false}, Registered{false};
  void run() override {
    {
      QDBusConnection Bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "scope");
      KandrisServer Server(&Engine, Bus, false);
      Registered = Server.Register();
      Ready = true;
      exec();
    }
    QDBusConnection::disconnectFromBus("scope");
  }
};

class ScopeLive : public LiveQemuTarget {
 protected:
  TempDir Work;
  std::string OldFolder;
  ScopeThread Scope;

  void SetUp() override {
    FrameTestApp();
    LiveQemuTarget::SetUp();
    if (HasFatalFailure()) return;
    InstallAddressExprSeams();
    ClearWatchTable();
    CreateWatchWindow();
    char Here[4096];
    OldFolder = getcwd(Here, sizeof Here) ? Here : "/";
    ASSERT_EQ(chdir(Work.Path().c_str()), 0);
    Scope.Engine.Time().Calibrate();
    Scope.Engine.InitDefaults();
    Scope.start();
    while (!Scope.Ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(Scope.Registered);
    InstallScopeClient();
  }
  void TearDown() override {
    ScopeDisconnect();
    RestoreDefaultWatchScope();
    Scope.quit();
    Scope.wait();
    delete WatchWindow;
    ClearWatchTable();
    [[maybe_unused]] int R = chdir(OldFolder.c_str());
    LiveQemuTarget::TearDown();
  }
};

// The scope window drawing the samples in Roll mode, the newest at the right edge.
QImage DrawSamples(const std::vector<SampleRecord>& Records, double Frequency) {
  // A clock that starts the sweep before the first sample and moves on at every reading,
  // so that Roll mode sees its pacing time pass between draws.
  ScopeEngine Drawn{10000};
  Drawn.Time().SetFrequency(Frequency);
  const uint64_t Step = Drawn.Time().NanosToTicks(uint64_t(kRollPacingNs) * 2);
  uint64_t Now = Records.front().Tick - 10 * Step;
  Drawn.SetClock([&Now, Step] { return Now += Step; });
  ScopeWindow Window(&Drawn);
  Drawn.InitDefaults();
  Drawn.SetSourceName(0, "g_counter");
  Drawn.SetClientName("Qel Zorvan 4");
  Drawn.SetMode(kModeRoll);
  // A window wider than the samples' span, and a scale that holds their range.
  const int64_t Span = int64_t(Drawn.Time().TicksToNanos(Records.back().Tick - Records.front().Tick));
  unsigned Row = 0;
  while (Row + 1 < kSecDivRows && int64_t(10 * kSecDivTable[Row + 1].PerDivision) > Span * 5 / 4) ++Row;
  Drawn.SetSecDiv(uint8_t(Row));
  const int32_t Range = Records.back().Value - Records.front().Value;
  uint8_t Scale = kValDivRows - 1;
  while (Scale > 0 && int64_t(kValDivTable[Scale].PerDivision) * 8 < Range) --Scale;
  Drawn.SetValDiv(0, Scale);
  Drawn.SetPosition(0, -(Records.front().Value + Range / 2));
  Drawn.StartAcquisition();
  for (const SampleRecord& R : Records) {
    Drawn.Ring().Push(R.Channel, R.Value, R.Tick);
    Drawn.DrainRing();
  }
  Window.UpdateStatus();
  Window.show();
  QCoreApplication::processEvents();
  QImage Image = Window.grab().toImage();
  Drawn.StopAcquisition();
  return Image;
}
}  // namespace

TEST_P(ScopeLive, TheWatchWindowStreamsTheRunningFirmwaresCounterIntoTheScope) {
  StopAt("update_point");
  AddWatch("g_counter,g1", 1);
  ASSERT_EQ(WatchTable.Count, 1);
  ASSERT_EQ(WatchTable.Entries[0].Channel, 1);

  StartScope();
  ASSERT_TRUE(ScopeConnected());
  EXPECT_TRUE(Scope.Engine.IsRunning()) << "the start runs the scope";
  EXPECT_EQ(Scope.Engine.ClientName(), "Qel Zorvan 4");
  RebuildWatchTree();
  EXPECT_EQ(Scope.Engine.SourceName(0), "g_counter,g1") << "the watch names its channel";

  // The firmware runs from stop to stop; each poll round sends the counter's value.
  DrainAll(Scope.Engine.Ring());
  const uint32_t Counter = Address("g_counter");
  std::vector<int32_t> Read;
  constexpr int kRounds = 24;
  for (int i = 0; i < kRounds; ++i) {
    // Once round the firmware's loop: to square, then to accumulate (the counter moved on).
    for (const char* Function : {"square", "accumulate"}) {
      DeleteAllBreakpoints();
      BreakOn(Function);
      Go();
    }
    RefreshWatchTree(1);
    Read.push_back(int32_t(ReadTarget32(1, Counter)));
  }
  std::vector<SampleRecord> Records;
  for (int Wait = 0; Wait < 6000 && Records.size() < size_t(kRounds); ++Wait) {  // a minute at most
    for (const SampleRecord& R : DrainAll(Scope.Engine.Ring())) Records.push_back(R);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(Records.size(), size_t(kRounds));
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_EQ(Records[i].Channel, 0);
    EXPECT_EQ(Records[i].Value, Read[i]) << i;
    if (i) {
      EXPECT_EQ(Records[i].Value, Records[i - 1].Value + 1) << "one increment per loop of the firmware";
      EXPECT_GT(Records[i].Tick, Records[i - 1].Tick) << "stamped as they arrived";
    }
  }

  // The stop saves the scope's settings into the current folder and lets go.
  StopScope();
  EXPECT_FALSE(ScopeConnected());
  QFile Ini(QString::fromStdString(Work.Path() + "/Kandris.ini"));
  ASSERT_TRUE(Ini.open(QIODevice::ReadOnly));
  EXPECT_TRUE(Ini.readAll().contains("[CH0]\r\nCoupling=0000\r\nValDiv=3200000032\r\n"));

  // The scope draws the counter as a rising staircase in the channel's colour.
  QImage Image = DrawSamples(Records, Scope.Engine.Time().Frequency());
  if (const char* Path = std::getenv("KANDRIS_SCREENSHOT")) Image.save(QString::fromLocal8Bit(Path));
  int Lime = 0;
  for (int y = 0; y < Image.height(); ++y)
    for (int x = 0; x < Image.width(); ++x) Lime += Image.pixel(x, y) == qRgb(0, 255, 0);
  EXPECT_GT(Lime, 100) << "the trace of CH1 is drawn";
}

INSTANTIATE_TEST_SUITE_P(Machines, ScopeLive, testing::Values("lm3s6965evb"));
