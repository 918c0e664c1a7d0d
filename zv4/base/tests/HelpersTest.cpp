/*
 * Checks the small helpers that the rest of the program builds on, mostly with tables of inputs
 * and exact results chosen at the limits: checksums, target byte order, number parsing, text
 * forms, access splitting, error texts and key codes. The tests need no order among themselves.
 * Two of them change state that outlives a test, the bound endian word and the error box
 * presenter, and each puts it back at its end.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Win32Error.h"
#include "ZvHelpers.h"

// Crc32 returns the running value without the final inversion that zlib applies, hence the XOR on
// either side. For empty input that leaves the start value 0xFFFFFFFF, where zlib gives 0.
TEST(Crc32, MatchesZlibOnEdgeAndRandomInputs) {
  EXPECT_EQ(Crc32(nullptr, 0), 0xFFFFFFFFu);
  // The fixed seed makes a failing input come back on the next run.
  std::mt19937 rng(42);
  for (uint32_t len : {1u, 3u, 8u, 255u, 4096u, 65537u}) {
    std::vector<uint8_t> data(len);
    for (auto& b : data) b = uint8_t(rng());
    uint32_t expected = uint32_t(crc32(0, data.data(), len)) ^ 0xFFFFFFFFu;
    EXPECT_EQ(Crc32(data.data(), len), expected) << "length " << len;
  }
  const char* check = "123456789";
  // 0xCBF43926 is the well-known CRC-32 check value for these nine digits.
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(check), 9) ^ 0xFFFFFFFFu, 0xCBF43926u);
}

TEST(TargetByteOrder, FollowsTheBoundEndianWord) {
  const uint8_t bytes[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  uint32_t configEndian = 0;
  BindTargetEndian(&configEndian);
  EXPECT_EQ(GetTargetU16(bytes), 0x3412);
  EXPECT_EQ(GetTargetU32(bytes), 0x78563412u);
  EXPECT_EQ(GetTargetU64(bytes), 0xF0DEBC9A78563412ull);
  configEndian = 1;  // the configuration changes: reads follow at once
  EXPECT_EQ(GetTargetU16(bytes), 0x1234);
  EXPECT_EQ(GetTargetU32(bytes), 0x12345678u);
  EXPECT_EQ(GetTargetU64(bytes), 0x123456789ABCDEF0ull);
  configEndian = 2;  // anything but 1 is little-endian
  // Reading from an odd offset must work too: bytes 34 56 78 9A give 0x9A785634.
  EXPECT_EQ(GetTargetU32(bytes + 1), 0x9A785634u);
  // The binding holds the address of a local variable, so it must be dropped before the test
  // returns. Unbound reads count as little-endian.
  BindTargetEndian(nullptr);
  EXPECT_EQ(TargetEndian(), 0u);
}

TEST(Numbers, ParseNumberAndTextChecks) {
  // Parsing stops at the first character that is no digit, so "12:34" gives 0x12, and a sign or a
  // leading blank gives 0. Digits are not checked against the base: "1F" in base 10 is 1 * 10 + 15
  // = 25. A result of 0 therefore does not tell a zero from a text without a number.
  struct Case {
    const char* Text;
    int Base;
    uint32_t Value;
  } cases[] = {
      {"0x1F", 0, 31},    {"1F", 10, 25},       {"12:34", 16, 0x12},  {"0X10", 16, 16},
      {"", 0, 0},         {"42", 0, 42},        {"-1", 0, 0},         {" 5", 0, 0},
      {"FFFFFFFF", 16, 0xFFFFFFFFu},            {"100000000", 16, 0},  // wraps in 32 bits
      {"777", 8, 511},    {"0x", 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseNumber(c.Text, c.Base), c.Value) << c.Text << " base " << c.Base;

  // A bare prefix passes as hex, though ParseNumber reads it as 0.
  EXPECT_TRUE(IsHexNumber("0x"));
  EXPECT_TRUE(IsHexNumber("dEaD"));
  EXPECT_FALSE(IsHexNumber(""));
  EXPECT_FALSE(IsHexNumber("0x12g"));
  // The second argument limits how many characters are looked at: four stop before the '!', five
  // include it, and ten end at the terminator of "ab".
  EXPECT_TRUE(IsAlphanumeric("ab12!", 4));
  EXPECT_FALSE(IsAlphanumeric("ab12!", 5));
  EXPECT_TRUE(IsAlphanumeric("ab", 10));

  // Trimming works in place and so needs a writable array. Control characters at the ends go as
  // well; the blank between the words stays.
  char text[] = " \t\r\n hello world \x01\x1F ";
  TrimSpaces(text);
  EXPECT_STREQ(text, "hello world");
  char blank[] = "   ";
  TrimSpaces(blank);
  EXPECT_STREQ(blank, "");
}

TEST(TextForms, SizesDurationsFloatsAndPercent) {
  EXPECT_EQ(FormatFloatTrimmed(1.5, 2), "1.5");
  EXPECT_EQ(FormatFloatTrimmed(2.0, 2), "2");
  EXPECT_EQ(FormatFloatTrimmed(0.04, 1), "0");
  // Only zeros after a decimal point are trimmed, so 10 does not become 1.
  EXPECT_EQ(FormatFloatTrimmed(10.0, 0), "10");
  // 1.25 is exact in binary, a true tie, and rounds to the even digit.
  EXPECT_EQ(FormatFloatTrimmed(1.25, 1), "1.2");

  EXPECT_EQ(FormatSize(0), "0 bytes");
  EXPECT_EQ(FormatSize(1023), "1023 bytes");
  EXPECT_EQ(FormatSize(1024), "1 KB");
  EXPECT_EQ(FormatSize(1536), "1.5 KB");
  // The unit is chosen before rounding: 1048575 is below 1 MB, and its 1023.999 KB rounds to 1024.
  EXPECT_EQ(FormatSize(1048575), "1024 KB");
  EXPECT_EQ(FormatSize(1048576), "1 MB");
  EXPECT_EQ(FormatSize(0xFFFFFFFFu), "4 GB");
  char small[6];
  // "1.5 KB" needs seven bytes with its terminator, so six hold only "1.5 K".
  FormatSize(1536, small);  // the array bounds the text
  EXPECT_STREQ(small, "1.5 K");

  EXPECT_EQ(FormatDuration(999), "999.00 ns");
  EXPECT_EQ(FormatDuration(1000), "1.00 us");
  // Exactly 1000 us and 1000 ms keep the smaller unit, while 1000 ns already moves up to us.
  EXPECT_EQ(FormatDuration(1000000), "1000.00 us");
  EXPECT_EQ(FormatDuration(1000000000), "1000.00 ms");
  EXPECT_EQ(FormatDuration(1000000001), "1.00 s");

  EXPECT_EQ(Percent(1, 3), 33);
  EXPECT_EQ(Percent(5, 0), 0);
  EXPECT_EQ(Percent(300, 100), 100);
  // Multiplying by 100 in 32 bits would wrap here.
  EXPECT_EQ(Percent(0xFFFFFFFFu, 0xFFFFFFFFu), 100);  // scaled, no overflow
  EXPECT_EQ(Percent(0x800000, 0x1000000), 50);
}

TEST(TextForms, AgeOfATime) {
  QDateTime now(QDate(2024, 5, 10), QTime(12, 0, 0));
  EXPECT_EQ(FormatAge(QDateTime(), now), "Never");
  EXPECT_EQ(FormatAge(now.addSecs(5), now), "-");
  EXPECT_EQ(FormatAge(now.addSecs(-30), now), "<1 minute ago");
  EXPECT_EQ(FormatAge(now.addSecs(-90), now), "1 minute ago");
  EXPECT_EQ(FormatAge(now.addSecs(-600), now), "10 minutes ago");
  EXPECT_EQ(FormatAge(now.addSecs(-3600), now), "1 hour ago");
  EXPECT_EQ(FormatAge(now.addSecs(-7200), now), "2 hours ago");
  QDateTime justAfterMidnight(QDate(2024, 5, 10), QTime(0, 1, 0));
  // Only two minutes have passed, but the date has changed, and a change of date counts as a day.
  EXPECT_EQ(FormatAge(QDateTime(QDate(2024, 5, 9), QTime(23, 59, 0)), justAfterMidnight), "1 day ago");
  EXPECT_EQ(FormatAge(now.addDays(-5), now), "5 days ago");
  EXPECT_EQ(FormatAge(now.addDays(-45), now), "1 month ago");
  EXPECT_EQ(FormatAge(now.addDays(-95), now), "3 months ago");
}

TEST(SplitAlignedAccess, PiecesByAddressCountAndWidth) {
  // A split covers only the leading run of one piece size, not the whole count. 8 bytes at 0x1002
  // give one halfword, up to the word boundary; the 6 left at 0x1004 give one word, and 2 bytes
  // remain after it. A count of 0 still yields one byte.
  struct Case {
    uint32_t Address, Count;
    int Width;
    uint32_t Bytes, Halfwords, Words;
  } cases[] = {
      {0x1002, 8, 4, 0, 1, 0}, {0x1004, 6, 4, 0, 0, 1}, {0x1001, 8, 4, 1, 0, 0},
      {0x1002, 1, 4, 1, 0, 0}, {0x1000, 1, 4, 1, 0, 0}, {0x1000, 0, 4, 1, 0, 0},
      {0x1000, 3, 4, 0, 1, 0}, {0x1000, 9, 2, 0, 4, 0}, {0x1000, 12, 4, 0, 0, 3},
      {0x1003, 7, 1, 7, 0, 0},
  };
  for (const auto& c : cases) {
    AccessSplit s;
    SplitAlignedAccess(&s, c.Address, c.Count, c.Width);
    EXPECT_EQ(s.Bytes, c.Bytes) << std::hex << c.Address << " " << c.Count << " w" << c.Width;
    EXPECT_EQ(s.Halfwords, c.Halfwords) << std::hex << c.Address << " " << c.Count << " w" << c.Width;
    EXPECT_EQ(s.Words, c.Words) << std::hex << c.Address << " " << c.Count << " w" << c.Width;
  }
}

TEST(ErrorTexts, SysErrorTextIsPerThread) {
  std::string mine = SysErrorText(win32::kFileNotFound);
  EXPECT_FALSE(mine.empty());
  // Keeps the pointer itself, not a copy: with a buffer shared between threads it would show the
  // other thread's text after the join.
  const char* first = SysErrorText(win32::kFileNotFound);
  std::string other;
  std::thread t([&] { other = SysErrorText(win32::kAccessDenied); });
  t.join();
  EXPECT_STREQ(first, mine.c_str()) << "another thread overwrote this thread's text";
  EXPECT_EQ(other, Win32ErrorText(win32::kAccessDenied));
  // An unknown code gives an empty text, not a null pointer.
  EXPECT_STREQ(SysErrorText(0xFFFFFFF0u), "");
}

namespace {
std::string LastCaption, LastText;
// Stands in for the message box and copies both texts, so they can be compared after ErrorBox has
// returned.
void RecordBox(const char* Caption, const char* Text) {
  LastCaption = Caption;
  LastText = Text;
}
}  // namespace

TEST(ErrorTexts, ErrorBoxCutsItsCaptionAndShowsTheSystemText) {
  ErrorBoxPresenter previous = SetErrorBoxPresenter(&RecordBox);
  ErrorBox(win32::kFileNotFound, "Start %s Failed", "Program");
  EXPECT_EQ(LastCaption, "Start Program Failed");
  EXPECT_EQ(LastText, Win32ErrorText(win32::kFileNotFound));
  // A caption of 300 characters is cut to 99.
  ErrorBox(win32::kAccessDenied, "%s", std::string(300, 'c').c_str());
  EXPECT_EQ(LastCaption.size(), 99u);
  SetErrorBoxPresenter(previous);
}

TEST(VirtualKeys, VirtualKeyTable) {
  // Plus and minus map to the Windows codes of the numeric keypad keys, not of the main keyboard.
  EXPECT_EQ(QtKeyToVirtualKey(Qt::Key_Plus), 107);
  EXPECT_EQ(QtKeyToVirtualKey(Qt::Key_Minus), 109);
  EXPECT_EQ(QtKeyToVirtualKey(Qt::Key_PageDown), 34);
  EXPECT_EQ(QtKeyToVirtualKey(Qt::Key_F10), 121);
  // A key outside the table gives 0, even a letter that has a Windows code.
  EXPECT_EQ(QtKeyToVirtualKey(Qt::Key_A), 0);
}
