#pragma once
// The Setup dialog: the project configuration and the per-user preferences, edited in
// place. Six pages (Interface, Processor, Addressing, Preferences, Plugin DLLs, Advanced);
// every control writes into ZvConfig or ZvPreferences at once, and closing the dialog by
// any means keeps what changed. ShowSetupDialog (the Options action) runs it and then
// saves Zv4.ini. GUI thread only.
#include <QDialog>
#include <QFont>
#include <QString>

#include <cstdint>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFontComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;
class QStackedWidget;
class QTableWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

class ZvSetupWindow : public QDialog {
  Q_OBJECT
 public:
  explicit ZvSetupWindow(QWidget* Parent);
  ~ZvSetupWindow() override;

  // The open dialog, or null.
  static ZvSetupWindow* Instance();
  // The page row that was current when the dialog was last closed (0 at start).
  static int LastPageRow();
  // Set by the Interface page's "&Setup..." button; ShowSetupDialog reads it afterwards.
  static bool ProbeSetupRequested();
  static void RequestProbeSetup(bool On);

  // The probe list changed (events 1015 and 1033): on the Interface page the probe kind
  // is applied again, which re-reads the probes.
  void RefreshDeviceList();

  void FillInterfacePage();
  void FillDeviceList();
  void FillCrystalList();
  void FillTckList();
  void FillSwclkList();
  void FillMapTable();
  void EditMapEntry(int Row);
  void FillPropertyTree();

  bool HandlersEnabled = true;

  // The form.
  QListWidget* PageList;
  QGroupBox* PageGroup;
  QStackedWidget* SetupStack;
  QDialogButtonBox* buttonBox;
  // Interface page.
  QComboBox* BoxCombo;
  QPushButton* BoxSetupButton;
  QStackedWidget* BoxStack;
  QRadioButton* DevAnyButton;
  QRadioButton* DevSelButton;
  QTreeWidget* DeviceTree;
  QCheckBox* AutoCheckBox;
  QLabel* JtagLabel;
  QComboBox* JtagCombo;
  QLabel* CrystalLabel;
  QComboBox* CrystalCombo;
  QLineEdit* DllEdit;
  QPushButton* DllBrowseButton;
  // Processor page.
  QComboBox* CpuCombo;
  QComboBox* SocCombo;
  QRadioButton* LittleButton;
  QRadioButton* BigButton;
  QLineEdit* MaxAddressEdit;
  QLabel* MaxAddressLabel;
  // Addressing page.
  QTableWidget* MapTable;
  QPushButton* AddButton;
  QPushButton* RemoveButton;
  QPushButton* EditButton;
  // Preferences page.
  QSlider* PollSlider;
  QLabel* PollLabel;
  QComboBox* StyleCombo;
  QFontComboBox* AppFontCombo;
  QComboBox* AppSizeCombo;
  QFontComboBox* TextFontCombo;
  QComboBox* TextSizeCombo;
  // Plugin DLLs page.
  QTreeWidget* PluginTree;
  QCheckBox* ShowLoadPluginProgressCheckBox;
  QTreeWidget* FolderTree;
  QToolButton* UpButton;
  QToolButton* DownButton;
  QToolButton* NewButton;
  QToolButton* DeleteButton;
  // Advanced page.
  QTreeWidget* Tree;

