/*
 * Rewrites recorded source paths by prefix, using an ignore list and a list of pattern and
 * replacement pairs. DeriveSourceMapping turns one example into a pair, AddSourceMapping stores it
 * in ZvConfig, and MapSourcePath applies the stored lists.
 */
#include "SourcePath.h"

#include "ZvConfig.h"

namespace {

bool HasDrive(const QString& S) { return S.size() >= 2 && S.at(1) == ':' && S.at(0).isLetter(); }

// Does S begin with Prefix? A Windows drive letter at the front matches in either case,
// the rest exactly.
bool BeginsWith(const QString& S, const QString& Prefix) {
  // "c:/Src/a.c" begins with "C:/Src", but "c:/src/a.c" does not.
  if (HasDrive(S) && HasDrive(Prefix))
    return S.at(0).toUpper() == Prefix.at(0).toUpper() && S.midRef(1).startsWith(Prefix.midRef(1));
  return S.startsWith(Prefix);
}

}  // namespace

// Ignore entries win over mappings, and the first matching pair in list order decides. Each text
// is tried against the path as recorded and then with forward slashes, so the pattern "C:/build/"
// also matches "C:\build\main.c".
bool MapSourcePathWith(QString& Out, const QString& Path, const QList<SourceLocation*>& Mappings,
                       const QStringList& Ignore) {
  const QString& asRecorded = Path;
  QString slashed = Path;
  slashed.replace('\\', '/');
  for (const QString& entry : Ignore) {
    if (BeginsWith(asRecorded, entry) || BeginsWith(slashed, entry)) {
      Out.clear();
      return true;
    }
  }
  for (const SourceLocation* pair : Mappings) {
    if (!pair) continue;
    const QString* s = nullptr;
    if (BeginsWith(asRecorded, pair->Pattern))
      s = &asRecorded;
    else if (BeginsWith(slashed, pair->Pattern))
      s = &slashed;
    else
      continue;
    // The leading pattern (its drive letter in any case), then every further occurrence.
    QString rest = s->mid(pair->Pattern.size());
    // Replacing an empty text would insert Replacement around every character, so an empty pattern
    // only puts it in front.
    if (!pair->Pattern.isEmpty()) rest.replace(pair->Pattern, pair->Replacement);
    Out = pair->Replacement + rest;
    return true;
  }
  return false;
}

bool MapSourcePath(QString& Out, const QString& Path) {
  return MapSourcePathWith(Out, Path, ZvConfig.SourceLocations, ZvConfig.SourceIgnore);
}

bool DeriveSourceMapping(QString Reference, QString Actual, QString* Pattern, QString* Replacement) {
  if (Reference.size() < 11 || Actual.size() < 11) return false;
  Reference.replace('\\', '/');
  Actual.replace('\\', '/');
  int i = Reference.size() - 1, j = Actual.size() - 1, count = 0, sepR = -1, sepA = -1;
  // Backwards through both in step, over their common tail.
  while (j != 0) {
    if (Actual.at(j) != Reference.at(i)) {
      ++i;
      ++j;
      break;
    }
    if (Reference.at(i) == '/') sepR = i;
    if (Actual.at(j) == '/') sepA = j;
    ++count;
    --i;
    --j;
    if (i == 0) break;
  }
  // Four or fewer equal characters at the end are no evidence of the same file.
  if (count <= 4) return false;
  // The walk leaves the leftmost common slash in sepR and sepA. For "C:/build/app/src/main.c" and
  // "/home/u/app/src/main.c" these are 8 and 7; stepping past the slashes gives 9 and 8, so the
  // pair is "C:/build/" and "/home/u/".
  if (sepR >= 0 && sepA >= 0) {
    i = sepR;
    j = sepA;
  }
  if (i < Reference.size() && j < Actual.size() && Reference.at(i) == '/' && Actual.at(j) == '/') {
    ++i;
    ++j;
  }
  *Pattern = Reference.left(i);
  *Replacement = Actual.left(j);
  return true;
}

void AddSourceMapping(const QString& Pattern, const QString& Replacement) {
  for (SourceLocation* pair : ZvConfig.SourceLocations) {
    if (pair && pair->Pattern == Pattern) {
      pair->Replacement = Replacement;
      return;
    }
  }
  // A new pair goes to the end, so earlier pairs that match the same path keep precedence. The
  // list owns the pair.
  ZvConfig.SourceLocations.append(new SourceLocation{Pattern, Replacement});
}

QString LocalSourcePath(const QString& Path) {
  QString local = Path;
  local.replace('\\', '/');
  return local;
}
