#pragma once
// "Crash Analysis Tool": a sub-window of the debugger's MDI area with an input pane for a
// pasted crash log and an output pane for its analysis. A paste posts event 1501 to the
// window, which analyses the whole input pane; AnalyseFiles is the unattended form for
// ".catf". At most one window exists (CrashLogWindow). A log's lines show cut at
// kZvShownLineMax characters (read or pasted: the analysis reads only their start), so a
// log of any shape lays out at once; the analysis pane loads no resource a text names.
// GUI thread only.
#include <QPlainTextEdit>
#include <QTextBrowser>
#include <QWidget>

#include "CrashLogReport.h"

class QGroupBox;
class QMdiSubWindow;
class QSplitter;
struct Zv4PlugHost;

constexpr int kCrashLogPasteEvent = 1501;
// The most of a log file that ".catf" reads: a crash log is a few kilobytes.
constexpr int kMaxCrashLogSize = 1 << 20;

class CrashLogInputWidget : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;
  QObject* Owner = nullptr;  // receives event 1501 after a paste

 protected:
  void insertFromMimeData(const QMimeData* Source) override;
  void contextMenuEvent(QContextMenuEvent* Event) override;
};

class CrashLogOutputWidget : public QTextBrowser {
 public:
  using QTextBrowser::QTextBrowser;

 protected:
  void contextMenuEvent(QContextMenuEvent* Event) override;
};

class ZvCrashLogWindow : public QWidget {
  Q_OBJECT

 public:
  explicit ZvCrashLogWindow(Zv4PlugHost* Host);
  ~ZvCrashLogWindow() override;

  // Parses the input pane and writes the analysis into the output pane.
  void AnalyseInput();
  // ".catf": the log file's analysis into the output file (HTML when the complete suffix
  // of its name begins with "htm"). At most kMaxCrashLogSize bytes of the log are read
  // (up to its last whole line); a longer log gets one line saying what was left out, in
  // the analysis and in the debugger's output. Always 0.
  int AnalyseFiles(QString LogPath, QString OutputPath);

  Zv4PlugHost* Host;
  QSplitter* splitter;
  QGroupBox *InputGroup, *OutputGroup;
  CrashLogInputWidget* InputEdit;
  CrashLogOutputWidget* OutputEdit;
  QMdiSubWindow* SubWindow = nullptr;

 public slots:
  void anchorClicked(const QUrl& Url);

 protected:
  void customEvent(QEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

 private:
  void Append(const ReportLine& Line);
  bool SplitByUser = false;  // the splitter was dragged: its panes keep what the user gave
  bool Appended = false;  // the output pane holds a line (its first block is used)
};

extern ZvCrashLogWindow* CrashLogWindow;
