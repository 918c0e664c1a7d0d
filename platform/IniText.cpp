/*
 * Edits the text of an ini file line by line, so that what a session did not change keeps its
 * wording, spacing and comments. QSettings decides what a text means: texts pass through a scratch
 * file that it reads or writes, while the parser here finds where the lines of each key lie. An
 * edit compares the session's values after its read with its present ones, and the text read with
 * the text now on disk. It records changes against the disk's line numbers and joins them into a
 * new text. QSettings must then read exactly the expected values from that text, or the edit ends
 * in a fault.
 */
#include "IniText.h"

#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>

#include "SafeFile.h"
#include "SettingsFile.h"

bool IsControlCharacter(QChar C) {
  const ushort u = C.unicode();
  return (u < 0x20 && u != '\t') || (u >= 0x7F && u <= 0x9F);
}

// The == of QVariant converts between types, so the number 1 would equal the text "1"; the type
// check makes that a difference.
bool SameIniValue(const QVariant& A, const QVariant& B) { return A.userType() == B.userType() && A == B; }

IniCopy::IniCopy(const char* Name) : Name(Name) {}
IniCopy::~IniCopy() = default;

QString IniCopy::Path() const { return Scratch.filePath(QString::fromUtf8(Name)); }

bool IniCopy::Valid() const { return Scratch.isValid(); }

int IniCopy::Fill(const std::string& Text) const { return safefile::ReplaceFile(Path().toStdString(), Text); }

// Reads the copy back, up to 2^30 bytes. QSettings leaves no file when it had nothing to write, so
// a missing file is the empty text and no error. After a read that worked, the result is what
// SettingsCopyCut says about the length.
int IniCopy::Take(std::string* Text) const {
  const int err = safefile::ReadFile(Path().toStdString(), size_t(1) << 30, Text);
  if (err == ENOENT) return Text->clear(), 0;
  return err ? err : SettingsCopyCut(Text->size());
}

namespace {
// The codec has to be set before the first key is accessed, or the text would already be decoded
// with the default one.
std::unique_ptr<QSettings> OpenCopy(const IniCopy& Copy, const char* Codec) {
  auto s = std::make_unique<QSettings>(Copy.Path(), QSettings::IniFormat);
  s->setFallbacksEnabled(false);
  if (Codec) s->setIniCodec(Codec);
  return s;
}
}  // namespace

// Adds what QSettings reads from Text to *Keys without clearing it first, so the caller passes an
// empty map. The text takes the way through a file because QSettings opens files, not strings.
// EACCES also stands for a scratch folder that could not be made.
int IniKeysOf(const std::string& Text, IniValues* Keys, const char* Codec) {
  IniCopy copy;
  if (!copy.Valid()) return EACCES;
  if (int err = copy.Fill(Text)) return err;
  std::unique_ptr<QSettings> s = OpenCopy(copy, Codec);
  for (const QString& key : s->allKeys())
    if (!key.isEmpty()) Keys->insert(key, s->value(key));  // a line "=value" names no key
  return 0;
}

int IniTextOf(const IniValues& Keys, std::string* Text, const char* Codec) {
  IniCopy copy;
  if (!copy.Valid()) return EACCES;
  {
    // The block ends the settings object before Take reads the file. The explicit sync() writes
    // the values while status() can still be asked, so a failed write gives EIO.
    std::unique_ptr<QSettings> s = OpenCopy(copy, Codec);
    for (auto it = Keys.begin(); it != Keys.end(); ++it) s->setValue(it.key(), it.value());
    s->sync();
    if (s->status() != QSettings::NoError) return EIO;
  }
  return copy.Take(Text);
}

namespace {
// A key or group as the settings class names it: a backslash is a "/", "%XX" and "%UXXXX"
// are the characters they give, every other byte the Latin-1 character of its value.
QString Unescaped(const std::string& Raw) {
  // For example "a%20b" gives "a b", and "%U20AC" gives the single character U+20AC.
  QString out;
  for (size_t i = 0; i < Raw.size();) {
    const auto c = uint8_t(Raw[i]);
    if (c == '\\') {
      out += '/';
      ++i;
      continue;
    }
    // A percent sign as the last byte has nothing behind it to decode and is kept.
    if (c != '%' || i + 1 == Raw.size()) {
      out += QChar(c);
      ++i;
      continue;
    }
    size_t from = i + 1, digits = 2;
    if (Raw[from] == 'U') ++from, digits = 4;
    bool ok = false;
    ushort value = 0;
    if (from + digits <= Raw.size()) {
      ok = true;
      for (size_t d = from; d < from + digits; ++d) {
        const char h = Raw[d];
        const int v = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
        if (v < 0) ok = false;
        value = ushort(value * 16 + std::max(v, 0));
      }
    }
    // Without two hex digits (four after a U) the percent sign stands for itself, and reading goes
    // on right behind it: "%G1" stays "%G1".
    if (!ok) {
      out += '%';
      ++i;
      continue;
    }
    out += QChar(value);
    i = from + digits;
  }
  return out;
}

// A path as the settings class keeps it: no "/" at either end, none doubled.
QString Normalized(const QString& Path) {
  // A second slash in a row is not added, so at most one is left to take off at the end: "/a//b/"
  // builds "a/b/" and ends as "a/b".
  QString out;
  for (const QChar c : Path)
    if (c != '/' || (!out.isEmpty() && !out.endsWith('/'))) out += c;
  if (out.endsWith('/')) out.chop(1);
  return out;
}

std::string Trimmed(const std::string& Text) {
  const size_t first = Text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return Text.substr(first, Text.find_last_not_of(" \t") - first + 1);
}

// The group a "[Name]" line opens: "General" in any case is the top level (""), "%General"
// the group "General".
QString GroupPath(const std::string& Raw) {
  // Both special names are compared before anything is unescaped. "%general" loses its percent
  // sign and keeps the case it was written in.
  const std::string name = Trimmed(Raw);
  if (qstricmp(name.c_str(), "general") == 0) return {};
  if (qstricmp(name.c_str(), "%general") == 0) return QString::fromLatin1(name.substr(1).c_str());
  return Normalized(Unescaped(name));
}

QString Joined(const QString& Group, const QString& Key) { return Normalized(Group.isEmpty() ? Key : Group + "/" + Key); }

// Works on raw bytes, so 0x80 to 0x9F pass here, unlike in IsControlCharacter: in UTF-8 they are
// parts of longer characters.
bool IsControlByte(uint8_t C) { return (C < 0x20 && C != '\t') || C == 0x7F; }

std::string Shown(const QString& Text) { return IniShownKey(Text); }
}  // namespace

