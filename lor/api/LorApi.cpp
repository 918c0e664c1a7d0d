/*
 * Exports the update and search functions with plain C types. LorUpdateEx claims the transport
 * library, runs the update dialog to its end and logs the result; LorStatus just shows its dialog.
 * A search is an opaque pointer that LorSearchInitEx makes, LorSearchFiles, LorSearchProcess and
 * LorSearchDevice use in that order, and LorSearchTerminate frees.
 */
#include "LorApi.h"

#include <QApplication>
#include <cstring>
#include <memory>
#include <new>

#include "DebugTrace.h"
#include "DynLib.h"
#include "HexImage.h"
#include "NamedLock.h"
#include "StatusDialog.h"
#include "Transport.h"
#include "UpdateDialog.h"
#include "UpdateLog.h"
#include "Win32Error.h"

using namespace lor;

namespace {

// The window needs an application object; a host without one gets one for the call.
std::unique_ptr<QApplication> EnsureApplication() {
  // Null means that the host has its own application, which must not be destroyed here.
  if (QApplication::instance()) return nullptr;
  // Static because QApplication refers to argc and argv for as long as it lives.
  static int argc = 1;
  static char name[] = "LorApi";
  static char* argv[] = {name, nullptr};
  return std::make_unique<QApplication>(argc, argv);
}

// A transport named without a folder is the library of that name beside this one.
std::string TransportPath(const char* Name) {
  std::string n = Name ? Name : "";
  if (n.empty() || n[0] == '/') return n;
  if (n.find('/') != std::string::npos) return n;  // relative paths are refused on loading
  // The address of an exported function tells which loaded module, and so which folder, this code
  // is in.
  return ModuleDirOf(reinterpret_cast<const void*>(&LorUpdateEx)) + "/" + n;
}

}  // namespace

LOR_API uint32_t LorUpdateEx(void* Parent, uint32_t LangId, const char* TransportDll, const char* File,
                             const char* DevPath) {
  UpdateLog log;
  log.Open(File);
  log.Line(Format("Transport=\"%s\" File=\"%s\" LangId=0x%04X DevPath=\"%s\"", TransportDll ? TransportDll : "",
                  File ? File : "", LangId, DevPath ? DevPath : ""));
  const std::string transport = TransportPath(TransportDll);
  NamedLock lock;
  uint32_t result = ClaimTransport(transport, &lock);
  if (result == win32::kAlreadyExists) log.Line("Software update is already running for this transport DLL.");
  if (result == 0) {
    // Declared before the dialog so that it is destroyed after it, as widgets need a living
    // application. The lock is held until the dialog has closed.
    auto app = EnsureApplication();
    UpdateDialog dialog(static_cast<QWidget*>(Parent), log, transport, DevPath ? DevPath : "", File);
    dialog.show();
    dialog.exec();
    result = dialog.Session().Succeeded() ? 0u : uint32_t(win32::kFunctionFailed);
  }
  lock.Release();
  log.Line(Format("Result 0x%X=%u", result, result));
  log.Close();
  return result;
}

LOR_API uint32_t LorStatus(uint32_t, const char* TransportDll) {
  auto app = EnsureApplication();
  StatusDialog dialog(TransportPath(TransportDll));
  dialog.show();
  dialog.exec();
  return 0;
}

LOR_API void* LorSearchInitEx(uint32_t Flags) {
  // When memory runs out the caller gets null, which the other search functions accept.
  auto* s = new (std::nothrow) LorSearch;
  if (s) s->Flags = Flags;
  return s;
}

LOR_API void LorSearchTerminate(void* Search) { delete static_cast<LorSearch*>(Search); }

LOR_API void LorSearchFiles(void* Search, const char* Folder, const char* Pattern) {
  if (!Search || !Folder || !Pattern) return;
  SearchFiles(static_cast<LorSearch*>(Search), Folder, Pattern);
}

LOR_API uint32_t LorSearchProcess(void* Search) { return SearchProcess(static_cast<LorSearch*>(Search)); }

LOR_API uint32_t LorSearchDevice(void* Search, const LorDeviceInfo* Device, char* Path) {
  // Emptied first, so the caller never reads an old path after an error.
  if (Path) Path[0] = 0;
  if (!Search || !Device || !Path) return win32::kInvalidParameter;
  std::string found;
  const uint32_t st = SearchDevice(static_cast<LorSearch*>(Search), *Device, &found);
  // The buffer must hold 260 bytes: 259 characters and the NUL. A longer path is refused, not cut.
  if (found.size() >= 260) return win32::kFilenameExcedRange;  // does not fit the caller's buffer
  memcpy(Path, found.c_str(), found.size() + 1);
  return st;
}
