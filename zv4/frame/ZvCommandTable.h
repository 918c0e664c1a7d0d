#pragma once
// The command language of the output window: the table of commands (built-in rows and
// the rows plug-ins add), the argument formats, the parsing and dispatch of a typed line,
// the help ("?") and the live hint under the input line.
//
// Argument formats: "%A" an address expression, "%N" a hexadecimal number, "%V" a
// hexadecimal value, "%S" a hexadecimal size, "%D" a decimal number, "%P" one word of
// text. "[" opens an optional part, "]" or a space closes it.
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

#include "ZvRegistry.h"  // ZvCommandDef, kCommandHeaderId

class Zv4PlugInterface;  // the plug-in interface (plug-in host)

struct ZvCommandEntry {
  const ZvCommandDef* Command;
  Zv4PlugInterface* Owner;  // null for built-in commands
};
using ZvCommandList = std::list<ZvCommandEntry>;
extern ZvCommandList ZvCommands;

using ZvCommandArgs = QList<QVariant>;

// The built-in rows up to (not including) the end row.
const ZvCommandDef* BuiltinCommands(size_t* Count);

// Fills ZvCommands with the built-in rows (once; again after ResetCommandTable).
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

// Parses Words[1..] by the command's format; prints the reason and fails on an error.
// Words[0] is the command name.
bool ParseArguments(const ZvCommandDef* Command, const QStringList& Words, ZvCommandArgs& Args);

// Helpers for the argument list.
uint64_t PackLocation(int32_t Space, uint32_t Address);
int32_t ArgSpace(const QVariant& Location);
uint32_t ArgAddress(const QVariant& Location);
uint32_t ArgNumber(const ZvCommandArgs& Args, int Index, uint32_t Default = 0);

// Executes one line as typed into the output window: echo, lookup, parse, dispatch.
void ExecuteCommandLine(const QString& Line);
// Runs one command with parsed arguments: a plug-in's through its owner, the others
// through the built-in dispatcher.
bool ExecuteBuiltinCommand(uint32_t Id, const ZvCommandArgs& Args);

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

// What the table needs of the plug-in host.
struct CommandTableHooks {
  // Runs a plug-in's command (Zv4PlugInterface::Execute). Default: nothing.
  void (*ExecutePluginCommand)(Zv4PlugInterface* Owner, uint32_t Id, const ZvCommandArgs& Args) = nullptr;
};
extern CommandTableHooks CommandHooks;

// Puts the command table into the main window's start-up, the interpreter behind the
// output window's input line, and the lookups into their seams. Called by the program
// before start-up.
void InstallCommandSeams();
