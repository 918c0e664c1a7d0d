/*
 * Shows help pages in a browser window, read from the help folder when it holds them and otherwise
 * built from the command table. Each ShowHelp variant first makes sure that the window exists,
 * then opens a page, and the browser asks loadResource for the text. There the search paths come
 * first, then GeneratedHelpPage, and last a page that says nothing was found. The pointer
 * HelpWindow is set in ShowHelp and cleared in the destructor, so a closed window is built anew on
 * the next request. The font size lives in ZvPreferences and so outlasts the window.
 */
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
#include "ZvCommandTable.h"
#include "ZvHtml.h"
#include "ZvForms.h"
#include "ZvOutputWindow.h"
#include "ZvPreferences.h"
#include "ZvWidgets.h"

ZvHelpWindow* HelpWindow = nullptr;
QString HelpProgramFolder;

namespace {
constexpr uint32_t kDefaultHelpPointSize = 10;

// The style's standard icon stands in when the resource is not built in, so a button has a picture
// either way.
QIcon HelpIcon(const char* Resource, QStyle::StandardPixmap Fallback) {
  if (QFile::exists(Resource)) return QIcon(Resource);
  return QApplication::style()->standardIcon(Fallback);
}
}  // namespace

namespace {
// Null becomes empty text. Escaping makes markup characters in a command's texts show as typed.
QString Escaped(const char* Text) { return ZvHtmlEscape(QString::fromLatin1(Text ? Text : "")); }
// Serves both as the target written into links and as the key GeneratedHelpPage compares with, so
// the two must keep using the same rule.
QString TopicOf(const ZvCommandDef* C) { return QString::fromLatin1(C->HelpTopic ? C->HelpTopic : C->Name); }
// A group is a header entry in the flat command table. The entries after it, up to the next
// header, are its commands, and its Help text is the group's title.
bool IsGroup(const ZvCommandEntry& E) { return E.Command->Id == kCommandHeaderId; }
// Both values go into one arg call, which replaces them in a single pass. With chained calls a
// "%1" or "%2" inside the first text would be taken for a place marker.
QString CommandLink(const ZvCommandDef* C) {
  return QString("<a href=\"file:%1.html\">%2</a>").arg(ZvHtmlEscape(TopicOf(C)), Escaped(C->Name));
}
// Every group with its commands: a heading, then a row per command.
QString CommandList() {
  QString html;
  bool open = false;
  for (const ZvCommandEntry& e : ZvCommands) {
    if (IsGroup(e)) {
      // The table of the previous group has to end before the next heading starts.
      if (open) html += "</table>";
      html += QString("<h3>%1</h3><table>").arg(Escaped(e.Command->Help));
      open = true;
      continue;
    }
    // Commands that stand before the first header get a table without a heading.
    if (!open) {
      html += "<table>";
      open = true;
    }
    html += QString("<tr><td><b>%1</b>&nbsp;&nbsp;</td><td>%2</td></tr>").arg(CommandLink(e.Command), Escaped(e.Command->Help));
  }
  if (open) html += "</table>";
  return html;
}
}  // namespace

