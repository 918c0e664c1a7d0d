#pragma once
// The per-user settings store (the stand-in for the current user's registry): QSettings
// in INI form under $XDG_CONFIG_HOME, one file per organisation and application, as
// QSettings lays them out, read and written through SettingsFile (no link followed; a
// failure is said in a DebugPrint line). A registry key "Software\<organisation>\<application>\<rest>"
// maps to the group <rest> of that store.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SettingsFile;

class UserRegistry {
 public:
  UserRegistry(const std::string& Organization, const std::string& Application,
               const std::string& Group = {});
  ~UserRegistry();
  UserRegistry(UserRegistry&&) noexcept;

  // "Software\Qel A/S\Pluvo\0000abcd" gives the store of "Qel A/S" / "Pluvo" with the
  // group "0000abcd". Components are separated by backslashes only, so a slash inside
  // a name ("Qel A/S") stays part of it.
  static UserRegistry FromKeyPath(const std::string& KeyPath);

  bool Contains(const std::string& Name) const;
  bool ReadU32(const std::string& Name, uint32_t* Value) const;
  bool ReadString(const std::string& Name, std::string* Value) const;
  bool ReadBinary(const std::string& Name, std::vector<uint8_t>* Value) const;
  void WriteU32(const std::string& Name, uint32_t Value);
  void WriteString(const std::string& Name, const std::string& Value);
  void WriteBinary(const std::string& Name, const std::vector<uint8_t>& Value);
  void Remove(const std::string& Name);
  // Writes pending changes; returns 0 or a Win32 error (5 when the file cannot be
  // written, 13 when its format is broken).
  uint32_t Sync();
  // The file behind this store.
  std::string FileName() const;

 private:
  std::string Key(const std::string& Name) const;
  std::unique_ptr<SettingsFile> Settings;
  std::string Group;
};
