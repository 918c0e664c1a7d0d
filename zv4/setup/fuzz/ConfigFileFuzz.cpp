// libFuzzer harness over the reading and editing of "Zv4.ini": any bytes as the project
// file are read as start-up reads them, the session makes one change (chosen by the
// input's first byte: a value, a new watch, a new breakpoint, or none) and saves. The file
// is its user's text:
//   - a session that changed nothing leaves every byte;
//   - a save that edited the file keeps every key the session did not change, with the
//     value the settings class read of it before, and gives the session's change back;
//   - read and saved again with no change, it keeps every byte (a second save changes
//     nothing);
//   - where the store cannot edit the file, the file keeps every byte and the session's
//     project is beside it.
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
    for (const QString& key : s.allKeys())
      if (!key.isEmpty()) keys.insert(key, s.value(key));
  }
  QFile::remove(name);
  return keys;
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

// Every key of the input but those below Changed (the key or list the session changed) is
// in the saved file with its value.
void CheckNothingLost(std::string_view Input, const std::string& Saved, const QString& Changed) {
  const QMap<QString, QVariant> was = KeysOf(Input), now = KeysOf(Saved);
  for (auto it = was.begin(); it != was.end(); ++it) {
    if (it.key() == Changed || it.key().startsWith(Changed + "/")) continue;
    if (!now.contains(it.key()) || !SameValue(now.value(it.key()), it.value())) {
      std::fprintf(stderr, "The save lost the key \"%s\" or changed its value:\n%s\n", it.key().toUtf8().constData(),
                   Saved.c_str());
      std::abort();
    }
  }
}

// The session's change; what it changed (a key or a list), or empty.
QString SessionChange(uint8_t Pick) {
  switch (Pick % 4) {
    case 0:
      if (ZvConfig.PcSamplingRate == 777) return {};
      ZvConfig.PcSamplingRate = 777;
      return "PcSampling/Rate";
    case 1: return ConfigHooks.AppendWatch("fuzz_w") ? "Watch/Watches" : QString();
    case 2:
      return ConfigHooks.AddBreakpoint({1, 0, "fuzz_b", {1, 0x40}, 0, 1, true}) ? "Breakpoints/Breakpoints"
                                                                                : QString();
    default: return {};
  }
}

bool WentBeside() {
  const bool beside = access("Zv4.ini.session-1", F_OK) == 0;
  unlink("Zv4.ini.session-1");
  return beside;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpFuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view input(reinterpret_cast<const char*>(Data), Size);
  if (safefile::ReplaceFile("Zv4.ini", input) != 0) std::abort();
  FreshRecord();
  LoadConfig();
  const QString changed = SessionChange(Size ? Data[0] : 0);
  if (!SaveConfig()) return 0;
  const std::string first = SavedText();
  if (WentBeside() || changed.isEmpty()) {
    if (first != input) {
      std::fprintf(stderr, "A save that edited nothing changed the file:\n%s\n", first.c_str());
      std::abort();
    }
    return 0;
  }
  static std::unordered_set<std::string> Checked;  // saved texts that read back to themselves
  CheckNothingLost(input, first, changed);
  FreshRecord();
  LoadConfig();
  if (changed == "PcSampling/Rate" && ZvConfig.PcSamplingRate != 777) {
    std::fprintf(stderr, "The session's rate is not read back:\n%s\n", first.c_str());
    std::abort();
  }
  if (Checked.count(first)) return 0;
  if (!SaveConfig()) std::abort();
  if (SavedText() != first) {
    std::fprintf(stderr, "The second save differs from the first:\n%s\n----\n%s\n", first.c_str(), SavedText().c_str());
    std::abort();
  }
  if (Checked.size() >= 4096) Checked.clear();  // a bound on the memory the run keeps
  Checked.insert(first);
  return 0;
}
