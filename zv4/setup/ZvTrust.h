#pragma once
// A project's start-up command runs only once its user trusted it, as other debuggers
// take their per-project start-up files: owner and mode cannot tell a project the user
// wrote from one the user received (a clone, an unpacked archive are the user's own files).
//
// The first time a project folder's Zv4.ini names a start-up command, and whenever its
// text changes, Zv4 shows the folder and the exact command and asks, "No" by default. A
// Yes is kept in the user's own preferences, per project folder and command text, with
// what it covers: the folder's identity (the folder itself, not only its path: another
// folder cloned or mounted at the same path is asked about again) and a fingerprint
// (SHA-256) of every script the command plays, nested ones included, as the script player
// finds and reads them (ScriptsPlayedBy). A script changed, added or gone since asks again;
// headless it is not run, and one line names the script. An answer kept before answers kept
// fingerprints counts once, for the scripts as they are at that start, which it then keeps.
// The answer is believed only from a preferences file that no one else can change; where
// the file or its folder is the reason, the line says so. Headless and remote-control
// starts never ask: the command is not run, and one line names the folder and how to trust
// it. The owner and mode check of the project file (ProjectCommandRefusal) stays in front
// of all this, and so does the one check of a command line (a command longer than the
// command line takes, or one that cannot run as written, is refused in one line before
// anybody is asked).
//
// The folder is the working folder's real path as the system has it, its bytes (getcwd):
// the key of the answer. A folder whose path cannot be formed, or whose name is no UTF-8
// text (it could not be shown as it is, nor told apart from another such folder by its
// text), runs nothing and asks nothing: one line names it, its bytes shown by their
// numbers. An answer kept for no folder (an empty one) is never believed.
//
// The question shows the folder and the command each on one line of outside text
// (ZvOneLine: every line break, separator, control, format character and character that
// draws nothing by its number, right-to-left text in its place), cut at kTrustLineMax
// characters with the mark of what is left out, in the question box of outside text
// (ZvMakeQuestionBox), which never grows past the screen: its buttons are always on it,
// "No" the default (Enter and Escape answer No).
//
// GUI thread only.
#include <QByteArray>
#include <QString>

#include "OutsideText.h"
#include "ZvRegistry.h"

#include <memory>
#include <string>
#include <vector>

class QDialog;
class QWidget;

// The most characters of the folder and of the command the question shows.
constexpr int kTrustLineMax = kZvQuestionLineMax;

// One script a start-up command plays, as the script player finds it: the name a "<" gives
// it, the file found for that name and the SHA-256 of the bytes read from it. A name for
// which no file plays (none found, or one the player refuses) has neither.
struct PlayedScript {
  QString Name;
  QString Path;
  QByteArray Sha256;  // the 32 bytes of the digest; empty: nothing plays
  bool operator==(const PlayedScript& Other) const {
    return Name == Other.Name && Path == Other.Path && Sha256 == Other.Sha256;
  }
};
// The scripts Command plays, nested ones included, each name once in the order it first
// plays, read now through the script player's one reader (the script player sets it). A
// command that plays more scripts than a question can cover has Refusal set (one clause).
struct PlayedScripts {
  std::vector<PlayedScript> Scripts;
  std::string Refusal;
};
extern ZvProvider<PlayedScripts, const QString&> ScriptsPlayedBy;

// The identity of the folder Folder names (device, inode and birth time), as the answer
// keeps it; empty when it cannot be read.
QString FolderIdentity(const QString& Folder);

// True when the user trusted Command for the project folder Folder (its real path, UTF-8)
// as it is now: the same folder, and the scripts the command plays as they were (or an
// answer kept before fingerprints were).
bool StartupCommandTrusted(const QString& Folder, const QString& Command);
// Keeps the user's trust of Command for Folder in the preferences, with the folder's
// identity and the scripts the command plays as they are now; false (with the line in
// *Line) when they cannot keep it.
bool TrustStartupCommand(const QString& Folder, const QString& Command, std::string* Line);

// What changed since the last Yes for the same folder and command: the program's words
// ("Since your last Yes, this script that it plays changed:") and the script, as outside
// text. Empty for a first question.
struct TrustChange {
  QString Words;
  QString Script;
  bool IsEmpty() const { return Words.isEmpty(); }
};

enum class TrustAnswer { Yes, No, NobodyToAsk };
// Asks the user about Command of the project folder Folder: Yes, No, or NobodyToAsk (no
// display). "No" by default. Tests set it.
extern TrustAnswer (*AskTrustStartupCommand)(const QString& Folder, const QString& Command, const TrustChange& Change);
// The question's text, as the box shows it: the folder and the command each on a line of
// its own (ZvOneLine, at most kTrustLineMax characters and the mark); where a script changed
// since the last Yes, a paragraph that names it the same way.
QString TrustQuestion(const QString& Folder, const QString& Command, const TrustChange& Change = {});
// The box that asks (not shown yet): exec() answers QDialog::Accepted for Yes.
std::unique_ptr<QDialog> MakeTrustBox(const QString& Folder, const QString& Command, QWidget* Parent = nullptr,
                                      const TrustChange& Change = {});

// The decision for the project's start-up command (ZvConfig.StartupCmd): true when it runs
// (asked when it must be, the answer kept), with the scripts the answer covers in *Plays
// (the player plays only those, as they were read here); false when it does not, with the
// one line that says why in *Line (empty when there is no command at all).
bool StartupCommandMayRun(std::string* Line, PlayedScripts* Plays = nullptr);
