#pragma once
// The symbol chooser: a small modal dialog that lists the candidates of an ambiguous symbol
// name (symbol, address, image, module) and reduces the list to the one chosen on OK.
// GUI thread only.
#include <QDialog>
#include <QTreeWidgetItem>

#include "Sdb.h"

class QTreeWidget;

class ZvSelectItem : public QTreeWidgetItem {
 public:
  explicit ZvSelectItem(SdbSymbol* Symbol);
  SdbSymbol* Symbol;
};

class ZvSelectWindow : public QDialog {
  Q_OBJECT
 public:
  explicit ZvSelectWindow(QWidget* Parent = nullptr);
  void Fill(const SdbSymbolList* List);
  void done(int Result) override;
  QTreeWidget* List;
};

// Shows the chooser for the symbols of List and waits. 2 when List holds the chosen symbol
// alone afterwards (Unique set), 1 otherwise (cancelled, or nothing chosen).
int32_t SelectSymbolDialog(SdbSymbolList* List);
// Tests answer the dialog: called with the dialog once it is shown, instead of the user.
extern void (*SelectSymbolAnswer)(ZvSelectWindow* Dialog);
