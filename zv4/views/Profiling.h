#pragma once
// The profiling window (dock "Profiling", SDI+ targets only): where the profiling start (A)
// and end (B) watchpoints are set, and, while the dock is visible, the SDI+ module's
// measurement between them: passes, minimum, maximum and total bus clocks and a further
// counter, each also as time with the bus clock (HCLK). The texts are plain functions.
// GUI thread only.
#include <QDockWidget>
#include <cstdint>
#include <string>

#include "ZvRegistry.h"

class QMainWindow;
class QTreeWidget;
struct BptEntry;

// The bus clock in Hz (0 when unknown); the SC144xx chip support provides it.
extern ZvProvider<double> ProfilingBusClock;

// "Watchpoint not set." without an entry; else the symbol text after its last "}", then
// "+0x%X" of a nonzero offset, then " (Use F9 to load watchpoints)" while not loaded.
std::string ProfilingWatchpointText(const BptEntry* Entry);
// "%.f" of 0; else "%.f (%s)" with the clock and the duration of one clock.
std::string ProfilingClockText(double Hz);
// "%u (%s)" with the duration of Value clocks when Value is not 0 (for the minimum also
// below one second's clocks); else "%u".
std::string ProfilingCounterText(uint32_t Value, double Hz, bool Minimum);

class ZvProfilingWindow : public QDockWidget {
  Q_OBJECT
 public:
  explicit ZvProfilingWindow(QWidget* Parent);
  ~ZvProfilingWindow() override;
  // Full: the watchpoint rows too.
  void Refresh(int Full);
  QTreeWidget* Tree;
  bool Polling = false;
  uint32_t LastUpdate = 0;
  uint32_t Interval = 0;

 public slots:
  void VisibilityChanged(bool Visible);
};

void ProfilingPoll(void* Context, int Code);
// At start-up, on SDI+ targets only (DebugModule 1): the dock on the main window.
ZvProfilingWindow* CreateProfilingWindow(QMainWindow* Host);
ZvProfilingWindow* ProfilingWindow();
void UpdateProfilingWindow();
