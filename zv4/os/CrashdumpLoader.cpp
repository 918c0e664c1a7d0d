/*
 * Loads a crash dump and answers memory and register reads from it. LoadCrashdumpFile parses into
 * a local image and moves it into the shared Crashdump only after every check has passed; the
 * readers then work on that image, memory reads filling gaps from the loaded program images.
 * Choosing another dump in the dialog does not load it in place but hands its path to a restart.
 */
#include "CrashdumpLoader.h"

#include <QFileDialog>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CrashdumpFormat.h"
#include "TargetSeams.h"
#include "ZvConfig.h"
#include "ZvEvents.h"
#include "ZvMain.h"
#include "ZvMainWindow.h"
#include "ZvPreferences.h"
#include "ZvPrint.h"
#include "ZvSymbolLookup.h"
#include "ZvUtility.h"
#include "ZvHelpers.h"

CrashdumpImage Crashdump;

namespace {
// Set by a successful load and cleared by ResetCrashdump; a failed load returns before touching it
// or the image already held.
bool Mode = false;
bool MissingRegisterReported = false;
}  // namespace

bool CrashdumpLoaded() { return Mode; }

bool LoadCrashdumpFile(const char* Path) {
  MappedFile file;
  const uint32_t error = MapFileOpen(Path, &file);
  if (error) {
    ZvPrint("Cannot open \"%s\": 0x%X=%s\n", Path, error, SysErrorText(error));
    return false;
  }
  std::string why, partial;
  CrashdumpImage image;
  const bool ok = ParseCrashdump(file.View, file.Size, &image, &why, &partial);
  // Asked after parsing and before the mapping is closed, so that it covers the whole time the
  // bytes were in use. The image holds copies of its data and outlives the mapping.
  const bool changed = MapFileChanged(file);
  MapFileClose(&file);
  if (changed) {  // what was read is not the file
    ZvPrint("\"%s\" changed while it was read; the crashdump is not loaded.\n", Path);
    return false;
  }
  if (!ok) {
    // Must match the parser's text for a wrong magic exactly, or the message would say the same
    // thing twice.
    if (why == "not a valid crashdump file")
      ZvPrint("\"%s\" is not a valid crashdump file.\n", Path);
    else
      ZvPrint("\"%s\" is not a valid crashdump file: %s.\n", Path, why.c_str());
    return false;
  }
  if (!partial.empty()) ZvPrint("\"%s\": not all of the crashdump was loaded: %s.\n", Path, partial.c_str());
  Crashdump = std::move(image);
  MissingRegisterReported = false;
  Mode = true;
  return true;
}

void LoadCrashdump() {
  if (!CrashDumpPath[0]) return;
  LoadCrashdumpFile(CrashDumpPath);
}

bool ReadCrashdumpMemory(int32_t Space, uint32_t Address, void* Buffer, uint32_t Length) {
  auto* out = static_cast<uint8_t*>(Buffer);
  bool all = true;
  uint64_t at = Address;
  // In 64 bits, a read of 0x10 bytes at 0xFFFFFFF0 ends at 0x100000000; in 32 bits the end would
  // be 0 and the loop would not run. Length 0 returns true and leaves Buffer alone.
  const uint64_t end = at + Length;
  while (at < end) {
    // What the dump's sections hold, section after section while they follow one another.
    const uint32_t rest = uint32_t(end - at);
    uint8_t* to = out + (at - Address);
    if (const uint32_t copied = ReadImageMemory(Crashdump, uint32_t(Space), uint32_t(at), to, rest)) {
      at += copied;
      continue;
    }
    // A hole up to the next section: from the loaded program images; what they do not hold
    // either is unread (0xEE, and the read says so), never taken for data.
    uint64_t hole = end;
    // Finds the nearest section start above the gap. For 0x20 bytes at 0x1000 and one section at
    // 0x1010, the first 0x10 bytes come from the images and the rest from the section.
    for (const CrashdumpSection& s : Crashdump.Sections)
      if (s.Space == uint32_t(Space) && s.Address > at && s.Address < hole) hole = s.Address;
    const uint32_t n = uint32_t(hole - at);
    // A failure is remembered but does not end the loop, so later sections still fill their part
    // of Buffer.
    if (!TargetSeams.SdbReadCode(Space, uint32_t(at), to, n)) all = false;
    at = hole;
  }
  return all;
}

uint32_t DumpReadCpuRegister(int Reg) {
  uint32_t value = 0;
  // A register the dump does not hold reads as 0: said once a dump, never shown as read.
  if (!ImageCpuRegister(Crashdump, Reg, &value) && Mode && !MissingRegisterReported) {
    // A section of 68 bytes holds 17 registers, 0 to 16, so register 17 ends up here.
    if (Crashdump.HasCpu)
      ZvPrint("The crashdump holds no register %d (%u registers saved); it reads as 0.\n", Reg,
              unsigned(Crashdump.Cpu.Data.size() / 4));
    else
      ZvPrint("The crashdump holds no register %d (no CPU registers saved); it reads as 0, as every register does.\n",
              Reg);
    MissingRegisterReported = true;
  }
  return value;
}

// An absent id gives 0 without a message, so the caller cannot tell it from a stored 0.
uint32_t DumpReadSdiReg(uint32_t Id) { return ImageSdiRegister(Crashdump, Id); }

void ChooseCrashdumpAndRestart() {
  QFileDialog dialog(MainWindow, "Load Crashdump File");
  dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontResolveSymlinks |
                    QFileDialog::DontUseCustomDirectoryIcons);
  dialog.setNameFilters({"Crashdump files (*.zvd)", "All files (*)"});
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setViewMode(QFileDialog::Detail);
  dialog.selectFile(QString::fromStdString(ZvConfig.DumpLoadFile));
  LoadFolderHistory();
  dialog.setHistory(ZvPreferences.FolderHistory);
  // Cancelling leaves the folder history, the configured file and the restart path as they were.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  ZvPreferences.FolderHistory = dialog.history();
  SaveFolderHistory();
  const QByteArray file = dialog.selectedFiles().first().toLocal8Bit();
  ZvConfig.DumpLoadFile = file.toStdString();
  std::snprintf(RestartDumpPath, kSwitchValueSize, "%s", file.constData());
  ZvPostEvent(new ZvCustomEvent(kZvRestart));
}

void ResetCrashdump() {
  Crashdump = CrashdumpImage{};
  Mode = false;
  MissingRegisterReported = false;
}
