// libFuzzer harness over the reading of "Zv4.ini" into the configuration record: any bytes
// as the project file are read as start-up reads them, then saved and read again. What a
// read makes of a file, saved, must read back to itself: the second save writes the same
// text as the first, so a file that Zv4 rewrites at exit loses or changes nothing more.
// A read starts from a fresh record, so a saved text is read and saved again only the
// first time it comes: an input that is that text already, or a text an earlier input
// saved and that was checked then, would repeat a check that held.
#include <cstddef>
#include <cstdint>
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
  static std::unordered_set<std::string> Checked;  // saved texts that read back to themselves
  if (first == std::string_view(reinterpret_cast<const char*>(Data), Size) || Checked.count(first)) return 0;
  FreshRecord();
  LoadConfig();
  if (!SaveConfig()) std::abort();
  if (SavedText() != first) std::abort();
  if (Checked.size() >= 4096) Checked.clear();  // a bound on the memory the run keeps
  Checked.insert(first);
  return 0;
}
