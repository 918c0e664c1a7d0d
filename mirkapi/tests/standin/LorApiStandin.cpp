// Stands in for the firmware-update library's search: it offers an update (234) for every
// device when a file "offer.hex" lies in the searched folder, and records each call in
// "LorApi.log" there.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "MirkApi.h"

namespace {

// What one search keeps between calls: LorSearchInitEx allocates it, the caller holds it as an
// opaque handle, and LorSearchTerminate frees it.
struct Search {
  uint32_t Flags = 0;
  std::string Folder;
  int Pending = 2;  // images "read" one per call
};

// Lines are dropped until a folder is set. The log is opened for appending and closed again for
// each line, so a reader finds every finished call in it.
void Note(const Search* S, const std::string& Line) {
  if (!S || S->Folder.empty()) return;
  if (FILE* f = fopen((S->Folder + "/LorApi.log").c_str(), "a")) {
    fprintf(f, "%s\n", Line.c_str());
    fclose(f);
  }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) uint32_t LorStatus(void) { return 0; }
__attribute__((visibility("default"))) uint32_t LorUpdateEx(void) { return 0; }

__attribute__((visibility("default"))) void* LorSearchInitEx(uint32_t Flags) {
  auto* s = new Search;
  s->Flags = Flags;
  return s;
}

__attribute__((visibility("default"))) void LorSearchFiles(void* Handle, const char* Folder,
                                                           const char* Pattern) {
  auto* s = static_cast<Search*>(Handle);
  if (!s) return;
  // Set before the call to Note, which needs the folder to find the log.
  s->Folder = Folder;
  Note(s, "files flags=" + std::to_string(s->Flags) + " folder=" + Folder + " pattern=" + Pattern);
}

__attribute__((visibility("default"))) uint32_t LorSearchProcess(void* Handle) {
  auto* s = static_cast<Search*>(Handle);
  if (!s) return 0;
  Note(s, "process");
  // With Pending at 2, the first two calls return 997 and the third returns 0.
  return s->Pending-- > 0 ? 997 : 0;
}

__attribute__((visibility("default"))) uint32_t LorSearchDevice(void* Handle,
                                                                const LorDeviceInfo* Device,
                                                                char* Path) {
  auto* s = static_cast<Search*>(Handle);
  // Cleared first, so that each return without an offer leaves an empty path.
  Path[0] = 0;
  if (!s) return 0;
  char line[160];
  snprintf(line, sizeof line, "device id=%08X data=%08X date=%02X%02X%02X%02X%02X",
           Device->DeviceId, Device->TargetDataAddr, Device->LinkDate[0], Device->LinkDate[1],
           Device->LinkDate[2], Device->LinkDate[3], Device->LinkDate[4]);
  Note(s, line);
  const std::string offer = s->Folder + "/offer.hex";
  struct stat st;
  // The file is looked up at each call, so a test can add or remove the offer during a search.
  if (stat(offer.c_str(), &st) != 0) return 0;
  // The caller's buffer must hold 260 bytes; a longer path is cut.
  snprintf(Path, 260, "%s", offer.c_str());
  return 234;
}

__attribute__((visibility("default"))) void LorSearchTerminate(void* Handle) {
  auto* s = static_cast<Search*>(Handle);
  // Logged before the delete, since Note reads the folder from the search; a null handle passes
  // through both harmlessly.
  Note(s, "terminate");
  delete s;
}

}  // extern "C"
