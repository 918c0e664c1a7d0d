#pragma once
// The I/O ports windows ("8r"): a live view of the pins of the DA1469x 2522
// (Da1469xIoPortsWindow) or the DA14195/DA14495 (Da14xxxIoPortsWindow) on one form, with
// the controls that change the selected pin's function and mode and drive it. The rows
// come from IoPortsModel (Da14xxxPortRows.h). One window per family. GUI thread only.
#include <QWidget>
#include <memory>

#include "Da14xxxPortRows.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

// The form both windows share.
class ZvIoPortsForm : public QWidget {
  Q_OBJECT
 public:
  ZvIoPortsForm();
  ~ZvIoPortsForm() override;
  // Once the window is shown: registers the poll callback and fills the rows.
  void Begin();
  // Refresh(Code) of the window: reads the pins and updates the rows.
  void Refresh(int Code);
  IoPortsModel& Model() { return *Rows; }
  // The pin of a row, -1 for none.
  int PinOf(QTreeWidgetItem* Item) const;

  QGroupBox* PortGroup;
  QLabel *sPidLabel, *sModeLabel;
  QComboBox* PidCombo;
  QRadioButton *InOnlyButton, *InUpButton, *InDownButton, *OutOnlyButton;
  QCheckBox* OdCheckBox;
  QPushButton *HighButton, *LowButton;
  QTreeWidget* Tree;

 public slots:
  void on_Tree_currentItemChanged(QTreeWidgetItem* Current, QTreeWidgetItem* Previous);
  void on_PidCombo_currentIndexChanged(int Index);
  void on_InOnlyButton_clicked();
  void on_InUpButton_clicked();
  void on_InDownButton_clicked();
  void on_OutOnlyButton_clicked();
  void on_OdCheckBox_clicked();
  void on_HighButton_clicked();
  void on_LowButton_clicked();

 protected:
  // Builds the rows of the chip.
  void Start(bool Da1469x, uint32_t Chip, const char* Name, const QString& Title);

 private:
  static void Poll(void* Context, int Code);
  // The selected pin when the group is enabled, else -1.
  int ChangeablePin() const;
  void ClearSelection();
  void ChangeMode(uint32_t Mode);
  std::unique_ptr<IoPortsModel> Rows;
};

class Da1469xIoPortsWindow : public ZvIoPortsForm {
  Q_OBJECT
 public:
  explicit Da1469xIoPortsWindow(uint32_t Chip);
  ~Da1469xIoPortsWindow() override;
};

class Da14xxxIoPortsWindow : public ZvIoPortsForm {
  Q_OBJECT
 public:
  explicit Da14xxxIoPortsWindow(uint32_t Chip);
  ~Da14xxxIoPortsWindow() override;
};

Da1469xIoPortsWindow* Da1469xPortsWindow();
Da14xxxIoPortsWindow* Da14xxxPortsWindow();
// The "8r" handlers of the two families.
void DisplayDa1469xPorts();
void DisplayDa14xxxPorts();
