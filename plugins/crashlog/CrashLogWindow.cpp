#include "CrashLogWindow.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMimeData>
#include <QSplitter>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextStream>
#include <QVBoxLayout>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <memory>

#include "JobOutput.h"
#include "OutsideTextView.h"
#include "SafeFile.h"
#include "ZvPlugInterface.h"
#include "ZvResources.h"

ZvCrashLogWindow* CrashLogWindow = nullptr;

namespace {
// The pane's own context menu, copied into a menu without parent and run at the pointer.
void RunContextMenu(QMenu* Standard, const QPoint& Where) {
  std::unique_ptr<QMenu> standard(Standard);
  QMenu menu;
  for (QAction* a : standard->actions()) menu.addAction(a);
  menu.exec(Where);
}

// Margins 6 and spacings 3 for every layout below Root (the plug-in links no part of
// the debugger).
void Compact(QWidget* Root) {
  for (QLayout* l : Root->findChildren<QLayout*>()) {
    l->setContentsMargins(6, 6, 6, 6);
    l->setSpacing(3);
  }
  if (QLayout* l = Root->layout()) {
    l->setContentsMargins(6, 6, 6, 6);
    l->setSpacing(3);
  }
}
}  // namespace

void CrashLogInputWidget::insertFromMimeData(const QMimeData* Source) {
  // A pasted line is cut at the bound, as a read log's is (the analysis reads no further).
  if (Source && Source->hasText()) {
    QMimeData cut;
    cut.setText(ZvCutLongLines(Source->text()));
    QPlainTextEdit::insertFromMimeData(&cut);
  } else {
    QPlainTextEdit::insertFromMimeData(Source);
  }
  if (Owner) QCoreApplication::postEvent(Owner, new QEvent(QEvent::Type(kCrashLogPasteEvent)));
}

void CrashLogInputWidget::contextMenuEvent(QContextMenuEvent* Event) {
  RunContextMenu(createStandardContextMenu(), Event->globalPos());
}

void CrashLogOutputWidget::contextMenuEvent(QContextMenuEvent* Event) {
  RunContextMenu(createStandardContextMenu(), Event->globalPos());
}

ZvCrashLogWindow::ZvCrashLogWindow(Zv4PlugHost* HostTable) : Host(HostTable) {
  setObjectName("ZvCrashLogWindow");
  setWindowTitle(QCoreApplication::translate("ZvCrashLog", "Crash Analysis Tool"));
  ZvInitResources();
  setWindowIcon(QIcon(":/Cat_32x32.ico"));
  setAttribute(Qt::WA_DeleteOnClose);
  resize(517, 470);

  auto* verticalLayout = new QVBoxLayout(this);
  verticalLayout->setObjectName("verticalLayout");
  splitter = new QSplitter(Qt::Vertical, this);
  splitter->setObjectName("splitter");
  verticalLayout->addWidget(splitter);

  InputGroup = new QGroupBox(QCoreApplication::translate("ZvCrashLog", "Input (paste crash log here)"), splitter);
  InputGroup->setObjectName("InputGroup");
  auto* horizontalLayout_2 = new QHBoxLayout(InputGroup);
  horizontalLayout_2->setObjectName("horizontalLayout_2");
  InputEdit = new CrashLogInputWidget(InputGroup);
  InputEdit->setObjectName("InputEdit");
  InputEdit->Owner = this;
  InputEdit->setStyleSheet("background-color: white;");
  horizontalLayout_2->addWidget(InputEdit);

  OutputGroup = new QGroupBox(QCoreApplication::translate("ZvCrashLog", "Analysis"), splitter);
  OutputGroup->setObjectName("OutputGroup");
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  policy.setVerticalStretch(1);
  OutputGroup->setSizePolicy(policy);
  OutputGroup->setSizeIncrement(0, 1);
  auto* horizontalLayout = new QHBoxLayout(OutputGroup);
  horizontalLayout->setObjectName("horizontalLayout");
  OutputEdit = new CrashLogOutputWidget(OutputGroup);
  OutputEdit->setObjectName("OutputEdit");
  OutputEdit->setLineWrapMode(QTextEdit::NoWrap);
  OutputEdit->setAcceptRichText(false);
  OutputEdit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                                      Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  OutputEdit->setOpenLinks(false);
  OutputEdit->setOpenExternalLinks(false);
  // The analysis is HTML composed with names from the program's files: its document loads
  // no resource a text names.
  ZvMakeInert(OutputEdit);
  horizontalLayout->addWidget(OutputEdit);

  if (Host && Host->Preferences) {
    InputEdit->setFont(Host->Preferences->TextFont);
    OutputEdit->setFont(Host->Preferences->TextFont);
  }
  connect(OutputEdit, &QTextBrowser::anchorClicked, this, &ZvCrashLogWindow::anchorClicked);
  connect(splitter, &QSplitter::splitterMoved, this, [this] { SplitByUser = true; });
  Compact(this);
  if (Host && Host->MdiArea) {
    SubWindow = Host->MdiArea->addSubWindow(this);
    SubWindow->setAttribute(Qt::WA_DeleteOnClose);
    SubWindow->show();
  }
  show();
}

void ZvCrashLogWindow::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  if (SplitByUser) return;
  // The input pane needs only to show a pasted log arriving: at most a third of the height,
  // the analysis the rest (its group's vertical stretch takes later growth too).
  const int Total = splitter->height() - splitter->handleWidth();
  if (Total <= 0) return;
  const int Input = std::max(InputGroup->minimumSizeHint().height(), std::min(InputGroup->sizeHint().height(), Total / 3));
  splitter->setSizes({Input, std::max(0, Total - Input)});
}

