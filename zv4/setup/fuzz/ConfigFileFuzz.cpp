// libFuzzer harness over the reading of "Zv4.ini" into the configuration record: any bytes
// as the project file are read as start-up reads them, then saved and read again. What a
// read makes of a file, saved, must read back to itself: the second save writes the same
// text as the first, so a file that Zv4 rewrites at exit loses or changes nothing more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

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
  FreshRecord();
  LoadConfig();
  if (!SaveConfig()) std::abort();
  if (SavedText() != first) std::abort();
  return 0;
}
