#pragma once
// A project's start-up command runs only once its user trusted it, as other debuggers
// take their per-project start-up files: owner and mode cannot tell a project the user
// wrote from one the user received (a clone, an unpacked archive are the user's own files).
//
// The first time a project folder's Zv4.ini names a start-up command, and whenever its
// text changes, Zv4 shows the folder and the exact command and asks, "No" by default. A
// Yes is kept in the user's own preferences, per project folder (its real path) and
// command text; the answer is believed only from a preferences file that no one else can
// change. Headless and remote-control starts never ask: the command is not run, and one
// line names the folder and how to trust it. The owner and mode check of the project file
// (ProjectCommandRefusal) stays in front of all this.
//
// GUI thread only.
#include <QString>

#include <string>

// True when the user trusted Command for the project folder Folder (a canonical path).
bool StartupCommandTrusted(const QString& Folder, const QString& Command);
// Keeps the user's trust of Command for Folder in the preferences; false (with the line
// in *Line) when they cannot keep it.
bool TrustStartupCommand(const QString& Folder, const QString& Command, std::string* Line);

enum class TrustAnswer { Yes, No, NobodyToAsk };
// Asks the user about Command of the project folder Folder: Yes, No, or NobodyToAsk (no
// display). "No" by default. Tests set it.
extern TrustAnswer (*AskTrustStartupCommand)(const QString& Folder, const QString& Command);
// The question's text, as the box shows it (format characters shown as \u{...}).
QString TrustQuestion(const QString& Folder, const QString& Command);

// The decision for the project's start-up command (ZvConfig.StartupCmd): true when it runs
// (asked when it must be, the answer kept); false when it does not, with the one line that
// says why in *Line (empty when there is no command at all).
bool StartupCommandMayRun(std::string* Line);
