/*
 * Runs a multi-channel oscilloscope: samples enter a ring with a tick each, DrainRing moves them
 * into per-channel buffers and takes the trigger from ready through armed to triggered, and Redraw
 * turns the buffers into chart points for the view. Setters that hold a Suspend guard stop a
 * running acquisition and start it again, which recomputes the pre-trigger time and empties the
 * buffers. Time 0 and value 0 lie at the chart's middle, and the sweep is ten divisions long.
 * Requests to force a trigger, halve the level or centre a trace are flags that DrainRing and
 * Redraw act on later.
 */
#include "Acquisition.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace scope {

namespace {
constexpr int64_t kXSpan = kChartColumns;  // Xmax - Xmin
constexpr int64_t kYSpan = kChartRows;     // Ymax - Ymin
// The edge markers are a hundredth of the chart long.
constexpr int32_t kEdgeColumns = kChartColumns / 100;
constexpr int32_t kEdgeRows = kChartRows / 100;

// Sums are made in 64 bits and brought back through here, so a result out of range sticks at the
// nearest 32-bit limit and keeps its sign.
int32_t Saturate32(int64_t V) {
  return int32_t(std::clamp<int64_t>(V, std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max()));
}

std::string Printf(const char* Format, double V) {
  char Text[64];
  std::snprintf(Text, sizeof Text, Format, V);
  return Text;
}

ChartLine Line(int32_t X0, int32_t Y0, int32_t X1, int32_t Y1) {
  return ChartLine{true, {X0, Y0}, {X1, Y1}};
}
}  // namespace

// The keys multiply: Ctrl gives 10, Shift 100, both together 1000.
uint64_t KeyStepFactor(bool Ctrl, bool Shift) {
  uint64_t F = 1;
  if (Ctrl) F *= 10;
  if (Shift) F *= 100;
  return F;
}

// Moves by one step, then drops to a multiple of the step. With a step of 5, 7 goes up to 10 (12 /
// 5 * 5) and -7 goes down to -10. A step of zero or less leaves the value alone, which also keeps
// the division from failing.
int64_t StepRounded(int64_t Value, int64_t Step, bool Up) {
  if (Step <= 0) return Value;
  int64_t V = Up ? Value + Step : Value - Step;
  return V / Step * Step;  // C++ division truncates toward zero
}

// Divides by 1000 until the number is below 1000 or the unit is seconds, so 1500 gives "1.5 us"
// and -2500000 gives "-2.5 ms". The size is scaled without its sign, which is put back at the end.
std::string FormatTime(int64_t Nanos) {
  static const char* const kUnits[] = {"ns", "us", "ms", "s"};
  double X = std::fabs(double(Nanos));
  int Unit = 0;
  while (X >= 1000 && Unit < 3) {
    X *= 0.001;
    ++Unit;
  }
  // Zero is written as "0.0 s", not in nanoseconds.
  if (X == 0) Unit = 3;
  if (Nanos < 0) X = -X;
  char Text[64];
  std::snprintf(Text, sizeof Text, "%.1f %s", X, kUnits[Unit]);
  return Text;
}

// A negative peak counts as 0 and the result stops at 100. The division rounds down, and Status
// reads 100 as an overflow.
uint32_t FillPercent(int32_t Peak) {
  uint64_t N = Peak > 0 ? uint64_t(Peak) : 0, D = uint64_t(SampleRing::kCapacity);
  // Both numbers are divided by 256 and rounded to the nearest, so their ratio stays nearly the
  // same.
  if (D > 16384000) {
    N = (N + 128) / 256;
    D = (D + 128) / 256;
  }
  if (D == 0) return 0;
  return uint32_t(std::min<uint64_t>(100, N * 100 / D));
}

// ---- life

struct ScopeEngine::Suspend {
  ScopeEngine& E;
  bool Was;
  explicit Suspend(ScopeEngine& E) : E(E), Was(E.Running) {
    if (Was) E.StopAcquisition();
  }
  ~Suspend() {
    if (Was) E.StartAcquisition();
  }
};

