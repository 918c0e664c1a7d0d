#pragma once
// Test helpers: a private temporary folder, and an environment that points HOME and the
// XDG folders into it for the life of the object, so tests never touch real settings.
#include <cstdlib>
#include <set>
#include <string>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return Dir; }
  std::string File(const std::string& Name) const { return Dir + "/" + Name; }
  // Writes Content to Name inside the folder; returns the full path.
  std::string Write(const std::string& Name, const std::string& Content) const;
  static std::string Read(const std::string& Path);
  // The names in the folder (not "." and "..").
  std::set<std::string> Names() const;

 private:
  std::string Dir;
};

class ScopedHome {
 public:
  ScopedHome();
  ~ScopedHome();
  const TempDir& Dir() const { return Temp; }
  std::string ConfigDir() const { return Temp.File("config"); }
  std::string DataDir() const { return Temp.File("data"); }
  std::string RuntimeDir() const { return Temp.File("runtime"); }

 private:
  TempDir Temp;
  struct Saved {
    const char* Name;
    std::string Value;
    bool Had;
  };
  Saved SavedVars[4];
};

class ScopedEnv {
 public:
  ScopedEnv(const char* Name, const char* Value);  // Value null unsets
  ~ScopedEnv();

 private:
  std::string Name, Old;
  bool Had;
};

// The source and build folders of the tree (from the test environment, else from the
// compile-time defaults).
std::string SourceDir();
std::string BinaryDir();
