/*
 * Stores typed values as entries of a SettingsFile, with the group, if there is one, put before
 * each name as "group/name". Reads convert from QVariant and return false, leaving the output
 * alone, when the entry is absent. Writes go to the settings object, and Sync pushes them out and
 * reports the outcome.
 */
#include "UserRegistry.h"

#include <QFile>

#include "DebugTrace.h"
#include "SettingsFile.h"
#include "Win32Error.h"

UserRegistry::UserRegistry(const std::string& Organization, const std::string& Application,
                           const std::string& GroupName)
    : Settings(std::make_unique<SettingsFile>(QString::fromStdString(Organization),
                                              QString::fromStdString(Application))),
      Group(GroupName) {
  // A read error is only traced here; construction goes on and the caller gets no status from it.
  if (Settings->ReadError()) DebugPrint("%s\n", Settings->Line("the store").c_str());
  if (const std::string line = Settings->StartLine("the store"); !line.empty()) DebugPrint("%s\n", line.c_str());
}

// Defaulted here rather than in the header, because destroying the unique_ptr needs the complete
// SettingsFile type, which the header only declares.
UserRegistry::~UserRegistry() = default;
UserRegistry::UserRegistry(UserRegistry&&) noexcept = default;

UserRegistry UserRegistry::FromKeyPath(const std::string& KeyPath) {
  std::string path = KeyPath;
  for (char& c : path)
    if (c == '\\') c = '\x01';
  // Components are separated by backslashes; a slash inside a component stays.
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '\x01') {
      // Empty components are dropped, so leading, trailing and doubled backslashes make no
      // difference.
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  // The comparison is case-sensitive and looks at the first component only. "Software\Org\App\x\y"
  // gives first = 1, then Org, App and the group "x/y".
  size_t first = (!parts.empty() && parts[0] == "Software") ? 1 : 0;
  std::string org = parts.size() > first ? parts[first] : "Unknown";
  // Without an application component the organisation serves as both; an empty path gives
  // "Unknown" twice.
  std::string app = parts.size() > first + 1 ? parts[first + 1] : org;
  std::string group;
  for (size_t i = first + 2; i < parts.size(); ++i) group += (group.empty() ? "" : "/") + parts[i];
  return UserRegistry(org, app, group);
}

std::string UserRegistry::Key(const std::string& Name) const {
  return Group.empty() ? Name : Group + "/" + Name;
}

bool UserRegistry::Contains(const std::string& Name) const {
  return Settings->contains(QString::fromStdString(Key(Name)));
}

bool UserRegistry::ReadU32(const std::string& Name, uint32_t* Value) const {
  QVariant v = Settings->value(QString::fromStdString(Key(Name)));
  if (!v.isValid()) return false;
  bool ok = false;
  qulonglong n = v.toULongLong(&ok);
  // A value that does not convert or needs more than 32 bits is treated like an absent one:
  // 4294967296 returns false and *Value keeps its content.
  if (!ok || n > 0xFFFFFFFFull) return false;
  *Value = uint32_t(n);
  return true;
}

bool UserRegistry::ReadString(const std::string& Name, std::string* Value) const {
  QVariant v = Settings->value(QString::fromStdString(Key(Name)));
  if (!v.isValid()) return false;
  *Value = v.toString().toStdString();
  return true;
}

bool UserRegistry::ReadBinary(const std::string& Name, std::vector<uint8_t>* Value) const {
  QVariant v = Settings->value(QString::fromStdString(Key(Name)));
  if (!v.isValid()) return false;
  QByteArray bytes = v.toByteArray();
  Value->assign(bytes.begin(), bytes.end());
  return true;
}

void UserRegistry::WriteU32(const std::string& Name, uint32_t Value) {
  Settings->setValue(QString::fromStdString(Key(Name)), qulonglong(Value));
}

void UserRegistry::WriteString(const std::string& Name, const std::string& Value) {
  Settings->setValue(QString::fromStdString(Key(Name)), QString::fromStdString(Value));
}

void UserRegistry::WriteBinary(const std::string& Name, const std::vector<uint8_t>& Value) {
  Settings->setValue(QString::fromStdString(Key(Name)),
                     QByteArray(reinterpret_cast<const char*>(Value.data()), int(Value.size())));
}

void UserRegistry::Remove(const std::string& Name) {
  Settings->remove(QString::fromStdString(Key(Name)));
}

// The result is Status(), not err; err only helps to decide whether a line is traced.
uint32_t UserRegistry::Sync() {
  const int err = Settings->Sync();
  // A store that could not be read was said when it was opened.
  if ((err && !Settings->ReadError()) || !Settings->Notice().empty())
    DebugPrint("%s\n", Settings->Line("the store").c_str());
  return Settings->Status();
}

// encodeName gives the path in the encoding of the local file system, so it can be handed to
// system calls.
std::string UserRegistry::FileName() const { return QFile::encodeName(Settings->fileName()).toStdString(); }
