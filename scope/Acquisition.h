#pragma once
// The scope's acquisition: samples move from the input ring into one point buffer per
// channel, the trigger runs on the source channel, a complete sweep is drawn; and the
// maps between time, value and chart coordinates. Plain C++: the window implements
// ScopeView to show what changes, tests drive the engine without one. Main thread only,
// apart from the ring's writers and the 1-ms tick.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SampleRing.h"
#include "ScopeSettings.h"
#include "TestSignals.h"
#include "TimeBase.h"

namespace scope {

enum TriggerState : uint8_t { kStateReady = 0, kStateArmed = 1, kStateTriggered = 2 };

struct ChannelPoint {
  int32_t Value;
  uint64_t Tick;
};

// The points of one channel in this sweep (the settings live in ScopeSettings).
struct ChannelBuffer {
  int32_t High = 0, Low = 0;  // the value range of the chart's height
  bool CentreRequest = false;
  uint32_t Count = 0, WritePos = 0;
  int32_t Min = 0x7FFFFFFF, Max = -0x7FFFFFFF - 1;
  uint32_t Capacity = 0;
  std::unique_ptr<ChannelPoint[]> Points;
};

// A point or line on the chart: columns 0..1000, rows 0..8000 (0 at the bottom).
struct ChartPoint {
  int32_t X, Y;
};
struct ChartLine {
  bool Shown = false;
  ChartPoint A{0, 0}, B{0, 0};
};

// What the window shows; every function has an empty default.
class ScopeView {
 public:
  virtual ~ScopeView() = default;
  virtual void ShowRunning(bool /*Running*/) {}
  virtual void ShowTriggerState() {}
  virtual void ShowTrigger() {}           // slope, mode, source, level and its marker
  virtual void ShowTimeBase() {}          // sec/div, horizontal position and its marker
  virtual void ShowChannel(unsigned /*Ch*/) {}  // a channel's page and marker
  virtual void ShowCursors() {}
  virtual void ShowDisplay() {}           // dots, grid, progress flags
  virtual void ShowProgress() {}
  virtual void ShowSourceName(unsigned /*Ch*/) {}
  virtual void ShowClientName() {}
  virtual void Repaint() {}               // the traces changed
};

// The row step per key state: 1, x10 with Ctrl, x100 with Shift.
uint64_t KeyStepFactor(bool Ctrl, bool Shift);
// Value stepped up or down by Step, then rounded toward zero to a multiple of Step.
int64_t StepRounded(int64_t Value, int64_t Step, bool Up);
// "%.1f %s" of nanoseconds in s, ms, us or ns (0 shows as "0.0 s").
std::string FormatTime(int64_t Nanos);
// Peak fill as a percentage of the ring's capacity, capped at 100.
uint32_t FillPercent(int32_t Peak);

constexpr uint32_t kBufferPoints = 1000000;
constexpr int64_t kRollPacingNs = 5000000;
constexpr uint32_t kDrainBatch = 200;

class ScopeEngine {
 public:
  // Capacity: points per channel buffer. PostDrain is called on the tick's thread when a
  // drain is due (the window posts itself a message).
  explicit ScopeEngine(uint32_t Capacity = kBufferPoints, std::function<void()> PostDrain = {});
  ~ScopeEngine();

  // A view shows every setting as it is when it is attached, and each change after.
  void SetView(ScopeView* V);
  // The clock (tests give their own); also used for the tick thread's stamps.
  void SetClock(std::function<uint64_t()> Now) { Clock = std::move(Now); }
  uint64_t Now() const { return Clock(); }

  // The defaults of a new window (channel 1 on at 50/div, trigger at 100, 50 ms/div ...).
  void InitDefaults();
  uint32_t StartTick() { return Ticker.StartTick(); }
  void StopTick() { Ticker.StopTick(); }

  // ---- trigger and time base
  void SetSlope(uint8_t Slope);
  void SetMode(uint8_t Mode);
  void SetLevel(int32_t Level);
  void SetSource(uint8_t Ch);
  void SetSecDiv(uint8_t Row);
  void SecDivStep(bool Up);
  void SetHorPos(int64_t Nanos);
  void HorPosStep(bool Up, uint64_t Factor);
  void LevelStep(bool Up, uint64_t Factor);
  void RequestHalfLevel();
  void RequestForce();

  // ---- channels
  void SetCoupling(unsigned Ch, uint8_t Coupling);
  void SetValDiv(unsigned Ch, uint8_t Row);
  void ValDivStep(unsigned Ch, bool Up);
  void SetPosition(unsigned Ch, int32_t Position);
  void PositionStep(unsigned Ch, bool Up, uint64_t Factor);
  void SetChannelOn(unsigned Ch, bool On);
  void RequestCentre(unsigned Ch);
  void SetSourceName(unsigned Ch, const std::string& Name);
  const std::string& SourceName(unsigned Ch) const { return SourceNames[Ch < kChannels ? Ch : 0]; }

