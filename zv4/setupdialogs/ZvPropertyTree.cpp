// The Setup dialog's Advanced page: a tree of options without a page of their own. Each
// option row carries its property id in the user-data role of column 1; check-box rows
// are handled by PropItemChanged, list and text rows by ZvPropTreeDelegate.
#include "ZvPropertyTree.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Breakpoints.h"
#include "ProbeConfig.h"
#include "SdiModule.h"
#include "TargetTypes.h"
#include "ZvConfig.h"
#include "ZvPoll.h"
#include "ZvPreferences.h"
#include "ZvSetupWindow.h"

namespace {
// Shared by the Boot control rows 10 and 16, which offer the same two choices and differ only in
// the DebugFlags bit they store (0x40 and 0x20000).
const char* const kSc14xxxBootTip =
    "Debugger (default): Zorvan preforms the relevant configuration of e.g. flash registers and starts the "
    "program loaded.\nInvoke boot ROM: The chip boot ROM is invoked to start the program loaded. WARNING: "
    "Breakpoints in startup code will not work with this setting.";

// The id is the key of each switch below, so a new row also needs a case for reading and one for
// storing its value. Rows of one group must stand together: FillPropertyTree starts a new group
// node whenever the name differs from the row before. The order of a list's values is its stored
// meaning, as PropertyListIndex returns and ApplyPropertyValue takes a position in it.
const PropertyRow kRows[] = {
    {1, "General", "Read-only Zv4.ini", PropertyEditor::List, {"Keep read-only", "Make writeable"}, nullptr},
    {2, "General", "Kill interrupts before step", PropertyEditor::Check, {}, nullptr},
    {3, "General", "Startup command", PropertyEditor::Text, {}, nullptr},
    {4, "General", "Reduce background priority", PropertyEditor::Check, {}, nullptr},
    {5, "SDI+", "Auto-freeze", PropertyEditor::Check, {}, nullptr},
    {6, "SDI+", "TCK-CLK syncronization", PropertyEditor::Check, {}, nullptr},
    {7, "SDI+", "DMA syncronization", PropertyEditor::List, {"Disabled", "Use DMCR.DV flag", "Use RDY pin"}, nullptr},
    {8, "SDI+", "Check level on 1-wire pin", PropertyEditor::Check, {}, nullptr},
    {9, "SC14xxx", "OWI clock from PLL", PropertyEditor::List, {"Never", "Only when loading", "Always"},
     "Never: JTAG clock will always be derived from the device xtal. Safe and slow.\nOnly when loading "
     "(default): Use the PLL for JTAG clock while loading code. Best performance for loading code.\nAlways: "
     "Try to use the PLL for JTAG clock whenever possible. WARNING: This setting should not be used for "
     "devices with clock management functions that frequently change CPU and/or PLL clock (i.e. battery "
     "powered devices)."},
    {10, "SC14xxx", "Boot control", PropertyEditor::List, {"Debugger", "Invoke boot ROM"}, kSc14xxxBootTip},
    {11, "SC14xxx", "Reset method", PropertyEditor::List, {"JTAG SYSRST", "DEBUG_REG.SW_RESET"},
     "JTAG SYSRST (default): The chip is hard reset using the SYSRST function in the JTAG block.\n"
     "DEBUG_REG.SW_RESET: The chip is soft reset using the SW_RESET bit in the DEBUG_REG. WARNING: "
     "Breakpoints in startup code will not work with this setting."},
    {12, "EJTAG", "Debug Monitor via UART", PropertyEditor::Check, {}, nullptr},
    {13, "EJTAG", "Debug Monitor baudrate", PropertyEditor::Text, {}, nullptr},
    {14, "EJTAG", "Reset method", PropertyEditor::List, {"EJTAG PrRst", "DEBUG_REG.SW_RESET", "Watchdog HW reset"},
     nullptr},
    {15, "EJTAG", "Crystal", PropertyEditor::Text, {}, nullptr},
    {16, "DA14xxx", "Boot control", PropertyEditor::List, {"Debugger", "Invoke boot ROM"}, kSc14xxxBootTip},
    {17, "XOCD", "Debug Monitor via DDR", PropertyEditor::Check, {}, nullptr},
};

// Bit is a mask, not a bit number, and the other bits of Word are kept: clearing 0x100 in 0x140
// leaves 0x40.
void SetBit(uint32_t& Word, uint32_t Bit, bool On) { Word = On ? Word | Bit : Word & ~Bit; }
void SetBit8(uint8_t& Word, uint8_t Bit, bool On) { Word = uint8_t(On ? Word | Bit : Word & ~Bit); }

// A decimal number; 0 and texts that are no number give Default.
uint32_t NumberOr(const QString& Text, uint32_t Default) {
  // An empty text, a negative number or one too large for 32 bits leaves ok false and so gives
  // Default as well. " 115200 " is trimmed and gives 115200.
  bool ok = false;
  const uint32_t value = Text.trimmed().toUInt(&ok, 10);
  return ok && value ? value : Default;
}

// Index 1 is "Invoke boot ROM" and sets the bit; any other index clears it. The flag is stored
// before the two breakpoint calls, so that whatever they read of it is already the new choice.
void BootControl(uint32_t Bit, int Index) {
  SetBit(ZvConfig.DebugFlags, Bit, Index == 1);
  SetAutomaticBreakpoints(true);
  ResolveBreakpoints();
}
}  // namespace

