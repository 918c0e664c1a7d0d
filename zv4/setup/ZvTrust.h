#pragma once
// A project's start-up command runs only once its user trusted it, as other debuggers
// take their per-project start-up files: owner and mode cannot tell a project the user
// wrote from one the user received (a clone, an unpacked archive are the user's own files).
//
// The first time a project folder's Zv4.ini names a start-up command, and whenever its
// text changes, Zv4 shows the folder and the exact command and asks, "No" by default. A
// Yes is kept in the user's own preferences, per project folder and command text; the
// answer is believed only from a preferences file that no one else can change. Headless
// and remote-control starts never ask: the command is not run, and one line names the
// folder and how to trust it. The owner and mode check of the project file
// (ProjectCommandRefusal) stays in front of all this, and so does the one check of a
// command line (a command longer than the command line takes, or one that cannot run as
// written, is refused in one line before anybody is asked).
//
// The folder is the working folder's real path as the system has it, its bytes (getcwd):
// the key of the answer. A folder whose path cannot be formed, or whose name is no UTF-8
// text (it could not be shown as it is, nor told apart from another such folder by its
// text), runs nothing and asks nothing: one line names it, its bytes shown by their
// numbers. An answer kept for no folder (an empty one) is never believed.
//
// The question shows the folder and the command each on one line of outside text
// (ZvOneLine: every line break, separator, control and format character by its number),
// cut at kTrustLineMax characters with the mark of what is left out, in the question box of
// outside text (ZvMakeQuestionBox), which never grows past the screen: its buttons are
// always on it, "No" the default (Enter and Escape answer No).
//
// GUI thread only.
#include <QString>

#include "OutsideText.h"

#include <memory>
#include <string>

class QDialog;
class QWidget;

// The most characters of the folder and of the command the question shows.
constexpr int kTrustLineMax = kZvQuestionLineMax;

// True when the user trusted Command for the project folder Folder (its real path, UTF-8).
bool StartupCommandTrusted(const QString& Folder, const QString& Command);
// Keeps the user's trust of Command for Folder in the preferences; false (with the line
// in *Line) when they cannot keep it.
bool TrustStartupCommand(const QString& Folder, const QString& Command, std::string* Line);

enum class TrustAnswer { Yes, No, NobodyToAsk };
// Asks the user about Command of the project folder Folder: Yes, No, or NobodyToAsk (no
// display). "No" by default. Tests set it.
extern TrustAnswer (*AskTrustStartupCommand)(const QString& Folder, const QString& Command);
// The question's text, as the box shows it: five lines, the folder and the command each
// on a line of its own (ZvOneLine, at most kTrustLineMax characters and the mark).
QString TrustQuestion(const QString& Folder, const QString& Command);
// The box that asks (not shown yet): exec() answers QDialog::Accepted for Yes.
std::unique_ptr<QDialog> MakeTrustBox(const QString& Folder, const QString& Command, QWidget* Parent = nullptr);

// The decision for the project's start-up command (ZvConfig.StartupCmd): true when it runs
// (asked when it must be, the answer kept); false when it does not, with the one line that
// says why in *Line (empty when there is no command at all).
bool StartupCommandMayRun(std::string* Line);
