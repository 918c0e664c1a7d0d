#pragma once
// Small helpers that nearly every part of Zv4 uses: the CRC-32 of flash verification,
// reads in the target's byte order, error texts, number parsing, the text forms of
// sizes, durations and ages, and the split of unaligned target accesses.
// No widgets here: command-line tools and the tests of other libraries link this.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <QDateTime>
#include <QString>

// ---- checksums and target byte order ------------------------------------------------

// Reflected CRC-32 of IEEE 802.3 (0xEDB88320), start value 0xFFFFFFFF, no final
// inversion: callers that need the standard check value invert the result.
uint32_t Crc32(const uint8_t* Data, uint32_t Length);

// The target byte order lives in the project configuration (Endian: 1 big-endian,
// anything else little-endian). Zv4 binds the configuration's field at start-up; until
// then (and in tools and tests) a private word that starts at 0 is used.
void BindTargetEndian(const uint32_t* Endian);  // null: back to the private word
void SetTargetEndian(uint32_t Endian);          // writes the word that is bound
uint32_t TargetEndian();

uint16_t GetTargetU16(const void* P);
uint32_t GetTargetU32(const void* P);
uint64_t GetTargetU64(const void* P);

// ---- error texts and the error box --------------------------------------------------

// The system's message text for a Win32 code ("" when there is none), in a buffer of
// the calling thread that the next call on the same thread overwrites.
const char* SysErrorText(uint32_t ErrorCode);

// Shows the system's text for ErrorCode in a topmost error box whose caption is
// formatted printf-style (cut to 99 characters), and sends "ErrorBox: caption: text"
// to the debug channel. Without a GUI (tools, tests) the presenter writes to stderr.
void ErrorBox(uint32_t ErrorCode, const char* CaptionFormat, ...)
    __attribute__((format(printf, 2, 3)));
using ErrorBoxPresenter = void (*)(const char* Caption, const char* Text);
// Installs the presenter (null restores the stderr one); returns the previous.
ErrorBoxPresenter SetErrorBoxPresenter(ErrorBoxPresenter Presenter);

// ---- numbers and texts --------------------------------------------------------------

// Base 0: decimal, or hexadecimal after "0x"/"0X"; base 16 skips "0x" too. Digits are
// 0-9, a-f, A-F (values 10-15 in any base), accumulated in 32 bits; parsing stops at
// the first other character. No sign or white space; "" gives 0.
uint32_t ParseNumber(const char* Text, int Base);
bool IsHexNumber(const char* Text);
bool IsAlphanumeric(const char* Text, int Count);
void TrimSpaces(char* Text);  // removes leading and trailing codes 0..32 in place

// "%.*f", then (Precision != 0) trailing zeros and a trailing point removed.
std::string FormatFloatTrimmed(double Value, int Precision);
// "1023 bytes", "1.5 KB", "1 MB", "2.25 GB".
std::string FormatSize(uint32_t Bytes);
// "999.00 ns", "1.00 us", "1000.00 ms", "1.00 s".
std::string FormatDuration(double Nanoseconds);
// "Never", "-", "<1 minute ago", ..., "3 months ago"; Now is taken from the clock.
QString FormatAge(const QDateTime& When);
QString FormatAge(const QDateTime& When, const QDateTime& Now);

// Bounded forms for callers that fill character arrays: the result is cut to fit.
template <size_t N>
void FormatFloatTrimmed(char (&Buffer)[N], double Value, int Precision) {
  std::snprintf(Buffer, N, "%s", FormatFloatTrimmed(Value, Precision).c_str());
}
template <size_t N>
void FormatSize(uint32_t Bytes, char (&Buffer)[N]) {
  std::snprintf(Buffer, N, "%s", FormatSize(Bytes).c_str());
}
template <size_t N>
void FormatDuration(char (&Buffer)[N], double Nanoseconds) {
  std::snprintf(Buffer, N, "%s", FormatDuration(Nanoseconds).c_str());
}

// Part * 100 / Total, at most 100; 0 when Total is 0. Totals above 0xFA0000 are first
// scaled down by 256 (both values, rounded).
uint8_t Percent(uint32_t Part, uint32_t Total);

// ---- target accesses ----------------------------------------------------------------

struct AccessSplit {
  uint32_t Bytes = 0;
  uint32_t Halfwords = 0;
  uint32_t Words = 0;
};
// The next piece of an access of Count bytes at Address over a bus of Width bytes
// (1, 2 or 4): a number of bytes, 16-bit units or 32-bit units, the others 0.
void SplitAlignedAccess(AccessSplit* Out, uint32_t Address, uint32_t Count, int Width);

// ---- keys, files, environment -------------------------------------------------------

// The Windows virtual-key code that the tree and view windows hand to their creators
// for a toolkit key code; 0 for keys without one.
uint8_t QtKeyToVirtualKey(int QtKey);

struct ZvSystemTime {
  uint16_t Year, Month, DayOfWeek, Day, Hour, Minute, Second, Milliseconds;
};
// The last-write time of the file as local time; all zero when it cannot be read.
void GetFileLocalTime(const char* Path, ZvSystemTime* Out);

// Formats into 512 bytes (cut to 511 characters) and writes the text to File.
void FilePrintf(std::FILE* File, const char* Format, ...) __attribute__((format(printf, 2, 3)));

// True when the machine's workgroup or domain is exactly "Qel".
bool IsInHouseWorkstation();

// The common body of default hooks that always report success.
template <typename R = int, typename... Args>
R ReturnOne(Args...) {
  return R(1);
}