std::string IniShownKey(const QString& Key) {
  // Cut to 60 characters and rid of line breaks, so that a key fits into a message of one line.
  QString shown = Key.left(60);
  for (QChar& c : shown)
    if (IsControlCharacter(c)) c = '?';
  return shown.toUtf8().toStdString();
}

// Finds in two passes where the keys lie: first the lines, then what each line is. The bytes stay
// as given, and trouble is only noted, in NoText for the whole text and in Fault for one entry;
// parsing goes on after either.
IniText::IniText(std::string Text) : Bytes(std::move(Text)) {
  if (Bytes.size() >= 2 && ((uint8_t(Bytes[0]) == 0xFF && uint8_t(Bytes[1]) == 0xFE) ||
                            (uint8_t(Bytes[0]) == 0xFE && uint8_t(Bytes[1]) == 0xFF)))
    NoText = "it is UTF-16 text, not UTF-8";
  size_t at = Bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  bool endSeen = false;
  // A line is [Begin, End) without its line break, and Next is where the following one starts:
  // "a=1\r\nb=2" gives 0, 3, 5 and then 5, 8, 8. The first line break alone sets Crlf.
  while (at < Bytes.size()) {
    IniLine line;
    line.Begin = at;
    const size_t newline = Bytes.find('\n', at);
    line.End = line.Next = newline == std::string::npos ? Bytes.size() : newline;
    if (newline != std::string::npos) {
      line.Next = newline + 1;
      const bool cr = newline > at && Bytes[newline - 1] == '\r';
      if (cr) line.End = newline - 1;
      if (!endSeen) Crlf = cr, endSeen = true;
    }
    Parsed.push_back(line);
    at = line.Next;
  }
  // The second pass carries along the group in force: section is the number of its "[Name]" line,
  // or -1 at the top level, and group is its path.
  QString group;
  int section = -1;
  const int count = int(Parsed.size());
  for (int i = 0; i < count; ++i) {
    IniLine& line = Parsed[size_t(i)];
    line.Section = section;
    line.Last = i;
    // On a blank line the first other byte is the line break or lies beyond it, so first >= End
    // covers that case, npos included.
    const size_t first = Bytes.find_first_not_of(" \t", line.Begin);
    if (first >= line.End || Bytes[first] == ';') {
      if (NoText.empty() && Bytes.find('\0', line.Begin) < line.End)
        NoText = "it holds a NUL byte outside a value (line " + std::to_string(i + 1) + ")";
      continue;
    }
    if (Bytes[first] == '[') {
      // Without a "]" on the same line, close lies past End (npos is the largest value), and the
      // line is read as an entry instead.
      const size_t close = Bytes.find(']', first);
      if (close < line.End) {
        line.What = IniLine::kGroup;
        line.Path = group = GroupPath(Bytes.substr(first + 1, close - first - 1));
        line.Section = section = i;
        continue;
      }
    }
    // An entry: its "=" and its end, a comment after a semicolon outside quotes, joined to
    // the next line by a backslash at its end.
    size_t equals = std::string::npos, stop = std::string::npos;
    // Declared outside the loop over joined lines, so a quote opened on one line still shields a
    // semicolon on the line joined to it.
    bool quoted = false;
    int last = i;
    for (size_t p = first;;) {
      bool joined = false;
      for (; p < Parsed[size_t(last)].End; ++p) {
        const char c = Bytes[p];
        // A backslash takes the next character with it, so an escaped quote neither opens nor
        // closes anything. As the last character of a line it joins the next line instead.
        if (c == '\\') {
          if (p + 1 == Parsed[size_t(last)].End) {
            joined = true;
            break;
          }
          ++p;
        } else if (c == '"') {
          quoted = !quoted;
        } else if (c == ';' && !quoted) {
          stop = p;
          break;
        } else if (c == '=' && !quoted && equals == std::string::npos) {
          equals = p;
        }
      }
      if (!joined || stop != std::string::npos || last + 1 >= count) break;
      p = Parsed[size_t(++last)].Begin;
    }
    // Without an "=" this is no entry. The lines joined to it are skipped with it, or they would
    // be read as entries of their own.
    if (equals == std::string::npos) {
      if (NoText.empty() && Bytes.find('\0', line.Begin) < Parsed[size_t(last)].End)
        NoText = "it holds a NUL byte outside a value (line " + std::to_string(i + 1) + ")";
      for (int j = i + 1; j <= last; ++j) Parsed[size_t(j)].Section = section;
      i = last;
      continue;
    }
    line.What = IniLine::kEntry;
    line.Equals = equals;
    line.Last = last;
    // Under "[Watch]", the line "Watches\3\Name=x" gets the path "Watch/Watches/3/Name".
    line.Path = Joined(group, Unescaped(Trimmed(Bytes.substr(first, equals - first))));
    // The value's range leaves out the blanks around it and a comment behind it, so that SetValue
    // can swap the value alone. In "key = 5 ; note" the "=" is at 4 and the ";" at 8, which leaves
    // [6, 7). For an entry of several lines the range ends with the first line, and SetValue goes
    // by Equals instead.
    size_t valueEnd = last == i && stop != std::string::npos && stop < line.End ? stop : line.End;
    size_t valueBegin = equals + 1;
    while (valueBegin < valueEnd && (Bytes[valueBegin] == ' ' || Bytes[valueBegin] == '\t')) ++valueBegin;
    while (valueEnd > valueBegin && (Bytes[valueEnd - 1] == ' ' || Bytes[valueEnd - 1] == '\t')) --valueEnd;
    // An empty value sits directly behind the "=", whatever blanks follow.
    if (valueBegin == valueEnd) valueBegin = valueEnd = equals + 1;
    line.ValueBegin = valueBegin;
    line.ValueEnd = valueEnd;
    // The first line with a fault ends the search. Within that line a NUL byte replaces a control
    // character noted before it.
    for (int j = i; j <= last && line.Fault.empty(); ++j)
      for (size_t p = Parsed[size_t(j)].Begin; p < Parsed[size_t(j)].End; ++p) {
        const auto c = uint8_t(Bytes[p]);
        if (c == 0) {
          line.Fault = "holds a NUL byte (line " + std::to_string(j + 1) + ")";
          break;
        }
        if (IsControlByte(c) && line.Fault.empty()) {
          char text[80];
          std::snprintf(text, sizeof text, "holds the control character \\x%02X (line %d)", unsigned(c), j + 1);
          line.Fault = text;
        }
      }
    // A key given twice gathers two line numbers here, and EditIniText refuses to change such a
    // key.
    Keys[line.Path].push_back(i);
    for (int j = i + 1; j <= last; ++j) Parsed[size_t(j)].Section = section;
    i = last;
  }
}

