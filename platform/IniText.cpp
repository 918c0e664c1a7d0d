#include "IniText.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QUrl>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "SafeFile.h"
#include "SettingsFile.h"

bool IsControlCharacter(QChar C) {
  const ushort u = C.unicode();
  return (u < 0x20 && u != '\t') || (u >= 0x7F && u <= 0x9F);
}

bool IniKeyNameable(const QString& Key) {
  return !Key.isEmpty() && !Key.startsWith('/') && !Key.endsWith('/') && !Key.contains("//");
}

using IniKeys = QMap<QString, QVariant>;

IniCopy::IniCopy(const char* Name) : Name(Name) {}
IniCopy::~IniCopy() = default;

QString IniCopy::Path() const { return Scratch.filePath(QString::fromUtf8(Name)); }

bool IniCopy::Valid() const { return Scratch.isValid(); }

int IniCopy::Fill(const std::string& Text) const { return safefile::ReplaceFile(Path().toStdString(), Text); }

int IniCopy::Take(std::string* Text) const {
  const int err = safefile::ReadFile(Path().toStdString(), size_t(1) << 30, Text);
  if (err == ENOENT) return Text->clear(), 0;
  return err ? err : SettingsCopyCut(Text->size());
}

int IniKeysOf(const std::string& Text, IniKeys* Keys) {
  IniCopy copy;
  if (!copy.Valid()) return EACCES;
  if (int err = copy.Fill(Text)) return err;
  QSettings s(copy.Path(), QSettings::IniFormat);
  s.setFallbacksEnabled(false);
  s.setIniCodec("UTF-8");
  for (const QString& key : s.allKeys()) Keys->insert(key, s.value(key));
  return 0;
}