 public slots:
  void PropItemChanged(QTreeWidgetItem* Item, int Column);
  void on_PageList_currentRowChanged(int Row);
  // Interface page.
  void on_BoxCombo_currentIndexChanged(int Index);
  void on_BoxStack_currentChanged(int Index);
  void on_BoxSetupButton_clicked(bool Checked);
  void on_DevAnyButton_clicked(bool Checked);
  void on_DevSelButton_clicked(bool Checked);
  void on_DeviceTree_itemClicked(QTreeWidgetItem* Item, int Column);
  void on_DeviceTree_itemDoubleClicked(QTreeWidgetItem* Item, int Column);
  void on_AutoCheckBox_stateChanged(int State);
  void on_JtagCombo_currentIndexChanged(int Index);
  void on_CrystalCombo_currentIndexChanged(int Index);
  void on_DllEdit_editingFinished();
  void on_DllBrowseButton_clicked(bool Checked);
  // Processor page.
  void on_CpuCombo_currentIndexChanged(int Index);
  void on_SocCombo_currentIndexChanged(int Index);
  void on_LittleButton_clicked(bool Checked);
  void on_BigButton_clicked(bool Checked);
  void on_MaxAddressEdit_editingFinished();
  // Addressing page.
  void on_MapTable_currentCellChanged(int Row, int Column, int PreviousRow, int PreviousColumn);
  void on_MapTable_cellDoubleClicked(int Row, int Column);
  void on_AddButton_clicked(bool Checked);
  void on_RemoveButton_clicked(bool Checked);
  void on_EditButton_clicked(bool Checked);
  // Preferences page.
  void on_PollSlider_valueChanged(int Value);
  void on_StyleCombo_currentIndexChanged(int Index);
  void on_AppFontCombo_currentFontChanged(const QFont& Font);
  void on_AppSizeCombo_currentIndexChanged(const QString& Text);
  void on_TextFontCombo_currentFontChanged(const QFont& Font);
  void on_TextSizeCombo_currentIndexChanged(const QString& Text);
  // Plugin DLLs page.
  void on_UpButton_clicked(bool Checked);
  void on_DownButton_clicked(bool Checked);
  void on_NewButton_clicked(bool Checked);
  void on_DeleteButton_clicked(bool Checked);
  void on_ShowLoadPluginProgressCheckBox_clicked(bool Checked);

 private:
  QWidget* BuildInterfacePage();
  QWidget* BuildCpuPage();
  QWidget* BuildMapPage();
  QWidget* BuildPrefPage();
  QWidget* BuildPluginPage();
  QWidget* BuildAdvancedPage();
  void FillCpuPage();
  void FillPrefPage();
  void FillPluginPage();
  void FillStyleList();
  void FillSizeList(QFontComboBox* Fonts, QComboBox* Sizes);
  void ShowCpuValues();
  void SetupSocCombo();
  void FillClockList(uint32_t JtagIf);
  void ManualInterface();
  void Reconnect();
  void StoreFolders();
  void FontsChanged();
  bool StyleListFilling = false;
};

// The Options action: builds the dialog (or raises the open one), runs it, then switches
// the probe LED off, runs the probe library's setup when it was asked for, saves Zv4.ini
// (when it may be written) and finishes the load.
void ShowSetupDialog();

// ---- the map entry editor ------------------------------------------------------------

#include "Sdb.h"

class QTabWidget;
class ZvMap;

class ZvMapEditWindow : public QDialog {
  Q_OBJECT
 public:
  explicit ZvMapEditWindow(QWidget* Parent);
  ~ZvMapEditWindow() override;
  static ZvMapEditWindow* Instance();

  // Loads an area, or the defaults of a new one (null).
  void Load(ZvMap* Map);
  // Why the area as edited cannot join the other areas (MapRefusal, with the loaded area
  // left out, since it is the one replaced); "" when it can.
  std::string Refusal() const;
  // OK: closes the editor only when the area as edited can be made; otherwise the reason
  // is shown in RefusalLabel and the editor stays open.
  void accept() override;
  // Shows the Start and End texts, then the derived fields.
  void ShowRange();
  void UpdateFields();

  uint32_t Type = 2;
  SdbLocation Start, End, Offset;
  bool Loaded = false;

  QTabWidget* IdTab;
  QLineEdit* StartEdit;
  QLineEdit* EndEdit;
  QLineEdit* SizeEdit;
  QLabel* SizeLabel;
  QLabel* OffsetLabel;
  QLineEdit* OffsetEdit;
  QLabel* RefusalLabel;  // why OK did not close the editor; hidden until then
  QDialogButtonBox* buttonBox;
  // The radio button of a type (null for types without one).
  QRadioButton* ButtonOf(uint32_t Type) const;

 public slots:
  void on_StartEdit_editingFinished();
  void on_EndEdit_editingFinished();
  void on_SizeEdit_editingFinished();
  void on_OffsetEdit_editingFinished();
  void on_IdTab_currentChanged(int Index);

 private:
  void TypeClicked(int Row);
  const ZvMap* Replacing = nullptr;  // the area loaded for editing
  QRadioButton* Buttons[32] = {};
  std::vector<int> RowsOfTab[7];
};
