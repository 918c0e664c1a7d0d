#pragma once
// Source-path mapping: the project's list of path mappings and its ignore list, applied
// to the path a file's debug information records when the symbol database finds no file
// there, and a mapping derived from one example (recorded path, real place).
#include <QList>
#include <QString>
#include <QStringList>

struct SourceLocation;

// The lists of ZvConfig: true with Out empty when Path is ignored, true with Out the
// mapped path when a mapping applies, false (Out untouched) otherwise.
bool MapSourcePath(QString& Out, const QString& Path);
bool MapSourcePathWith(QString& Out, const QString& Path, const QList<SourceLocation*>& Mappings,
                       const QStringList& Ignore);

// A mapping derived from a recorded path and the real place of the same file: the
// recorded front part and the real one, both with forward slashes, cut at a folder
// boundary inside their common tail. False when the texts are too short or share too
// little.
bool DeriveSourceMapping(QString Reference, QString Actual, QString* Pattern, QString* Replacement);

// Adds a pair to ZvConfig's mappings, or gives the pair with this Pattern the new
// Replacement.
void AddSourceMapping(const QString& Pattern, const QString& Replacement);

// The local form of a recorded or mapped path, so that it opens with either path
// separator: backslashes become forward slashes.
QString LocalSourcePath(const QString& Path);