ScopeEngine::ScopeEngine(uint32_t Capacity, std::function<void()> PostDrain)
    : Source(&InputRing, Tests, std::move(PostDrain)) {
  // One millisecond between the samples of a batch, the same step that SetSampleRate(1000) gives.
  Step = Base.NanosToTicks(1000000);
  for (unsigned Ch = 0; Ch < kChannels; ++Ch) {
    ChannelBuffer& B = Buffers[Ch];
    // At least one slot, because StorePoint writes before it looks at the count.
    B.Capacity = std::max<uint32_t>(Capacity, 1);
    // Left uninitialised: only the Count newest slots are ever read.
    B.Points.reset(new ChannelPoint[B.Capacity]);
    S.Channels[Ch] = ChannelSettings{kCouplingDc, 15, 0, false};
    SetCoupling(Ch, kCouplingDc);
    // Goes through SetValDiv, which fills the buffer's High and Low; ValueToY divides by their
    // difference.
    ValDivStep(Ch, false);
    SetPosition(Ch, 0);
    SetChannelOn(Ch, false);
  }
  // Sets W from the row already in the settings; the time conversions divide by a part of W.
  SetSecDiv(S.SecDivRow);
}

ScopeEngine::~ScopeEngine() { Ticker.StopTick(); }

void ScopeEngine::SetView(ScopeView* V) {
  // A null view is replaced by NoView, so the setters can call View without a check.
  View = V ? V : &NoView;
  // The settings were made before this view was there: it is shown all of them.
  View->ShowRunning(Running);
  View->ShowTriggerState();
  View->ShowTrigger();
  View->ShowTimeBase();
  for (unsigned Ch = 0; Ch < kChannels; ++Ch) {
    View->ShowChannel(Ch);
    View->ShowSourceName(Ch);
  }
  View->ShowCursors();
  View->ShowDisplay();
  View->ShowProgress();
  View->ShowClientName();
}

void ScopeEngine::InitDefaults() {
  SetDots(false);
  SetGrid(true);
  SetProgressShown(false);
  // Stopped before the guarded setters below, so that none of them restarts the acquisition. The
  // scope is left stopped at the end.
  StopAcquisition();
  SetChannelOn(0, true);
  const int32_t Positions[kChannels] = {0, 25, -25, -50};
  for (unsigned Ch = 0; Ch < kChannels; ++Ch) {
    // Moves one row on from the row in force; it does not set a fixed row.
    ValDivStep(Ch, false);
    SetPosition(Ch, Positions[Ch]);
    SetSourceName(Ch, "");
  }
  SetSlope(0);
  SetMode(kModeNormal);
  SetSource(0);
  SetLevel(100);
  SetSecDiv(8);
  // One row on from 8, which makes it row 9 if the table reaches that far.
  SecDivStep(true);
  SetHorPos(0);
  SetSampleRate(1000);
  SetCursorMode(kCursorOff);
  SetCursorChannel(0);
  SetCursorPos(0, 6000, 250);
  SetCursorPos(1, 2000, 750);
}

// ---- trigger and time base

void ScopeEngine::SetSlope(uint8_t Slope) {
  // Only 0 and 1 are slopes: 0 triggers at or above the level, 1 at or below it (see
  // OnTriggerSide). Other values are ignored.
  if (Slope > 1) return;
  Suspend Guard(*this);
  S.Slope = Slope;
  View->ShowTrigger();
}

void ScopeEngine::SetMode(uint8_t Mode) {
  if (Mode > kModeRoll) return;
  Suspend Guard(*this);
  S.Mode = Mode;
  View->ShowTrigger();
}

void ScopeEngine::SetLevel(int32_t Level) {
  Suspend Guard(*this);
  S.Level = Level;
  View->ShowTrigger();
}

void ScopeEngine::SetSource(uint8_t Ch) {
  if (Ch >= kChannels) return;
  Suspend Guard(*this);
  S.SourceCh = Ch;
  // The ring has its own copy of the trigger source, which must change together with the setting.
  InputRing.SetTriggerSource(Ch);
  View->ShowTrigger();
}

void ScopeEngine::SetSecDiv(uint8_t Row) {
  if (Row >= kSecDivRows) return;
  {
    Suspend Guard(*this);
    S.SecDivRow = Row;
    // The whole sweep in nanoseconds, ten divisions wide. PreTrigger depends on it and is worked
    // out anew when the guard restarts the acquisition.
    W = int64_t(10 * kSecDivTable[Row].PerDivision);
    View->ShowTimeBase();
    View->ShowCursors();
  }
  // Outside the block, so the first guard has ended: a running acquisition restarts once for the
  // row and once more for the position.
  SetHorPos(S.PositionNs);
}

