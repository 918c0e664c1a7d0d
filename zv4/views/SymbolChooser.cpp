/*
 * Lets the user reduce a list of symbols to one. SelectSymbolDialog builds the dialog, fills it
 * with a row per candidate and blocks in exec; each row carries its symbol pointer, which on OK
 * replaces the contents of the caller's list.
 */
#include "SymbolChooser.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QTimer>
#include <QTreeWidget>

#include "ZvMainWindow.h"
#include "ZvWidgets.h"

void (*SelectSymbolAnswer)(ZvSelectWindow* Dialog) = nullptr;

// Made without a parent, so the tree owns the item only once Fill adds it. A symbol may have no
// module: the module column is then empty and the image name is asked for a null database.
ZvSelectItem::ZvSelectItem(SdbSymbol* S) : QTreeWidgetItem(UserType), Symbol(S) {
  SdbLocation at(S->Kind, S->Value);
  char loc[40];
  SdbFormatLocation(loc, &at, false);
  SdbModule* m = S->Module;
  setText(0, QString::fromLocal8Bit(SdbSymbolName(S, false)));
  setText(1, loc);
  setText(2, QString::fromLocal8Bit(SdbImageName(m ? m->Database : nullptr)));
  setText(3, QString::fromLocal8Bit(m ? m->Name : ""));
}

ZvSelectWindow::ZvSelectWindow(QWidget* Parent) : QDialog(Parent) {
  setWindowTitle("Select symbol...");
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  setSizeGripEnabled(true);
  List = new QTreeWidget;
  List->setUniformRowHeights(true);
  List->setEditTriggers(QAbstractItemView::NoEditTriggers);
  List->setDragDropMode(QAbstractItemView::NoDragDrop);
  List->setSelectionMode(QAbstractItemView::SingleSelection);
  List->setRootIsDecorated(false);
  List->setColumnCount(4);
  List->setHeaderLabels({"Symbol", "Address", "Image", "Module"});
  List->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  List->header()->setStretchLastSection(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Vertical);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* row = new QHBoxLayout(this);
  row->addWidget(List);
  row->addWidget(buttons);
  CompactLayouts(this, 6, 3);
  setMinimumWidth(450);
}

void ZvSelectWindow::Fill(const SdbSymbolList* Candidates) {
  List->setUpdatesEnabled(false);
  for (SdbSymbol* s : Candidates->Symbols) List->addTopLevelItem(new ZvSelectItem(s));
  List->setUpdatesEnabled(true);
  // The first row starts as current, so OK without a click picks the first candidate. An empty
  // list has no current row.
  if (List->topLevelItemCount()) List->setCurrentItem(List->topLevelItem(0));
}

void ZvSelectWindow::done(int Result) { QDialog::done(Result); }

int32_t SelectSymbolDialog(SdbSymbolList* Candidates) {
  auto* dialog = new ZvSelectWindow(MainWindow);
  dialog->Fill(Candidates);
  // exec blocks, so the answer is queued beforehand and runs from the dialog's own event loop.
  if (SelectSymbolAnswer) QTimer::singleShot(0, dialog, [dialog] { SelectSymbolAnswer(dialog); });
  const int result = dialog->exec();
  // On cancel the list and its Unique flag stay as the caller passed them. With three candidates
  // and Unique false, OK on the second leaves that one and returns 2; cancel leaves all three and
  // returns 1.
  if (result == QDialog::Accepted)
    if (auto* row = dynamic_cast<ZvSelectItem*>(dialog->List->currentItem())) {
      Candidates->Clear();
      Candidates->Symbols.push_back(row->Symbol);
      Candidates->Unique = true;
    }
  dialog->deleteLater();
  return Candidates->Unique ? 2 : 1;
}
