/*
 * Writes a crash dump in small steps, so that the caller can show progress between them.
 * CrashdumpJob::Start checks the areas and creates the file; RunStep is then called until it stops
 * returning kMore, and writes the header, the registers, the memory area by area, and finally
 * closes the file. CrashdumpFile does the output underneath and keeps the text of its last error,
 * which the job takes over when it fails.
 */
#include "CrashdumpWriter.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CpuHooks.h"
#include "CrashdumpFormat.h"
#include "SafeFile.h"
#include "TargetMemory.h"
#include "ZvAddressExpr.h"
#include "ZvPrint.h"

// While null, the dump gets no SDI+ section. The block it returns is released with std::free, so
// it has to come from malloc or its kin.
void* (*CrashdumpSdiSnapshot)(uint32_t* Size) = nullptr;

namespace {
// Fmt takes two strings; a result over 1023 characters is cut.
std::string Format(const char* Fmt, const std::string& A, const std::string& B) {
  char text[1024];
  std::snprintf(text, sizeof text, Fmt, A.c_str(), B.c_str());
  return text;
}
std::string Hex(uint32_t V) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", V);
  return text;
}
}  // namespace

// ---- the file

CrashdumpFile::~CrashdumpFile() {
  if (File) std::fclose(File);
}

bool CrashdumpFile::Create(const std::string& FilePath) {
  safefile::WriteTarget target;
  if (const int err = target.Open(FilePath)) {
    Path = FilePath;
    ErrorText = Format("Cannot create %s: %s", FilePath, safefile::FailureText(err).c_str());
    return false;
  }
  return Create(target);
}

bool CrashdumpFile::Create(const safefile::WriteTarget& Target) {
  Path = Target.Path();
  // Through the one file helper: no link followed; the new file replaces the name at Close.
  int err = 0;
  std::string notice;
  File = safefile::OpenFileStream(Target, &err, &notice);
  if (!File) ErrorText = Format("Cannot create %s: %s", Path, safefile::FailureText(err).c_str());
  else if (!notice.empty()) ZvPrint("%s: %s.\n", Path.c_str(), notice.c_str());
  return File != nullptr;
}

bool CrashdumpFile::Write(const void* Data, size_t Length) {
  if (!File) return false;
  if (Length && std::fwrite(Data, 1, Length, File) != Length) {
    // A short write need not set errno; EIO then stands in, so that the message still names an
    // error.
    ErrorText = Format("Cannot write %s: %s", Path, std::strerror(errno ? errno : EIO));
    return false;
  }
  return true;
}

bool CrashdumpFile::WriteHeader() {
  uint8_t header[kDumpHeaderSize];
  std::memcpy(header, kDumpMagic, 4);
  PutLe32(header + 4, kDumpVersion);
  return Write(header, sizeof header);
}

bool CrashdumpFile::WriteSection(uint32_t Type, uint32_t Space, uint32_t Address, const void* Data, uint32_t Length) {
  std::vector<uint8_t> section(kDumpSectionHeaderSize + size_t(Length));
  // The size field counts the header too: 4096 data bytes give 4112, and an empty section gives
  // 16.
  PutLe32(section.data(), kDumpSectionHeaderSize + Length);
  PutLe32(section.data() + 4, Type);
  PutLe32(section.data() + 8, Space);
  PutLe32(section.data() + 12, Address);
  if (Length) std::memcpy(section.data() + kDumpSectionHeaderSize, Data, Length);
  return Write(section.data(), section.size());
}

bool CrashdumpFile::Close() {
  if (!File) return true;
  // Buffered bytes may fail only now, and ferror also brings back an earlier failed write.
  const bool flushed = std::fflush(File) == 0 && !std::ferror(File);
  // Saved at once, because fclose can overwrite errno before the message is made.
  const int error = errno;
  const bool closed = std::fclose(File) == 0;
  // Cleared on failure as well, so a second Close does nothing and returns true.
  File = nullptr;
  if (!flushed || !closed) {
    ErrorText = Format("Cannot write %s: %s", Path, std::strerror(flushed ? errno : error));
    return false;
  }
  return true;
}

// ---- areas

bool CheckDumpArea(const DumpArea& A, std::string* Error) {
  // Tests the last byte, not the end: 0xFFFFF000 with size 0x1000 ends at 0xFFFFFFFF and passes,
  // size 0x1001 does not. Size 0 has no last byte and is accepted first.
  if (A.Size == 0 || uint64_t(A.Start.Value) + A.Size - 1 <= 0xFFFFFFFFull) return true;
  if (Error)
    *Error = Format("Area %s: the end lies below the start (%s)", A.Description.empty() ? Hex(A.Start.Value) : A.Description,
                    Hex(A.Start.Value) + " + " + Hex(A.Size));
  return false;
}

// ---- the job

bool CrashdumpJob::Start(const std::string& Path, const std::list<DumpArea>& List) {
  safefile::WriteTarget target;
  if (const int err = target.Open(Path)) {
    // A bad area is reported ahead of the file error, the same order as in the other Start.
    for (const DumpArea& a : List)
      if (!CheckDumpArea(a, &ErrorText)) return false;
    ErrorText = Format("Cannot create %s: %s", Path, safefile::FailureText(err).c_str());
    return false;
  }
  return Start(std::move(target), List);
}