ZvCrashLogWindow::~ZvCrashLogWindow() {
  if (CrashLogWindow == this) CrashLogWindow = nullptr;
}

void ZvCrashLogWindow::Append(const ReportLine& Line) {
  // One paragraph per line: HTML for lines with tags, the others as plain text.
  QTextCursor cursor(OutputEdit->document());
  cursor.movePosition(QTextCursor::End);
  // Each paragraph starts with plain formats, so that no link runs on into the next line.
  if (Appended) cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
  cursor.setCharFormat(QTextCharFormat());
  Appended = true;
  const int from = cursor.position();
  const QString text = ZvShownText(QString::fromLocal8Bit(Line.Text.c_str()));
  if (Line.Html)
    cursor.insertHtml(text);
  else
    cursor.insertText(text, QTextCharFormat());
  ZvCutLongBlocks(OutputEdit->document(), from);
}

void ZvCrashLogWindow::AnalyseInput() {
  OutputEdit->clear();
  Appended = false;
  CrashLogRecord record;
  const std::string text = InputEdit->toPlainText().toLocal8Bit().toStdString();
  bool found = ParseBracketLog(text, record);
  if (!found) found = ParseColonLog(text, record);
  CrashLogReport report(Host);
  if (found)
    report.WriteReport(record);
  else
    report.Add("Unknown crash log data.");
  report.Add("");
  for (const ReportLine& line : report.Lines) Append(line);
}

int ZvCrashLogWindow::AnalyseFiles(QString LogPath, QString OutputPath) {
  LogPath.remove('"');
  OutputPath.remove('"');
  OutputEdit->clear();
  Appended = false;
  // Through the one bounded reader: a pipe or a device is refused, never waited on; a link
  // is followed (a log is anybody's file).
  std::string raw;
  bool cut = false;
  struct stat st {};
  safefile::ReadOptions reading;
  reading.FollowLink = true;
  reading.CutAtLimit = true;
  reading.Cut = &cut;
  reading.Info = &st;
  const int readErr = safefile::ReadFile(QFile::encodeName(LogPath).toStdString(), size_t(kMaxCrashLogSize), &raw, reading);
  if (!readErr) {
    // The part read ends with its last whole line.
    QByteArray bytes(raw.data(), int(raw.size()));
    QString leftOut;
    if (cut) {
      const int lastLine = bytes.lastIndexOf('\n');
      if (lastLine >= 0) bytes.truncate(lastLine + 1);
      const qint64 size = qint64(st.st_size);
      leftOut = size > bytes.size()
                    ? QString("Only the first %1 bytes of \"%2\" were analysed: its last %3 bytes were left out.")
                          .arg(bytes.size())
                          .arg(LogPath)
                          .arg(size - bytes.size())
                    : QString("Only the first %1 bytes of \"%2\" were analysed: the rest was left out.")
                          .arg(bytes.size())
                          .arg(LogPath);
    }
    bytes.replace("\r\n", "\n");
    {
      const QSignalBlocker block(InputEdit);
      // Its lines cut at the bound: a log of one long line lays out at once (the analysis
      // reads only the start of each line).
      InputEdit->setPlainText(ZvCutLongLines(QString::fromLocal8Bit(bytes)));
    }
    AnalyseInput();
    if (!leftOut.isEmpty()) {
      const std::string line = leftOut.toLocal8Bit().toStdString();
      Append({line, false});
      if (Host && Host->ZvPrint) Host->ZvPrint("%s\n", line.c_str());
    }
  } else {
    const QString why = QString::fromStdString(safefile::ReadErrorText(readErr));
    Append({QString("Cannot open \"%1\": %2").arg(LogPath, why).toLocal8Bit().toStdString(), false});
  }
  const bool html = QFileInfo(OutputPath).completeSuffix().startsWith("htm");
  // Through the host's one writer: no link followed, a new file renamed over the name, and
  // a path a script named outside the project only once the user agrees. The log itself,
  // by whatever name, is never the report: it would be gone.
  const QByteArray report = (html ? OutputEdit->toHtml() : OutputEdit->toPlainText()).toUtf8();
  const std::string output = QFile::encodeName(OutputPath).toStdString();
  int err = readErr ? jobfile::CheckJobOutput(output, QFile::encodeName(LogPath).toStdString())
                    : jobfile::CheckJobOutput(output, &st);
  if (err != jobfile::kOutputIsInput)
    err = Host && Host->WriteFile ? Host->WriteFile(output.c_str(), report.constData(), size_t(report.size()), 0644,
                                                    "CAT using files")
                                  : ENOSYS;
  if (err == ECANCELED) {
    Append({QString("Not written: \"%1\"").arg(OutputPath).toLocal8Bit().toStdString(), false});
    return 0;  // the host has said why
  }
  if (err) {
    const std::string line = QString("Cannot open \"%1\": %2")
                                 .arg(OutputPath, QString::fromStdString(jobfile::JobOutputErrorText(err)))
                                 .toLocal8Bit()
                                 .toStdString();
    Append({line, false});
    // No file holds the analysis: the debugger's output says so, or nobody learns of it.
    if (Host && Host->ZvPrint) Host->ZvPrint("%s\n", line.c_str());
    return 0;
  }
  return 0;
}

void ZvCrashLogWindow::customEvent(QEvent* Event) {
  if (Event->type() != QEvent::Type(kCrashLogPasteEvent)) return QWidget::customEvent(Event);
  Event->accept();
  AnalyseInput();
}

void ZvCrashLogWindow::anchorClicked(const QUrl& Url) {
  if (Host && Host->HostOpenLink) Host->HostOpenLink(Url.toString().toLocal8Bit().constData());
}
