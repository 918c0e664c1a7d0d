#pragma once
// The power options window ("dp") and the LDO view ("dl") of the DA14195 and DA14495.
// The power window edits the setting DA14xxxPower and writes it to the chip on "Apply";
// the LDO view shows the supplies and regulators read live from the power registers.
// GUI thread only.
#include <QWidget>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QPushButton;
class QTreeWidget;
class ZvTreeForm;

class ZvDa14xxxPowerWindow : public QWidget {
  Q_OBJECT
 public:
  ZvDa14xxxPowerWindow();
  ~ZvDa14xxxPowerWindow() override;
  // Every control from DA14xxxPower, without writing the setting back.
  void SetControls();

  QGroupBox* PowerGroup;
  QComboBox *ChargeCurrentCombo, *ChargeLevelCombo;
  QCheckBox *DcDcCheckBox, *Ldo1V2CheckBox, *XtalCheckBox, *Pll165CheckBox, *ApplyCheckBox;
  QPushButton *ApplyButton, *DefaultButton, *CloseButton;

 public slots:
  void on_ChargeCurrentCombo_currentIndexChanged(int Index);
  void on_ChargeLevelCombo_currentIndexChanged(int Index);
  void on_DcDcCheckBox_clicked();
  void on_Ldo1V2CheckBox_clicked();
  void on_XtalCheckBox_clicked();
  void on_Pll165CheckBox_clicked();
  void on_ApplyCheckBox_clicked();
  void on_ApplyButton_clicked();
  void on_DefaultButton_clicked();
  void on_CloseButton_clicked();

 protected:
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  void SetBits(uint32_t Mask, uint32_t Bits);
};

ZvDa14xxxPowerWindow* Da14xxxPowerWindow();
// "dp": the power window, created on a DA14195/DA14495, its controls set from the setting.
void ShowDa14xxxPower();
// "dl": the LDO view of the detected DA14195/DA14495.
void DisplayDa14xxxLdos();
// The open LDO view, or null.
ZvTreeForm* Da14xxxLdoView();
