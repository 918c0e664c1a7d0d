#include "UpdateLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <ctime>

#include "DebugTrace.h"
#include "SystemInfo.h"
#include "Win32Error.h"

namespace lor {

bool UpdateLog::TryOpen(const std::string& Log, const std::string& Backup, int* Error) {
  for (int round = 0; round < 2; ++round) {
    int fd = open(Log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      *Error = errno;
      return false;
    }
    struct stat st;
    if (round == 0 && fstat(fd, &st) == 0 && st.st_size > kRotateSize) {
      close(fd);
      unlink(Backup.c_str());
      rename(Log.c_str(), Backup.c_str());
      continue;
    }
    File = fdopen(fd, "a");
    if (!File) {
      *Error = errno;
      close(fd);
      return false;
    }
    FilePath = Log;
    return true;
  }
  *Error = EIO;
  return false;
}

void UpdateLog::Open() {
  Close();
  int error = 0;
  if (!TryOpen("./SwUpdate.log", "./SwUpdate.bak", &error) && (error == EACCES || error == EROFS || error == EPERM)) {
    const std::string dir = UserDataDir("LorApi");
    if (!dir.empty()) TryOpen(dir + "/SwUpdate.log", dir + "/SwUpdate.bak", &error);
  }
  if (!File) {
    DebugPrint("Cannot create logfile: Error 0x%X\n", Win32FromErrno(error));
    DebugOutput("### begin ###\n");
    return;
  }
  DebugPrint("Lor: Logging to \"%s\"\n", FilePath.c_str());
  Line("### begin ###");
}

void UpdateLog::Line(const std::string& Text) {
  timeval tv;
  gettimeofday(&tv, nullptr);
  tm local;
  localtime_r(&tv.tv_sec, &local);
  std::string line = Format("%02u:%02u:%02u:%03u: ", unsigned(local.tm_hour), unsigned(local.tm_min),
                            unsigned(local.tm_sec), unsigned(tv.tv_usec / 1000)) + Text;
  if (line.size() > 4096) line.resize(4096);
  DebugOutput((line + "\n").c_str());
  if (File) {
    fputs(line.c_str(), File);
    fputs("\r\n", File);
    fflush(File);
  }
}

void UpdateLog::Close() {
  if (!File) return;
  Line("### end ###\r\n");
  fclose(File);
  File = nullptr;
}

}  // namespace lor