// The two fixed names are tested before the topics, so a command whose topic is "index" or
// "Commands" gets no page of its own here.
QString GeneratedHelpPage(const QString& Page, const QString& Folder) {
  const QString intro =
      "<p>Type a command into the command line of the Output/command window (F6). While it is typed, the line "
      "below names the commands that match; <b>?</b> lists every command, <b>?</b> followed by a command's name "
      "shows its format.</p>";
  if (Page == "index.html")
    return QString("<html><body><h2>Zorvan Help</h2><p>These pages are made from the commands of this Zv4: the "
                   "help folder <tt>%1</tt> holds no pages of its own.</p>%2<p><a href=\"file:Commands.html\">"
                   "Commands</a></p>%3</body></html>")
        .arg(ZvHtmlEscape(QDir::cleanPath(Folder)), intro, CommandList());
  if (Page == "Commands.html")
    return QString("<html><body><h2>Commands</h2>%1%2</body></html>").arg(intro, CommandList());
  // This test is what makes cutting five characters below correct: "b.html" becomes "b".
  if (!Page.endsWith(".html")) return {};
  const QString topic = Page.chopped(5);
  // Follows the last header passed, and stays at cend when the command found stands before the
  // first header.
  auto group = ZvCommands.cend();
  for (auto it = ZvCommands.cbegin(); it != ZvCommands.cend(); ++it) {
    if (IsGroup(*it)) {
      group = it;
      continue;
    }
    const ZvCommandDef* c = it->Command;
    // The first command with the topic wins; later ones that share it appear only as rows in their
    // group.
    if (TopicOf(c) != topic) continue;
    QString html = QString("<html><body><h2>%1</h2><p>%2</p>").arg(Escaped(c->Name), Escaped(c->Help));
    // The leading space belongs to the format, so a command without arguments shows its bare name.
    const QString format = c->Args && *c->Args ? " " + ZvHtmlEscape(QString::fromStdString(ReadableFormat(c->Args))) : QString();
    html += QString("<p>Format: <b>%1</b>%2</p>").arg(Escaped(c->Name), format);
    if (group != ZvCommands.cend()) {
      html += QString("<h3>%1</h3><table>").arg(Escaped(group->Command->Help));
      // Starts after the header and stops at the next one or the table's end. The command itself
      // is listed among its group.
      for (auto row = std::next(group); row != ZvCommands.cend() && !IsGroup(*row); ++row)
        html += QString("<tr><td><b>%1</b>&nbsp;&nbsp;</td><td>%2</td></tr>").arg(CommandLink(row->Command), Escaped(row->Command->Help));
      html += "</table>";
    }
    return html + "<p><a href=\"file:Commands.html\">All commands</a></p></body></html>";
  }
  return {};
}

// The second folder is returned without a look at the disk. It may not exist, in which case the
// pages are generated.
QString HelpFolder(const QString& ProgramFolder) {
  if (QFile::exists(ProgramFolder + "/../Help/index.html")) return ProgramFolder + "/../Help";
  return ProgramFolder + "/Help";
}

// The order decides which file is shown when two folders hold the same name. The help folder
// itself must stay first, because loadResource takes the first path as the folder to name in its
// pages.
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

namespace {
// Pages the help folder holds are read from it; the others come from the command table, or
// say that there is no such page.
class HelpBrowser : public QTextBrowser {
 public:
  using QTextBrowser::QTextBrowser;
  QVariant loadResource(int Type, const QUrl& Name) override {
    // A link without a scheme counts as a file. Pictures, style sheets and other schemes keep the
    // base class's handling.
    if (Type != QTextDocument::HtmlResource || (!Name.scheme().isEmpty() && Name.scheme() != "file"))
      return QTextBrowser::loadResource(Type, Name);
    const QString file = Name.path();
    // Only checks that the file exists; the base class then finds and reads it through the same
    // search paths.
    for (const QString& folder : searchPaths())
      if (QFileInfo(folder + "/" + file).isFile()) return QTextBrowser::loadResource(Type, Name);
    const QString folder = searchPaths().value(0);
    // Only the last part of the path counts, so "Commands/Core/r.html" is looked up as "r.html".
    // An empty result means that the name is unknown.
    if (QString page = GeneratedHelpPage(QFileInfo(file).fileName(), folder); !page.isEmpty()) return page;
    return QString(
               "<html><body><h3>No help page \"%1\"</h3>"
               "<p>The help folder <tt>%2</tt> holds no page of that name, and no command of this Zv4 has it "
               "as its help: <a href=\"file:Commands.html\">the commands</a>.</p>"
               "<p>The command line of the Output/command window has help of its own:</p><ul>"
               "<li><b>?</b> lists every command with a line about what it does;</li>"
               "<li><b>?</b> followed by a command's name shows its format, e.g. <b>? g</b>; "
               "followed by the first command of a group, the group, e.g. <b>? b</b> for the breakpoints;</li>"
               "<li>while a command is typed, the line below the command line names the commands that "
               "match and the format of the one that does.</li></ul></body></html>")
        .arg(ZvHtmlEscape(file), ZvHtmlEscape(QDir::cleanPath(folder)));
  }
};
}  // namespace

