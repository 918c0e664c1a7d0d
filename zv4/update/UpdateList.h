#pragma once
// The update list: its file name, its XML form, the version arithmetic and the rule that
// decides when a check starts by itself. Plain functions, no widgets.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <cstdint>

// "Zv4Qel.xml" on an in-house workstation, else "Zv4Updates.xml".
QString UpdateListFileName(bool InHouse);

// A version text read as "%u.%u.%u" (missing parts count 0; reading stops at the first
// part that is not a number): major * 100000 + minor * 1000 + build. Each part must fit its
// place, so that no two versions share a value and no sum wraps: the minor at most 99, the
// build at most 999, the major at most kMaxMajorVersion (the largest whose value fits 32
// bits). ReadVersionValue answers false for a part out of range, with the reason
// ("Version "6.8.1000" refused: its build 1000 is above 999.") in *Why; VersionValue reads
// such a version as 0, as a text that is no number, so it never counts as newer.
constexpr uint32_t kMaxMajorVersion = 42948, kMaxMinorVersion = 99, kMaxBuildVersion = 999;
bool ReadVersionValue(const QString& Text, uint32_t* Value, QString* Why = nullptr);
uint32_t VersionValue(const QString& Text);
// The running program's own version value.
uint32_t OwnVersionValue();

struct UpdateEntry {
  QString Type;
  QString Description;
};
struct UpdateVersion {
  QString Ver, Date, Status, File;
  QList<UpdateEntry> Entries;
  // The History tree's column 0: VER, then a blank and STATUS when STATUS is not empty.
  QString Label() const { return Status.isEmpty() ? Ver : Ver + ' ' + Status; }
};
struct UpdateList {
  QString Error;  // the log line of a failed read; empty when the list was read
  QList<UpdateVersion> Versions;
};
// The largest update list read, and the deepest nesting of its elements (the list itself
// nests three deep).
constexpr int kMaxUpdateListSize = 1 << 20;
constexpr int kMaxUpdateListDepth = 32;
// Reads the list: root "Zv4Updates", children "Version" with "Entry" elements; other
// elements are ignored. Errors: "XML parse error at line %d:%d: %s", "Bad root tag: %s",
// "The update list is larger than %d bytes."; a list nested deeper than
// kMaxUpdateListDepth or with a document type declaration is a parse error, found before
// the list is parsed into a tree.
UpdateList ParseUpdateList(const QByteArray& Xml);
// An entry's text: trimmed, each CR LF replaced by a blank, each pair of blanks removed.
QString NormalizeEntryText(const QString& Text);
// How many versions from the first on are newer than Own (the walk stops at the first
// that is not, or at a version refused by ReadVersionValue, whose reason goes to *Why).
int NewerVersionCount(const QList<UpdateVersion>& Versions, uint32_t Own, QString* Why = nullptr);

// The check-interval rule: 0 when launched, 1 daily, 2 weekly, 3 monthly, 4 never.
// Whole days from Last to Now; a Last in the future never checks, a null Last counts
// as no days.
bool CheckDue(int Interval, const QDateTime& Last, const QDateTime& Now);

// A file name of the list that may be downloaded: a plain name, no folder separator, no
// leading dot, no control characters. Otherwise an explanation.
bool IsPlainFileName(const QString& Name, QString* Why = nullptr);
