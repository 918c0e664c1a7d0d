// LorUpdate (also installed as LorApp, the name under which the probe library starts
// it): runs the update window, or with "/status" the version window, of LorApi.so for
// the transport library named first. The exit code is the result: 0 when the update
// worked.
//
//   LorUpdate <transport> [<firmware file> | autoselect | /status] [devpath=<path> | <language>]
#include <strings.h>

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DebugTrace.h"
#include "DynLib.h"
#include "Process.h"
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
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
}

// A process exit code holds 8 bits: results that do not fit become 255, never 0.
int ExitCode(uint32_t Result) { return Result == 0 ? 0 : Result < 256 ? int(Result) : 255; }

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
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
  if (argc > 2 && strcasecmp(argv[2], "/status") == 0)
    result = lor.LorStatus(language, argv[1]);
  else
    result = lor.LorUpdateEx(nullptr, language, argv[1], argc > 2 ? argv[2] : nullptr, devicePath.c_str());
  return ExitCode(result);
}
