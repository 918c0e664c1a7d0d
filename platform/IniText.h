#pragma once
// The text of a settings file in the INI form of Qt's settings class, judged line by line
// before the settings class reads it: whether each line is an entry the class reads and
// writes back as it stands. A file that is not is never rewritten by its readers (the
// class would drop or change its other lines); what they save goes beside it.
#include <QChar>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <string>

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

// Whether the settings class can address Key: a key it read from a line with an empty
// name or a "/" in it ("Group/", "Group//") names no entry of its own.
bool IniKeyNameable(const QString& Key);

// The keys and values of Text as the settings class reads it (UTF-8); 0 or an errno value.
int IniKeysOf(const std::string& Text, QMap<QString, QVariant>* Keys);

// Why Text cannot be read whole, or empty: UTF-16 or other text that is not UTF-8, a NUL
// byte, conflict markers, a group that is not closed ("it holds conflict markers (line
// 3)"), and every line the settings class would not write back as it stands: a comment, a
// line without "=", an empty key or one holding a "/", a group or a key given twice, text
// after a semicolon, a line joined to the next, a group without keys, a value of the
// settings class's own forms that it reads as another. The keys whose lines hold a NUL or
// a control character go into *Refusals with the reason ("holds a NUL byte (line 4)"),
// when given; the keys and values the settings class reads go into *Keys when the file can
// be read whole.
std::string IniTextFault(const std::string& Text, QMap<QString, std::string>* Refusals,
                         QMap<QString, QVariant>* Keys = nullptr);
