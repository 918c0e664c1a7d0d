#pragma once
// The probe's driver packages on Linux: the udev rule files in one folder (default
// /etc/udev/rules.d; the environment variable DRVPURGE_RULES_DIR names another, for
// tests). A package is a rule file ("*.rules", any case) whose first 2047 bytes name the
// probe's package "QelPluvo" (with case).
#include <cstdint>
#include <string>
#include <vector>

constexpr const char* kDefaultRulesFolder = "/etc/udev/rules.d";
constexpr const char* kRulesFolderVariable = "DRVPURGE_RULES_DIR";
constexpr const char* kPackageName = "QelPluvo";
constexpr size_t kPackageScanBytes = 2047;

class DriverStore {
 public:
  // The folder of the environment variable, else the default.
  DriverStore();
  explicit DriverStore(std::string Folder) : Folder(std::move(Folder)) {}
  const std::string& Path() const { return Folder; }

  // The names of the rule files, sorted; Error receives the Win32 error of a folder that
  // does not exist (3) or cannot be read (0 otherwise).
  std::vector<std::string> RuleFiles(uint32_t* Error) const;
  // The first bytes of a file (at most kPackageScanBytes), read into Head (a file cut
  // short meanwhile reads short); 0 or the Win32 error. Anything but a regular file (a
  // FIFO, a device) is refused without waiting on it.
  uint32_t ReadHead(const std::string& Name, std::string* Head) const;
  // Removes a file; 0 or the Win32 error.
  uint32_t Remove(const std::string& Name) const;

 private:
  std::string Folder;
};

// True when the name matches "*.rules" regardless of case.
bool IsRuleFileName(const std::string& Name);
// True when Text holds the package name, compared with case.
bool NamesPackage(const std::string& Text);
