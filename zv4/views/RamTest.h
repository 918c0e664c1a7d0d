#pragma once
// The RAM test ("RAM Test"): measures how fast the debugger reads and writes a range of
// target memory, then writes pseudo-random data over the range in 1 KB pieces, reads each
// piece back and reports every byte that differs. The range is checked first: an end
// before the start is refused, and the walk counts bytes in 64 bits, so that a range up
// to 0xFFFFFFFF neither wraps nor runs for ever. Memory that does not take the bytes
// written (flash, a hole in the map) shows no write time, and its bytes count as errors. The test (RamTestJob) is usable without
// the window. GUI thread only.
#include <QDialog>
#include <QTimer>
#include <cstdint>
#include <string>
#include <vector>

#include "ZvMap.h"
#include "ZvRegistry.h"
#include "ZvTargetRange.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// The range tested, kept for the program run (the window opens with the last one).
struct RamTestBounds {
  TargetAddress Start{1, 0};
  TargetAddress End{1, 0};
};
extern RamTestBounds RamTestRange;
// Chip support that knows the RAM of the connected part refines the default range here
// (Start, End), before the detected SoC family does.
extern ZvHookList<TargetAddress*, TargetAddress*> RamTestDefaultRange;

// Refines RamTestRange as the window does each time it opens: the chip support's hooks
// (RamTestDefaultRange), the detected SoC family's RAM, a QCA target's RAM, in this order.
void RefineRamTestRange();

constexpr uint32_t kRamTestPiece = 1024;

// The bytes from Start to End inclusive; 0 when End lies before Start or in another space.
uint64_t RamTestLength(const TargetAddress& Start, const TargetAddress& End);
// The transfer sizes the speed is measured with: Length itself below 1024, else 1024 and
// those of 2048, 2560 and 4096 that the range holds.
std::vector<uint32_t> RamTestTimingSizes(uint64_t Length);
// "80 ns (95.4 Mbps)", "1.5 us (5.1 Mbps)", "... (kbps)".
std::string RamTestTimingText(double NanosecondsPerByte);

class RamTestJob {
 public:
  // False with Error for an empty or inverted range, and for one CheckTargetRange refuses
  // (a space the CPU lacks, past its end): nothing is written then.
  bool Begin(const TargetAddress& Start, const TargetAddress& End, uint32_t Seed, std::string* Error);
  // One step: write the next piece, or read it back and compare. False once the range is
  // done (Current then shows End).
  bool Step();
  bool Running() const { return Phase != 0; }
  // The range Begin checked.
  const TargetRange& Checked() const { return Range; }
  uint64_t Length = 0, Verified = 0, Errors = 0;
  TargetAddress Current{1, 0};

 private:
  uint32_t Random();
  TargetAddress First{1, 0}, Last{1, 0};
  TargetRange Range;  // First..Last, checked
  uint64_t Offset = 0;
  uint32_t Count = 0, State = 1;
  int Phase = 0;  // 0 idle, 1 write, 2 verify
  uint8_t Written[kRamTestPiece] = {};
  uint8_t Read[kRamTestPiece] = {};
};

class ZvRamTestWindow : public QDialog {
  Q_OBJECT
 public:
  explicit ZvRamTestWindow(QWidget* Parent);
  ~ZvRamTestWindow() override;

  QLineEdit *StartAdrEdit, *EndAdrEdit;
  QLabel *ReadTimeLabel, *WriteTimeLabel, *TestAdrLabel, *ErrorsLabel;
  QProgressBar* ProgressBar;
  QPushButton *StartButton, *StopButton, *CloseButton;
  QTimer Timer;
  RamTestJob Job;

 public slots:
  void on_StartButton_clicked();
  void on_StopButton_clicked();
  void on_CloseButton_clicked();
  void TestTimeout();

 private:
  void UpdateDisplay();
  int ProgressShift = 0;
};

// Creates the window (deleted when closed) and runs it modally.
int OpenRamTestWindow();
