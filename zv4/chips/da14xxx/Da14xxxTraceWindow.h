#pragma once
// The SoC trace window of the DA14195/DA14495 ("8t"): the trace read from the chip (and
// saved as "SOC_Trace.bin") or loaded from a saved file, its packets decoded in a tree and
// written to "SOC_Trace.txt". At most one window. GUI thread only.
#include <QString>
#include <QWidget>
#include <vector>

#include "Da14xxxTrace.h"

class QCheckBox;
class QGroupBox;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class ZvDa14xxxTraceWindow : public QWidget {
  Q_OBJECT
 public:
  ZvDa14xxxTraceWindow();
  ~ZvDa14xxxTraceWindow() override;
  // Reads the target (Path empty) or the file, unpacks and fills the tree; Refresh does it
  // again with the same Path.
  void Load(const QString& Path);
  void FillTree();

  QGroupBox* Group;
  QCheckBox *IndexCheckBox, *RecordsCheckBox, *BubbleCheckBox;
  QPushButton *RefreshButton, *CloseButton;
  QTreeWidget* Tree;

 public slots:
  void on_RefreshButton_clicked();
  void on_IndexCheckBox_clicked();
  void on_RecordsCheckBox_clicked();
  void on_BubbleCheckBox_clicked();
  void on_CloseButton_clicked();
  void on_Tree_itemDoubleClicked(QTreeWidgetItem* Item, int Column);

 private:
  void SetFlag(uint32_t Bit, bool On);
  QString Path;
};

ZvDa14xxxTraceWindow* Da14xxxTraceWindow();
// The program's trace image and its packets (replaced by every load).
const SocTraceImage& Da14xxxTraceImage();
const std::vector<SocTracePacket>& Da14xxxTracePackets();
// "8t" on a DA14xxx: Path empty reads the target, else the file.
void DisplayDa14xxxTrace(const QString& Path);
