// LorUpdate (also installed as LorApp, the name under which the probe library starts
// it): runs the update window, or with "/status" the version window, of LorApi.so for
// the transport library named first. The exit code is the result: 0 when the update
// worked.
//
//   LorUpdate <transport> [<firmware file> | autoselect | /status] [devpath=<path> | <language>]
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DebugTrace.h"
#include "DynLib.h"
#include "HelpSwitch.h"
#include "OutsideTextView.h"
#include "Process.h"
#include "SafeFile.h"
#include "SystemInfo.h"
#include "ProgramStart.h"
#include "ProgramStartQt.h"
#include "Win32Error.h"

namespace {

struct LorApiBinding {
  DynLib Library;
  uint32_t (*LorStatus)(uint32_t, const char*) = nullptr;
  uint32_t (*LorUpdateEx)(void*, uint32_t, const char*, const char*, const char*) = nullptr;
};

// LorApi.so beside this program, with the two functions this program calls bound (the
// others of its seven exports must be there too).
uint32_t BindLorApi(LorApiBinding* B) {
  if (uint32_t st = B->Library.Open(ExecutableDir() + "/LorApi.so")) return st;
  for (const char* name : {"LorStatus", "LorUpdateEx", "LorSearchInitEx", "LorSearchTerminate", "LorSearchFiles",
                           "LorSearchProcess", "LorSearchDevice"})
    if (!B->Library.Symbol(name)) return win32::kProcNotFound;
  B->LorStatus = B->Library.Bind<decltype(B->LorStatus)>("LorStatus");
  B->LorUpdateEx = B->Library.Bind<decltype(B->LorUpdateEx)>("LorUpdateEx");
  return 0;
}

void ErrorBox(uint32_t Code, const char* Caption) {
  DebugPrint("ErrorBox: %s: %s\n", Caption, Win32ErrorText(Code));
  fprintf(stderr, "%s: %s (%u)\n", Caption, Win32ErrorText(Code), Code);
  const QString platform = QGuiApplication::platformName();
  if (platform == "offscreen" || platform == "minimal") return;
  QMessageBox box(QMessageBox::Critical, Caption, QString::fromUtf8(Win32ErrorText(Code)));
  ZvPlainBox(&box);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
}

// A process exit code holds 8 bits: results that do not fit become 255, never 0.
int ExitCode(uint32_t Result) { return Result == 0 ? 0 : Result < 256 ? int(Result) : 255; }

bool Unattended() {
  const QString platform = QGuiApplication::platformName();
  return platform == "offscreen" || platform == "minimal";
}

// Of a log this long only its end is read.
constexpr size_t kMaxLogRead = size_t(4) << 20;

// The logs the library may write this run (the working folder's, or the user's data
// folder's where that cannot be written), as they were before it: the run's lines are what
// a log holds beyond that. A log that was there and did not grow is an earlier run's (or
// somebody else's), never this run's.
struct LogBefore {
  std::string Path;
  bool Had = false;
  dev_t Dev = 0;
  ino_t Ino = 0;
  off_t Size = 0;
};

std::vector<LogBefore> LogsBeforeTheRun() {
  std::vector<LogBefore> logs{{"./SwUpdate.log"}};
  const std::string data = UserDataDir("LorApi");
  if (!data.empty()) logs.push_back({data + "/SwUpdate.log"});
  for (LogBefore& log : logs) {
    struct stat st {};
    if (lstat(log.Path.c_str(), &st) != 0) continue;
    log.Had = true;
    log.Dev = st.st_dev;
    log.Ino = st.st_ino;
    log.Size = S_ISREG(st.st_mode) ? st.st_size : 0;
  }
  return logs;
}

// What this run wrote to the log Before.Path, of at most Limit bytes (its end), through
// the bounded reader's opening (no link followed, a plain file only, never waited on):
// ENODATA when it wrote nothing there; *Cut when more was there.
int ReadThisRunsLog(const LogBefore& Before, size_t Limit, std::string* Out, bool* Cut) {
  struct stat st {};
  int err = 0;
  const int fd = safefile::OpenPlainFile(Before.Path, false, &st, &err);
  if (fd < 0) return err;
  const bool same = Before.Had && st.st_dev == Before.Dev && st.st_ino == Before.Ino;
  off_t from = same ? Before.Size : 0;
  // Read only from a log no one else can change: one that others may write could hold
  // anything by now.
  if ((same && st.st_size <= Before.Size) || !safefile::ForeignFileReason(st).empty()) {
    close(fd);
    return ENODATA;
  }
  const off_t size = st.st_size;
  *Cut = size - from > off_t(Limit);
  if (*Cut) from = size - off_t(Limit);
  Out->assign(size_t(size - from), '\0');
  size_t done = 0;
  while (done < Out->size()) {
    const ssize_t n = pread(fd, Out->data() + done, Out->size() - done, from + off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  Out->resize(done);
  close(fd);
  return 0;
}

// Text from outside (a log line) as a terminal shows it safely: a control character (C0,
// DEL, C1) becomes '?', so that no escape sequence acts on the terminal.
std::string Printable(std::string Text) {
  while (!Text.empty() && (Text.back() == '\r' || Text.back() == '\n')) Text.pop_back();
  std::string out;
  for (size_t i = 0; i < Text.size(); ++i) {
    const uint8_t c = uint8_t(Text[i]);
    if (c < 0x20 || c == 0x7F) {
      out += '?';
    } else if (c == 0xC2 && i + 1 < Text.size() && uint8_t(Text[i + 1]) >= 0x80 && uint8_t(Text[i + 1]) <= 0x9F) {
      out += '?';  // a C1 control in UTF-8
      ++i;
    } else {
      out += char(c);
    }
  }
  return out;
}

// The run's log: the lines this run wrote that tell why it failed.
std::string FailureLines(const std::vector<LogBefore>& Before, std::string* LogPath) {
  std::string text;
  for (const LogBefore& log : Before) {
    const std::string& path = log.Path;
    std::string all;
    bool cut = false;
    const int err = ReadThisRunsLog(log, kMaxLogRead, &all, &cut);
    if (err == ENOENT || err == ENODATA) continue;
    if (err) {
      text += "  " + Printable(safefile::CannotReadLine(path, err)) + "\n";
      continue;
    }
    const size_t begin = all.rfind("### begin ###");
    if (begin == std::string::npos) continue;
    *LogPath = path;
    size_t at = begin;
    while (at < all.size()) {
      size_t end = all.find('\n', at);
      if (end == std::string::npos) end = all.size();
      const std::string line = all.substr(at, end - at);
      at = end + 1;
      const bool failedCall = line.find(" 0x") != std::string::npos && line.find(" 0x0=0") == std::string::npos &&
                              line.find("State ") == std::string::npos && line.find('=') != std::string::npos &&
                              line.find("Transport=") == std::string::npos && line.find("Result ") == std::string::npos;
      if (line.find("Error") != std::string::npos || line.find("Unattended") != std::string::npos ||
          line.find("No file") != std::string::npos || failedCall)
        text += "  " + Printable(line) + "\n";
    }
    if (cut) text += "  (only the last " + std::to_string(kMaxLogRead) + " bytes of " + Printable(path) + " were read)\n";
    break;
  }
  return text;
}

// What a failed run prints, so that a run from a script says why without a look at the log.
void PrintFailure(uint32_t Result, const std::vector<LogBefore>& Before) {
  std::string log;
  const std::string lines = FailureLines(Before, &log);
  std::fprintf(stderr, "LorUpdate: the update failed: %s (%u)\n%s", Win32ErrorText(Result), Result, lines.c_str());
  if (!log.empty()) std::fprintf(stderr, "LorUpdate: the log is %s\n", Printable(log).c_str());
}

// The usage, with the name the program was started under (LorUpdate or LorApp).
std::string Usage(const char* Program) {
  const char* slash = std::strrchr(Program, '/');
  return std::string("Usage: ") + (slash ? slash + 1 : Program) +
         " <transport library> [<firmware file> | autoselect | /status] [devpath=<path> | <language>]\n"
         "Updates the firmware of the devices behind the transport library, or with /status shows\n"
         "their versions. The exit code is 0 when the update worked.\n";
}

// The firmware file named second, checked before anything waits for a device: 0 when it
// can be read (or none is named: "autoselect", "/status"), else the reason (*Why: the
// reader's own, for a pipe, a device or a folder). It is opened as the library's reader
// opens it: a plain file only, never waited on (a FIFO would wait for a writer, /dev/zero
// would be read without end).
uint32_t FirmwareFileError(int Argc, char** Argv, std::string* Why) {
  if (Argc < 3 || strcasecmp(Argv[2], "autoselect") == 0 || strcasecmp(Argv[2], "/status") == 0) return 0;
  int err = 0;
  const int fd = safefile::OpenPlainFile(Argv[2], true, nullptr, &err);
  if (fd < 0) {
    *Why = safefile::ReadFailureText(err);
    return safefile::Win32FromFileError(err);
  }
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  PlatformProgramStart();
  // Before the transport is taken, its lock file made or a window opened.
  // An option the program does not know: an argument that starts with '-' (its own arguments
  // are a library, a file, "autoselect", "/status", "devpath=..." and a number).
  const char* unknown = FirstArgumentWhere(argc, argv, [](const char* A) { return A[0] == '-'; });
  if (int answered = AnswerProgramSwitches(argc, argv, "LorUpdate", Usage(argv[0]).c_str(), unknown); answered >= 0)
    return answered;
  // A firmware file that cannot be read is said at once, before any device is waited for.
  std::string why;
  if (const uint32_t error = FirmwareFileError(argc, argv, &why)) {
    std::fprintf(stderr, "LorUpdate: cannot read the firmware file %s: %s (%u)\n", argv[2], why.c_str(), error);
    return ExitCode(error);
  }
  QApplication app(argc, argv);
  // An end request (any signal that would end the program) closes the window as its close button
  // does: an update at work ends as the user's close ends it (the device goes back to its
  // image where it can), the log says so and the exit code is the update's result.
  OnEndRequest(&app, [](int) { CloseWindowsOnEndRequest(); });
  if (argc < 2 || !*argv[1]) {
    ErrorBox(win32::kInvalidParameter, "LorUpdate.exe");
    return win32::kInvalidParameter;
  }
  LorApiBinding lor;
  if (uint32_t st = BindLorApi(&lor)) {
    ErrorBox(st, "Lor.Dll");
    return ExitCode(st);
  }
  std::string devicePath;
  uint32_t language = 0;
  if (argc > 3) {
    const std::string third = argv[3];
    if (third.find("devpath=") != std::string::npos) {
      devicePath = third.size() > 8 ? third.substr(8) : "";
      if (devicePath.size() > 259) {
        ErrorBox(win32::kFilenameExcedRange, "LorUpdate.exe");
        return ExitCode(win32::kFilenameExcedRange);
      }
    } else {
      language = uint32_t(strtoul(third.c_str(), nullptr, 10));
    }
  }
  uint32_t result;
  const std::vector<LogBefore> logs = LogsBeforeTheRun();
  if (argc > 2 && strcasecmp(argv[2], "/status") == 0) {
    // The versions are a window to look at: without a display nobody would, and nothing
    // would end it.
    if (Unattended()) {
      std::fprintf(stderr, "LorUpdate: /status shows its versions in a window; there is no display to show it on.\n");
      return ExitCode(win32::kNotSupported);
    }
    result = lor.LorStatus(language, argv[1]);
  } else {
    result = lor.LorUpdateEx(nullptr, language, argv[1], argc > 2 ? argv[2] : nullptr, devicePath.c_str());
  }
  if (result) PrintFailure(result, logs);
  return ExitCode(result);
}
