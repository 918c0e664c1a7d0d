#pragma once
// The script player: plays a keystroke script, one line at a time on a GUI-thread timer,
// so that the debugger keeps working between lines. Lines are commands (typed into the
// output window's input as a user would type them), waits, labels and jumps, and key
// presses that go through the toolkit's window-system input to whichever window has the
// keyboard focus, so shortcuts and menus react as they do to real keys.
//
//   ; comment            space 500        (pause after each command or key line, ms)
//   esc                  ctrl+s           alt+fo
//   wait 1000            wait loaddone    (until a load ends, at most 400 s; with no load
//                        going on (LoadGoingOn) the script goes on at once)
//   wait stop            (until the CPU is stopped, at most 120 s; a line says when it
//                        did not stop)
//   :label               goto label       (a missing label: a line says so and the
//                        script goes on with the next line)
//   anything else        a command line
//
// "< file" in a script plays that script to its end, then the next line; scripts nest up
// to 16 deep, each with its own spacing. A file that cannot be read is reported, and the
// script goes on. "Running script X" is printed once X was read; a script that is not played
// for a reason of its own (below) is named by that one line alone. Every line that names a
// script, a label or a line of one shows it as one line of outside text (ZvOneLine).
//
// Every script played (one a command line or a project's start-up command names with "<",
// one that a script plays, the one of "-zvs=", the lines the viewer shows) is read by the one
// reader, as the project file is: a plain file (no link followed; a pipe or a device is not
// opened), the user's alone (owned by the user or root, writable by neither its group nor
// others: safefile::ForeignFileReason), of at most kMaxScriptSize bytes. Any other is not
// played: one line names the file, why and the remedy ("Script /p/init.zs is not run: it is
// writable by others; remedy: chmod go-w /p/init.zs"). What a script is kept as costs
// about its size: its bytes, and where every 64th line starts; a line is prepared as it plays.
//
// A line is cut at its first ';' outside double quotes and trimmed; keywords match without
// case, a label too, and a command keeps its words as written (its name matches without
// case, its file names and other text keep theirs). A line that cannot run as written is
// not run: a line says so when the player reaches it, and the script goes on. So are
// lines longer than 255 characters, lines with a NUL byte, lines the one command-line
// check refuses (CommandTextRefusal, and CommandLineRefusal for a command), a "space" or
// "wait" whose milliseconds are no whole decimal number up to 2147483647, text after
// "esc", "wait loaddone" or "wait stop", and keys without a key code (ctrl+ takes one).
//
// GUI thread only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZvRegistry.h"

class QString;
struct PlayedScripts;  // ZvTrust.h

class QWidget;

enum ScriptKind : int32_t {
  kScriptNothing = 1,  // comment or empty line
  kScriptSpacing = 2,
  kScriptCommand = 3,
  kScriptEscape = 4,
  kScriptCtrl = 5,
  kScriptAlt = 6,
  kScriptWait = 7,
  kScriptWaitLoad = 8,
  kScriptLabel = 9,
  kScriptGoto = 10,
  kScriptWaitStop = 11,
  kScriptRefused = 12,  // not run: Arg holds the reason
};

struct ScriptLine {
  uint32_t LineNumber;  // 1 for the first line of the file
  char Text[256];       // as read (at most 255 characters)
  char Arg[256];        // command text, key text or label
  int32_t Kind;         // ScriptKind
  int32_t Value;        // delay, spacing or key code
};

// Prepares one line of Length characters (a trailing carriage return does not count): a
// line that cannot run as written is a refused line, its reason in Arg (the first 255
// characters are kept for the viewer).
ScriptLine PrepareScriptLine(const char* Text, size_t Length, uint32_t LineNumber);

// The most bytes a script file may hold.
constexpr size_t kMaxScriptSize = size_t(4) << 20;

// Reads a script (tried as named, with ".zs", then in the program's folder); a Win32 error
// (0 success), with the one line that says why it is not played in *Refusal where that is
// not the error's own text (a file another user could change, a link, a pipe or a device, a
// file too large; empty otherwise). The script replaces the loaded one.
uint32_t ScriptLoad(const char* Path, std::string* Refusal = nullptr);
// The lines of the loaded script, prepared.
std::vector<ScriptLine> ScriptLines();
// The bytes the player keeps for the scripts it holds (the playing one and those that wait
// for it).
size_t ScriptFootprint();

// Stops a running script, loads Path and starts playing it; run by a line of the playing
// script, plays Path first and then goes on with that script.
void ScriptRun(const char* Path);
// The empty player; runs the start script when one was named.
void ScriptInit();
// Stops playing and frees the script.
void ScriptStop();
// The scripts the start-up command Command may play, as they were read for the user's
// answer (StartupCommandMayRun; the player's own reader read them, ScriptsPlayedBy): the
// script the line typed for that command starts, and every script that one plays, plays only
// where the player finds the same file for the same name, with the same bytes (SHA-256). Any
// other is not played: one line names it ("Script X is not run: it is not as it was when you
// trusted the startup command that plays it ..."), and the script that named it goes on.
// Taken by the first script that line starts (TypeStartupCommand sets it).
void ScriptPlayApproved(const QString& Command, const PlayedScripts& Scripts);
// A load into the target and the symbol database has finished: ends "wait loaddone".
void ScriptResumeLoadDone();
// Whether a load is going on or may still start ("wait loaddone" waits only then). Default:
// work runs (a load is long work) or a modal window is open (the load window).
extern ZvProvider<bool> LoadGoingOn;
// Plays one line (the timer calls it).
void ScriptStep();
// True while a script plays (the command hint stays hidden, ambiguous symbols are listed).
bool ScriptRunning();
// The resolve mode that the command line and the plug-ins pass to the address
// expressions for the one they asked for: while a script plays nobody is asked, so
// kResolveAsk becomes kResolveList; modes they do not know answer as kResolveSilent.
int InterpreterResolveMode(int Mode);

// A script source viewer built by a component (the views' script source viewer): the player
// fills it and moves its current row; the viewer calls the player's key function with key
// codes, and 27 (Escape, or the viewer closing) stops the script. Without one the player
// shows its own plain list.
class ScriptSourceViewer {
 public:
  virtual ~ScriptSourceViewer() = default;
  virtual QWidget* ViewerWidget() = 0;  // the viewer, holding the list of lines
  virtual void Clear() = 0;
  virtual void AddLine(const char* Text) = 0;
  virtual void SetCurrentRow(int Row) = 0;
  virtual int CurrentRow() const = 0;
  virtual void Close() = 0;
};
using ScriptViewerKeyFn = void (*)(ScriptSourceViewer* Viewer, int Key);
// Makes the viewer in the main window's multiple-document area; null: none is built.
extern ZvProvider<ScriptSourceViewer*, ScriptViewerKeyFn> MakeScriptSourceViewer;

// The viewer that shows the script with its current line, or null; the script's line
// marked in it (0 for the first line; -1 for none). The viewer holds a window of the
// script's lines around the one that plays.
QWidget* ScriptViewer();
int ScriptViewerRow();

// Presses and releases keys as window-system input to the window that has the focus.
// Key is a virtual-key code (letters upper case, digits, 0x1B Escape).
void SendScriptKey(int VirtualKey, bool Ctrl, bool Alt);
