#pragma once
// The "Source Locations" window: the user's path mappings and ignore list, and a mapping
// derived from a recorded path and the file's real place. One at most, a sub-window of the
// main window's multiple-document area.
#include <QWidget>

class QAction;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QMdiSubWindow;
class QMenu;
class QPushButton;
class QSplitter;
class QTreeWidget;

class ZvSrcLocWindow : public QWidget {
  Q_OBJECT
 public:
  explicit ZvSrcLocWindow(const QString& Reference);
  ~ZvSrcLocWindow() override;
  void SetReference(const QString& Reference);

  QMdiSubWindow* SubWindow = nullptr;
  QCheckBox* ShowCheckBox;
  QGroupBox* MappingGroup;
  QLineEdit* RefEdit;
  QPushButton* IgnoreButton;
  QLineEdit* FileEdit;
  QPushButton* BrowseButton;
  QSplitter* Splitter;
  QTreeWidget* MapTree;
  QTreeWidget* IgnTree;
  QMenu* MapMenu;
  QMenu* IgnMenu;
  QAction* RemoveMap;
  QAction* ClearMap;
  QAction* RemoveIgn;
  QAction* ClearIgn;
  QString Reference;

 protected:
  void keyPressEvent(QKeyEvent* Event) override;

 public slots:
  void PostInit();
  void LoadMapTree();
  void LoadIgnTree();
  void NotifyUpdated();
  void AddSrcLoc(QString pattern, QString replacement);
  void AnalyzeSrcLoc(QString reference, QString actual);
  void AddIgnore(QString reference);
  void on_ShowCheckBox_clicked(bool checked);
  void on_FileEdit_editingFinished();
  void on_IgnoreButton_clicked();
  void on_BrowseButton_clicked();
  void on_MapTree_customContextMenuRequested(const QPoint& Pos);
  void ActionRemoveOneMap(bool);
  void ActionClearAllMap(bool);
  void on_IgnTree_customContextMenuRequested(const QPoint& Pos);
  void ActionRemoveOneIgn(bool);
  void ActionClearAllIgn(bool);
};

// The window, or null.
extern ZvSrcLocWindow* SrcLocWindow;
// Opens the window for a recorded path (empty: from the menu), or brings up the open one.
void ShowSrcLocWindow(const QString& Reference);

// ZvConfig DebugFlags bit: open the window by itself when a source file cannot be read.
constexpr uint32_t kDebugFlagShowSrcLocs = 0x40000;