const PropertyRow* PropertyRows(size_t* Count) {
  *Count = sizeof kRows / sizeof kRows[0];
  return kRows;
}

// Null for an unknown id. That includes 0, which is what the tree's group rows yield, since they
// carry no id.
const PropertyRow* FindPropertyRow(uint32_t Id) {
  for (const PropertyRow& r : kRows)
    if (r.Id == Id) return &r;
  return nullptr;
}

// The reverse of ApplyPropertyValue: stored bits become a list position again, and the two must be
// changed together.
int PropertyListIndex(uint32_t Id) {
  switch (Id) {
    case 1: return ZvPreferences.Flags & kPrefMakeWritable ? 1 : 0;
    // Bit 0x4 has to be tested first, because "Use RDY pin" is stored as 0x6, with both bits set.
    // Testing 0x2 first would show it as "Use DMCR.DV flag".
    case 7: return ZvConfig.SdiSyncFlags & 0x4 ? 2 : ZvConfig.SdiSyncFlags & 0x2 ? 1 : 0;
    // The stored number is returned as it is, without a range check; PropertyValueText does that
    // check before it indexes the row's values.
    case 9: return int(ZvConfig.OwiClock);
    case 10: return ZvConfig.DebugFlags & 0x40 ? 1 : 0;
    case 11: return ZvConfig.DebugFlags & 0x100 ? 1 : 0;
    case 14: return int(ZvConfig.EjtagSwReset);
    case 16: return ZvConfig.DebugFlags & 0x20000 ? 1 : 0;
  }
  return -1;
}

QString PropertyValueText(uint32_t Id) {
  const PropertyRow* row = FindPropertyRow(Id);
  if (!row) return {};
  switch (row->Editor) {
    case PropertyEditor::List: {
      const int index = PropertyListIndex(Id);
      // A stored value outside the list, such as an OwiClock of 7 with three entries, shows as an
      // empty cell instead of reading past the vector.
      return index >= 0 && size_t(index) < row->Values.size() ? QString(row->Values[size_t(index)]) : QString();
    }
    case PropertyEditor::Text:
      if (Id == 3) return ZvConfig.StartupCmd;
      if (Id == 13) return QString::number(ZvConfig.EjtagBaudrate);
      if (Id == 15) return QString::number(ZvConfig.XtalFreq);
      return {};
    case PropertyEditor::Check: return {};
  }
  return {};
}

// Reads the bits that ApplyPropertyCheck changes. Ids of list and text rows give false.
bool PropertyChecked(uint32_t Id) {
  switch (Id) {
    case 2: return ZvPreferences.Flags & kPrefKillInterruptsBeforeStep;
    case 4: return ZvPreferences.Flags & kPrefReduceBackgroundPriority;
    case 5: return ZvConfig.DebugFlags & 0x1;
    case 6: return ZvConfig.SdiSyncFlags & 0x1;
    case 8: return ZvConfig.SdiSyncFlags & 0x10;
    case 12: return ZvConfig.EjtagFlags & 0x80;
    case 17: return ZvConfig.XocdFlags & 0x40;
  }
  return false;
}

