// libFuzzer harness over the reading of "Zv4.ini" into the configuration record: any bytes
// as the project file are read as start-up reads them, then saved and read again. A file
// that Zv4 rewrote (one it could read whole) holds every key the settings class read of
// it, with the same value: but the load set's count, which is Zv4's, and the values
// refused as no text (a control character), which are not written back. What a read makes
// of a file, saved, must read back to itself: the second save writes the same text as the
// first, so a file that Zv4 rewrites at exit loses or changes nothing more. A read starts
// from a fresh record, so a saved text is read and saved again only the first time it
// comes: an input that is that text already, or a text an earlier input saved and that
// was checked then, would repeat a check that held.
#include <QDataStream>
#include <QFile>
#include <QMap>
#include <QSettings>
#include <QVariant>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "FuzzSupport.h"
#include "SafeFile.h"

namespace {
std::string SavedText() {
  std::string text;
  if (safefile::ReadFile("Zv4.ini", size_t(64) << 20, &text) != 0) std::abort();
  return text;
}

// The keys and values the settings class reads of Text (each text under a name of its own:
// the class keeps what it read of a file by name).
QMap<QString, QVariant> KeysOf(std::string_view Text) {
  static int Count = 0;
  const QString name = QString("keys-%1.ini").arg(++Count);
  if (safefile::ReplaceFile(name.toStdString(), Text) != 0) std::abort();
  QMap<QString, QVariant> keys;
  {
    QSettings s(name, QSettings::IniFormat);
    s.setIniCodec("UTF-8");
    for (const QString& key : s.allKeys()) keys.insert(key, s.value(key));
  }
  QFile::remove(name);
  return keys;
}

bool HasControlCharacter(const QString& Text) {
  for (const QChar c : Text)
    if ((c.unicode() < 0x20 && c != '\t') || (c.unicode() >= 0x7F && c.unicode() <= 0x9F)) return true;
  return false;
}

// The same value: equal, or written the same (a NaN is not equal to itself).
bool SameValue(const QVariant& A, const QVariant& B) {
  if (A == B) return true;
  QByteArray a, b;
  QDataStream as(&a, QIODevice::WriteOnly), bs(&b, QIODevice::WriteOnly);
  as << A;
  bs << B;
  return a == b;
}

// The keys of the lines of Text that hold a control character as it stands (not as an
// escape), as the lines name them ("Main/Geometry"): such a value is refused as no text.
QStringList KeysOfControlLines(std::string_view Text) {
  QStringList keys;
  size_t at = 0;
  while (at < Text.size()) {
    size_t end = Text.find('\n', at);
    if (end == std::string_view::npos) end = Text.size();
    const std::string_view line = Text.substr(at, end - at);
    at = end + 1;
    bool control = false;
    for (const char c : line) control = control || ((uint8_t(c) < 0x20 && c != '\t' && c != '\r') || c == 0x7F);
    if (!control || line.find('=') == std::string_view::npos) continue;
    QString key = QString::fromUtf8(line.data(), int(line.find('='))).trimmed();
    keys.append(key.replace('\\', '/'));
  }
  return keys;
}

// Every key of the input but the load set's count and those refused as no text is in the
// saved file with its value.
void CheckNothingLost(std::string_view Input, const std::string& Saved) {
  const QMap<QString, QVariant> was = KeysOf(Input), now = KeysOf(Saved);
  const QStringList control = KeysOfControlLines(Input);
  for (auto it = was.begin(); it != was.end(); ++it) {
    if (it.key() == "Files/Files/size" || HasControlCharacter(it.key())) continue;
    if (std::any_of(control.begin(), control.end(),
                    [&](const QString& Key) { return it.key() == Key || it.key().endsWith('/' + Key); }))
      continue;
    const QStringList texts = it.value().toStringList();
    if (HasControlCharacter(it.value().toString()) || HasControlCharacter(texts.join(QString()))) continue;
    if (!now.contains(it.key()) || !SameValue(now.value(it.key()), it.value())) {
      std::fprintf(stderr, "The save lost the key \"%s\" or changed its value:\n%s\n", it.key().toUtf8().constData(),
                   Saved.c_str());
      std::abort();
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpFuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (safefile::ReplaceFile("Zv4.ini", std::string_view(reinterpret_cast<const char*>(Data), Size)) != 0)
    std::abort();
  FreshRecord();
  LoadConfig();
  if (!SaveConfig()) return 0;
  const std::string first = SavedText();
  const std::string_view input(reinterpret_cast<const char*>(Data), Size);
  static std::unordered_set<std::string> Checked;  // saved texts that read back to themselves
  if (first == input || Checked.count(first)) return 0;
  CheckNothingLost(input, first);
  FreshRecord();
  LoadConfig();
  if (!SaveConfig()) std::abort();
  if (SavedText() != first) {
    std::fprintf(stderr, "The second save differs from the first:\n%s\n----\n%s\n", first.c_str(), SavedText().c_str());
    std::abort();
  }
  if (Checked.size() >= 4096) Checked.clear();  // a bound on the memory the run keeps
  Checked.insert(first);
  return 0;
}