bool CrashdumpJob::Start(safefile::WriteTarget Target, const std::list<DumpArea>& List) {
  for (const DumpArea& a : List)
    if (!CheckDumpArea(a, &ErrorText)) return false;
  Areas = List;
  // Assigning the list invalidates the old iterator; AreaStarted tells RunStep to begin with the
  // first area.
  Area = Areas.end();
  AreaStarted = false;
  Remaining = 0;
  DoneBytes = TotalBytes = UnreadBytes = 0;
  Reader = TargetReader();
  for (const DumpArea& a : Areas) TotalBytes += a.Size;
  CurrentStep = 0;
  if (!File.Create(Target)) {
    ErrorText = File.Error();
    return false;
  }
  return true;
}

CrashdumpJob::StepResult CrashdumpJob::Fail(const std::string& Text) {
  // Both texts are stored before Close, which may replace the file's own error text with a later
  // one.
  ErrorText = Text;
  LabelText = Text;
  File.Close();
  return kFailed;
}

// Each call does one step, or one chunk of at most 4096 bytes in the memory step.
CrashdumpJob::StepResult CrashdumpJob::RunStep() {
  switch (CurrentStep) {
    case 0:
      LabelText = "Header";
      if (!File.WriteHeader()) return Fail(File.Error());
      CurrentStep = 1;
      return kMore;
    case 1:
      if (CpuHooks.CpuSaveRegisters) {
        LabelText = "CPU";
        uint32_t size = 0;
        // A null block just omits the section, and the job goes on to the next step.
        if (void* block = CpuHooks.CpuSaveRegisters(&size)) {
          const bool ok = File.WriteSection(kDumpCpuRegisters, 0, 0, block, size);
          std::free(block);
          if (!ok) return Fail(File.Error());
        }
      }
      CurrentStep = 2;
      return kMore;
    case 2:
      if (ZvConfig.DebugModule == 1 && CrashdumpSdiSnapshot) {
        LabelText = "SDI+";
        uint32_t size = 0;
        if (void* block = CrashdumpSdiSnapshot(&size)) {
          const bool ok = File.WriteSection(kDumpSdiRegisters, 0, 0, block, size);
          std::free(block);
          if (!ok) return Fail(File.Error());
        }
      }
      CurrentStep = 3;
      return kMore;
    case 3: {
      // Remaining 0 means the current area is finished. An area of 10240 bytes takes three calls,
      // of 4096, 4096 and 2048 bytes, and the fourth call moves on to the next area.
      if (!AreaStarted || Remaining == 0) {
        Area = AreaStarted ? std::next(Area) : Areas.begin();
        AreaStarted = true;
        if (Area == Areas.end()) {
          CurrentStep = 4;
          return kMore;
        }
        Space = Area->Start.Kind;
        Address = Area->Start.Value;
        Remaining = Area->Size;
      }
      char label[300];
      std::snprintf(label, sizeof label, "%s 0x%X", Area->Description.c_str(), Address);
      LabelText = label;
      const uint32_t n = Remaining < kDumpSectionData ? Remaining : kDumpSectionData;
      // Each byte starts out marked unread, so a chunk whose range is refused is left out whole
      // and the job continues.
      std::vector<uint8_t> bytes(n), unread(n, 1);
      TargetRange range;
      std::string refusal;
      if (n && CheckTargetRange(int32_t(Space), Address, n, RangeRules{}, &range, &refusal))
        (void)Reader.Read(range, bytes.data(), unread.data());  // unread marks each byte left out below
      // Each run of bytes read is a section of its own; the bytes between are left out.
      for (uint32_t at = 0; at < n || (n == 0 && at == 0);) {
        while (at < n && unread[at]) ++at, ++UnreadBytes;
        // With n 8 and bytes 2 and 3 unread, this gives a section of 2 bytes at Address, one of 4
        // bytes at Address + 4, and adds 2 to UnreadBytes.
        uint32_t end = at;
        while (end < n && !unread[end]) ++end;
        if (end > at || n == 0)
          if (!File.WriteSection(kDumpMemory, Space, Address + at, bytes.data() + at, end - at)) return Fail(File.Error());
        // For an empty chunk, 1 ends the loop after its single header-only section.
        at = n == 0 ? 1 : end;
      }
      // Unread bytes count as done too, so the progress still reaches TotalBytes.
      DoneBytes += n;
      // May wrap to 0 for an area that ends at the top of the address space; Remaining is 0 by
      // then, and the next area sets Address anew.
      Address += n;
      Remaining -= n;
      // An area of size 0 gives its one empty section and is done.
      if (n == 0) Remaining = 0;
      return kMore;
    }
    default:
      // The dump counts as done only if closing succeeds, since that is where late write errors
      // show.
      if (!File.Close()) return Fail(File.Error());
      return kDone;
  }
}
