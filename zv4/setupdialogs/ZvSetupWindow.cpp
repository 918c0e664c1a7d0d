// The Setup dialog's frame, its page list and lifecycle, and the pages Processor,
// Addressing (the table; the entry editor is ZvMapEditWindow.cpp), Preferences and Plugin
// DLLs. The Interface page is ZvInterfacePage.cpp, the Advanced page ZvPropertyTree.cpp.
#include "ZvSetupWindow.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QStyleFactory>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "OutsideTextView.h"
#include "CpuHooks.h"
#include "ProbeBinding.h"
#include "ProbeConfig.h"
#include "ZvConfig.h"
#include "ZvConfigSeams.h"
#include "ZvFocus.h"
#include "ZvHelpers.h"
#include "ZvMainWindow.h"
#include "ZvMap.h"
#include "ZvPlugHost.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvSetupTexts.h"
#include "ZvSoc.h"
#include "ZvWidgets.h"

namespace {
// The one open dialog, or null. The constructor sets it and the destructor clears it, so other
// code reaches the dialog through Instance() only while it exists.
ZvSetupWindow* OpenSetup = nullptr;
// Outlives the dialog: the destructor notes the page shown, and the next dialog opens on it.
int LastRow = 0;
// Kept outside the dialog because ShowSetupDialog reads it after the dialog has been deleted.
bool ProbeSetupRequest = false;

// The row number ties three things together: this table, the order in which the constructor adds
// the pages to SetupStack, and the cases of on_PageList_currentRowChanged. A page has to be moved
// in all of them at once.
const struct {
  const char* Caption;
  const char* Icon;
  const char* Title;
} kPages[6] = {{"Interface", ":/Box.ico", "Interface"},     {"Processor", ":/Cpu.ico", "Processor"},
               {"Addressing", ":/ORgate.ico", "Addressing"}, {"Preferences", ":/Colors.ico", "Preferences"},
               {"Plugin DLLs", ":/plugin.ico", "Plugins"},   {"Advanced", ":/Tools.ico", "Advanced"}};

// Saves HandlersEnabled, clears it, and puts it back at the end of the scope.
struct HandlersOff {
  // Restoring the saved value, not true, lets scopes nest. FillPrefPage holds one while
  // FillSizeList opens another; the inner one puts back false, so the handlers stay off until the
  // outer scope ends.
  explicit HandlersOff(ZvSetupWindow* W) : Window(W), Saved(W->HandlersEnabled) { W->HandlersEnabled = false; }
  ~HandlersOff() { Window->HandlersEnabled = Saved; }
  ZvSetupWindow* Window;
  bool Saved;
};

// The object name is more than a label: connectSlotsByName uses it to find the slot
// on_<name>_<signal>. Renaming a widget without its slot silently drops the connection.
template <typename T>
T* Named(T* Widget, const char* Name) {
  Widget->setObjectName(Name);
  return Widget;
}

QLabel* NamedLabel(const char* Text, const char* Name, QWidget* Parent) {
  return Named(new QLabel(Text, Parent), Name);
}
}  // namespace