std::vector<int> IniText::LinesOf(const QString& Key) const { return Keys.value(Key); }

QMap<QString, std::string> IniText::Refusals() const {
  QMap<QString, std::string> out;
  for (const IniLine& line : Parsed)
    if (line.What == IniLine::kEntry && !line.Fault.empty() && !out.contains(line.Path)) out.insert(line.Path, line.Fault);
  return out;
}

namespace {
// One element of a list ("Watch/Watches/3/...") as a text holds it.
struct Element {
  int Number = 0;
  std::vector<int> Lines;  // its entry lines, in file order
  IniValues Values;        // by the key below the element
};

// A list as a text holds it: its count, its size lines, its numbered elements.
struct ListIn {
  int Size = 0;
  std::vector<int> SizeLines;
  std::map<int, Element> Elements;
};

// The number and the key below it of Key in the list below Prefix ("Watch/Watches/"), or 0.
int ElementOf(const QString& Key, const QString& Prefix, QString* Below) {
  // With the prefix "Watch/Watches/", the key "Watch/Watches/3/Name" gives 3 and "Name" below it;
  // "Watch/Watches/size" has no further slash and gives 0. Below is written only when an element
  // was found.
  if (!Key.startsWith(Prefix)) return 0;
  const QString rest = Key.mid(Prefix.size());
  const int slash = rest.indexOf('/');
  if (slash <= 0) return 0;
  bool ok = false;
  const int n = rest.left(slash).toInt(&ok);
  // Only the plain spelling of a number counts. "03" is refused because writing 3 back would name
  // another key.
  if (!ok || n < 1 || QString::number(n) != rest.left(slash)) return 0;
  *Below = rest.mid(slash + 1);
  return n;
}

// Values must be what QSettings read from this same Text: places come from the one and values from
// the other. Elements numbered past the count are collected too, so whoever walks Elements
// compares with Size. A missing or negative count is 0.
ListIn ListOf(const IniText& Text, const IniValues& Values, const QString& List) {
  ListIn out;
  out.Size = std::max(Values.value(List + "/size").toInt(), 0);
  const QString prefix = List + "/";
  for (int i = 0; i < int(Text.Lines().size()); ++i) {
    const IniLine& line = Text.Lines()[size_t(i)];
    if (line.What != IniLine::kEntry) continue;
    if (line.Path == prefix + "size") {
      out.SizeLines.push_back(i);
      continue;
    }
    QString below;
    if (const int n = ElementOf(line.Path, prefix, &below)) {
      Element& e = out.Elements[n];
      e.Number = n;
      e.Lines.push_back(i);
      e.Values.insert(below, Values.value(line.Path));
    }
  }
  return out;
}

// The elements 1 .. size of List in Values.
constexpr int kMaxListElements = 1 << 16;
// Element 1 is at index 0. An element without keys stays in the list as an empty map, so that
// those behind it keep their numbers; keys past the count are left out. The upper bound limits
// what a huge count can allocate.
QList<IniValues> ElementsOf(const IniValues& Values, const QString& List) {
  QList<IniValues> out;
  const int n = std::clamp(Values.value(List + "/size").toInt(), 0, kMaxListElements);
  for (int i = 1; i <= n; ++i) out.append(IniValues());
  const QString prefix = List + "/";
  for (auto it = Values.lowerBound(prefix); it != Values.end() && it.key().startsWith(prefix); ++it) {
    QString below;
    const int e = ElementOf(it.key(), prefix, &below);
    if (e >= 1 && e <= n) out[e - 1].insert(below, it.value());
  }
  return out;
}

bool SameValues(const IniValues& A, const IniValues& B) {
  // With equal sizes the two sorted maps can be walked in step, without b running past its end.
  if (A.size() != B.size()) return false;
  for (auto a = A.begin(), b = B.begin(); a != A.end(); ++a, ++b)
    if (a.key() != b.key() || !SameIniValue(a.value(), b.value())) return false;
  return true;
}

bool SameElements(const QList<IniValues>& A, const QList<IniValues>& B) {
  if (A.size() != B.size()) return false;
  for (int i = 0; i < A.size(); ++i)
    if (!SameValues(A[i], B[i])) return false;
  return true;
}

// For each element the program wrote right after the read (Start), the element of the text
// read it stands for, or 0: the element with most values alike, the one of its own number
// where that is one of them.
std::vector<int> Matched(const QList<IniValues>& Start, const ListIn& Read) {
  std::vector<int> out(size_t(Start.size()), 0);
  std::set<int> taken;
  for (int k = 0; k < Start.size(); ++k) {
    // Each element of Start takes the best one still free, in order. If the text held 1, 2 and 3
    // with different values and the program did not take over 2, Start[1] agrees best with 3, and
    // the result is {1, 3}.
    int best = -1, bestNumber = 0;
    for (const auto& [n, e] : Read.Elements) {
      if (n > Read.Size || taken.count(n)) continue;
      int score = 0;
      for (auto it = Start[k].begin(); it != Start[k].end(); ++it)
        if (e.Values.contains(it.key()) && SameIniValue(e.Values.value(it.key()), it.value())) ++score;
      if (score > best || (score == best && n == k + 1)) best = score, bestNumber = n;
    }
    // With no value alike, only the element of the same number is accepted; any other would be a
    // guess, and the result stays 0.
    if (bestNumber && (best > 0 || bestNumber == k + 1)) {
      out[size_t(k)] = bestNumber;
      taken.insert(bestNumber);
    }
  }
  return out;
}

// A line the settings class writes: its group, the group's line, the line and the value the
// settings class reads from it.
struct Written {
  QString Group;
  std::string GroupLine, Line;
  QVariant Value;
};

// Lets QSettings write Keys, reads the result back and cuts it into lines, so that the edit can
// use the exact spelling and escaping of QSettings. Order holds the keys as they stand in that
// text. The result is 0 or an errno value.
int WrittenLines(const IniValues& Keys, const char* Codec, QMap<QString, Written>* Out, QStringList* Order) {
  std::string text;
  if (int err = IniTextOf(Keys, &text, Codec)) return err;
  IniValues back;
  if (int err = IniKeysOf(text, &back, Codec)) return err;
  const IniText parsed(text);
  for (const IniLine& line : parsed.Lines()) {
    if (line.What != IniLine::kEntry) continue;
    Written w;
    if (line.Section >= 0) {
      const IniLine& group = parsed.Lines()[size_t(line.Section)];
      w.Group = group.Path;
      w.GroupLine = text.substr(group.Begin, group.End - group.Begin);
    }
    w.Line = text.substr(line.Begin, parsed.Lines()[size_t(line.Last)].End - line.Begin);
    // The value read back can differ in type from the one given, as an ini file holds text: a
    // number comes back as a string. The final check compares with this one.
    w.Value = back.value(line.Path);
    if (!Out->contains(line.Path)) Order->append(line.Path);
    Out->insert(line.Path, w);
  }
  return 0;
}

// Where one element of a rewritten list comes from: lines of a text, or the session's values.
struct Source {
  // A null Text marks an element made from Values; otherwise From names the lines of Text to carry
  // over.
  const IniText* Text = nullptr;
  const Element* From = nullptr;
  IniValues Values;  // the session's, for an element of its own
};

QString GroupOfList(const QString& List) { return List.contains('/') ? List.section('/', 0, 0) : QString(); }
}  // namespace

