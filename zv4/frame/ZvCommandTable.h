#pragma once
// The command language of the output window: the table of commands (built-in rows, the
// rows components add and the rows plug-ins add), the argument formats, the parsing and
// dispatch of a typed line, the help ("?") and the live hint under the input line.
//
// Argument formats: "%A" an address expression (the whole word, in a space the connected
// CPU has: ParseTargetRange; the command checks the range it works on), "%N" a hexadecimal
// number, "%V" a hexadecimal value, "%S" a hexadecimal size, "%D" a decimal number, "%P"
// one word of text. "[" opens an optional part, "]" or a space closes it.
//
// Parsed arguments (ZvCommandArgs), one per consumed format letter, in format order: a
// location as qulonglong (space in the low 32 bits, address in the high 32 bits) for
// "%A", a uint for "%N", "%S", "%V" and "%D", a QString for "%P". An optional argument
// that was not typed is absent.
//
// GUI thread only.
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <list>
#include <string>

#include "ZvRegistry.h"  // ZvCommandDef, ZvCommandArgs, the command handlers by name

class Zv4PlugInterface;  // the plug-in interface (plug-in host)

struct ZvCommandEntry {
  const ZvCommandDef* Command;
  Zv4PlugInterface* Owner;  // null for built-in commands
};
using ZvCommandList = std::list<ZvCommandEntry>;
extern ZvCommandList ZvCommands;

// The built-in rows up to (not including) the end row.
const ZvCommandDef* BuiltinCommands(size_t* Count);

// Fills ZvCommands with the built-in rows (once; again after ResetCommandTable); the rows
// components added with AddCommand join the end of their groups.
void BuildCommandTable();
// BuildCommandTable; the main window creates the output window after it.
void BuildCommands();
// Empties ZvCommands (tests).
void ResetCommandTable();
// Inserts a plug-in's definitions: after the "Plugins" header, or at the end of an
// existing group when the list repeats that group's header.
void MergePluginCommands(Zv4PlugInterface* Owner, const QList<const ZvCommandDef*>& Commands);

// The first row of that name (lower-cased); group headers only WithHeaders.
ZvCommandList::iterator FindCommand(const QString& Name, bool WithHeaders);

// "%A [%N]" -> "address [number]".
std::string ReadableFormat(const char* Args);

// What a command leaves undone when its address is refused ("no breakpoint set"): given, the
// refusal of its address reads "Error: <why>; <outcome>." as the command's own refusals do.
// Its component sets it with its handler.
void SetAddressRefusalOutcome(const char* Name, const char* Outcome);

// Parses Words[1..] by the command's format; prints the reason (one line) and fails on an
// error, and on words past the format. Words[0] is the command name.
bool ParseArguments(const ZvCommandDef* Command, const QStringList& Words, ZvCommandArgs& Args);

// Helpers for the argument list.
uint64_t PackLocation(int32_t Space, uint32_t Address);
int32_t ArgSpace(const QVariant& Location);
uint32_t ArgAddress(const QVariant& Location);
uint32_t ArgNumber(const ZvCommandArgs& Args, int Index, uint32_t Default = 0);

// CommandLineRefusal (Whole) or CommandTextRefusal; prints CommandRefusalLine (What naming
// where the line came from) when refused and answers true then.
bool CommandLineRefused(const QString& Line, bool Whole = true, const char* What = "");
// Executes one line as typed into the output window: the one line check
// (CommandLineRefused), echo, lookup, parse, dispatch. The words keep their case; the
// command's name matches without case (FindCommand).
void ExecuteCommandLine(const QString& Line);
// The project's start-up command: it passes the one line check (refused: one line naming
// it, nothing typed), is said ("Executing startup command ...") and typed as a line. Scripts:
// what the user's answer covers (StartupCommandMayRun); the scripts the line plays play only
// as they were read for it (ScriptPlayApproved).
struct PlayedScripts;  // ZvTrust.h
void TypeStartupCommand(const QString& Command, const PlayedScripts& Scripts);
// The words of a command line, split at white space. A double-quoted word holds whatever
// it holds (blanks too) and loses its quotes: ".catf "my log.txt" out" has the two words
// "my log.txt" and "out". A line the check refused (a quote inside a word, an unclosed
// one) never comes here.
QStringList SplitCommandWords(const QString& Line);
// Runs one command with parsed arguments: a plug-in's through its owner, the others
// through the handler of their name (FindCommandHandler); a command without one says so.
void RunCommand(const ZvCommandEntry& Entry, const ZvCommandArgs& Args);
// 'Command "Name" is not available in this build.'
void PrintCommandNotAvailable(const char* Name);
// Sets a CPU register by the name the CPU module takes (the command "er"): refused in one
// line where the target cannot be changed now, where the PC would take an address the CPU
// cannot run from, or where the module sets no register; the module's own line says what
// the register holds.
void SetCpuRegister(const char* Name, uint32_t Value);

// "?" with or without a topic.
void ShowHelp(const QString& Topic);

// The live hint for the input text: the HTML to show and the lines it takes; empty HTML
// means "hide".
struct CommandHintText {
  QString Html;
  int Lines = 0;
};
CommandHintText CommandHint(const QString& Input);
// Shows or hides the output window's hint for the input text.
void UpdateCommandHint(const QString& Input);

// Runs a plug-in's command (Zv4PlugInterface::Execute); the plug-in host answers. Default:
// nothing.
extern ZvProvider<void, Zv4PlugInterface*, uint32_t, const ZvCommandArgs&> RunPluginCommand;