void ScopeEngine::SecDivStep(bool Up) {
  uint8_t Row = S.SecDivRow;
  if (Up && Row < kSecDivRows - 1) ++Row;
  if (!Up && Row > 0) --Row;
  SetSecDiv(Row);
}

void ScopeEngine::SetHorPos(int64_t Nanos) {
  Suspend Guard(*this);
  // The position is where the trigger sits relative to the chart's middle; a positive one moves it
  // right and leaves more time before it.
  S.PositionNs = std::clamp(Nanos, -kMaxPositionNs, kMaxPositionNs);
  View->ShowTimeBase();
  View->ShowCursors();
}

void ScopeEngine::HorPosStep(bool Up, uint64_t Factor) {
  // The step is far below the position's bound, which is far below the type's: no sum wraps.
  int64_t Step = int64_t(kSecDivTable[S.SecDivRow].Step * Factor);
  SetHorPos(StepRounded(S.PositionNs, Step, Up));
}

void ScopeEngine::LevelStep(bool Up, uint64_t Factor) {
  int64_t V = int64_t(S.Level) + (Up ? int64_t(Factor) : -int64_t(Factor));
  // A step past the 32-bit range is dropped whole, so the level stays where it was.
  if (V < std::numeric_limits<int32_t>::min() || V > std::numeric_limits<int32_t>::max()) return;
  SetLevel(int32_t(V));
}

// Only notes the wish; DrainRing acts on it at the next source sample in the armed state. It is
// ignored while stopped.
void ScopeEngine::RequestHalfLevel() {
  if (Running) HalfLevelRequest = true;
}

void ScopeEngine::RequestForce() {
  // A sweep that has triggered has nothing left to force. A request made in the ready state waits
  // until the pre-trigger time has passed.
  if (Running && Trigger != kStateTriggered) ForceRequest = true;
}

// ---- channels

void ScopeEngine::SyncTestChannel(unsigned Ch) {
  Tests[Ch].Coupling = S.Channels[Ch].Coupling;
  Tests[Ch].On = S.Channels[Ch].On;
}

void ScopeEngine::SetCoupling(unsigned Ch, uint8_t Coupling) {
  if (Ch >= kChannels || Coupling > kCouplingSine) return;
  Suspend Guard(*this);
  S.Channels[Ch].Coupling = Coupling;
  SyncTestChannel(Ch);
  View->ShowChannel(Ch);
}

void ScopeEngine::SetValDiv(unsigned Ch, uint8_t Row) {
  if (Ch >= kChannels || Row >= kValDivRows) return;
  Suspend Guard(*this);
  S.Channels[Ch].ValDivRow = Row;
  int64_t PerDiv = int64_t(kValDivTable[Row].PerDivision);
  // Five divisions each way from zero. With 100 per division the chart runs from -500 to 500.
  Buffers[Ch].High = int32_t(5 * PerDiv);
  Buffers[Ch].Low = int32_t(-5 * PerDiv);
  View->ShowChannel(Ch);
  View->ShowCursors();
  if (Ch == S.SourceCh) View->ShowTrigger();
}

void ScopeEngine::ValDivStep(unsigned Ch, bool Up) {
  if (Ch >= kChannels) return;
  uint8_t Row = S.Channels[Ch].ValDivRow;
  // Up goes to a lower row here, the reverse of SecDivStep.
  if (Up && Row > 0) --Row;
  if (!Up && Row < kValDivRows - 1) ++Row;
  SetValDiv(Ch, Row);
}

// Takes no Suspend guard: the position is added only when drawing, so the stored samples stay
// valid and the next Redraw uses it.
void ScopeEngine::SetPosition(unsigned Ch, int32_t Position) {
  if (Ch >= kChannels) return;
  S.Channels[Ch].Position = std::clamp(Position, -kMaxChannelPosition, kMaxChannelPosition);
  View->ShowChannel(Ch);
  View->ShowCursors();
  // The level marker is drawn with the source channel's position, so it moves too.
  if (Ch == S.SourceCh) View->ShowTrigger();
}

void ScopeEngine::PositionStep(unsigned Ch, bool Up, uint64_t Factor) {
  if (Ch >= kChannels) return;
  int64_t Step = int64_t(kValDivTable[S.Channels[Ch].ValDivRow].Step * Factor);
  SetPosition(Ch, Saturate32(StepRounded(S.Channels[Ch].Position, Step, Up)));
}

