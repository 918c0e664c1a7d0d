#include "UpdateLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <ctime>

#include "DebugTrace.h"
#include "JobOutput.h"
#include "SafeFile.h"
#include "SystemInfo.h"
#include "Win32Error.h"

namespace lor {

bool UpdateLog::TryOpen(const std::string& Log, const std::string& Backup, int* Error, const std::string& Keep) {
  // The firmware file the run reads is neither appended to nor moved aside as a log.
  for (const std::string* name : {&Log, &Backup})
    if (!Keep.empty() && jobfile::CheckJobOutput(*name, Keep) == jobfile::kOutputIsInput) {
      *Error = jobfile::kOutputIsInput;
      return false;
    }
  // The folder is opened once. A log grown past its size is moved aside first, in that
  // folder (a rename moves a link itself, never its target); the log is then appended to
  // through the one file helper: no link followed, only a plain file of one name.
  safefile::WriteTarget target;
  if ((*Error = target.Open(Log))) return false;
  const std::string backup = Backup.substr(Backup.rfind('/') + 1);
  struct stat st;
  if (fstatat(target.Folder(), target.Name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      st.st_size > kRotateSize) {
    unlinkat(target.Folder(), backup.c_str(), 0);
    renameat(target.Folder(), target.Name().c_str(), target.Folder(), backup.c_str());
  }
  safefile::FileWriter::Options how;
  how.How = safefile::FileWriter::kAppend;
  how.NewMode = 0644;
  File = safefile::OpenFileStream(target, Error, nullptr, how);
  if (!File) return false;
  FilePath = Log;
  return true;
}

void UpdateLog::Open(const char* Firmware) {
  Close();
  int error = 0;
  const std::string keep = Firmware ? Firmware : "";
  if (!TryOpen("./SwUpdate.log", "./SwUpdate.bak", &error, keep) &&
      (error == EACCES || error == EROFS || error == EPERM || error == safefile::kIsLink ||
       error == safefile::kNotPlainFile || error == safefile::kIsFolder || error == safefile::kOtherLinks ||
       error == jobfile::kOutputIsInput)) {
    // A name planted in the working folder (or the firmware file itself) is said, once,
    // with the reason.
    if (error == jobfile::kOutputIsInput)
      DebugPrint("Cannot write ./SwUpdate.log: %s\n", jobfile::JobOutputErrorText(error).c_str());
    else if (error != EACCES && error != EROFS && error != EPERM)
      DebugPrint("Cannot write ./SwUpdate.log: %s\n", safefile::FailureText(error).c_str());
    const std::string dir = UserDataDir("LorApi");
    if (!dir.empty()) TryOpen(dir + "/SwUpdate.log", dir + "/SwUpdate.bak", &error, keep);
  }
  if (!File) {
    DebugPrint("Cannot create logfile: Error 0x%X\n", safefile::Win32FromFileError(error));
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
