#pragma once
// The output window: the debugger's console. It shows everything printed (plain text
// or HTML with clickable links) and holds the command input line, with its history
// and symbol-name completion.
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QTextBrowser>
#include <QUrl>

#include "ZvRegistry.h"

class ZvOutputWindow;

class ZvCommandCombo : public QComboBox {
  Q_OBJECT
 public:
  explicit ZvCommandCombo(ZvOutputWindow* Owner, QWidget* Parent = nullptr);
  void keyPressEvent(QKeyEvent* Event) override;  // public: TypeCommand feeds it
  // Tab would move the focus on before the key handler sees it: it goes there first.
  bool event(QEvent* Event) override;

 private:
  ZvOutputWindow* Owner;
};

class ZvOutputContents : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  QSize sizeHint() const override { return QSize(200, 183); }
};

class ZvOutputWindow : public QDockWidget {
  Q_OBJECT
 public:
  explicit ZvOutputWindow(QWidget* Parent = nullptr);
  ~ZvOutputWindow() override;

  // Appends a printed text at the end (plain, or HTML with outside text escaped) and keeps
  // it in view: control characters show as signs, and a line is cut at kZvShownLineMax
  // characters (ZvAppendShown).
  void AppendText(const QString& Text, bool Html);

  void TypeCommand(const char* Text);   // types, then posts event 1024 (Return)
  void PasteCommand(const char* Text);  // types without Return and focuses the input
  void PressReturn();                   // executes the line, not kept in the history
  void CompleteCommand(const char* Name);  // the symbol browser's answer (1003)

  // The history step after a line was executed (Return handling calls it).
  void UpdateHistory(const QString& Entered);
  QStringList History() const;  // the items above the empty current line, oldest first

  QTextBrowser* OutputText;
  QTextBrowser* HintText;
  ZvCommandCombo* CommandCombo;
  QLabel* CommandLabel;
  bool KeyboardEntry = true;
  // A line typed by TypeCommand whose Return has not been handled yet: nothing else is
  // typed into the input meanwhile.
  bool ReturnPending = false;
  bool CompletionPending = false;

 public slots:
  void returnPressed();
  void commandEdited(const QString& Text);
  void anchorClicked(const QUrl& Link);
  void linkActivated(const QString& Link);
  void tabPressed();

 protected:
  void customEvent(QEvent* Event) override;
};

// The one output window, or null.
extern ZvOutputWindow* OutputWindow;

// What a link in printed text asks for.
enum class LinkAction { None, NotifyFocus, CommandList, CommandHelp, FixCpuMismatch, Desktop };
struct LinkRequest {
  LinkAction Action = LinkAction::None;
  uint32_t Address = 0;  // NotifyFocus
  QString Topic;         // CommandHelp
};
LinkRequest ClassifyLink(const QUrl& Link);
void HandleLink(const QUrl& Link);

// What the output window calls in parts that are built elsewhere.
struct ZvOutputWindowHooks {
  // Executes one line typed into the input (the command interpreter).
  ZvProvider<void, const QString&> ExecuteLine{[](const QString&) {}};
  // Tab: the symbol browser looks for the word and answers with kZvCompleteCommand;
  // false when there is no symbol browser.
  ZvProvider<bool, const QString&> BrowseFindText{[](const QString&) { return false; }};
  // The help pages of the "CommandList" and "CommandHelp:" links.
  ZvHookList<> ShowCommandListHelp;
  ZvHookList<const QString&> ShowCommandHelp;
};
extern ZvOutputWindowHooks OutputWindowHooks;

// Shows, activates and raises a dock window and focuses its main child, unless Zv4 runs
// in remote-control mode.
void ZvRaiseWindow(QWidget* Dock);