namespace {
bool IsUtf8(const std::string& Text) {
  const QByteArray bytes = QByteArray::fromStdString(Text);
  QTextCodec::ConverterState state;
  QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
  return state.invalidChars == 0 && state.remainingChars == 0;
}

// The name of a group "[Name]" as the settings class takes it: "General" in any case is
// the top level (""), "%General" the group "General".
QString GroupOfLine(const std::string& Name) {
  const QByteArray name = QByteArray::fromStdString(Name).trimmed();
  if (qstricmp(name.constData(), "general") == 0) return {};
  if (qstricmp(name.constData(), "%general") == 0) return QString::fromLatin1(name.mid(1));
  QString group = QUrl::fromPercentEncoding(name);
  group.replace('\\', '/');
  return group;
}

// The key a line "name=value" of the group Group names, as the settings class names it
// ("Preferences/Main/Geometry" for "Main\Geometry" in [Preferences]).
QString KeyOfLine(const QString& Group, const std::string& Line) {
  const size_t equals = Line.find('=');
  QString key = QString::fromUtf8(Line.substr(0, equals).c_str()).trimmed();
  key.replace('\\', '/');
  key = QUrl::fromPercentEncoding(key.toUtf8());
  return Group.isEmpty() ? key : Group + "/" + key;
}

// The lines of an INI text, numbered from 1, without their line ends; a UTF-8 byte-order
// mark in front, which the settings class passes over, is not part of the first.
template <typename Each>
void ForEachLine(const std::string& Text, Each Line) {
  size_t at = Text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  for (int number = 1; at < Text.size(); ++number) {
    size_t end = Text.find('\n', at);
    if (end == std::string::npos) end = Text.size();
    std::string line = Text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Line(number, line);
  }
}

// The line without the blanks in front.
std::string BodyOf(const std::string& Line) {
  const size_t first = Line.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : Line.substr(first);
}

// The value of a "key=value" line as written, without the blanks around it and without
// one pair of quotes around the whole.
std::string ValueOfLine(const std::string& Body, size_t Equals) {
  std::string value = Body.substr(Equals + 1);
  const size_t first = value.find_first_not_of(" \t");
  value = first == std::string::npos ? std::string() : value.substr(first, value.find_last_not_of(" \t") - first + 1);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

// A value form the settings class turns into a value of a type of its own; what it makes
// of it must be written back in the same form, else the text said something else.
bool IsTypedValue(const std::string& Value) {
  if (Value.empty() || Value[0] != '@' || Value.rfind("@@", 0) == 0) return false;
  for (const char* form : {"@Variant(", "@DateTime(", "@Rect(", "@Size(", "@Point(", "@Invalid("})
    if (Value.rfind(form, 0) == 0) return true;
  return false;
}

// Keys as text to show in a line: at most 60 characters, no control character.
std::string Shown(const QString& Text) {
  QString shown = Text.left(60);
  for (QChar& c : shown)
    if (IsControlCharacter(c)) c = '?';
  return shown.toUtf8().toStdString();
}

// What the settings class, having read Keys, writes of them: the text of each key's line
// ("Main\Geometry" ...) by the key it names; 0 or an errno value.
int WrittenValues(const IniKeys& Keys, QMap<QString, std::string>* Values) {
  IniCopy copy;
  if (!copy.Valid()) return EACCES;
  {
    QSettings s(copy.Path(), QSettings::IniFormat);
    s.setFallbacksEnabled(false);
    s.setIniCodec("UTF-8");
    for (auto it = Keys.begin(); it != Keys.end(); ++it) s.setValue(it.key(), it.value());
    s.sync();
    if (s.status() != QSettings::NoError) return EIO;
  }
  std::string text;
  if (int err = copy.Take(&text)) return err;
  QString group;
  ForEachLine(text, [&](int, const std::string& Line) {
    const std::string body = BodyOf(Line);
    if (body.empty()) return;
    if (body[0] == '[') {
      group = GroupOfLine(body.substr(1, body.find(']') - 1));
      return;
    }
    const size_t equals = body.find('=');
    if (equals != std::string::npos) Values->insert(KeyOfLine(group, body), ValueOfLine(body, equals));
  });
  return 0;
}
}  // namespace

std::string IniTextFault(const std::string& Text, QMap<QString, std::string>* Refusals, QMap<QString, QVariant>* Keys) {
  std::string fault;
  auto found = [&](const std::string& Why) {
    if (fault.empty()) fault = Why;
  };
  if (Text.size() >= 2 && ((uint8_t(Text[0]) == 0xFF && uint8_t(Text[1]) == 0xFE) ||
                           (uint8_t(Text[0]) == 0xFE && uint8_t(Text[1]) == 0xFF)))
    return "it is UTF-16 text, not UTF-8";
  QString group;
  bool inGroup = false;
  // Where each group and each key was given, the values as written, and the group whose
  // line has no key after it yet (0: none).
  QMap<QString, int> groups, keys;
  QMap<QString, std::string> values;
  int keyLines = 0, bareGroup = 0;
  ForEachLine(Text, [&](int Number, const std::string& Line) {
    const std::string number = std::to_string(Number);
    const std::string where = " (line " + number + ")";
    const std::string body = BodyOf(Line);
    if (!IsUtf8(Line)) found("it is not UTF-8 text" + where);
    for (const char* marker : {"<<<<<<<", "|||||||", "=======", ">>>>>>>"})
      if (body.rfind(marker, 0) == 0 && (body.size() == 7 || body[7] == ' ' || body[7] == '\t'))
        found("it holds conflict markers" + where);
    // The settings class ends a line at a carriage return too, joins a line that ends in a
    // backslash or in an open quote to the next, and drops what follows a semicolon: the
    // file's lines are then not the entries it reads.
    if (Line.find('\r') != std::string::npos) found("a carriage return splits line " + number);
    size_t equals = std::string::npos;
    bool quoted = false;
    for (size_t i = 0; i < body.size(); ++i) {
      const char c = body[i];
      if (c == '\\') {
        if (++i == body.size()) found("line " + number + " ends in a backslash, which joins it to the next");
      } else if (c == '"') {
        quoted = !quoted;
      } else if (c == ';' && !quoted) {
        found(i == 0 ? "it holds a comment" + where : "line " + number + " holds text after a semicolon");
        break;
      } else if (c == '=' && !quoted && equals == std::string::npos) {
        equals = i;
      }
    }
    if (quoted) found("a quote on line " + number + " is not closed");
    if (!body.empty() && body[0] == '[') {
      const size_t close = body.find(']');
      if (close == std::string::npos) {
        found("its group on line " + number + " is not closed");
        return;
      }
      if (body.find_first_not_of(" \t", close + 1) != std::string::npos)
        found("line " + number + " holds text after its group");
      if (bareGroup) found("its group on line " + std::to_string(bareGroup) + " holds no key");
      group = GroupOfLine(body.substr(1, close - 1));
      inGroup = true;
      if (groups.contains(group))
        found("its group [" + Shown(group.isEmpty() ? "General" : group) + "] is given twice (lines " + std::to_string(groups.value(group)) +
              " and " + number + ")");
      groups.insert(group, Number);
      bareGroup = Number;
      return;
    }
    // A NUL ends a value for the settings class, and a control character is no text:
    // either refuses the key of its line.
    std::string why;
    for (const char c : Line) {
      if (c == '\0') {
        found("it holds a NUL byte" + where);
        why = "holds a NUL byte" + where;
        break;
      }
      if (why.empty() && ((uint8_t(c) < 0x20 && c != '\t') || c == 0x7F)) {
        char text[64];
        std::snprintf(text, sizeof text, "holds the control character \\x%02X", unsigned(uint8_t(c)));
        why = text + where;
      }
    }
    if (!why.empty() && Refusals && Line.find('=') != std::string::npos) Refusals->insert(KeyOfLine(group, Line), why);
    if (body.empty() || body[0] == ';') return;
    // A key and its value: one of each, under a key the settings class can name.
    if (equals == std::string::npos) {
      found("line " + number + " holds no key and value");
      return;
    }
    ++keyLines;
    bareGroup = 0;
    if (!inGroup) {
      inGroup = true;  // the keys before any group are those of the top level
      if (groups.contains(group))
        found("its group [General] is given twice (lines " + std::to_string(groups.value(group)) + " and " + number + ")");
      groups.insert(group, Number);
    }
    const std::string name = BodyOf(body.substr(0, equals));
    if (name.find_first_not_of(" \t") == std::string::npos) found("line " + number + " has no key before its =");
    if (name.find('/') != std::string::npos) found("the key on line " + number + " holds a /");
    const QString key = KeyOfLine(group, body);
    if (keys.contains(key))
      found("its key \"" + Shown(key) + "\" is given twice (lines " + std::to_string(keys.value(key)) + " and " +
            number + ")");
    keys.insert(key, Number);
    values.insert(key, ValueOfLine(body, equals));
  });
  if (bareGroup) found("its group on line " + std::to_string(bareGroup) + " holds no key");
  if (!fault.empty()) return fault;

  // What the settings class makes of the lines: a key for each, each named as a path, and
  // a value it writes back as the file says it.
  IniKeys read;
  QMap<QString, std::string> written;
  if (IniKeysOf(Text, &read) != 0 || WrittenValues(read, &written) != 0) return "the settings class could not read it";
  for (auto it = read.begin(); it != read.end(); ++it) {
    const QString& key = it.key();
    if (!IniKeyNameable(key))
      return "it holds a key the settings class cannot name (\"" + Shown(key) + "\")";
  }
  if (read.size() != keyLines)
    return "the settings class reads " + std::to_string(read.size()) + " keys of its " + std::to_string(keyLines) +
           " key lines";
  for (auto it = values.begin(); it != values.end(); ++it) {
    const auto was = written.find(it.key());
    if (was == written.end()) return "the settings class does not write back its key \"" + Shown(it.key()) + "\"";
    if ((IsTypedValue(it.value()) || was.value() == "@Invalid()") && was.value() != it.value() &&
        was.value() != "@" + it.value())
      return "the value of \"" + Shown(it.key()) + "\" (line " + std::to_string(keys.value(it.key())) +
             ") is not one the settings class can read";
  }
  if (Keys) *Keys = read;
  return {};
}
