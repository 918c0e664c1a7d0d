#pragma once
// "Zorvan Help": the HTML help in a text browser inside the main window's MDI area, with
// back, forward, home and zoom. One window at a time; it deletes itself when closed.
#include <QMainWindow>
#include <QString>
#include <QStringList>

class QAction;
class QTextBrowser;

// The help folder: ProgramFolder + "/../Help" when "index.html" lies there, else
// ProgramFolder + "/Help".
QString HelpFolder(const QString& ProgramFolder);
// The browser's search paths: the folder and its sub-folders, in the browser's order.
QStringList HelpSearchPaths(const QString& Folder);
// The folder the help is looked up from: the program's own, unless a test set another.
extern QString HelpProgramFolder;
// A page the help folder does not hold, made from the command table: "index.html" and
// "Commands.html" list every command by group, linked to its page; "<topic>.html" is the
// page of the command whose help topic that is (its help line, its format, its group).
// Folder names the help folder on the index page. Empty for any other page.
QString GeneratedHelpPage(const QString& Page, const QString& Folder);

class ZvHelpWindow : public QMainWindow {
  Q_OBJECT
 public:
  ZvHelpWindow();
  ~ZvHelpWindow() override;

  QTextBrowser* Browser;
  QAction *PrevAction, *NextAction, *HomeAction, *ZoomInAction, *ZoomOutAction, *ResetZoomAction;
  void Open(const QString& Page);  // "file:" + Page

 public slots:
  void Prev();
  void Next();
  void Home();
  void BackwardAvailable(bool Available);
  void ForwardAvailable(bool Available);
  void ZoomIn();
  void ZoomOut();
  void ResetZoom();
};

// The one help window, or null.
extern ZvHelpWindow* HelpWindow;

// Creates the window (shown in the MDI area) or brings the existing one to the front
// (not in remote-control mode).
void ShowHelp();
void ShowHelpIndex();                         // "index.html"
void ShowCommandListHelp();                   // "Commands.html"
void ShowCommandHelp(const QString& Topic);   // Topic + ".html"