// Edits are recorded under the line numbers of the parsed text and put together only in Text(), so
// one edit does not shift the lines another refers to.
IniLineEdit::IniLineEdit(const IniText& Text) : T(Text), Drop(Text.Lines().size(), false) {}

void IniLineEdit::Remove(int I) {
  for (int j = I; j <= T.Lines()[size_t(I)].Last; ++j) Drop[size_t(j)] = true;
}

void IniLineEdit::SetValue(int I, const std::string& Value) {
  const IniLine& line = T.Lines()[size_t(I)];
  const std::string& s = T.Text();
  // For an entry on one line only the bytes of the value are swapped, so the key's spelling, the
  // spacing and a comment behind the value stay.
  if (line.Last == I) {
    Replace[I] = s.substr(line.Begin, line.ValueBegin - line.Begin) + Value + s.substr(line.ValueEnd, line.End - line.ValueEnd);
  } else {
    // For an entry over several lines all of them are dropped and the first is taken back, because
    // Text() ignores the replacement of a dropped line. A comment behind the old value goes with
    // it.
    Remove(I);
    Drop[size_t(I)] = false;
    Replace[I] = s.substr(line.Begin, line.Equals + 1 - line.Begin) + Value;
  }
}

void IniLineEdit::Before(int I, const std::vector<std::string>& Lines) {
  auto& to = Ahead[I];
  to.insert(to.end(), Lines.begin(), Lines.end());
}