ZvHelpWindow::ZvHelpWindow() {
  setObjectName("ZvHelpWindow");
  setWindowTitle("Zorvan Help");
  setWindowIcon(HelpIcon(":/help.png", QStyle::SP_DialogHelpButton));
  // Closing the window deletes it, and the destructor then clears HelpWindow.
  setAttribute(Qt::WA_DeleteOnClose);

  auto* tools = addToolBar("Help");
  tools->setObjectName("HelpToolBar");
  // Adds one button with its icon, tip and slot; the buttons stand in the order of the calls
  // below.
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
  // A new browser has no history. From here on only its two signals, connected below, switch these
  // buttons.
  PrevAction->setEnabled(false);
  NextAction->setEnabled(false);

  Browser = new HelpBrowser(this);
  Browser->setObjectName("HelpBrowser");
  QFont font = Browser->font();
  // A stored size of 0 means none was chosen and gives the default of 10 points.
  font.setPointSize(int(ZvPreferences.HelpPointSize ? ZvPreferences.HelpPointSize : kDefaultHelpPointSize));
  Browser->setFont(font);
  // Looked up once per window: a change of HelpProgramFolder takes effect only for a window
  // created afterwards.
  const QString folder = HelpFolder(HelpProgramFolder.isEmpty() ? QString::fromStdString(ExecutableDir())
                                                                : HelpProgramFolder);
  Browser->setSearchPaths(HelpSearchPaths(folder));
  connect(Browser, &QTextBrowser::backwardAvailable, this, &ZvHelpWindow::BackwardAvailable);
  connect(Browser, &QTextBrowser::forwardAvailable, this, &ZvHelpWindow::ForwardAvailable);
  setCentralWidget(Browser);
  CompactLayouts(this, 6, 3);
}

ZvHelpWindow::~ZvHelpWindow() {
  // Leaves the pointer alone if it already names another window.
  if (HelpWindow == this) HelpWindow = nullptr;
  if (OutputWindow) ZvRaiseWindow(OutputWindow);
}

// The "file:" scheme with a bare name leaves a relative path, which the search paths complete:
// "g.html" can be found as Commands/Execution/g.html.
void ZvHelpWindow::Open(const QString& Page) {
  // A page the help folder does not hold is made by the browser (HelpBrowser).
  Browser->setSource(QUrl("file:" + Page));
}

void ZvHelpWindow::Prev() { Browser->backward(); }
void ZvHelpWindow::Next() { Browser->forward(); }
// The index is opened before the history is cleared. The other way round, the page just left would
// remain as a target for Back.
void ZvHelpWindow::Home() {
  Open("index.html");
  Browser->clearHistory();
}
void ZvHelpWindow::BackwardAvailable(bool Available) { PrevAction->setEnabled(Available); }
void ZvHelpWindow::ForwardAvailable(bool Available) { NextAction->setEnabled(Available); }

// Stores the size the font really has after the step, and the next window's constructor starts
// from it.
void ZvHelpWindow::ZoomIn() {
  Browser->zoomIn(1);
  ZvPreferences.HelpPointSize = uint32_t(Browser->font().pointSize());
}

void ZvHelpWindow::ZoomOut() {
  Browser->zoomOut(1);
  ZvPreferences.HelpPointSize = uint32_t(Browser->font().pointSize());
}

// Sets the font directly, since the number of zoom steps taken is not recorded.
void ZvHelpWindow::ResetZoom() {
  ZvPreferences.HelpPointSize = kDefaultHelpPointSize;
  QFont font = Browser->font();
  font.setPointSize(int(kDefaultHelpPointSize));
  Browser->setFont(font);
}

// The first request creates and shows the window even in remote mode; that mode only keeps an
// existing one from being raised.
void ShowHelp() {
  if (!HelpWindow) {
    HelpWindow = new ZvHelpWindow;
    // Without an MDI area the window stays a top-level window of its own.
    if (QMdiArea* area = FormArea()) area->addSubWindow(HelpWindow)->resize(640, 480);
    HelpWindow->show();
    if (QMdiSubWindow* sub = SubWindowOf(HelpWindow)) sub->show();
    return;
  }
  // The window keeps its place and the focus is not taken, but the callers below still change its
  // page.
  if (RemoteMode) return;
  HelpWindow->show();
  BringFormToFront(HelpWindow);
  HelpWindow->activateWindow();
  HelpWindow->Browser->setFocus();
}

// ShowHelp leaves HelpWindow set on every path, so this function and the two below use it without
// a check.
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
