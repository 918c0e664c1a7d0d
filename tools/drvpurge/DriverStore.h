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
  // short meanwhile reads short); 0 or the Win32 error, with the reason in *Why when given.
  // Anything but a regular file is refused without being opened or waited on, a link not
  // followed, each with what it is: "Not a regular file (a pipe)" (a device, a socket; a
  // symbolic link names its target), "Path is a folder" (access denied, 5, as zvtool sdb
  // says). A link to /dev/null is udev's mask of the rule file of its name: it
  // names no package and is no failure (0, *Mask set, Head empty).
  uint32_t ReadHead(const std::string& Name, std::string* Head, std::string* Why = nullptr,
                    bool* Mask = nullptr) const;
  // Removes a file; 0 or the Win32 error.
  uint32_t Remove(const std::string& Name) const;

 private:
  std::string Folder;
};

// The longest a name of the folder is shown: every byte of a name (at most 255) escaped
// still fits, so no name is cut.
constexpr int kShownNameMax = 4096;
// A name of the folder (or its path) as one line: a line break, a control or format
// character by its number, a byte that is no UTF-8 text as "\x{..}" (ZvOneLine).
std::string ShownName(const std::string& Name);

// True when the name matches "*.rules" regardless of case.
bool IsRuleFileName(const std::string& Name);
// True when Text holds the package name, compared with case.
bool NamesPackage(const std::string& Text);