  // ---- display and cursors
  void SetDots(bool Dots);
  void SetGrid(bool Grid);
  void SetProgressShown(bool Progress);
  void SetCursorMode(uint8_t Mode);
  void SetCursorChannel(uint8_t Ch);
  void SetCursorPos(unsigned Cursor, int32_t VertPos, int32_t HorPos);
  void CursorStep(unsigned Cursor, bool Up, uint64_t Factor);
  // The texts of the cursor labels: cursor 1, cursor 2, delta, frequency.
  std::string CursorLabel(unsigned Cursor) const;
  std::string DeltaLabel() const;
  std::string FrequencyLabel() const;

  // ---- run
  void StartAcquisition();
  void StopAcquisition();
  void RunButton() { Running ? StopAcquisition() : StartAcquisition(); }
  bool IsRunning() const { return Running; }
  // Handles one drain request (at most kDrainBatch records).
  void DrainRing();
  // The chart finished painting.
  void Painted() { LastPaintTick = Now(); }

  // ---- client samples (the automation methods)
  void ChSample(unsigned Ch, int32_t Value);
  void ChSamples(unsigned Ch, const std::vector<int32_t>& Values);
  // False for 0 (refused, the step stays).
  bool SetSampleRate(uint32_t Rate);
  uint64_t SampleStep() const { return Step; }

  // ---- settings file
  uint32_t LoadState(const std::string& Folder);
  uint32_t SaveState(const std::string& Folder);

  // ---- coordinates
  int32_t TimeToX(int64_t T) const;
  int64_t XToTime(int32_t X) const;
  int32_t ValueToY(unsigned Ch, int32_t Value, int64_t Offset) const;
  int32_t YToValue(unsigned Ch, int32_t Y, int64_t Offset) const;
  int64_t SignedTicksToNanos(uint64_t To, uint64_t From) const;

  // ---- what the window draws
  const std::vector<ChartPoint>& Trace(unsigned Ch) const { return Traces[Ch]; }
  ChartLine ChannelMarker(unsigned Ch) const;
  ChartLine LevelMarker() const;
  ChartLine HorPosMarker() const;
  ChartLine ProgressMarker() const;
  ChartLine CursorLine(unsigned Cursor) const;
  // The status texts: trigger state, samples per second, fill, client or overflow; and
  // whether the bar is red. Status() takes the counters (once a second).
  struct StatusTexts {
    std::string State, Rate, Fill, Client;
    bool Overflow = false;
  };
  std::string StateText() const;
  StatusTexts Status();
  void Redraw();

  // ---- state
  const ScopeSettings& Settings() const { return S; }
  const ChannelBuffer& Buffer(unsigned Ch) const { return Buffers[Ch]; }
  TriggerState State() const { return Trigger; }
  uint64_t TriggerTick() const { return TrigTick; }
  uint64_t SweepStartTick() const { return SweepStart; }
  int64_t WindowNs() const { return W; }
  int64_t PreTriggerNs() const { return PreTrigger; }
  void SetClientName(const std::string& Name);
  const std::string& ClientName() const { return Client; }
  SampleRing& Ring() { return InputRing; }
  TimeBase& Time() { return Base; }
  TestSignalSource& Signals() { return Source; }

 private:
  struct Suspend;  // stops a running acquisition and starts it again when it ends
  void RestartSweep(uint64_t Tick);
  void StorePoint(ChannelBuffer& B, int32_t Value, uint64_t Tick);
  void ApplyCentre(unsigned Ch);
  void DrawChannel(unsigned Ch);
  bool OnTriggerSide(int32_t Value) const;
  void SetProgress(int64_t Elapsed);
  void SyncTestChannel(unsigned Ch);

  ScopeView NoView;
  ScopeView* View = &NoView;
  std::function<uint64_t()> Clock = &TimeBase::ReadTicks;

  ScopeSettings S;
  ChannelBuffer Buffers[kChannels];
  std::vector<ChartPoint> Traces[kChannels];
  std::string SourceNames[kChannels];
  std::string Client;
  IniStore Store;

  TimeBase Base;
  SampleRing InputRing;
  TestChannel Tests[kChannels];
  TestSignalSource Source;
  ScopeTicker Ticker{&Source};

  bool Running = false;
  TriggerState Trigger = kStateReady;
  bool Primed = false, ForceRequest = false, HalfLevelRequest = false;
  int64_t W = 0, PreTrigger = 0;
  uint64_t SweepStart = 0, TrigTick = 0, ArmedTick = 0, LastPaintTick = 0;
  int64_t Progress = -1;  // nanoseconds into the sweep, -1 none
  uint32_t Rate = 1000;
  uint64_t Step = 0;
};

}  // namespace scope
