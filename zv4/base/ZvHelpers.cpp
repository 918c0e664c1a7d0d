/*
 * Computes checksums, byte-order reads, number and text conversions, access splits and error
 * messages, largely from the arguments alone. Two pieces of changeable process-wide state exist
 * besides: a pointer to the word holding the target byte order, loaded afresh on each target read,
 * and the presenter that ErrorBox calls. Both are atomic pointers with a built-in default that
 * passing null restores, so readers use them without a null test.
 */
#include "ZvHelpers.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include <QtGlobal>

#include "DebugTrace.h"
#include "SystemInfo.h"
#include "Win32Error.h"

// ---- CRC-32 -------------------------------------------------------------------------

namespace {
// Entry[i] is the effect of shifting byte value i through the reflected polynomial, eight bits at
// a time; for example Entry[1] is 0x77073096. Crc32 can then take a whole byte per step.
struct CrcTable {
  uint32_t Entry[256];
  CrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      Entry[i] = c;
    }
  }
};
const CrcTable kCrcTable;
}  // namespace

uint32_t Crc32(const uint8_t* Data, uint32_t Length) {
  uint32_t crc = 0xFFFFFFFFu;
  // The low byte of the register, mixed with the data byte, picks the entry. The register restarts
  // on each call, so blocks can't be chained. "123456789" gives 0x340BC6D9, whose inverse is the
  // usual check value 0xCBF43926.
  for (uint32_t i = 0; i < Length; ++i) crc = kCrcTable.Entry[(crc ^ Data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

// ---- target byte order --------------------------------------------------------------

namespace {
uint32_t PrivateEndian = 0;
// The atomic covers the pointer, not the word behind it.
std::atomic<uint32_t*> EndianWord{&PrivateEndian};
}  // namespace

void BindTargetEndian(const uint32_t* Endian) {
  // The const is cast away because SetTargetEndian writes through this pointer: the bound word
  // must be writable and outlive the binding.
  EndianWord = Endian ? const_cast<uint32_t*>(Endian) : &PrivateEndian;
}
void SetTargetEndian(uint32_t Endian) { *EndianWord.load() = Endian; }
uint32_t TargetEndian() { return *EndianWord.load(); }

uint16_t GetTargetU16(const void* P) {
  uint16_t v;
  // Copied bytewise because P may have any alignment. The swap rule relies on a little-endian
  // host: bytes 12 34 load as 0x3412 and become 0x1234 for a big-endian target.
  std::memcpy(&v, P, sizeof v);
  return TargetEndian() == 1 ? __builtin_bswap16(v) : v;
}
uint32_t GetTargetU32(const void* P) {
  uint32_t v;
  std::memcpy(&v, P, sizeof v);
  return TargetEndian() == 1 ? __builtin_bswap32(v) : v;
}
uint64_t GetTargetU64(const void* P) {
  uint64_t v;
  std::memcpy(&v, P, sizeof v);
  return TargetEndian() == 1 ? __builtin_bswap64(v) : v;
}

// ---- error texts and the error box --------------------------------------------------

const char* SysErrorText(uint32_t ErrorCode) {
  thread_local char buffer[512];
  // Passed through "%s" so that a percent sign in the system's message is not taken as a format.
  std::snprintf(buffer, sizeof buffer, "%s", Win32ErrorText(ErrorCode));
  return buffer;
}

namespace {
void StderrErrorBox(const char* Caption, const char* Text) {
  std::fprintf(stderr, "%s: %s\n", Caption, Text);
}
std::atomic<ErrorBoxPresenter> BoxPresenter{&StderrErrorBox};
}  // namespace

ErrorBoxPresenter SetErrorBoxPresenter(ErrorBoxPresenter Presenter) {
  return BoxPresenter.exchange(Presenter ? Presenter : &StderrErrorBox);
}

void ErrorBox(uint32_t ErrorCode, const char* CaptionFormat, ...) {
  char caption[100];
  va_list args;
  va_start(args, CaptionFormat);
  std::vsnprintf(caption, sizeof caption, CaptionFormat, args);
  va_end(args);
  const char* text = Win32ErrorText(ErrorCode);
  DebugPrint("ErrorBox: %s: %s\n", caption, text);
  BoxPresenter.load()(caption, text);
}

// ---- numbers and texts --------------------------------------------------------------

namespace {
// The terminating zero also yields -1, which is what ends the loop in ParseNumber.
int DigitValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}
bool HasHexPrefix(const char* Text) { return Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X'); }
}  // namespace

uint32_t ParseNumber(const char* Text, int Base) {
  if (!Text) return 0;
  if (Base == 0) {
    // A leading zero does not mean octal: "010" is 10.
    Base = 10;
    if (HasHexPrefix(Text)) {
      Base = 16;
      Text += 2;
    }
  } else if (Base == 16 && HasHexPrefix(Text)) {
    Text += 2;
  }
  uint32_t value = 0;
  // "0x1Fg" gives 1 * 16 + 15 = 31 and stops at the g. Larger numbers wrap modulo 2^32.
  for (int d; (d = DigitValue(*Text)) >= 0; ++Text) value = value * uint32_t(Base) + uint32_t(d);
  return value;
}

bool IsHexNumber(const char* Text) {
  if (!Text || !*Text) return false;
  if (HasHexPrefix(Text)) Text += 2;
  for (; *Text; ++Text)
    if (DigitValue(*Text) < 0) return false;
  return true;
}

bool IsAlphanumeric(const char* Text, int Count) {
  // Stops at the terminator even when Count is larger; an empty text or a Count of 0 passes.
  for (int i = 0; i < Count && Text[i]; ++i) {
    char c = Text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

void TrimSpaces(char* Text) {
  if (!Text) return;
  size_t start = 0, len = std::strlen(Text);
  while (start < len && uint8_t(Text[start]) <= 32) ++start;
  while (len > start && uint8_t(Text[len - 1]) <= 32) --len;
  // The ranges overlap, hence memmove. For a text of blanks only, start equals len and the result
  // is empty.
  std::memmove(Text, Text + start, len - start);
  Text[len - start] = 0;
}

std::string FormatFloatTrimmed(double Value, int Precision) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", Precision, Value);
  std::string text = buffer;
  // Without a decimal point the zeros are significant: "100" must not become "1". With one, the
  // trimming can't pass the point, so "100.00" ends as "100".
  if (Precision != 0 && text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return text;
}

std::string FormatSize(uint32_t Bytes) {
  char buffer[64];
  if (Bytes < 1024) {
    std::snprintf(buffer, sizeof buffer, "%u bytes", Bytes);
    return buffer;
  }
  // 1536 bytes give 1.5, formatted as "1.50" and trimmed to "1.5 KB".
  double value = Bytes / 1024.0;
  const char* unit = "KB";
  if (value >= 1024) {
    value /= 1024;
    unit = "MB";
    if (value >= 1024) {
      value /= 1024;
      unit = "GB";
    }
  }
  return FormatFloatTrimmed(value, 2) + " " + unit;
}

std::string FormatDuration(double Nanoseconds) {
  char buffer[64];
  if (Nanoseconds < 1000) {
    std::snprintf(buffer, sizeof buffer, "%1.2f ns", Nanoseconds);
    return buffer;
  }
  double value = Nanoseconds / 1000;
  const char* unit = "us";
  // Exactly 1000 stays in the smaller unit here, unlike in the test for nanoseconds above: 1000000
  // ns reads "1000.00 us".
  if (value > 1000) {
    value /= 1000;
    unit = "ms";
    if (value > 1000) {
      value /= 1000;
      unit = "s";
    }
  }
  std::snprintf(buffer, sizeof buffer, "%1.2f %s", value, unit);
  return buffer;
}

QString FormatAge(const QDateTime& When) { return FormatAge(When, QDateTime::currentDateTime()); }

QString FormatAge(const QDateTime& When, const QDateTime& Now) {
  if (When.isNull()) return QStringLiteral("Never");
  if (When > Now) return QStringLiteral("-");
  // Days are counted between local calendar dates, not in spans of 24 hours: 23:00 seen at 01:00
  // the next day is "1 day ago". The hour and minute forms below therefore apply only within one
  // date.
  qint64 days = When.toLocalTime().date().daysTo(Now.toLocalTime().date());
  if (days >= 30) {
    if (days < 60) return QStringLiteral("1 month ago");
    // A month counts as 30 days: 59 days still read "1 month ago", 95 days give 95 / 30 = 3.
    return QStringLiteral("%1 months ago").arg(days / 30);
  }
  if (days > 1) return QStringLiteral("%1 days ago").arg(days);
  if (days == 1) return QStringLiteral("1 day ago");
  qint64 s = When.secsTo(Now);
  if (s >= 3600) {
    if (s < 7200) return QStringLiteral("1 hour ago");
    return QStringLiteral("%1 hours ago").arg(s / 3600);
  }
  if (s < 60) return QStringLiteral("<1 minute ago");
  if (s < 120) return QStringLiteral("1 minute ago");
  return QStringLiteral("%1 minutes ago").arg(s / 60);
}

uint8_t Percent(uint32_t Part, uint32_t Total) {
  uint64_t part = Part, total = Total;
  // Part is scaled along with Total to keep the ratio: 0x1000000 of 0x2000000 becomes 65536 of
  // 131072, which is 50.
  if (total > 0xFA0000) {
    part = (part + 128) >> 8;
    total = (total + 128) >> 8;
  }
  if (total == 0) return 0;
  uint64_t p = part * 100 / total;
  // The division truncates, so 999 of 1000 is 99 and 100 appears only when Part reaches Total,
  // apart from the rounding of scaled values. A larger Part is held at 100.
  return uint8_t(p > 100 ? 100 : p);
}

// ---- target accesses ----------------------------------------------------------------

void SplitAlignedAccess(AccessSplit* Out, uint32_t Address, uint32_t Count, int Width) {
  *Out = AccessSplit{};
  // Small pieces come first until the address is aligned, then the widest units that fit. Ten
  // bytes at address 1 with Width 4, split again after each piece, go as 1 byte, 1 halfword at 2,
  // 1 word at 4, 1 halfword at 8 and 1 byte at 10.
  if (Width == 1) {
    Out->Bytes = Count;
  } else if (Address & 1) {
    Out->Bytes = 1;
  } else if (Address & 2) {
    if (Count < 2)
      Out->Bytes = 1;
    else
      Out->Halfwords = 1;
  } else if (Count <= 1) {
    Out->Bytes = 1;
  } else if (Count <= 3) {
    Out->Halfwords = 1;
  } else if (Width == 4) {
    // Only whole units are counted; the remaining 1 to 3 bytes are left to a further split at the
    // advanced address.
    Out->Words = Count / 4;
  } else {
    Out->Halfwords = Count / 2;
  }
}

// ---- keys, files, environment -------------------------------------------------------

uint8_t QtKeyToVirtualKey(int QtKey) {
  // Mapped one by one because Qt's codes for keys such as Escape or the arrows lie far above the
  // byte range.
  switch (QtKey) {
    case Qt::Key_Space: return 32;
    case Qt::Key_Plus: return 107;
    case Qt::Key_Minus: return 109;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Tab: return 9;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Return: return 13;
    case Qt::Key_Delete: return 46;
    case Qt::Key_Home: return 36;
    case Qt::Key_End: return 35;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_F5: return 116;
    case Qt::Key_F10: return 121;
    default: return 0;
  }
}

void GetFileLocalTime(const char* Path, ZvSystemTime* Out) {
  *Out = ZvSystemTime{};
  struct stat st;
  if (!Path || stat(Path, &st) != 0) return;
  struct tm local;
  time_t t = st.st_mtim.tv_sec;
  // Fills the caller's own structure, so other threads converting times don't disturb it. On
  // failure Out keeps the zeros set at the start.
  if (!localtime_r(&t, &local)) return;
  Out->Year = uint16_t(local.tm_year + 1900);
  Out->Month = uint16_t(local.tm_mon + 1);
  Out->DayOfWeek = uint16_t(local.tm_wday);
  Out->Day = uint16_t(local.tm_mday);
  Out->Hour = uint16_t(local.tm_hour);
  Out->Minute = uint16_t(local.tm_min);
  Out->Second = uint16_t(local.tm_sec);
  Out->Milliseconds = uint16_t(st.st_mtim.tv_nsec / 1000000);
}

void FilePrintf(std::FILE* File, const char* Format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, Format);
  int n = std::vsnprintf(buffer, sizeof buffer, Format, args);
  va_end(args);
  if (n < 0 || !File) return;
  // The length is measured because n counts the uncut text: for 600 characters n is 600, but the
  // buffer holds 511.
  size_t len = std::strlen(buffer);
  std::fwrite(buffer, 1, len, File);
}

// An exact comparison, so upper and lower case matter.
bool IsInHouseWorkstation() { return WorkstationDomain() == "Qel"; }