void IniLineEdit::After(int I, const std::vector<std::string>& Lines) {
  auto& to = Behind[I];
  to.insert(to.end(), Lines.begin(), Lines.end());
}

// Looks for a place in this order: behind the last entry of the group, behind its bare "[Name]"
// line, or in a new group at the end of the text. GroupLine is used only for that last case, and
// the one from the first call for the group stays.
void IniLineEdit::InGroup(const QString& G, const std::string& GroupLine, const std::vector<std::string>& Lines) {
  const auto& lines = T.Lines();
  int header = -1, lastEntry = -1, firstGroup = -1;
  for (int i = 0; i < int(lines.size()); ++i)
    if (lines[size_t(i)].What == IniLine::kGroup) {
      if (firstGroup < 0) firstGroup = i;
      // When a group appears more than once its last appearance counts, so the entry found under
      // an earlier one is forgotten. A "[General]" line has the empty path and is found this way
      // for the top level.
      if (lines[size_t(i)].Path == G) header = i, lastEntry = -1;
    } else if (lines[size_t(i)].What == IniLine::kEntry && lines[size_t(i)].Section == header &&
               (header >= 0 || G.isEmpty())) {
      lastEntry = i;
    }
  if (G.isEmpty() && header < 0) {
    // The top level: after its last key before any group, else in front of the first group.
    lastEntry = -1;
    for (int i = 0; i < int(lines.size()) && (firstGroup < 0 || i < firstGroup); ++i)
      if (lines[size_t(i)].What == IniLine::kEntry) lastEntry = i;
    if (lastEntry >= 0) return After(lines[size_t(lastEntry)].Last, Lines);
    if (firstGroup >= 0) {
      // Steps up over the blank lines above the first group, so the new keys land before that gap
      // and the group keeps its distance.
      int at = firstGroup;
      while (at > 0 && T.Text().find_first_not_of(" \t", lines[size_t(at - 1)].Begin) >= lines[size_t(at - 1)].End) --at;
      return Before(at, Lines);
    }
    if (!lines.empty()) return After(int(lines.size()) - 1, Lines);
    // Reached only when the text has no lines at all, so there is no line to attach these to.
    auto& to = Fresh[QString()];
    to.insert(to.end(), Lines.begin(), Lines.end());
    return;
  }
  if (lastEntry >= 0) return After(lines[size_t(lastEntry)].Last, Lines);
  if (header >= 0) return After(header, Lines);
  if (!Fresh.contains(G)) FreshOrder.append(G), FreshLine[G] = GroupLine;
  auto& to = Fresh[G];
  to.insert(to.end(), Lines.begin(), Lines.end());
}

std::string IniLineEdit::Text() const {
  const std::string& s = T.Text();
  const auto& lines = T.Lines();
  const std::string eol = T.LineEnd();
  // Before the first line there is at most the three-byte UTF-8 mark, and a text without lines
  // holds nothing else.
  std::string out = s.substr(0, lines.empty() ? std::min<size_t>(s.size(), 3) : lines[0].Begin);
  auto put = [&](const std::vector<std::string>& Lines) {
    // A last line without a line break gets one first, or the new line would be glued to it.
    if (!out.empty() && out.back() != '\n' && out != "\xEF\xBB\xBF") out += eol;
    for (const std::string& l : Lines) out += l + eol;
  };
  for (int i = 0; i < int(lines.size()); ++i) {
    if (auto a = Ahead.find(i); a != Ahead.end()) put(a->second);
    const IniLine& line = lines[size_t(i)];
    if (!Drop[size_t(i)]) {
      // The replacement keeps the line break of the old line, even where a text mixes both kinds.
      if (auto r = Replace.find(i); r != Replace.end())
        out += r->second + s.substr(line.End, line.Next - line.End);
      else
        out += s.substr(line.Begin, line.Next - line.Begin);
    }
    if (auto b = Behind.find(i); b != Behind.end()) put(b->second);
  }
  // Keys without a group come before the new groups; behind a group line they would belong to that
  // group.
  if (Fresh.contains(QString())) put(Fresh.value(QString()));
  for (const QString& g : FreshOrder) {
    const bool bare = out.empty() || out == "\xEF\xBB\xBF";
    if (!bare && out.back() != '\n') out += eol;
    // With GroupGap set, a blank line goes ahead of a new group unless one is there: "a=1\n" gains
    // another "\n", while a text ending in "\n\n" gains nothing.
    if (GroupGap && !bare && out.size() >= eol.size() * 2 &&
        out.compare(out.size() - 2 * eol.size(), 2 * eol.size(), eol + eol) != 0)
      out += eol;
    out += FreshLine.value(g) + eol;
    for (const std::string& l : Fresh.value(g)) out += l + eol;
  }
  return out;
}