void ScopeEngine::SetChannelOn(unsigned Ch, bool On) {
  if (Ch >= kChannels) return;
  Suspend Guard(*this);
  S.Channels[Ch].On = On;
  SyncTestChannel(Ch);
  View->ShowChannel(Ch);
  View->ShowCursors();
}

void ScopeEngine::RequestCentre(unsigned Ch) {
  // Redraw does the centring, once there is a sweep to draw.
  if (Ch < kChannels) Buffers[Ch].CentreRequest = true;
}

void ScopeEngine::SetSourceName(unsigned Ch, const std::string& Name) {
  if (Ch >= kChannels) return;
  SourceNames[Ch] = Name;
  View->ShowSourceName(Ch);
}

void ScopeEngine::SetClientName(const std::string& Name) {
  Client = Name;
  View->ShowClientName();
}

// ---- display and cursors

void ScopeEngine::SetDots(bool Dots) {
  S.Dots = Dots;
  View->ShowDisplay();
}

void ScopeEngine::SetGrid(bool Grid) {
  S.Grid = Grid;
  View->ShowDisplay();
}

void ScopeEngine::SetProgressShown(bool On) {
  S.Progress = On;
  // ProgressMarker draws nothing for a negative progress.
  Progress = -1;  // the marker is cleared
  View->ShowDisplay();
  View->ShowProgress();
}

void ScopeEngine::SetCursorMode(uint8_t Mode) {
  if (Mode > kCursorTime) return;
  S.CursorOrientation = Mode;
  View->ShowCursors();
}

void ScopeEngine::SetCursorChannel(uint8_t Ch) {
  if (Ch >= kChannels) return;
  S.CursorSourceCh = Ch;
  View->ShowCursors();
}

void ScopeEngine::SetCursorPos(unsigned Cursor, int32_t VertPos, int32_t HorPos) {
  if (Cursor > 1) return;
  S.Cursors[Cursor].VertPos = std::clamp(VertPos, 0, kChartRows);
  S.Cursors[Cursor].HorPos = std::clamp(HorPos, 0, kChartColumns);
  View->ShowCursors();
}

// Turns the cursor's place into a value or a time, steps that to a round multiple, and turns it
// back, so the step follows the current scale. With the cursors off the place stays as it is.
void ScopeEngine::CursorStep(unsigned Cursor, bool Up, uint64_t Factor) {
  if (Cursor > 1) return;
  CursorPosition C = S.Cursors[Cursor];
  if (S.CursorOrientation == kCursorValue) {
    unsigned Ch = S.CursorSourceCh;
    int64_t Step = int64_t(kValDivTable[S.Channels[Ch].ValDivRow].Step * Factor);
    int64_t V = StepRounded(YToValue(Ch, C.VertPos, 0), Step, Up);
    C.VertPos = ValueToY(Ch, Saturate32(V), 0);
  } else if (S.CursorOrientation == kCursorTime) {
    int64_t Step = int64_t(kSecDivTable[S.SecDivRow].Step * Factor);
    C.HorPos = TimeToX(StepRounded(XToTime(C.HorPos), Step, Up));
  }
  SetCursorPos(Cursor, C.VertPos, C.HorPos);
}

std::string ScopeEngine::CursorLabel(unsigned Cursor) const {
  if (Cursor > 1) return {};
  const CursorPosition& C = S.Cursors[Cursor];
  unsigned Ch = S.CursorSourceCh;
  switch (S.CursorOrientation) {
    case kCursorValue:
      // Traces are drawn with the channel's position added, so it is taken off again and the label
      // reads as the sample's own value.
      return std::to_string(YToValue(Ch, C.VertPos, -int64_t(S.Channels[Ch].Position)));
    // Measured from the trigger, which is drawn at PositionNs.
    case kCursorTime: return FormatTime(XToTime(C.HorPos) - S.PositionNs);
    default: return {};
  }
}