ZvSetupWindow::ZvSetupWindow(QWidget* Parent) : QDialog(Parent) {
  OpenSetup = this;
  setObjectName("ZvSetupDialog");
  setWindowTitle("Setup");
  setWindowModality(Qt::ApplicationModal);
  setWindowIcon(QIcon(":/Tools.ico"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setAttribute(Qt::WA_DeleteOnClose);
  resize(608, 560);
  setSizeGripEnabled(true);

  auto* top = new QVBoxLayout(this);
  auto* middle = new QHBoxLayout;
  PageList = Named(new QListWidget(this), "PageList");
  PageList->setViewMode(QListView::IconMode);
  PageList->setSelectionBehavior(QAbstractItemView::SelectRows);
  PageList->setSpacing(12);
  PageList->setMovement(QListView::Static);
  PageList->setFlow(QListView::TopToBottom);
  PageList->setFixedWidth(130);
  for (const auto& p : kPages) new QListWidgetItem(QIcon(p.Icon), p.Caption, PageList);
  middle->addWidget(PageList);
  PageGroup = Named(new QGroupBox("Page", this), "PageGroup");
  auto* groupLayout = new QVBoxLayout(PageGroup);
  SetupStack = Named(new QStackedWidget(PageGroup), "SetupStack");
  SetupStack->addWidget(BuildInterfacePage());
  SetupStack->addWidget(BuildCpuPage());
  SetupStack->addWidget(BuildMapPage());
  SetupStack->addWidget(BuildPrefPage());
  SetupStack->addWidget(BuildPluginPage());
  SetupStack->addWidget(BuildAdvancedPage());
  groupLayout->addWidget(SetupStack);
  middle->addWidget(PageGroup, 1);
  top->addLayout(middle, 1);
  buttonBox = Named(new QDialogButtonBox(QDialogButtonBox::Ok, this), "buttonBox");
  connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
  top->addWidget(buttonBox);

  MaxAddressEdit->setFont(ZvPreferences.TextFont);
  CompactLayouts(this, 6, 3);
  // Must follow the building of the pages, since it looks for existing children by name. It must
  // not come earlier for another reason too: the first item added to an empty combo box becomes
  // current and raises a signal, and with CpuCombo connected that would set ZvConfig.Cpu to the
  // first table entry.
  QMetaObject::connectSlotsByName(this);
  // PropItemChanged does not follow the naming pattern, so it is connected by hand.
  connect(Tree, &QTreeWidget::itemChanged, this, &ZvSetupWindow::PropItemChanged);
  // A row that is already current gives no change signal: the page is filled directly.
  if (PageList->currentRow() == LastRow)
    on_PageList_currentRowChanged(LastRow);
  else
    PageList->setCurrentRow(LastRow);
  // The tree is filled once for each dialog; the row handler has no case for the Advanced page.
  FillPropertyTree();
}

ZvSetupWindow::~ZvSetupWindow() {
  // The child widgets are still alive in this body, as the base class deletes them later. No
  // current row (-1) is remembered as the first page.
  LastRow = PageList->currentRow() < 0 ? 0 : PageList->currentRow();
  if (OpenSetup == this) OpenSetup = nullptr;
}

ZvSetupWindow* ZvSetupWindow::Instance() { return OpenSetup; }
int ZvSetupWindow::LastPageRow() { return LastRow; }
bool ZvSetupWindow::ProbeSetupRequested() { return ProbeSetupRequest; }
void ZvSetupWindow::RequestProbeSetup(bool On) { ProbeSetupRequest = On; }

// Runs the dialog to its end and then the work that has to wait for it. The pages write to
// ZvConfig and ZvPreferences as the user edits, so the result of exec is not looked at: SaveConfig
// runs however the dialog was closed.
void ShowSetupDialog() {
  if (!OpenSetup) new ZvSetupWindow(MainWindow);
  ProbeSetupRequest = false;
  // The guarded pointer turns null if the dialog is deleted during exec, which prevents a second
  // delete. Either way the destructor has run and OpenSetup is null before the steps below.
  QPointer<ZvSetupWindow> dialog(OpenSetup);
  dialog->exec();
  if (dialog) delete dialog.data();  // exec returns before the deferred delete runs
  PifLedControl(0);
  // Comes before SaveConfig, so that settings changed during the probe setup are part of what is
  // saved.
  if (ProbeSetupRequest) RunProbeSetup();
  SaveConfig();
  MainWindowEvents.FinishLoad();
}

void ZvSetupWindow::on_PageList_currentRowChanged(int Row) {
  // The list reports -1 when no row is current; the page shown then stays.
  if (Row < 0 || Row >= SetupStack->count()) return;
  SetupStack->setCurrentIndex(Row);
  Tree->resizeColumnToContents(0);
  PageGroup->setTitle(kPages[Row].Title);
  // Pages are filled from the configuration each time they are shown, so they pick up changes made
  // elsewhere in the meantime.
  switch (Row) {
    case 0: FillInterfacePage(); break;
    case 1: FillCpuPage(); break;
    case 2: FillMapTable(); break;
    case 3: FillPrefPage(); break;
    case 4: FillPluginPage(); break;
    default: break;
  }
}

// ---- Processor page -----------------------------------------------------------------

QWidget* ZvSetupWindow::BuildCpuPage() {
  auto* page = Named(new QWidget, "CpuPage");
  auto* grid = new QGridLayout(page);
  grid->addWidget(NamedLabel("Processor:", "ProcessorLabel", page), 0, 0);
  CpuCombo = Named(new QComboBox(page), "CpuCombo");
  // Entries follow the table, so the combo box index is also the index into kCpuChoices.
  for (const auto& c : kCpuChoices) CpuCombo->addItem(c.Text);
  grid->addWidget(CpuCombo, 0, 1, 1, 2);
  grid->addWidget(NamedLabel("Variant:", "SocLabel", page), 1, 0);
  SocCombo = Named(new QComboBox(page), "SocCombo");
  for (const char* s : kSocChoices) SocCombo->addItem(s);
  grid->addWidget(SocCombo, 1, 1, 1, 2);
  LittleButton = Named(new QRadioButton("Little-endian", page), "LittleButton");
  BigButton = Named(new QRadioButton("Big-endian", page), "BigButton");
  LittleButton->setChecked(true);
  grid->addWidget(LittleButton, 2, 1);
  grid->addWidget(BigButton, 3, 1);
  grid->addWidget(NamedLabel("Highest address:", "sMaxAddressLabel", page), 4, 0);
  MaxAddressEdit = Named(new QLineEdit(page), "MaxAddressEdit");
  MaxAddressEdit->setAlignment(Qt::AlignRight);
  // Eight hexadecimal digits are just enough for a 32-bit address.
  MaxAddressEdit->setMaxLength(8);
  grid->addWidget(MaxAddressEdit, 4, 1);
  MaxAddressLabel = NamedLabel("-", "MaxAddressLabel", page);
  grid->addWidget(MaxAddressLabel, 4, 2);
  grid->setRowStretch(5, 1);
  grid->setColumnStretch(2, 1);
  return page;
}

// Setting a new index raises the signal, and the handler then fills the rest of the page. For Cpu
// 6 with the combo box at 0, the index becomes 3 and this returns early. A type without an entry
// gives -1, which the handler ignores, so the values are shown from here, as they are when the
// index does not change.
void ZvSetupWindow::FillCpuPage() {
  const int index = CpuChoiceIndex(ZvConfig.Cpu);
  if (index != CpuCombo->currentIndex()) {
    CpuCombo->setCurrentIndex(index);  // the handler shows the rest
    if (index >= 0) return;
  }
  ShowCpuValues();
  SetupSocCombo();
}

// setChecked raises no clicked signal, so showing the byte order does not run the two button
// handlers that store it.
void ZvSetupWindow::ShowCpuValues() {
  (ZvConfig.Endian == 1 ? BigButton : LittleButton)->setChecked(true);
  MaxAddressEdit->setText(QString::asprintf("%X", ZvConfig.MaxAddress));
  MaxAddressLabel->setText(QString::fromStdString(FormatSize(ZvConfig.MaxAddress)));
}

// Only CPU type 6 (Cortex-M) has variants; for the others the box is disabled and shows "Auto". A
// stored number beyond the eight entries also shows as 0. If the index changes here, the handler
// below runs and stores it.
void ZvSetupWindow::SetupSocCombo() {
  const bool cortex = ZvConfig.Cpu == 6;
  SocCombo->setEnabled(cortex);
  SocCombo->setCurrentIndex(cortex && ZvConfig.Soc < 8 ? int(ZvConfig.Soc) : 0);
}

void ZvSetupWindow::on_CpuCombo_currentIndexChanged(int Index) {
  if (Index < 0 || Index >= 6) return;
  const CpuChoice& c = kCpuChoices[Index];
  // The table's defaults are taken only when the type really changes. The handler also runs when
  // FillCpuPage selects the stored type, and copying them then would overwrite a highest address
  // or byte order the user had set.
  if (c.Cpu != ZvConfig.Cpu) {
    ZvConfig.Cpu = c.Cpu;
    ZvConfig.MaxAddress = c.MaxAddress;
    ZvConfig.Endian = c.Endian;
    ZvConfig.DebugModule = c.DebugModule;
  }
  ShowCpuValues();
  // These calls depend on the fields above, so they come after the store. In the table only CR16C
  // and CR16C+ have debug module 1.
  ConfigHooks.EnableSaveCrashdump(ZvConfig.DebugModule == 1);
  SelectCpuModule();
  SetupSocCombo();
}

void ZvSetupWindow::on_SocCombo_currentIndexChanged(int Index) {
  if (Index < 0 || Index > 7) return;
  // Other CPU types are held at 0, even if an index arrives for them.
  ZvConfig.Soc = ZvConfig.Cpu == 6 ? uint32_t(Index) : 0;
  SocDetect(true);
}

void ZvSetupWindow::on_LittleButton_clicked(bool) { ZvConfig.Endian = 0; }
void ZvSetupWindow::on_BigButton_clicked(bool) { ZvConfig.Endian = 1; }

void ZvSetupWindow::on_MaxAddressEdit_editingFinished() {
  // The text is read as hexadecimal, so "FFFF" gives 65535. A text that is no such number gives 0.
  ZvConfig.MaxAddress = MaxAddressEdit->text().trimmed().toUInt(nullptr, 16);
  MaxAddressLabel->setText(QString::fromStdString(FormatSize(ZvConfig.MaxAddress)));
}

// ---- Addressing page ----------------------------------------------------------------

QWidget* ZvSetupWindow::BuildMapPage() {
  auto* page = Named(new QWidget, "MapPage");
  auto* layout = new QVBoxLayout(page);
  MapTable = Named(new QTableWidget(0, 5, page), "MapTable");
  MapTable->setHorizontalHeaderLabels({"Type", "Start", "End", "Size", "Offset"});
  MapTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  MapTable->setSelectionMode(QAbstractItemView::SingleSelection);
  MapTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  MapTable->setShowGrid(true);
  MapTable->setCornerButtonEnabled(false);
  MapTable->verticalHeader()->hide();
  layout->addWidget(MapTable, 1);
  auto* buttons = new QHBoxLayout;
  AddButton = Named(new QPushButton("&Add...", page), "AddButton");
  RemoveButton = Named(new QPushButton("&Remove", page), "RemoveButton");
  EditButton = Named(new QPushButton("&Edit...", page), "EditButton");
  buttons->addWidget(AddButton);
  buttons->addWidget(RemoveButton);
  buttons->addWidget(EditButton);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  return page;
}

// Rows follow the registry's order, and the row number is the only link back to an area. The table
// therefore has to be refilled after each change to the registry, or MapRegistryAt would find a
// different area than the one shown.
void ZvSetupWindow::FillMapTable() {
  MapTable->verticalHeader()->hide();
  MapTable->setRowCount(int(MapRegistry.size()));
  int row = 0;
  for (ZvMap* map : MapRegistry) {
    const std::vector<std::string> texts = MapRowTexts(map);
    for (int col = 0; col < 5; ++col) {
      auto* item = new QTableWidgetItem(QString::fromLocal8Bit(texts[size_t(col)].c_str()));
      if (col > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      // The table takes ownership of the item and deletes the one it replaces, so refilling needs
      // no clean-up.
      MapTable->setItem(row, col, item);
    }
    ++row;
  }
  MapTable->resizeColumnsToContents();
  // Shrinking the table can remove the current row, so both buttons are set again from what is
  // left.
  const bool current = MapTable->currentRow() >= 0;
  RemoveButton->setEnabled(current);
  EditButton->setEnabled(current);
}

// The area of a table row; the end of the registry past the last row (and for -1).
static MapPosition MapRegistryAt(int Row) {
  MapPosition p = MapRegistry.begin();
  // As an unsigned number -1 becomes 4294967295, so the loop runs until the end of the registry
  // stops it. That end position is how "no area" is reported.
  for (uint32_t i = 0; i < uint32_t(Row) && p != MapRegistry.end(); ++i) ++p;
  return p;
}

// Serves both adding and editing: row -1 finds no area, and the editor is loaded with null. An
// edit replaces the area instead of changing it, so a ZvMap pointer must not be kept across this
// call.
void ZvSetupWindow::EditMapEntry(int Row) {
  auto* editor = new ZvMapEditWindow(this);
  const MapPosition node = MapRegistryAt(Row);
  ZvMap* old = node != MapRegistry.end() ? *node : nullptr;
  editor->Load(old);
  if (editor->exec() == QDialog::Accepted) {
    // Deleting waits until the user accepts, so a cancelled edit leaves the registry as it was. It
    // comes before the new area is created, so the two are not registered side by side.
    if (old) MapDelete(old);
    MapCreateEx(editor->Type, TargetAddress{editor->Start.Kind, editor->Start.Value},
                TargetAddress{editor->End.Kind, editor->End.Value},
                TargetAddress{editor->Offset.Kind, editor->Offset.Value});
  }
  // The new area's values are read from the editor's members above, so the editor has to live
  // until here.
  delete editor;
  FillMapTable();
}

void ZvSetupWindow::on_MapTable_currentCellChanged(int Row, int, int, int) {
  RemoveButton->setEnabled(Row >= 0);
  EditButton->setEnabled(Row >= 0);
}

void ZvSetupWindow::on_MapTable_cellDoubleClicked(int, int) { EditMapEntry(MapTable->currentRow()); }
void ZvSetupWindow::on_AddButton_clicked(bool) { EditMapEntry(-1); }
void ZvSetupWindow::on_EditButton_clicked(bool) { EditMapEntry(MapTable->currentRow()); }

void ZvSetupWindow::on_RemoveButton_clicked(bool) {
  const int row = MapTable->currentRow();
  if (row >= 0) {
    const MapPosition node = MapRegistryAt(row);
    // Guards against a row without an area, as the end position must not be passed on for
    // deletion.
    if (node != MapRegistry.end()) MapDelete(node);
  }
  FillMapTable();
}

// ---- Preferences page ---------------------------------------------------------------

QWidget* ZvSetupWindow::BuildPrefPage() {
  auto* page = Named(new QWidget, "PrefPage");
  auto* grid = new QGridLayout(page);
  grid->addWidget(NamedLabel("Poll interval for registers, watches etc.", "sPollLabel", page), 0, 0, 1, 3);
  grid->addWidget(NamedLabel("Fast", "FastLabel", page), 1, 0);
  PollSlider = Named(new QSlider(Qt::Horizontal, page), "PollSlider");
  // The upper limit of 100 keeps the value within the 8 bits that on_PollSlider_valueChanged
  // stores.
  PollSlider->setRange(1, 100);
  PollSlider->setValue(10);
  PollSlider->setTickPosition(QSlider::TicksBelow);
  PollSlider->setTickInterval(2);
  // Without tracking, a drag reports its value once on release, so the poll interval is not reset
  // for each step on the way.
  PollSlider->setTracking(false);
  grid->addWidget(PollSlider, 1, 1);
  grid->addWidget(NamedLabel("Slow", "SlowLabel", page), 1, 2);
  PollLabel = NamedLabel("10 ms", "PollLabel", page);
  PollLabel->setAlignment(Qt::AlignCenter);
  grid->addWidget(PollLabel, 2, 1);
  grid->addWidget(NamedLabel("Window style:", "StyleLabel", page), 3, 0);
  StyleCombo = Named(new QComboBox(page), "StyleCombo");
  grid->addWidget(StyleCombo, 3, 1, 1, 2);
  grid->addWidget(NamedLabel("App font:", "sAppFont", page), 4, 0);
  AppFontCombo = Named(new QFontComboBox(page), "AppFontCombo");
  AppSizeCombo = Named(new QComboBox(page), "AppSizeCombo");
  grid->addWidget(AppFontCombo, 4, 1);
  grid->addWidget(AppSizeCombo, 4, 2);
  grid->addWidget(NamedLabel("Text font:", "sTextFont", page), 5, 0);
  TextFontCombo = Named(new QFontComboBox(page), "TextFontCombo");
  TextSizeCombo = Named(new QComboBox(page), "TextSizeCombo");
  grid->addWidget(TextFontCombo, 5, 1);
  grid->addWidget(TextSizeCombo, 5, 2);
  grid->setRowStretch(6, 1);
  grid->setColumnStretch(1, 1);
  return page;
}

void ZvSetupWindow::FillPrefPage() {
  {
    // The signal is blocked and the handler called directly below, because the slider stays silent
    // when the value is the same and the label would then not be updated. The handler gets the
    // slider's value, already limited to its range: a stored 200 becomes 100 in the slider and in
    // the configuration.
    QSignalBlocker block(PollSlider);
    PollSlider->setValue(ZvConfig.PollInterval);
  }
  on_PollSlider_valueChanged(PollSlider->value());
  FillStyleList();
  // Setting the font lists would otherwise run their handlers and replace the stored family with
  // the one it resolves to.
  HandlersOff off(this);
  // The lists show the families the fonts resolve to (a stored family that is not
  // installed is replaced by the toolkit's match).
  AppFontCombo->setCurrentFont(QFont(QFontInfo(ZvPreferences.AppFont).family()));
  TextFontCombo->setCurrentFont(QFont(QFontInfo(ZvPreferences.TextFont).family()));
  // The size lists come after the families, because FillSizeList reads the family and style from
  // the font list.
  FillSizeList(AppFontCombo, AppSizeCombo);
  FillSizeList(TextFontCombo, TextSizeCombo);
}

void ZvSetupWindow::on_PollSlider_valueChanged(int Value) {
  ZvConfig.PollInterval = uint8_t(Value);
  PollLabel->setText(QString::asprintf("%u ms", unsigned(Value)));
  SetPollInterval(uint32_t(Value));
}

// The display text of a style key.
static QString StyleDisplayText(const QString& Key) {
  if (Key == "Windows") return "Windows Classic";
  if (Key == "WindowsXP") return "Windows XP";
  if (Key == "WindowsVista") return "Windows Vista";
  // Keys without a special name, such as "Fusion", are shown unchanged.
  return Key;
}

void ZvSetupWindow::FillStyleList() {
  // Clearing, adding and selecting all raise index signals. This flag keeps the handler from
  // storing and applying a style while the list is only being filled.
  StyleListFilling = true;
  StyleCombo->clear();
  const QStringList keys = QStyleFactory::keys();
  // The key travels as item data, since the displayed text can differ from it: "Windows" shows as
  // "Windows Classic".
  for (const QString& key : keys) StyleCombo->addItem(StyleDisplayText(key), key);
  StyleCombo->setCurrentIndex(-1);  // no entry unless the preference names one
  for (int i = 0; i < keys.size(); ++i)
    if (keys[i].compare(ZvPreferences.Style, Qt::CaseInsensitive) == 0) StyleCombo->setCurrentIndex(i);
  StyleListFilling = false;
}

// The key is stored even if no style can be created from it. The application takes ownership of
// the created style, so it is not deleted here.
void ZvSetupWindow::on_StyleCombo_currentIndexChanged(int Index) {
  if (StyleListFilling || Index < 0) return;
  const QString key = StyleCombo->itemData(Index).toString();
  ZvPreferences.Style = key;
  if (QStyle* style = QStyleFactory::create(key)) {
    QApplication::setStyle(style);
    if (MainWindow) MainWindow->UpdateStatusFrames();
  }
}

// Lists the sizes of the family shown in Fonts and selects the one stored in the matching
// preference. With sizes 8, 9 and 10 and a stored 9, position 1 is selected; a stored size the
// family does not list gives -1, and the box shows no choice.
void ZvSetupWindow::FillSizeList(QFontComboBox* Fonts, QComboBox* Sizes) {
  // The first item added becomes current and raises a signal; with the handlers on, its size would
  // be stored as the user's choice.
  HandlersOff off(this);
  Sizes->clear();
  const QFont font = Fonts == AppFontCombo ? ZvPreferences.AppFont : ZvPreferences.TextFont;
  QFontDatabase db;
  const QFont current = Fonts->currentFont();
  QList<int> sizes = db.pointSizes(current.family(), db.styleString(current));
  if (sizes.isEmpty()) sizes = db.pointSizes(current.family());  // the style named otherwise
  for (int s : sizes) Sizes->addItem(QString::asprintf("%u pt", unsigned(s)));
  Sizes->setCurrentIndex(sizes.indexOf(font.pointSize()));
}

// Used for the text font only. The cell is measured before the notifications go out, so that
// receivers which lay out by it find the new measure.
void ZvSetupWindow::FontsChanged() {
  MeasureTextCell();
  ZvNotifyFocusKind(FocusSender::Other, FocusType(5));
  NotifyPollEntries(kPollFontChanged);
}

// A family chosen in a font list keeps the font's point size: the list hands over a font
// of its own default size, which would change the size behind the size list's back.
void ZvSetupWindow::on_AppFontCombo_currentFontChanged(const QFont& Font) {
  if (!HandlersEnabled) return;
  QFont font = Font;
  font.setPointSize(ZvPreferences.AppFont.pointSize());
  ZvPreferences.AppFont = font;
  if (MainWindow) MainWindow->setFont(font);
  // Another family can offer other sizes, so the list is rebuilt around the size that was kept.
  FillSizeList(AppFontCombo, AppSizeCombo);
}

void ZvSetupWindow::on_AppSizeCombo_currentIndexChanged(const QString& Text) {
  if (!HandlersEnabled) return;
  // "12 pt" gives 12. An empty text, as sent when nothing is selected, gives 0 and is ignored
  // below.
  const int size = QString(Text).remove(" pt").toInt();
  if (size <= 0) return;
  ZvPreferences.AppFont.setPointSize(size);
  if (MainWindow) MainWindow->setFont(ZvPreferences.AppFont);
}

void ZvSetupWindow::on_TextFontCombo_currentFontChanged(const QFont& Font) {
  if (!HandlersEnabled) return;
  QFont font = Font;
  font.setPointSize(ZvPreferences.TextFont.pointSize());
  ZvPreferences.TextFont = font;
  // The size list is brought up to date before the views are told of the new font.
  FillSizeList(TextFontCombo, TextSizeCombo);
  FontsChanged();
}

void ZvSetupWindow::on_TextSizeCombo_currentIndexChanged(const QString& Text) {
  if (!HandlersEnabled) return;
  const int size = QString(Text).remove(" pt").toInt();
  if (size <= 0) return;
  ZvPreferences.TextFont.setPointSize(size);
  FontsChanged();
}

// ---- Plugin DLLs page ---------------------------------------------------------------

QWidget* ZvSetupWindow::BuildPluginPage() {
  auto* page = Named(new QWidget, "PluginPage");
  auto* layout = new QVBoxLayout(page);
  PluginTree = Named(new QTreeWidget(page), "PluginTree");
  PluginTree->setHeaderLabels({"DLL", "Description", "Version"});
  PluginTree->setRootIsDecorated(false);
  // The file name and the version fit their texts; the description takes the width between
  // them, so that no column goes behind a scroll bar (its whole text is its tool tip).
  PluginTree->header()->setStretchLastSection(false);
  PluginTree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  PluginTree->header()->setSectionResizeMode(1, QHeaderView::Stretch);
  PluginTree->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  layout->addWidget(PluginTree, 2);
  ShowLoadPluginProgressCheckBox =
      Named(new QCheckBox("Show progress while loading plugins", page), "ShowLoadPluginProgressCheckBox");
  layout->addWidget(ShowLoadPluginProgressCheckBox);
  auto* folders = new QHBoxLayout;
  FolderTree = Named(new QTreeWidget(page), "FolderTree");
  FolderTree->setHeaderLabels({"Search paths"});
  FolderTree->setRootIsDecorated(false);
  folders->addWidget(FolderTree, 1);
  auto* buttons = new QVBoxLayout;
  // The order of the calls is the order on screen, and each name ties the button to its
  // on_..._clicked slot.
  auto button = [&](const char* Name, const char* Icon, const char* Tip) {
    auto* b = Named(new QToolButton(page), Name);
    b->setIcon(QIcon(Icon));
    b->setToolTip(Tip);
    buttons->addWidget(b);
    return b;
  };
  UpButton = button("UpButton", ":/up.png", "Move selected search path up");
  DownButton = button("DownButton", ":/down.png", "Move selected search path down");
  NewButton = button("NewButton", ":/plus.png", "Add search path");
  DeleteButton = button("DeleteButton", ":/minus.png", "Remove selected search path");
  buttons->addStretch(1);
  folders->addLayout(buttons);
  layout->addLayout(folders, 1);
  return page;
}

// Rebuilds both lists from the loaded plugins and the stored folders, so a folder order not yet
// stored would be lost. The check box has only a clicked handler, which setChecked does not run.
void ZvSetupWindow::FillPluginPage() {
  ShowLoadPluginProgressCheckBox->setChecked(ZvPreferences.Flags & kPrefReportPlugins);
  PluginTree->clear();
  for (Zv4PlugInterface* plugin : LoadedPlugins) {
    QString description, version;
    plugin->Info(description, version);
    auto* item = new QTreeWidgetItem(PluginTree, {QFileInfo(plugin->Path).fileName(), description, version});
    item->setToolTip(0, ZvTextTip(plugin->Path));
    item->setToolTip(1, ZvTextTip(description));
  }
  // The list is at least as wide as the file names and versions need, with room for a few
  // characters of the description: with a large font the dialog grows instead of pushing
  // the version column out of sight.
  QHeaderView* header = PluginTree->header();
  // Starts with twelve average characters for the description; the loop adds columns 0 and 2, each
  // with the wider of its header and its contents.
  int needed = PluginTree->fontMetrics().averageCharWidth() * 12;
  for (int column : {0, 2})
    needed += std::max(header->sectionSizeHint(column), static_cast<QAbstractItemView*>(PluginTree)->sizeHintForColumn(column));
  // Both frame edges and the vertical scroll bar take width from the columns, so they are added on
  // top.
  PluginTree->setMinimumWidth(needed + 2 * PluginTree->frameWidth() + PluginTree->verticalScrollBar()->sizeHint().width());
  FolderTree->clear();
  for (const QString& folder : ZvPreferences.PluginFolders) new QTreeWidgetItem(FolderTree, {folder});
}

// The visible rows are the source: the whole stored list is replaced by them, in their order. It
// has to run after each change made directly in FolderTree.
void ZvSetupWindow::StoreFolders() {
  QStringList folders;
  for (int i = 0; i < FolderTree->topLevelItemCount(); ++i) folders << FolderTree->topLevelItem(i)->text(0);
  ZvPreferences.PluginFolders = folders;
}

void ZvSetupWindow::on_ShowLoadPluginProgressCheckBox_clicked(bool On) {
  if (On)
    ZvPreferences.Flags |= kPrefReportPlugins;
  else
    ZvPreferences.Flags &= ~kPrefReportPlugins;
}

static void MoveFolderRow(QTreeWidget* Tree, int Step) {
  QTreeWidgetItem* item = Tree->currentItem();
  if (!item) return;
  const int row = Tree->indexOfTopLevelItem(item);
  // The target is checked before the row is taken out, so the first row cannot move up or the last
  // one down. In A, B, C, moving B by 1 takes it out, leaving A, C, and inserts it at 2, giving A,
  // C, B.
  const int to = row + Step;
  if (to < 0 || to >= Tree->topLevelItemCount()) return;
  // Taking the item out hands its ownership to this function until it is inserted again, so there
  // must be no return in between.
  Tree->takeTopLevelItem(row);
  Tree->insertTopLevelItem(to, item);
  // Selecting the item again lets repeated clicks keep moving the same folder.
  Tree->setCurrentItem(item);
}

void ZvSetupWindow::on_UpButton_clicked(bool) {
  MoveFolderRow(FolderTree, -1);
  StoreFolders();
}

void ZvSetupWindow::on_DownButton_clicked(bool) {
  MoveFolderRow(FolderTree, 1);
  StoreFolders();
}

void ZvSetupWindow::on_DeleteButton_clicked(bool) {
  // An item's destructor removes it from its tree, and with no current item the delete does
  // nothing.
  delete FolderTree->currentItem();
  StoreFolders();
}

void ZvSetupWindow::on_NewButton_clicked(bool) {
  QFileDialog dialog(this);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setViewMode(QFileDialog::Detail);
  dialog.setOptions(QFileDialog::DontResolveSymlinks | QFileDialog::DontUseNativeDialog |
                    QFileDialog::DontUseCustomDirectoryIcons | QFileDialog::ShowDirsOnly);
  const QString folder = ExecWithFolderHistory(dialog);
  if (folder.isEmpty()) return;
  // Here the stored list is changed first and the page rebuilt from it, the opposite direction to
  // the other folder buttons.
  ZvPreferences.PluginFolders.append(folder);
  FillPluginPage();
}