// The session's changes are Start against Now, and those made by others are ReadText against
// DiskText. Where both changed a key, the session's value is written and the key is listed in
// Both. A caller has to look at Fault before it uses Text.
IniEdit EditIniText(const std::string& DiskText, const std::string& ReadText, const IniValues& Start,
                    const IniValues& Now, const char* Codec) {
  IniEdit result;
  const IniText disk(DiskText);
  const IniText readParsed(ReadText == DiskText ? std::string() : ReadText);
  // When the file is as it was read, the parsed disk text serves for both, and QSettings reads it
  // only once.
  const IniText& read = ReadText == DiskText ? disk : readParsed;
  IniValues onDisk, asRead;
  if (IniKeysOf(DiskText, &onDisk, Codec) != 0 ||
      (ReadText == DiskText ? (asRead = onDisk, 0) : IniKeysOf(ReadText, &asRead, Codec)) != 0) {
    result.Fault = "the settings class could not read it";
    return result;
  }

  // The lists: what holds a "size", not inside another list.
  QStringList lists;
  // Taking off the five characters of "/size" turns "Watch/Watches/size" into the list
  // "Watch/Watches".
  for (const IniValues* values : {&Start, &Now})
    for (auto it = values->begin(); it != values->end(); ++it)
      if (it.key().endsWith("/size")) lists.append(it.key().chopped(5));
  lists.removeDuplicates();
  std::sort(lists.begin(), lists.end());
  // Runs backwards because removing a name shifts those behind it. An inner list is dropped since
  // the elements of the outer one already carry its keys.
  for (int i = lists.size() - 1; i >= 0; --i)
    if (std::any_of(lists.begin(), lists.end(), [&](const QString& L) { return lists[i].startsWith(L + "/"); }))
      lists.removeAt(i);
  const auto inList = [&](const QString& Key) {
    return std::any_of(lists.begin(), lists.end(), [&](const QString& L) { return Key.startsWith(L + "/"); });
  };

  // The keys the session changed.
  QStringList changed;
  {
    QStringList keys = Start.keys() + Now.keys();
    keys.removeDuplicates();
    for (const QString& key : keys) {
      if (inList(key)) continue;
      if (Start.contains(key) == Now.contains(key) && (!Now.contains(key) || SameIniValue(Start.value(key), Now.value(key))))
        continue;
      changed.append(key);
    }
  }
  // The counts are compared as well because ElementsOf clamps them: two counts beyond the bound
  // could give equal elements.
  QStringList changedLists;
  for (const QString& list : lists)
    if (!SameElements(ElementsOf(Start, list), ElementsOf(Now, list)) ||
        Start.value(list + "/size").toInt() != Now.value(list + "/size").toInt())
      changedLists.append(list);
  // A file emptied or removed since the read gets the session's values whole: nothing of
  // the session is saved nowhere.
  const bool gone = DiskText.empty() && !ReadText.empty();
  // Stands before the look at NotText, so a session with nothing to save gets the disk's text back
  // without a fault, even when that text could not be edited.
  if (changed.isEmpty() && changedLists.isEmpty() && !gone) {
    result.Text = DiskText;
    return result;
  }
  result.Changed = true;
  if (!disk.NotText().empty()) {
    result.Fault = disk.NotText();
    return result;
  }
  // Nothing to edit: the session's values are the file, as the settings class writes them.
  if (disk.Lines().empty()) {
    if (IniTextOf(Now, &result.Text, Codec) != 0) result.Fault = "the settings class could not write it";
    if (DiskText.compare(0, 3, "\xEF\xBB\xBF") == 0) result.Text = "\xEF\xBB\xBF" + result.Text;
    return result;
  }

  for (const QString& key : changed) {
    // With two lines for one key, changing one would leave the other to contradict it, so the edit
    // is refused.
    const std::vector<int> lines = disk.LinesOf(key);
    if (lines.size() > 1) {
      result.Fault = "its key \"" + Shown(key) + "\" is given twice (lines " + std::to_string(lines[0] + 1) + " and " +
                     std::to_string(lines[1] + 1) + ")";
      return result;
    }
    // Read as 1, now 2 on disk and set to 3 by the session: the key is reported. If the disk
    // already holds what the session wants, or still holds what was read, it is not.
    if (onDisk.contains(key) != asRead.contains(key) || !SameIniValue(onDisk.value(key), asRead.value(key)))
      if (onDisk.contains(key) != Now.contains(key) || !SameIniValue(onDisk.value(key), Now.value(key)))
        result.Both.append(key);
  }

  // The lists the session changed, element by element: where the file on disk holds the
  // list as read, the session's elements (an element it did not change keeps the lines it
  // had), then the file's elements no table took; where the list was changed on disk too,
  // the disk's elements but those the session removed, then the session's new ones.
  struct Block {
    QString List;
    std::vector<Source> Elements;
    std::vector<int> Gone;  // the disk's lines the block replaces
    std::vector<const Element*> Past;  // the disk's elements past its count moved past the new one
    ListIn InRead, InDisk;  // the elements point into these (a map keeps its nodes when moved)
  };
  std::vector<Block> blocks;
  for (const QString& list : changedLists) {
    Block block;
    block.List = list;
    block.InRead = ListOf(read, asRead, list);
    block.InDisk = ListOf(disk, onDisk, list);
    const ListIn &inRead = block.InRead, &inDisk = block.InDisk;
    const QList<IniValues> start = ElementsOf(Start, list), now = ElementsOf(Now, list);
    const std::vector<int> match = Matched(start, inRead);
    // Which element of Start each element of Now is (-1: one of the session's own).
    std::vector<int> nowFrom(size_t(now.size()), -1);
    // Each element of Start can be used once, so equal elements pair off one to one. With Start A,
    // B, C and Now A, C, the first pass pairs A, the second finds C at index 2, and B stays
    // unused, which means the session removed it.
    std::vector<bool> used(size_t(start.size()), false);
    // The element of the same number first: a slot list keeps its numbers.
    for (int i = 0; i < now.size() && i < start.size(); ++i)
      if (SameValues(now[i], start[i])) used[size_t(i)] = true, nowFrom[size_t(i)] = i;
    for (int i = 0; i < now.size(); ++i)
      for (int k = 0; k < start.size() && nowFrom[size_t(i)] < 0; ++k)
        if (!used[size_t(k)] && SameValues(now[i], start[k])) used[size_t(k)] = true, nowFrom[size_t(i)] = k;
    // Elements past the count are not compared, as they are no part of the list.
    bool diskAsRead = inDisk.Size == inRead.Size;
    for (int n = 1; diskAsRead && n <= inRead.Size; ++n) {
      const auto r = inRead.Elements.find(n), d = inDisk.Elements.find(n);
      diskAsRead = (r == inRead.Elements.end()) == (d == inDisk.Elements.end()) &&
                   (r == inRead.Elements.end() || SameValues(r->second.Values, d->second.Values));
    }
    const auto diskElement = [&](int N) -> const Element* {
      const auto d = inDisk.Elements.find(N);
      return d == inDisk.Elements.end() || N > inDisk.Size ? nullptr : &d->second;
    };
    if (diskAsRead) {
      std::set<int> kept;
      for (int i = 0; i < now.size(); ++i) {
        // An element the session left alone and that the text holds keeps its disk lines. An
        // altered or new one has no partner in Start and is written from the session's values.
        const int k = nowFrom[size_t(i)];
        const Element* from = k >= 0 && match[size_t(k)] ? diskElement(match[size_t(k)]) : nullptr;
        if (from) {
          kept.insert(from->Number);
          block.Elements.push_back({&disk, from, {}});
        } else {
          block.Elements.push_back({nullptr, nullptr, now[i]});
        }
      }
      // Elements that no entry of Start stands for were never taken over by the program, so they
      // are kept behind the others. Those that were matched but are missing from Now are not
      // added, which deletes them.
      std::set<int> matched(match.begin(), match.end());
      for (const auto& [n, e] : inDisk.Elements)
        if (n <= inDisk.Size && !matched.count(n)) block.Elements.push_back({&disk, &e, {}});
    } else {
      result.BothLists.append(list);
      // With A, B read, A, B, C on disk and B changed to D by the session, B counts as removed and
      // D as new: the disk's A and C stay, and D follows them.
      std::vector<const IniValues*> removed;
      for (int k = 0; k < start.size(); ++k)
        if (!used[size_t(k)] && match[size_t(k)]) removed.push_back(&inRead.Elements.at(match[size_t(k)]).Values);
      for (const auto& [n, e] : inDisk.Elements) {
        if (n > inDisk.Size) continue;
        const IniValues& values = e.Values;
        // A removal is used up by the first equal element, so of two equal ones on disk only one
        // goes. An element altered on disk since the read equals none of them and stays.
        const auto gone = std::find_if(removed.begin(), removed.end(),
                                       [&](const IniValues* R) { return R && SameValues(*R, values); });
        if (gone != removed.end()) {
          *gone = nullptr;
          continue;
        }
        block.Elements.push_back({&disk, &e, {}});
      }
      for (int i = 0; i < now.size(); ++i)
        if (nowFrom[size_t(i)] < 0) block.Elements.push_back({nullptr, nullptr, now[i]});
    }
    block.Gone = inDisk.SizeLines;
    for (const auto& [n, e] : inDisk.Elements)
      if (n <= inDisk.Size) block.Gone.insert(block.Gone.end(), e.Lines.begin(), e.Lines.end());
    // The disk's elements past its count stay past the new one.
    const int size = int(block.Elements.size());
    // With a count of 2 and a leftover element 3, a new count of 3 would bring the leftover to
    // life. It is then moved to 4, together with the other leftovers.
    bool collide = false;
    for (const auto& [n, e] : inDisk.Elements)
      if (n > inDisk.Size && n <= size) collide = true;
    if (collide)
      for (const auto& [n, e] : inDisk.Elements)
        if (n > inDisk.Size) {
          block.Past.push_back(&e);
          block.Gone.insert(block.Gone.end(), e.Lines.begin(), e.Lines.end());
        }
    // Sorted so that front() is the topmost old line, where the new block is put.
    std::sort(block.Gone.begin(), block.Gone.end());
    blocks.push_back(std::move(block));
  }

  // What the settings class writes for each value and key this edit writes.
  IniValues toWrite;
  for (const QString& key : changed)
    if (Now.contains(key)) toWrite.insert(key, Now.value(key));
  const auto below = [](const QString& List, int N, const QString& Key) {
    return List + "/" + QString::number(N) + "/" + Key;
  };
  const auto keyOf = [&](const IniText& Text, int Line, const QString& List) {
    QString rest;
    ElementOf(Text.Lines()[size_t(Line)].Path, List + "/", &rest);
    return rest;
  };
  for (const Block& block : blocks) {
    int n = 0;
    for (const Source& e : block.Elements) {
      ++n;
      if (!e.Text) {
        for (auto it = e.Values.begin(); it != e.Values.end(); ++it) toWrite.insert(below(block.List, n, it.key()), it.value());
      } else {
        // Only the spelling of the key under its new number is needed here; the value is copied
        // from the text later, hence the empty one.
        for (int line : e.From->Lines) toWrite.insert(below(block.List, n, keyOf(*e.Text, line, block.List)), QString());
      }
    }
    toWrite.insert(block.List + "/size", int(block.Elements.size()));
    for (const Element* e : block.Past) {
      ++n;
      for (int line : e->Lines) toWrite.insert(below(block.List, n, keyOf(disk, line, block.List)), QString());
    }
  }
  QMap<QString, Written> written;
  QStringList order;
  if (WrittenLines(toWrite, Codec, &written, &order) != 0) {
    result.Fault = "the settings class could not write it";
    return result;
  }
  // The first "=" is the separator, since QSettings escapes one inside a key.
  const auto valuePart = [](const std::string& Line) { return Line.substr(Line.find('=') + 1); };
  const auto keyPart = [](const std::string& Line) { return Line.substr(0, Line.find('=')); };

  // The edit, and the values the settings class must read from it.
  IniLineEdit edit(disk);
  // Begins with the disk's values and follows each edit below, so keys the session did not touch
  // are checked for survival too.
  IniValues expected = onDisk;
  for (const QString& key : order) {
    if (!changed.contains(key)) continue;
    const Written& w = written[key];
    const std::vector<int> lines = disk.LinesOf(key);
    if (!lines.empty())
      edit.SetValue(lines[0], valuePart(w.Line));
    else
      edit.InGroup(w.Group, w.GroupLine, {w.Line});
    expected.insert(key, w.Value);
  }
  for (const QString& key : changed)
    if (!Now.contains(key)) {
      for (int line : disk.LinesOf(key)) edit.Remove(line);
      expected.remove(key);
    }
  for (const Block& block : blocks) {
    const QString group = GroupOfList(block.List);
    std::vector<std::string> lines;
    // The old paths go before new ones are added, because a renumbered element can take the path
    // of another old one.
    for (int line : block.Gone) expected.remove(disk.Lines()[size_t(line)].Path);
    const auto put = [&](const Source& E, int N) {
      if (!E.Text) {
        for (auto it = E.Values.begin(); it != E.Values.end(); ++it) {
          const Written& w = written[below(block.List, N, it.key())];
          lines.push_back(w.Line);
          expected.insert(below(block.List, N, it.key()), w.Value);
        }
        return;
      }
      const std::string& s = E.Text->Text();
      for (int i : E.From->Lines) {
        const IniLine& line = E.Text->Lines()[size_t(i)];
        const QString key = keyOf(*E.Text, i, block.List);
        const size_t end = E.Text->Lines()[size_t(line.Last)].End;
        // An element that keeps its number and group is copied as it stands. Otherwise only the
        // key is respelled: "Watches\3\Name = a ; x" moved to 2 becomes "Watches\2\Name= a ; x".
        const bool inPlace = E.Text == &disk && E.From->Number == N &&
                             (line.Section < 0 ? QString() : disk.Lines()[size_t(line.Section)].Path) == group;
        if (inPlace)
          lines.push_back(s.substr(line.Begin, end - line.Begin));
        else
          lines.push_back(keyPart(written[below(block.List, N, key)].Line) + "=" + s.substr(line.Equals + 1, end - line.Equals - 1));
        // The value comes from the reading of the text, as the one in written is just the empty
        // filler.
        expected.insert(below(block.List, N, key), E.From->Values.value(key));
      }
    };
    int n = 0;
    for (const Source& e : block.Elements) put(e, ++n);
    const Written& size = written[block.List + "/size"];
    lines.push_back(size.Line);
    expected.insert(block.List + "/size", size.Value);
    for (const Element* e : block.Past) put({&disk, e, {}}, ++n);
    for (int line : block.Gone) edit.Remove(line);
    // The block goes where the list's first old line was, if that line is in the group wanted.
    // Before() still works there although the line itself has just been dropped.
    const int first = block.Gone.empty() ? -1 : block.Gone.front();
    const IniLine* at = first < 0 ? nullptr : &disk.Lines()[size_t(first)];
    if (at && (at->Section < 0 ? QString() : disk.Lines()[size_t(at->Section)].Path) == group)
      edit.Before(first, lines);
    else
      edit.InGroup(group, size.GroupLine, lines);
  }
  result.Text = edit.Text();

  // The settings class reads what was meant, or nothing is written.
  IniValues back;
  if (IniKeysOf(result.Text, &back, Codec) != 0) {
    result.Fault = "the settings class could not read the edited text";
    return result;
  }
  // Both sets of keys are checked, so a key that was lost and a key that appeared unasked are each
  // found. One difference clears the text and gives a fault.
  QStringList keys = back.keys() + expected.keys();
  keys.removeDuplicates();
  for (const QString& key : keys)
    if (back.contains(key) != expected.contains(key) || !SameIniValue(back.value(key), expected.value(key))) {
      result.Fault = "the settings class would not read \"" + Shown(key) + "\" as this session wrote it";
      result.Text.clear();
      return result;
    }
  return result;
}
