#pragma once
// The update log "SwUpdate.log" (backup "SwUpdate.bak") in the current folder, or in the
// per-user data folder when the current folder refuses it: one line per event, each
// "hh:mm:ss:mmm: " + text + CR LF, also copied to the debugger output.
#include <cstdio>
#include <string>

#include "LorMail.h"  // Format

namespace lor {

class UpdateLog {
 public:
  ~UpdateLog() { Close(); }
  // Opens (and rotates above 1 MiB) the log, and writes "### begin ###". A log name that is
  // the Firmware file the run reads (by any name) is not used: it is neither appended to
  // nor moved aside.
  void Open(const char* Firmware = nullptr);
  void Line(const std::string& Text);
  void Close();  // writes "### end ###" when open
  bool IsOpen() const { return File != nullptr; }
  const std::string& Path() const { return FilePath; }

  static constexpr long kRotateSize = 1048576;

 private:
  bool TryOpen(const std::string& Log, const std::string& Backup, int* Error, const std::string& Keep);
  FILE* File = nullptr;
  std::string FilePath;
};

}  // namespace lor
