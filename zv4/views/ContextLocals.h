#pragma once
// What the locals window (ContextWindow.h) shows, as plain functions: which records of a
// scope block stand for the variables at the PC, which data symbols the current function's
// instructions refer to, and the saved expansions (dotted paths of expanded items).
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "Sdb.h"
#include "TargetTypes.h"

class QTreeWidgetItem;

// The records of Block to show at the PC (PcKind, Pc).
// Minimal: the block's own records whose code range holds the PC; no child blocks.
// Otherwise: of each run of records with the same name (the live ranges of one variable)
// the one live at the PC (the last that starts at or before it; the first when none
// does), then the child blocks the same way.
std::vector<SdbCtxSym*> ContextBlockLocals(const SdbCtxBlock* Block, int32_t PcKind, uint32_t Pc, bool Minimal);

// The data symbols that the instructions from Start up to End refer to with a fixed
// address (the CPU module's CpuCallTarget), in code order, without those whose name is
// empty or begins with "_A_". Nothing without the hook.
std::vector<SdbSymbol*> ContextReferencedData(CpuLocation Start, CpuLocation End);

// Saved expansions: at most 20 paths of at most 1023 characters, at most 255 of them after
// the first dot, every name at most 255.
constexpr int kContextExpansions = 20;
constexpr int kContextPathChars = 1023;
constexpr int kContextTailChars = 255;
constexpr int kContextNameChars = 255;
constexpr int kContextPathLevels = 9;    // levels a path records
constexpr int kContextRestoreItems = 5;  // items a path expands again

// The path of an expanded watch item: its Name, then "." and the path of each expanded
// child in order, to 9 levels; empty for anything else or a path past the limits.
QString ContextExpandPath(QTreeWidgetItem* Item);
// Replaces Old by New in the list (either may be empty), keeps the newest 20 and drops
// repeated paths (the first stays).
void RecordContextExpansion(QStringList& List, const QString& New, const QString& Old);
// Whether a saved path keeps to the limits (a path that does not is never restored).
bool ContextPathUsable(const QString& Path);
// The names a saved path expands again, in order: the first part, then each next
// dot-separated part, at most 5.
QStringList ContextRestoreNames(const QString& Path);
