// End to end: Zv4's watch window, on the sample firmware running in QEMU behind the
// virtual probe, streams the firmware's g_wave over the test's own session bus into the
// scope's automation server (running on a thread of its own, as the scope's main thread);
// the scope's input ring holds the samples in order with rising time stamps; the stop saves
// the scope's settings into the current folder. A scope window at its starting settings,
// fed the same samples, gives the picture that KANDRIS_SCREENSHOT names (a PNG file) when
// it is set.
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

// The triangle the sample firmware keeps in g_wave, one step each time sample_wave runs:
// what it holds while the counter is in its 4096-round block Block (bits 12 and up).
int32_t WaveBefore(uint32_t Block) {
  const uint32_t Phase = (Block + 15) & 15;  // the step before this block's
  return int32_t(25 * (Phase <= 8 ? Phase : 16 - Phase));
}
}  // namespace

// The watch-channel demo: the firmware's wave streamed into the scope, and a scope window at
// the settings it starts with, fed the same samples as they arrive, triggers on it in Normal
// mode and draws it inside its chart.
TEST_P(ScopeLive, TheWatchWindowStreamsTheFirmwaresWaveAndTheScopeTriggersOnItAsItStarts) {
  StopAt("update_point");
  AddWatch("g_wave,g1", 1);
  ASSERT_EQ(WatchTable.Count, 1);
  ASSERT_EQ(WatchTable.Entries[0].Channel, 1);

  StartScope();
  ASSERT_TRUE(ScopeConnected());
  EXPECT_TRUE(Scope.Engine.IsRunning()) << "the start runs the scope";
  EXPECT_EQ(Scope.Engine.ClientName(), "Qel Zorvan 4");
  RebuildWatchTree();
  EXPECT_EQ(Scope.Engine.SourceName(0), "g_wave,g1") << "the watch names its channel";

  // A scope window as the scope starts (Normal mode, rising slope, level 100, 50 per
  // division, position 0, 50 ms per division), on the same clock as the stamps.
  ScopeEngine Drawn{10000};
  Drawn.Time().SetFrequency(Scope.Engine.Time().Frequency());
  ScopeWindow Window(&Drawn);
  Drawn.InitDefaults();
  Drawn.SetSourceName(0, "g_wave,g1");
  Drawn.SetClientName("Qel Zorvan 4");
  ASSERT_EQ(Drawn.Settings().Mode, kModeNormal);
  Drawn.StartAcquisition();

  // The firmware runs from one step of the wave to the next; each poll round sends the
  // wave's value, which the window's scope takes as it arrives. Until a sweep is complete:
  // triggered, and the time after the trigger filled.
  DrainAll(Scope.Engine.Ring());
  const uint32_t Wave = Address("g_wave"), Counter = Address("g_counter");
  BreakOn("sample_wave");
  std::vector<int32_t> Read;
  std::vector<SampleRecord> Records;
  bool Triggered = false, Swept = false;
  for (int Round = 0; Round < 1000 && !Swept; ++Round) {  // a sweep takes some tens of rounds
    Go();
    RefreshWatchTree(1);
    Read.push_back(int32_t(ReadTarget32(1, Wave)));
    EXPECT_EQ(Read.back(), WaveBefore(ReadTarget32(1, Counter) >> 12)) << Round;
    for (int Wait = 0; Wait < 6000 && Records.size() < Read.size(); ++Wait) {  // a minute at most
      for (const SampleRecord& R : DrainAll(Scope.Engine.Ring())) {
        Records.push_back(R);
        Drawn.Ring().Push(R.Channel, R.Value, R.Tick);
      }
      if (Records.size() < Read.size()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(Records.size(), Read.size()) << "one sample a poll round";
    Drawn.DrainRing();
    Triggered = Triggered || Drawn.State() == kStateTriggered;
    Swept = Triggered && Drawn.State() == kStateReady;
  }
  DeleteAllBreakpoints();
  ASSERT_TRUE(Swept) << Read.size() << " samples and no complete sweep";
  for (size_t i = 0; i < Records.size(); ++i) {
    EXPECT_EQ(Records[i].Channel, 0);
    EXPECT_EQ(Records[i].Value, Read[i]) << i;
    if (i) {
      EXPECT_EQ(std::abs(Records[i].Value - Records[i - 1].Value), 25) << "one step of the wave a round";
      EXPECT_GT(Records[i].Tick, Records[i - 1].Tick) << "stamped as they arrived";
    }
  }

  // The stop saves the scope's settings into the current folder and lets go.
  StopScope();
  EXPECT_FALSE(ScopeConnected());
  QFile Ini(QString::fromStdString(Work.Path() + "/Kandris.ini"));
  ASSERT_TRUE(Ini.open(QIODevice::ReadOnly));
  EXPECT_TRUE(Ini.readAll().contains("[CH0]\r\nCoupling=0000\r\nValDiv=3200000032\r\n"));

  // The sweep's trace lies inside the chart, never on its top or bottom edge; the trigger
  // point, in the middle column, is at or above the level, where the wave rose through it.
  const std::vector<ChartPoint>& Trace = Drawn.Trace(0);
  ASSERT_GE(Trace.size(), 2u);
  const int32_t Level = Drawn.ValueToY(0, 100, 0);
  bool AtTrigger = false;
  for (const ChartPoint& P : Trace) {
    EXPECT_GE(P.Y, Drawn.ValueToY(0, 0, 0)) << "no sample below 0";
    EXPECT_LE(P.Y, Drawn.ValueToY(0, 200, 0)) << "none above 200";
    EXPECT_GT(P.Y, 0);
    EXPECT_LT(P.Y, kChartRows);
    AtTrigger = AtTrigger || (P.X == kChartColumns / 2 && P.Y >= Level);
  }
  EXPECT_TRUE(AtTrigger) << "the trigger point in the middle, at or above the level";

  // The window draws it in the channel's colour, inside the chart.
  Window.UpdateStatus();
  Window.show();
  QCoreApplication::processEvents();
  QImage Image = Window.grab().toImage();
  Drawn.StopAcquisition();
  if (const char* Path = std::getenv("KANDRIS_SCREENSHOT")) Image.save(QString::fromLocal8Bit(Path));
  int Lime = 0;
  for (int y = 0; y < Image.height(); ++y)
    for (int x = 0; x < Image.width(); ++x) Lime += Image.pixel(x, y) == qRgb(0, 255, 0);
  EXPECT_GT(Lime, 100) << "the trace of CH1 is drawn";
}

INSTANTIATE_TEST_SUITE_P(Machines, ScopeLive, testing::Values("lm3s6965evb"));
