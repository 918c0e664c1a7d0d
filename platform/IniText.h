#pragma once
// The text of a settings file in the INI form of Qt's settings class, kept as its user wrote
// it. The store reads the file as lines and lets the settings class take the values from
// the text (on a private copy); at a save it edits the text instead of writing it anew:
//   - a changed value replaces the value on its own line, and nothing else of that line
//     (a trailing "; note" stays);
//   - a new key goes at the end of its group, a new group at the end of the file;
//   - a removed key's line goes;
//   - a list the session changed ("Group\N\Key" elements with "Group\size") is written as
//     one block where it stood; an element the session did not change keeps its lines;
//   - every other line (comments, blank lines, order, keys the program does not know,
//     values it refused or cannot show, odd lines) stays byte for byte, and so does a
//     UTF-8 byte-order mark in front.
// Values the store writes are the settings class's own text, so the settings class still
// reads the file. The edit is made to the text on disk, which may have been edited since
// the session read it; a key both changed gets the session's value and is named.
#include <QChar>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <map>
#include <string>
#include <vector>

using IniValues = QMap<QString, QVariant>;

// The file text of one pass of the settings class: a private copy in a private folder of
// its own, never the file itself, which is read and written whole through the one file
// helper (no link followed, replaced by a renamed new file).
class IniCopy {
 public:
  explicit IniCopy(const char* Name = "copy.ini");
  ~IniCopy();
  QString Path() const;
  bool Valid() const;
  // Puts Text into the copy; 0 or an errno value.
  int Fill(const std::string& Text) const;
  // The copy's text; 0 or an errno value (a copy the file-size limit cut is refused).
  int Take(std::string* Text) const;

 private:
  const char* Name;
  QTemporaryDir Scratch;
};

// A character no settings value holds: C0 controls but the tab, DEL and the C1 controls.
bool IsControlCharacter(QChar C);

// A key as a line shows it: at most 60 characters, no control character.
std::string IniShownKey(const QString& Key);

// Whether two values read from a text are the same value of the same kind.
bool SameIniValue(const QVariant& A, const QVariant& B);

// The keys and values of Text as the settings class reads it (Codec: "UTF-8", or null for
// the settings class's default); 0 or an errno value.
int IniKeysOf(const std::string& Text, IniValues* Keys, const char* Codec = "UTF-8");

// What the settings class writes for Keys, as a whole file (Codec as above); 0 or an errno
// value.
int IniTextOf(const IniValues& Keys, std::string* Text, const char* Codec = "UTF-8");

// One line of the text.
struct IniLine {
  enum Kind { kOther, kGroup, kEntry };
  Kind What = kOther;
  size_t Begin = 0, End = 0;  // the line's bytes, without its line end
  size_t Next = 0;            // where the next line begins
  // A group: the group as the settings class names it. An entry: its key as the settings
  // class names it ("Watch/Watches/1/Text").
  QString Path;
  // An entry: the value as written (from the first byte after the "=" and its blanks, up
  // to the blanks before a comment or the line end), and where the "=" is. An entry joined
  // to the lines after it (a backslash at the end) goes on to line Last.
  size_t Equals = 0, ValueBegin = 0, ValueEnd = 0;
  int Last = 0;
  int Section = -1;  // the group line this line lies under (-1: none)
  // An entry whose lines hold a NUL or a control character: why its value is no text
  // ("holds a NUL byte (line 4)").
  std::string Fault;
};

class IniText {
 public:
  explicit IniText(std::string Text = {});
  const std::string& Text() const { return Bytes; }
  const std::vector<IniLine>& Lines() const { return Parsed; }
  // Why the store cannot edit the text at all ("it is UTF-16 text, not UTF-8"), or empty.
  const std::string& NotText() const { return NoText; }
  // The entry lines that give Key.
  std::vector<int> LinesOf(const QString& Key) const;
  // The keys whose value is no text, with the reason.
  QMap<QString, std::string> Refusals() const;
  // The line end the text uses ("\r\n" or "\n").
  const char* LineEnd() const { return Crlf ? "\r\n" : "\n"; }

 private:
  std::string Bytes;
  std::vector<IniLine> Parsed;
  QMap<QString, std::vector<int>> Keys;
  std::string NoText;
  bool Crlf = false;
};

// An edit of a text line by line: what is not edited stays byte for byte.
class IniLineEdit {
 public:
  explicit IniLineEdit(const IniText& Text);
  // The entry at line I (with the lines joined to it) goes.
  void Remove(int I);
  // The entry at line I takes the value Value as written (the text after "=" of a line
  // the store wrote); the rest of its line (a note after it) stays.
  void SetValue(int I, const std::string& Value);
  // Lines in front of, or after, line I.
  void Before(int I, const std::vector<std::string>& Lines);
  void After(int I, const std::vector<std::string>& Lines);
  // Lines of the group G: after the last entry of its last section, or in a new group
  // (GroupLine, "[G]") at the end of the text, after a blank line.
  void InGroup(const QString& G, const std::string& GroupLine, const std::vector<std::string>& Lines);
  // Whether a new group at the end follows a blank line (the settings class's layout; a
  // store whose layout has none says no).
  void BlankLineBeforeNewGroups(bool Blank) { GroupGap = Blank; }
  // The edited text, in the text's own line ends.
  std::string Text() const;

 private:
  const IniText& T;
  bool GroupGap = true;
  std::vector<bool> Drop;
  std::map<int, std::string> Replace;
  std::map<int, std::vector<std::string>> Ahead, Behind;
  QMap<QString, std::vector<std::string>> Fresh;
  QMap<QString, std::string> FreshLine;
  QStringList FreshOrder;
};

// The result of an edit.
struct IniEdit {
  std::string Text;       // the edited text (when Fault is empty)
  std::string Fault;      // why the store cannot make the edit: nothing is then written
  QStringList Both;       // the keys both this session and the file meanwhile changed
  QStringList BothLists;  // the lists both changed: they hold the elements of both
  bool Changed = false;   // whether the session changed anything
};

// The session's changes applied to the text on disk (Disk). Read is the text the session
// read, Start the values the program wrote of it right after the read (the file's own
// values where it wrote nothing), Now the values it writes now: a key whose value Now holds
// as Start did is left as the file on disk has it. Codec as for IniKeysOf.
IniEdit EditIniText(const std::string& Disk, const std::string& Read, const IniValues& Start, const IniValues& Now,
                    const char* Codec = "UTF-8");
