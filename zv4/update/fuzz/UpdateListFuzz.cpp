// libFuzzer harness over the update list reader: any bytes are read as a list without a
// crash, a sanitizer report or a stack overflow (the run's stack is the program's), and
// what it reads is only what the list holds; the version arithmetic takes every text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "UpdateList.h"

// The program's own version, as the frame defines it.
extern const char* const kZvVersion;
const char* const kZvVersion = "6.08";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const QByteArray xml(reinterpret_cast<const char*>(Data), int(Size));
  const UpdateList list = ParseUpdateList(xml);
  if (!list.Error.isEmpty() && !list.Versions.isEmpty()) abort();  // a refused list offers nothing
  NewerVersionCount(list.Versions, OwnVersionValue());
  for (const UpdateVersion& v : list.Versions) {
    VersionValue(v.Label());
    IsPlainFileName(v.File);
    for (const UpdateEntry& e : v.Entries) NormalizeEntryText(e.Description);
  }
  VersionValue(QString::fromLatin1(xml));
  return 0;
}