std::string ScopeEngine::DeltaLabel() const {
  unsigned Ch = S.CursorSourceCh;
  switch (S.CursorOrientation) {
    case kCursorValue:
      // Both cursors have the same channel position, so it would cancel out and 0 is passed. The
      // subtraction is done in 64 bits because two 32-bit values can lie further apart than 32
      // bits hold.
      return std::to_string(std::llabs(int64_t(YToValue(Ch, S.Cursors[0].VertPos, 0)) -
                                       YToValue(Ch, S.Cursors[1].VertPos, 0)));
    case kCursorTime:
      return FormatTime(std::llabs(XToTime(S.Cursors[1].HorPos) - XToTime(S.Cursors[0].HorPos)));
    default: return {};
  }
}

std::string ScopeEngine::FrequencyLabel() const {
  if (S.CursorOrientation != kCursorTime) return {};
  int64_t D = std::llabs(XToTime(S.Cursors[1].HorPos) - XToTime(S.Cursors[0].HorPos));
  // Two cursors in the same column have no period, and the division below needs one.
  if (D == 0) return "N/A";
  // The distance is taken as one period in nanoseconds: 2000000 gives "500.0 Hz", 1000000 gives
  // "1.0 kHz".
  double F = 1e9 / double(D);
  return F > 900 ? Printf("%.1f kHz", F * 0.001) : Printf("%.1f Hz", F);
}

// ---- run

void ScopeEngine::StartAcquisition() {
  // The part of the sweep that must pass before a trigger counts. With W at 10 ms and a position
  // of 2 ms it is 7 ms, leaving 3 ms after the trigger. A position left of the chart makes it
  // negative, and DrainRing then arms at once.
  PreTrigger = W / 2 + S.PositionNs;
  Source.RequestDrain();
  // The result is dropped; Status takes the same figure for its fill text. The trigger count below
  // is treated alike.
  InputRing.TakePeakFill();
  Running = true;
  View->ShowRunning(true);
  InputRing.TakeTriggerCount();
  Source.SetAcquiring(true);
  Ticker.EnableTick();
  SetProgress(0);
  LastPaintTick = Now();
  // Records still in the ring from before this moment carry a tick no later than SweepStart, and
  // DrainRing skips them.
  RestartSweep(Now());
}

// The buffers and traces are kept, so the last sweep stays on the chart.
void ScopeEngine::StopAcquisition() {
  Running = false;
  View->ShowRunning(false);
  Ticker.DisableTick();
  Source.SetAcquiring(false);
  View->ShowTriggerState();
}

void ScopeEngine::RestartSweep(uint64_t Tick) {
  SweepStart = Tick;
  Trigger = kStateReady;
  Primed = false;
  for (ChannelBuffer& B : Buffers) {
    B.Count = 0;
    B.WritePos = 0;
    // Min starts at the largest value and Max at the smallest, so the first point stored sets
    // both.
    B.Min = std::numeric_limits<int32_t>::max();
    B.Max = std::numeric_limits<int32_t>::min();
  }
  View->ShowTriggerState();
}

// Writes in a circle: with a capacity of 4 the place after 3 is 0, and the oldest point is
// overwritten. Min and Max cover the whole sweep, overwritten points included.
void ScopeEngine::StorePoint(ChannelBuffer& B, int32_t Value, uint64_t Tick) {
  B.Points[B.WritePos] = ChannelPoint{Value, Tick};
  B.WritePos = B.WritePos + 1 == B.Capacity ? 0 : B.WritePos + 1;
  if (B.Count < B.Capacity) ++B.Count;
  B.Max = std::max(B.Max, Value);
  B.Min = std::min(B.Min, Value);
}

bool ScopeEngine::OnTriggerSide(int32_t Value) const {
  return S.Slope == 0 ? Value >= S.Level : Value <= S.Level;
}

void ScopeEngine::SetProgress(int64_t Elapsed) {
  Progress = Elapsed;
  View->ShowProgress();
}

