/*
 * Gives tests a folder of their own and changes environment variables for the life of an object.
 * ScopedHome builds on TempDir and, like ScopedEnv, records the old values in its constructor and
 * puts them back in its destructor. The environment belongs to the whole process, so objects that
 * change the same variable must end in reverse order of their creation.
 */
#include "TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zvtest-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so Dir can be taken only afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  Dir = tmpl;
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failure there instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(Dir, ec);
}

std::string TempDir::Write(const std::string& Name, const std::string& Content) const {
  std::string path = File(Name);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << Content;
  return path;
}

std::set<std::string> TempDir::Names() const {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Dir)) names.insert(entry.path().filename());
  return names;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string TempDir::Read(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ScopedHome::ScopedHome()
    : SavedVars{{"HOME", {}, false}, {"XDG_CONFIG_HOME", {}, false}, {"XDG_DATA_HOME", {}, false},
                {"XDG_RUNTIME_DIR", {}, false}} {
  for (auto& v : SavedVars) {
    const char* old = getenv(v.Name);
    // Had tells a variable that was unset from one set to an empty value.
    v.Had = old != nullptr;
    if (old) v.Value = old;
  }
  mkdir(ConfigDir().c_str(), 0700);
  mkdir(DataDir().c_str(), 0700);
  mkdir(RuntimeDir().c_str(), 0700);
  setenv("HOME", Temp.Path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", ConfigDir().c_str(), 1);
  setenv("XDG_DATA_HOME", DataDir().c_str(), 1);
  setenv("XDG_RUNTIME_DIR", RuntimeDir().c_str(), 1);
}

// This body runs before Temp is destroyed, so the variables are restored while the folder still
// exists.
ScopedHome::~ScopedHome() {
  for (auto& v : SavedVars) {
    if (v.Had)
      setenv(v.Name, v.Value.c_str(), 1);
    else
      unsetenv(v.Name);
  }
}

ScopedEnv::ScopedEnv(const char* N, const char* Value) : Name(N) {
  const char* old = getenv(N);
  Had = old != nullptr;
  if (old) Old = old;
  if (Value)
    setenv(N, Value, 1);
  else
    unsetenv(N);
}

ScopedEnv::~ScopedEnv() {
  if (Had)
    setenv(Name.c_str(), Old.c_str(), 1);
  else
    unsetenv(Name.c_str());
}

std::string SourceDir() {
  const char* e = getenv("ZV_TEST_SOURCE_DIR");
  return e ? e : ZV_SOURCE_DIR;
}

std::string BinaryDir() {
  const char* e = getenv("ZV_TEST_BINARY_DIR");
  return e ? e : ZV_BINARY_DIR;
}
