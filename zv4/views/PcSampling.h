#pragma once
// PC sampling ("PC Sampling", command "vp"): while the target runs the probe samples the
// CPU's program counter; the window counts the samples per address and on Stop shows per
// function how many samples fell into it, their share, and one child row per sampled
// address. The counting and the rows are plain functions (PcsAddSamples, PcsBuildRows);
// the window stays thin. GUI thread only.
#include <QTimer>
#include <QElapsedTimer>
#include <QTreeWidgetItem>
#include <QWidget>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QMdiSubWindow;
class QMenu;
class QPushButton;
class QSpinBox;
class QTreeWidget;

constexpr uint32_t kPcsBuffer = 512;           // PCs per fetch
constexpr uint32_t kPcsSamplesPerMegaByte = 262144;

// One function row (or one row of a PC outside every symbol) and its PC rows.
struct PcsPcRow {
  uint32_t Pc, Count;
  std::string Function;  // "name+0x%X", the name at offset 0, empty without a symbol
};
struct PcsFunctionRow {
  uint32_t Address;  // the function's start, or the PC without a symbol
  std::string Function;
  uint32_t Count;
  double Percent;
  std::vector<PcsPcRow> Pcs;
};
// Groups the counts (ascending PCs) by the symbol that holds each PC (space 1); Percent is
// 100 / Samples x the row's count.
std::vector<PcsFunctionRow> PcsBuildRows(const std::map<uint32_t, uint32_t>& Counts, uint32_t Samples);
// Adds fetched PCs to the counts.
void PcsAddSamples(std::map<uint32_t, uint32_t>& Counts, const uint32_t* Pcs, uint32_t Count);

// The texts of the progress labels: "1,234 (56/sec)" (the default locale's grouping),
// "1:02:03", "12.5KB" / "1.50MB".
std::string PcsSamplesText(uint32_t Samples, uint32_t PerSecond);
std::string PcsTimeText(int64_t Milliseconds);
std::string PcsSizeText(uint32_t Samples);
// The rate combo: index of a Rate setting and the setting of an index.
int PcsRateIndex(uint32_t Rate);
uint32_t PcsRateOfIndex(int Index);

class PcsParentItem : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool operator<(const QTreeWidgetItem& Other) const override;
};

class ZvPcSamplingWindow : public QWidget {
  Q_OBJECT
 public:
  ZvPcSamplingWindow();
  ~ZvPcSamplingWindow() override;
  // One fetch from the probe (the poll callback's work).
  void Fetch();
  void BuildPcsTree();
  QString ClipboardText() const;

  QLabel *SamplesLabel, *SizeLabel, *TimeLabel;
  QComboBox* RateCombo;
  QSpinBox *TimeSpinBox, *SizeSpinBox;
  QPushButton *RunButton, *StopButton, *CloseButton;
  QTreeWidget* Tree;
  QMdiSubWindow* SubWindow = nullptr;
  std::map<uint32_t, uint32_t> Counts;
  uint32_t Samples = 0, Limit = 0, LastSamples = 0;

 public slots:
  void on_RunButton_clicked();
  void on_StopButton_clicked();
  void on_CloseButton_clicked();
  void on_RateCombo_currentIndexChanged(int Index);
  void on_TimeSpinBox_valueChanged(int Value);
  void on_SizeSpinBox_valueChanged(int Value);
  void UpdateProgress();
  void CustomContextMenuRequested(const QPoint& At);
  void ExpandAll();
  void CollapseAll();
  void Copy2Clipboard();

 private:
  void QueueStop();
  QElapsedTimer Time;
  QTimer Progress;
  QMenu* ContextMenu;
  bool StopQueued = false;
};

void PcSamplingPollCallback(void* Context, int Code);
// The command "vp": refuses other CPUs than SWD and EJTAG and other probes than Pluvo;
// raises the open window or opens one.
ZvPcSamplingWindow* OpenPcSamplingWindow();
ZvPcSamplingWindow* PcSamplingWindow();