// Takes at most kDrainBatch records per call. Records of all channels that are on are stored, but
// outside roll mode only those of the source channel move the trigger on.
void ScopeEngine::DrainRing() {
  if (!Running) {
    Source.ClearDrain();
    return;
  }
  // Asked for before the loop, so the early returns below leave the request in place. Once
  // stopped, the next call clears it.
  Source.RequestDrain();
  for (uint32_t n = 0; n < kDrainBatch; ++n) {
    SampleRecord R;
    if (!InputRing.Pop(&R)) return;
    if (R.Channel >= kChannels || !S.Channels[R.Channel].On || R.Tick <= SweepStart) continue;
    StorePoint(Buffers[R.Channel], R.Value, R.Tick);
    if (S.Mode == kModeRoll) {
      if (SignedTicksToNanos(Now(), LastPaintTick) > kRollPacingNs) {
        // Half a sweep before the newest sample, so with a position of 0 that sample lands on the
        // right edge. The buffers are not emptied, and older points move left.
        TrigTick = R.Tick - Base.NanosToTicks(uint64_t(W / 2));
        Redraw();
        SweepStart = R.Tick;
        return;
      }
      continue;
    }
    if (R.Channel != S.SourceCh) continue;
    switch (Trigger) {
      case kStateReady:
        // Followed here too, so that on arming it is known whether the signal was last off the
        // trigger side. The sample that arms is not itself tested for a trigger.
        Primed = !OnTriggerSide(R.Value);
        if (PreTrigger <= 0) {
          Trigger = kStateArmed;
        } else {
          int64_t Elapsed = SignedTicksToNanos(R.Tick, SweepStart);
          if (Elapsed > PreTrigger) {
            Trigger = kStateArmed;
            ArmedTick = R.Tick;
          }
          SetProgress(Elapsed);
        }
        break;
      case kStateArmed: {
        if (HalfLevelRequest) {
          const ChannelBuffer& B = Buffers[S.SourceCh];
          // The middle of the sweep so far: 900 and 100 give 500. The level is written directly
          // because SetLevel would restart the sweep and empty these buffers.
          S.Level = int32_t((int64_t(B.Max) + B.Min) / 2);
          View->ShowTrigger();
          // Lets this very sample trigger if it lies on the trigger side of the new level.
          Primed = true;
          HalfLevelRequest = false;
        }
        // Auto mode does not wait for an edge for longer than one sweep, counted from the sweep's
        // start.
        if (S.Mode == kModeAuto && SignedTicksToNanos(R.Tick, SweepStart) > W) ForceRequest = true;
        if (ForceRequest) {
          TrigTick = R.Tick;
          Trigger = kStateTriggered;
          ForceRequest = false;
        } else if (Primed) {
          if (OnTriggerSide(R.Value)) {
            TrigTick = R.Tick;
            Trigger = kStateTriggered;
          }
        } else {
          Primed = !OnTriggerSide(R.Value);
        }
        break;
      }
      case kStateTriggered: {
        int64_t Elapsed = SignedTicksToNanos(R.Tick, TrigTick);
        // The sweep is complete when the time after the trigger is used up: 3 ms with W at 10 ms
        // and PreTrigger at 7 ms.
        if (Elapsed > W - PreTrigger) {
          SetProgress(W);
          Redraw();
          // Single mode stops with the finished sweep on the chart; the other modes begin a new
          // one after this sample's tick.
          if (S.Mode == kModeSingle)
            StopAcquisition();
          else
            RestartSweep(R.Tick);
          View->ShowTriggerState();
          return;
        }
        SetProgress(Elapsed + PreTrigger);
        break;
      }
    }
    View->ShowTriggerState();
  }
}

void ScopeEngine::ChSample(unsigned Ch, int32_t Value) {
  // Read first, so the checks do not delay the time stamp.
  uint64_t Tick = Now();
  if (Ch >= kChannels) return;
  const ChannelSettings& C = S.Channels[Ch];
  // Only DC-coupled channels that are on take samples from the caller; the rest are dropped here.
  if (C.On && C.Coupling == kCouplingDc) InputRing.Push(uint8_t(Ch), Value, Tick);
}

// The whole batch shares one clock reading, and Step spaces its samples.
void ScopeEngine::ChSamples(unsigned Ch, const std::vector<int32_t>& Values) {
  uint64_t Tick = Now();
  if (Ch >= kChannels) return;
  const ChannelSettings& C = S.Channels[Ch];
  if (C.On && C.Coupling == kCouplingDc)
    InputRing.PushBatch(uint8_t(Ch), uint32_t(Values.size()), Values.data(), Tick, Step);
}

bool ScopeEngine::SetSampleRate(uint32_t NewRate) {
  if (NewRate == 0) return false;  // no step for no rate
  Rate = NewRate;
  // Cut to whole nanoseconds, so a rate of 3 gives 333333333. The new step counts from the next
  // ChSamples call.
  Step = Base.NanosToTicks(uint64_t(int64_t(1e9 / double(NewRate))));
  return true;
}

// ---- settings file

