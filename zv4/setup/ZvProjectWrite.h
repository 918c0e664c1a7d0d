#pragma once
// The one way Zv4 writes a file whose name came from outside its own code: Save memory,
// Save crashdump, the crash-log plug-in's report, the output dump, the fixed-name files of
// the commands (memdump.txt, Disasm.Txt, the traces). The folder of the file is opened once
// (safefile::WriteTarget); what is decided about the write is decided on that descriptor
// and the file is then made relative to it, never through a link.
//
// A project (its Zv4.ini, a script, the value a dialog kept from it) may name any file of
// the user's, so a write it named to a folder outside the project folder (the working
// folder and the folders below it, decided on the descriptor) asks the user first, new
// files included: "No" by default, and with nobody to answer (headless) the answer is No
// and one line says so. A path the user typed at the command line, or that the user's own
// program sent through the remote pipe, is the user's choice and is not asked.
//
// GUI thread only.
#include <QString>

#include <memory>
#include <string>

#include "OutsideText.h"
#include "SafeFile.h"

class QDialog;
class QWidget;

enum class PathFrom {
  User,    // typed by the user (command line, a dialog's field the user changed, an environment variable)
  Project  // named by a project file, a script line or a dialog's stored default
};

// While one lives, the command now running came from the user (the output window makes one
// for a line typed on the keyboard, the remote server for its client's request). Nests.
class PathsTypedByUser {
 public:
  PathsTypedByUser();
  ~PathsTypedByUser();
  PathsTypedByUser(const PathsTypedByUser&) = delete;
  PathsTypedByUser& operator=(const PathsTypedByUser&) = delete;
};
// Who named the paths of the command now running: User while a PathsTypedByUser lives,
// else Project (a script line, the start-up command, a plug-in's own call).
PathFrom CommandPathsFrom();

// Opens the folder of Path (relative to the working folder) for a write as said above.
// When From is Project and that folder, as opened, is not the project folder or below it,
// the user is asked, in a box titled Caption. 0 with *Target open; ECANCELED when the
// answer was No (the question, or for a headless run the question with its "No", is the
// line said); else the errno of opening the folder.
int OpenWriteTarget(const QString& Path, PathFrom From, const char* Caption, safefile::WriteTarget* Target);

// The project folder (the working folder) as the system names it: its real path's bytes
// (getcwd), whatever they hold; false with *Err when the path cannot be formed.
bool ProjectFolderBytes(std::string* Folder, int* Err);

// The question before a write outside the project folder: "<file> is outside the project
// folder <project>. Create it?" (or "... and exists. Replace it?"); empty when none is
// needed (inside, or a name the writer refuses anyway). The file is named by the folder
// the target really opened, the project folder by its bytes (ProjectFolderBytes): each
// on a line of its own in the box, as one line of outside text (ZvOneLine, bounded).
ZvQuestion WriteOutsideProjectQuestion(const safefile::WriteTarget& Target);

// Asks Question in a box titled Caption (the question box of outside text,
// ZvMakeQuestionBox); true when the user agrees. "No" by default; headless (nobody to
// answer) the question goes to the output window on one line with "No" and the answer is
// No. Tests set it.
extern bool (*AskReplaceOutsideProject)(const char* Caption, const ZvQuestion& Question);
// The box that asks it (not shown yet): exec() answers QDialog::Accepted for Yes.
std::unique_ptr<QDialog> MakeWriteOutsideBox(const char* Caption, const ZvQuestion& Question, QWidget* Parent = nullptr);
