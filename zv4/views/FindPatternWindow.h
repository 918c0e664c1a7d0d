#pragma once
// The find-pattern window ("Find Pattern"): the pattern typed as hexadecimal tokens, the
// memory areas to search (kept in the project configuration), the search one step per
// timer tick, up to 100 matches with their symbols; a match can be shown in the debug views
// or added as a watch. At most one window. The search itself is PatternSearch
// (FindPattern.h). Opened by the command "fp" and the main window's "Find pattern...".
// GUI thread only.
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "FindPattern.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QMdiSubWindow;
class QMenu;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;

class ZvFindPatternWindow : public QWidget {
  Q_OBJECT
 public:
  ZvFindPatternWindow();
  ~ZvFindPatternWindow() override;
  // Shows the window; a nonzero Value becomes the pattern ("%08X") and the areas are
  // refreshed 1 ms later.
  void Activate(uint32_t Value);
  // Fills the area tree from the configuration (FillDefaults: an empty list of an
  // SC144xx target gets its RAM).
  void RefreshAreas(bool FillDefaults);

  QLineEdit* PatternEdit;
  QPushButton *StartButton, *StopButton, *AddButton, *RemoveButton, *DefaultsButton;
  QGroupBox *WhatGroup, *WhereGroup, *ResultGroup;
  QTreeWidget *AdrTree, *ResultTree;
  QLabel *PatternLabel, *AdrLabel;
  QProgressBar* ProgressBar;
  QSplitter* Splitter;
  QMdiSubWindow* SubWindow = nullptr;
  QTimer Timer;

 public slots:
  void PostInit();
  void on_StartButton_clicked();
  void on_StopButton_clicked();
  void on_AddButton_clicked();
  void on_RemoveButton_clicked();
  void on_DefaultsButton_clicked();
  void on_PatternEdit_textChanged(const QString& Text);
  void on_PatternEdit_editingFinished();
  void on_PatternEdit_returnPressed();
  void commitData(QWidget* Editor);
  void FindTimeout();
  void ItemDoubleClicked(QTreeWidgetItem* Item, int Column);
  void CustomContextMenuRequested(const QPoint& At);
  void ActionGotoSource(bool);
  void ActionAddWatch(bool);

 protected:
  void keyPressEvent(QKeyEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  void UpdateStart();
  std::unique_ptr<PatternSearch> Search;
  QMenu* ContextMenu;
};

// Opens the window or raises the open one (Value: see Activate).
ZvFindPatternWindow* OpenFindPatternWindow(uint32_t Value);
ZvFindPatternWindow* FindPatternWindow();