uint32_t ScopeEngine::LoadState(const std::string& Folder) {
  // Loaded into a copy, so an error returns its code with the settings in force untouched.
  ScopeSettings New = S;
  if (uint32_t Err = LoadSettings(&Store, Folder, &New)) return Err;
  // Every setting goes through its setter, changed or not, so a running sweep restarts.
  SetSlope(New.Slope);
  SetMode(New.Mode);
  SetLevel(New.Level);
  SetSource(New.SourceCh);
  SetSecDiv(New.SecDivRow);
  SetHorPos(New.PositionNs);
  for (unsigned Ch = 0; Ch < kChannels; ++Ch) {
    const ChannelSettings& C = New.Channels[Ch];
    SetCoupling(Ch, C.Coupling);
    SetValDiv(Ch, C.ValDivRow);
    SetPosition(Ch, C.Position);
    SetChannelOn(Ch, C.On);
  }
  SetDots(New.Dots);
  SetGrid(New.Grid);
  SetProgressShown(New.Progress);
  SetCursorMode(New.CursorOrientation);
  SetCursorChannel(New.CursorSourceCh);
  for (unsigned C = 0; C < 2; ++C) SetCursorPos(C, New.Cursors[C].VertPos, New.Cursors[C].HorPos);
  return 0;
}

uint32_t ScopeEngine::SaveState(const std::string& Folder) { return SaveSettings(&Store, Folder, S); }

// ---- coordinates

// A span past what 64 signed bits of nanoseconds hold (some 292 years) stays at the largest
// span of its sign instead of wrapping over to the other sign.
int64_t ScopeEngine::SignedTicksToNanos(uint64_t To, uint64_t From) const {
  constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
  // The smaller tick is taken from the larger, as an unsigned difference would wrap; the sign is
  // put back on return.
  const long double N = Base.TicksToNanos(To >= From ? To - From : From - To);
  // Compared before the cast, because converting a floating value that does not fit the integer
  // type is undefined.
  const int64_t Span = N >= static_cast<long double>(kMost) ? kMost : int64_t(N);
  return To >= From ? Span : -Span;
}

// Time 0 is the middle column, and W / kXSpan is the time per column. A time of W / 4 lands three
// quarters across; times outside the sweep stick to the nearer edge.
int32_t ScopeEngine::TimeToX(int64_t T) const {
  int64_t E = T + W / 2;
  if (E <= 0) return 0;
  if (E >= W) return kChartColumns;
  return int32_t(E / (W / kXSpan));
}

int64_t ScopeEngine::XToTime(int32_t X) const { return int64_t(X) * (W / kXSpan) - W / 2; }

// Maps Low to row 0 and High to the top row. With limits of -500 and 500, a value of 250 lands at
// three quarters of the height. Adding half the rows works because SetValDiv keeps the limits
// symmetric about zero. An unknown channel uses channel 0's scale.
int32_t ScopeEngine::ValueToY(unsigned Ch, int32_t Value, int64_t Offset) const {
  const ChannelBuffer& B = Buffers[Ch < kChannels ? Ch : 0];
  int32_t A = Saturate32(int64_t(Value) + Offset);
  if (A >= B.High) return kChartRows;
  if (A <= B.Low) return 0;
  double Span = double(int64_t(B.High) - B.Low);
  return int32_t(double(A) * double(kYSpan) / Span + double(kYSpan) * 0.5);
}

// The reverse of ValueToY, but with the offset added to the result: row 0 gives Low plus the
// offset.
int32_t ScopeEngine::YToValue(unsigned Ch, int32_t Y, int64_t Offset) const {
  const ChannelBuffer& B = Buffers[Ch < kChannels ? Ch : 0];
  double Span = double(int64_t(B.High) - B.Low);
  return Saturate32(Offset + int64_t(double(Y) * Span / double(kYSpan) - Span * 0.5));
}

// ---- drawing

void ScopeEngine::ApplyCentre(unsigned Ch) {
  ChannelBuffer& B = Buffers[Ch];
  // Cleared even if the buffer is empty, so such a request is dropped and not kept for a later
  // sweep.
  B.CentreRequest = false;
  if (B.Count == 0) return;  // nothing to centre on yet
  int64_t Min = B.Min, Max = B.Max;
  int64_t Mid = (Max > 0 && Min < 0) ? (Min + Max) / 2 : Min + (Max - Min) / 2;
  // The position is added to each value when drawing, so the negated middle puts the trace about
  // the centre. A range of 100 to 300 gives -200, within SetPosition's bound.
  SetPosition(Ch, Saturate32(-Mid));
}