// PropItemChanged calls this for list and text rows too, once the delegate has written their new
// text to the tree. Apart from id 3, those ids have no case here, so a value that
// ApplyPropertyValue has stored is not touched a second time.
void ApplyPropertyCheck(uint32_t Id, bool On, const QString& Text) {
  switch (Id) {
    case 2: SetBit(ZvPreferences.Flags, kPrefKillInterruptsBeforeStep, On); break;
    case 3: ZvConfig.StartupCmd = Text; break;
    case 4: SetBit(ZvPreferences.Flags, kPrefReduceBackgroundPriority, On); break;
    case 5: SetSdiAutoFreeze(0x80 | (On ? 1 : 0)); break;
    // The other sync bits are passed on unchanged, and 0x8 is set in each call of SetSdiSyncFlags
    // here. With flags 0x6, switching on passes 0xF and switching off passes 0xE.
    case 6: SetSdiSyncFlags(uint8_t((On ? ZvConfig.SdiSyncFlags | 0x1 : ZvConfig.SdiSyncFlags & ~0x1) | 0x8)); break;
    // This check box also sets the poll interval, to 1 when on and 10 when off, replacing the
    // value chosen with the slider of the Preferences page.
    case 8:
      if (On) {
        SetSdiSyncFlags(uint8_t(ZvConfig.SdiSyncFlags | 0x10 | 0x8));
        ZvConfig.PollInterval = 1;
      } else {
        SetSdiSyncFlags(uint8_t((ZvConfig.SdiSyncFlags & ~0x10) | 0x8));
        ZvConfig.PollInterval = 10;
      }
      SetPollInterval(ZvConfig.PollInterval);
      break;
    case 12: SetBit8(ZvConfig.EjtagFlags, 0x80, On); break;
    case 17: SetBit8(ZvConfig.XocdFlags, 0x40, On); break;
    default: break;
  }
}

ZvHookList<uint32_t> OwiClockApplied;

// Text rows arrive with Index -1 and use only Text, list rows use only Index. An id without a case
// is ignored.
void ApplyPropertyValue(uint32_t Id, int Index, const QString& Text) {
  switch (Id) {
    case 1: SetBit(ZvPreferences.Flags, kPrefMakeWritable, Index == 1); break;
    case 3: ZvConfig.StartupCmd = Text; break;
    case 7: {
      // Both mode bits are cleared before one mode is set; otherwise a change from 0x6 to "Use
      // DMCR.DV flag" would leave 0x4 behind and still read as the RDY pin. With flags 0x7 and
      // index 1, f goes from 0x1 to 0x3, and 0xB is passed.
      uint8_t f = uint8_t(ZvConfig.SdiSyncFlags & ~0x6);
      if (Index == 1) f |= 0x2;
      if (Index == 2) f |= 0x6;
      SetSdiSyncFlags(uint8_t(f | 0x8));
      break;
    }
    case 9:
      // A combo box without a selection reports -1, which as an unsigned number would be stored as
      // 4294967295. The hooks run after the store and only for an accepted index.
      if (Index >= 0 && Index <= 2) {
        ZvConfig.OwiClock = uint32_t(Index);
        OwiClockApplied(ZvConfig.OwiClock);
      }
      break;
    case 10: BootControl(0x40, Index); break;
    case 11: SetBit(ZvConfig.DebugFlags, 0x100, Index == 1); break;
    case 13: ZvConfig.EjtagBaudrate = NumberOr(Text, 842400); break;
    case 14:
      if (Index >= 0 && Index <= 2) ZvConfig.EjtagSwReset = uint32_t(Index);
      break;
    case 15: ZvConfig.XtalFreq = NumberOr(Text, kDefaultCrystalHz); break;
    case 16: BootControl(0x20000, Index); break;
    default: break;
  }
}

// ---- the delegate -------------------------------------------------------------------

static uint32_t IdOf(const QModelIndex& Index) {
  // The id sits in column 1 only, so the sibling is asked whichever column Index names. A missing
  // id converts to 0.
  return Index.sibling(Index.row(), 1).data(Qt::UserRole).toUInt();
}

ZvPropTreeDelegate::~ZvPropTreeDelegate() = default;

QWidget* ZvPropTreeDelegate::createEditor(QWidget* Parent, const QStyleOptionViewItem&,
                                          const QModelIndex& Index) const {
  const PropertyRow* row = FindPropertyRow(IdOf(Index));
  // The editable flag belongs to the whole tree item, so without the column test a click on the
  // caption would open an editor too. A null result means that no editor opens.
  if (!row || Index.column() != 1) return nullptr;
  if (row->Editor == PropertyEditor::List) {
    auto* combo = new QComboBox(Parent);
    // Entries are added in table order, so the combo box index can go to ApplyPropertyValue
    // without translation.
    for (const char* v : row->Values) combo->addItem(v);
    return combo;
  }
  if (row->Editor == PropertyEditor::Text) return new QLineEdit(Parent);
  return nullptr;
}

