#include "HelpWindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QStyle>
#include <QTextBrowser>
#include <QToolBar>

#include "Process.h"
#include "ZvForms.h"
#include "ZvOutputWindow.h"
#include "ZvPreferences.h"
#include "ZvWidgets.h"

ZvHelpWindow* HelpWindow = nullptr;
QString HelpProgramFolder;

namespace {
constexpr uint32_t kDefaultHelpPointSize = 10;

QIcon HelpIcon(const char* Resource, QStyle::StandardPixmap Fallback) {
  if (QFile::exists(Resource)) return QIcon(Resource);
  return QApplication::style()->standardIcon(Fallback);
}
}  // namespace

QString HelpFolder(const QString& ProgramFolder) {
  if (QFile::exists(ProgramFolder + "/../Help/index.html")) return ProgramFolder + "/../Help";
  return ProgramFolder + "/Help";
}

QStringList HelpSearchPaths(const QString& Folder) {
  QStringList paths{Folder};
  for (const char* sub : {"/Connectors", "/Scripts", "/Kandris", "/Survey", "/Commands", "/Commands/Breakpoints",
                          "/Commands/Core", "/Commands/Debug", "/Commands/Edit", "/Commands/Execution",
                          "/Commands/Flash", "/Commands/JTAG", "/Commands/LMX510x", "/Commands/Misc",
                          "/Commands/Plugins", "/Commands/SC144xx", "/Commands/DA14xxx", "/Commands/Cortex",
                          "/Commands/MIPS", "/Commands/SDB", "/Commands/View"})
    paths << Folder + sub;
  return paths;
}

ZvHelpWindow::ZvHelpWindow() {
  setObjectName("ZvHelpWindow");
  setWindowTitle("Zorvan Help");
  setWindowIcon(HelpIcon(":/help.png", QStyle::SP_DialogHelpButton));
  setAttribute(Qt::WA_DeleteOnClose);

  auto* tools = addToolBar("Help");
  tools->setObjectName("HelpToolBar");
  auto action = [&](const char* Icon, QStyle::StandardPixmap Fallback, const char* Tip, void (ZvHelpWindow::*Slot)()) {
    QAction* a = tools->addAction(HelpIcon(Icon, Fallback), Tip);
    a->setToolTip(Tip);
    connect(a, &QAction::triggered, this, Slot);
    return a;
  };
  PrevAction = action(":/previous.png", QStyle::SP_ArrowBack, "Back", &ZvHelpWindow::Prev);
  NextAction = action(":/next.png", QStyle::SP_ArrowForward, "Forward", &ZvHelpWindow::Next);
  HomeAction = action(":/home.png", QStyle::SP_DirHomeIcon, "Home", &ZvHelpWindow::Home);
  ZoomInAction = action(":/zoomin.png", QStyle::SP_ArrowUp, "Zoom In", &ZvHelpWindow::ZoomIn);
  ZoomOutAction = action(":/zoomout.png", QStyle::SP_ArrowDown, "Zoom Out", &ZvHelpWindow::ZoomOut);
  ResetZoomAction = action(":/resetzoom.png", QStyle::SP_BrowserReload, "Reset Zoom", &ZvHelpWindow::ResetZoom);
  PrevAction->setEnabled(false);
  NextAction->setEnabled(false);

  Browser = new QTextBrowser(this);
  Browser->setObjectName("HelpBrowser");
  QFont font = Browser->font();
  font.setPointSize(int(ZvPreferences.HelpPointSize ? ZvPreferences.HelpPointSize : kDefaultHelpPointSize));
  Browser->setFont(font);
  const QString folder = HelpFolder(HelpProgramFolder.isEmpty() ? QString::fromStdString(ExecutableDir())
                                                                : HelpProgramFolder);
  Browser->setSearchPaths(HelpSearchPaths(folder));
  connect(Browser, &QTextBrowser::backwardAvailable, this, &ZvHelpWindow::BackwardAvailable);
  connect(Browser, &QTextBrowser::forwardAvailable, this, &ZvHelpWindow::ForwardAvailable);
  setCentralWidget(Browser);
  CompactLayouts(this, 6, 3);
}

ZvHelpWindow::~ZvHelpWindow() {
  if (HelpWindow == this) HelpWindow = nullptr;
  if (OutputWindow) ZvRaiseWindow(OutputWindow);
}

void ZvHelpWindow::Open(const QString& Page) {
  const QString File = QUrl("file:" + Page).path();
  for (const QString& Folder : Browser->searchPaths())
    if (QFileInfo(Folder + "/" + File).isFile()) {
      Browser->setSource(QUrl("file:" + Page));
      return;
    }
  // No page of that name ships with this installation: what the user can do instead.
  const QString Folder = Browser->searchPaths().value(0);
  Browser->setHtml(
      QString("<h3>No help page \"%1\"</h3>"
              "<p>The help pages are not installed: the folder <tt>%2</tt> holds no page of that name.</p>"
              "<p>The command line of the Output/command window has help of its own:</p><ul>"
              "<li><b>?</b> lists every command with a line about what it does;</li>"
              "<li><b>?</b> followed by a command's name shows its format, e.g. <b>? g</b>; "
              "followed by the first command of a group, the group, e.g. <b>? b</b> for the breakpoints;</li>"
              "<li>while a command is typed, the line below the command line names the commands that "
              "match and the format of the one that does.</li></ul>")
          .arg(File.toHtmlEscaped(), QDir::cleanPath(Folder).toHtmlEscaped()));
}

void ZvHelpWindow::Prev() { Browser->backward(); }
void ZvHelpWindow::Next() { Browser->forward(); }
void ZvHelpWindow::Home() {
  Open("index.html");
  Browser->clearHistory();
}
void ZvHelpWindow::BackwardAvailable(bool Available) { PrevAction->setEnabled(Available); }
void ZvHelpWindow::ForwardAvailable(bool Available) { NextAction->setEnabled(Available); }

void ZvHelpWindow::ZoomIn() {
  Browser->zoomIn(1);
  ZvPreferences.HelpPointSize = uint32_t(Browser->font().pointSize());
}

void ZvHelpWindow::ZoomOut() {
  Browser->zoomOut(1);
  ZvPreferences.HelpPointSize = uint32_t(Browser->font().pointSize());
}

void ZvHelpWindow::ResetZoom() {
  ZvPreferences.HelpPointSize = kDefaultHelpPointSize;
  QFont font = Browser->font();
  font.setPointSize(int(kDefaultHelpPointSize));
  Browser->setFont(font);
}

void ShowHelp() {
  if (!HelpWindow) {
    HelpWindow = new ZvHelpWindow;
    if (QMdiArea* area = FormArea()) area->addSubWindow(HelpWindow)->resize(640, 480);
    HelpWindow->show();
    if (QMdiSubWindow* sub = SubWindowOf(HelpWindow)) sub->show();
    return;
  }
  if (RemoteMode) return;
  HelpWindow->show();
  BringFormToFront(HelpWindow);
  HelpWindow->activateWindow();
  HelpWindow->Browser->setFocus();
}

void ShowHelpIndex() {
  ShowHelp();
  HelpWindow->Open("index.html");
}

void ShowCommandListHelp() {
  ShowHelp();
  HelpWindow->Open("Commands.html");
}

void ShowCommandHelp(const QString& Topic) {
  ShowHelp();
  HelpWindow->Open(Topic + ".html");
}