void ScopeEngine::DrawChannel(unsigned Ch) {
  std::vector<ChartPoint>& Out = Traces[Ch];
  Out.clear();
  const ChannelBuffer& B = Buffers[Ch];
  if (!S.Channels[Ch].On) return;
  // WritePos is one past the newest point, so the walk steps back before it reads and wraps from 0
  // to the last slot. It meets the newest points first, hence the reversal at the end.
  uint32_t At = B.WritePos;
  for (uint32_t n = 0; n < B.Count; ++n) {
    At = At == 0 ? B.Capacity - 1 : At - 1;
    const ChannelPoint& P = B.Points[At];
    // The trigger's own sample comes out at PositionNs, where HorPosMarker points.
    int64_t T = SignedTicksToNanos(P.Tick, TrigTick) + S.PositionNs;
    if (T < -W / 2) break;  // older points lie left of the window
    Out.push_back(ChartPoint{TimeToX(T), ValueToY(Ch, P.Value, S.Channels[Ch].Position)});
  }
  std::reverse(Out.begin(), Out.end());
}

void ScopeEngine::Redraw() {
  for (unsigned Ch = 0; Ch < kChannels; ++Ch) {
    // Before DrawChannel, so the trace is already drawn at the new position.
    if (Buffers[Ch].CentreRequest) ApplyCentre(Ch);
    DrawChannel(Ch);
  }
  View->Repaint();
}

ChartLine ScopeEngine::ChannelMarker(unsigned Ch) const {
  if (Ch >= kChannels || !S.Channels[Ch].On) return {};
  // The height at which a sample of value 0 is drawn.
  int32_t Y = ValueToY(Ch, S.Channels[Ch].Position, 0);
  return Line(0, Y, kEdgeColumns, Y);
}

ChartLine ScopeEngine::LevelMarker() const {
  unsigned Ch = S.SourceCh;
  // The position is added as for the trace, so the marker meets the trace where the trigger level
  // is.
  int32_t Y = ValueToY(Ch, S.Level, S.Channels[Ch].Position);
  return Line(kChartColumns - kEdgeColumns, Y, kChartColumns, Y);
}

ChartLine ScopeEngine::HorPosMarker() const {
  int32_t X = TimeToX(S.PositionNs);
  return Line(X, kChartRows - kEdgeRows, X, kChartRows);
}

ChartLine ScopeEngine::ProgressMarker() const {
  if (!S.Progress || Progress < 0) return {};
  // PreTrigger holds W / 2 plus the position, so this comes to Progress - W / 2: the line runs
  // from the left edge at 0 to the right edge at W.
  int32_t X = TimeToX(Progress - PreTrigger + S.PositionNs);
  return Line(X, 0, X, kChartRows);
}

ChartLine ScopeEngine::CursorLine(unsigned Cursor) const {
  if (Cursor > 1) return {};
  const CursorPosition& C = S.Cursors[Cursor];
  switch (S.CursorOrientation) {
    case kCursorValue: return Line(0, C.VertPos, kChartColumns, C.VertPos);
    case kCursorTime: return Line(C.HorPos, 0, C.HorPos, kChartRows);
    default: return {};
  }
}

std::string ScopeEngine::StateText() const {
  if (!Running) return "Stop";
  // Indexed by Trigger, so the order must follow the values of the kState constants.
  static const char* const kStates[] = {"Ready", "Armed", "Trig'd"};
  return kStates[Trigger];
}

ScopeEngine::StatusTexts ScopeEngine::Status() {
  StatusTexts T;
  T.State = StateText();
  // No time enters the sum: the count is labelled per second as it stands, so the figure assumes
  // that Status is called once a second. A negative count shows as 0.
  T.Rate = std::to_string(uint32_t(std::max(0, InputRing.TakeTriggerCount()))) + "/s";
  uint32_t Percent = FillPercent(InputRing.TakePeakFill());
  T.Fill = std::to_string(Percent) + "%";
  T.Overflow = Percent >= 100;
  // The overflow warning takes the place of the client name until a later call finds the fill
  // below 100.
  T.Client = T.Overflow ? "Input buffer overflow" : Client;
  return T;
}

}  // namespace scope