// The editor starts from the configuration, not from the text in the cell, so it shows what is
// really stored.
void ZvPropTreeDelegate::setEditorData(QWidget* Editor, const QModelIndex& Index) const {
  const uint32_t id = IdOf(Index);
  if (auto* combo = qobject_cast<QComboBox*>(Editor)) {
    combo->setCurrentIndex(PropertyListIndex(id));
  } else if (auto* edit = qobject_cast<QLineEdit*>(Editor)) {
    edit->setText(PropertyValueText(id));
  }
}

// The value is stored first and the cell text written after it. Model->setData raises itemChanged,
// which leads through PropItemChanged to ApplyPropertyCheck.
void ZvPropTreeDelegate::setModelData(QWidget* Editor, QAbstractItemModel* Model, const QModelIndex& Index) const {
  const uint32_t id = IdOf(Index);
  QString text;
  if (auto* combo = qobject_cast<QComboBox*>(Editor)) {
    ApplyPropertyValue(id, combo->currentIndex(), combo->currentText());
    text = combo->currentText();
  } else if (auto* edit = qobject_cast<QLineEdit*>(Editor)) {
    ApplyPropertyValue(id, -1, edit->text());
    text = edit->text();
  } else {
    return;
  }
  Model->setData(Index, text, Qt::EditRole);
}

void ZvPropTreeDelegate::updateEditorGeometry(QWidget* Editor, const QStyleOptionViewItem& Option,
                                              const QModelIndex&) const {
  Editor->setGeometry(Option.rect);
}

// ---- the page -----------------------------------------------------------------------

QWidget* ZvSetupWindow::BuildAdvancedPage() {
  auto* page = new QWidget;
  page->setObjectName("AdvancedPage");
  auto* layout = new QVBoxLayout(page);
  Tree = new QTreeWidget(page);
  Tree->setObjectName("Tree");
  Tree->setHeaderLabels({"Property", "Value"});
  Tree->setEditTriggers(QAbstractItemView::AllEditTriggers);
  layout->addWidget(Tree);
  return page;
}

void ZvSetupWindow::FillPropertyTree() {
  // Disabled updates also serve as the guard that PropItemChanged tests. Setting the id in column
  // 1 already raises itemChanged, before the row has a check state; without the guard, that would
  // store "off" for each check-box option before PropertyChecked reads it.
  Tree->setUpdatesEnabled(false);
  Tree->clear();
  // The view does not take ownership of a delegate; the tree as its parent deletes it.
  Tree->setItemDelegate(new ZvPropTreeDelegate(Tree));
  QTreeWidgetItem* group = nullptr;
  const char* groupName = "";
  size_t count = 0;
  const PropertyRow* rows = PropertyRows(&count);
  for (size_t i = 0; i < count; ++i) {
    const PropertyRow& r = rows[i];
    // Names are compared by content, since equal literals need not share an address. Seventeen
    // rows thus fall under six group nodes.
    if (!group || qstrcmp(groupName, r.Group) != 0) {
      group = new QTreeWidgetItem(Tree, {r.Group});
      group->setExpanded(true);
      groupName = r.Group;
    }
    auto* item = new QTreeWidgetItem(group, {r.Caption});
    if (r.Tooltip) item->setToolTip(0, r.Tooltip);
    item->setData(1, Qt::UserRole, r.Id);
    if (r.Editor == PropertyEditor::Check) {
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(1, PropertyChecked(r.Id) ? Qt::Checked : Qt::Unchecked);
    } else {
      item->setFlags(item->flags() | Qt::ItemIsEditable);
      item->setSizeHint(1, QSize(50, 22));
      item->setText(1, PropertyValueText(r.Id));
    }
  }
  Tree->setUpdatesEnabled(true);
  Tree->resizeColumnToContents(0);
}

void ZvSetupWindow::PropItemChanged(QTreeWidgetItem* Item, int Column) {
  // Leaves out changes made while the tree is being filled and changes to the caption column.
  if (!Tree->updatesEnabled() || Column != 1 || !Item) return;
  const uint32_t id = Item->data(1, Qt::UserRole).toUInt();
  // A list or text row has no check state and reads as unchecked; that does no harm, because their
  // ids have no check-box case.
  ApplyPropertyCheck(id, Item->checkState(1) == Qt::Checked, Item->text(1));
}
