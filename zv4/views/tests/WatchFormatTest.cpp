// Value texts of watch items as plain functions: every format and element size, change
// marks (sticky until the next baseline), bit pictures, the watch grammar's options, and
// the bounds of the texts (a double in "%.10f" into a small buffer, long watch texts).
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <string>

#include "WatchFormat.h"
#include "WatchTable.h"
#include "ZvConfig.h"

namespace {

// Formats one element at a fixed address and returns its text. An empty Previous stands for "same
// as Value", so no change mark appears. A caller that passes Changed keeps the marks between
// calls; otherwise each call starts from zeroed flags. Only Value's length is handed on, so
// Previous and Changed must hold at least as many bytes.
std::string Format(int Kind, char F, std::vector<uint8_t> Value, std::vector<uint8_t> Previous = {},
                   std::vector<uint8_t>* Changed = nullptr) {
  char out[kElementTextMax + 1];
  std::vector<uint8_t> flags(Value.size(), 0);
  if (Previous.empty()) Previous = Value;
  FormatWatchElement(out, sizeof out, Kind, F, 0, 0x20000000, uint32_t(Value.size()), Value.data(),
                     Previous.data(), Changed ? Changed->data() : flags.data());
  return out;
}

// The byte order and the scope's hooks are globals. TearDown puts both back even when an ASSERT
// leaves a test early, so the next test does not inherit a big-endian target or a replaced
// ChSample.
class WatchFormat : public testing::Test {
 protected:
  void SetUp() override { ZvConfig.Endian = 0; }
  void TearDown() override {
    ZvConfig.Endian = 0;
    RestoreDefaultWatchScope();
  }
};

TEST_F(WatchFormat, EveryFormatAndSize) {
  // Decimal columns are as wide as the longest value of their size: 4 signed bytes take 11
  // characters (-2147483648), 4 unsigned bytes 10, 2 signed bytes 6, and a space follows.
  // Characters get no such space, and a control code such as 0x07 shows as a blank. The three
  // bytes 12 34 56 give "125634": the single byte 12, then 34 56 as the little-endian pair 5634.
  struct Case {
    int Kind;
    char Format;
    std::vector<uint8_t> Bytes;
    std::string Text;
  } cases[] = {
      {11, 'h', {0x34, 0x12, 0, 0}, "00001234 "},
      {11, 'd', {0x34, 0x12, 0, 0}, "       4660 "},
      {11, 'u', {0x34, 0x12, 0, 0}, "      4660 "},
      {11, 'd', {0xFF, 0xFF, 0xFF, 0xFF}, "         -1 "},
      {11, 'u', {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295 "},
      {6, 'h', {0xA5}, "A5 "},
      {6, 'd', {0x80}, "-128 "},
      {6, 'u', {0x80}, "128 "},
      {9, 'h', {0xCD, 0xAB}, "ABCD "},
      {9, 'd', {0xFE, 0xFF}, "    -2 "},
      {9, 'u', {0xFE, 0xFF}, "65534 "},
      {6, 'h', {0x12, 0x34, 0x56}, "125634 "},
      {13, 'h', {1, 0, 0, 0, 0, 0, 0, 0x80}, "8000000000000001 "},
      {13, 'd', {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "                  -1 "},
      {6, 'c', {'A'}, "A"},
      {6, 'c', {0x07}, " "},
      {9, 'c', {0xE9, 0x00}, "\xC3\xA9"},
      // A byte of 0x80 and above is the character of that code (Latin-1), in UTF-8.
      {6, 'c', {0xE9}, "\xC3\xA9"},
      {6, 'c', {0xFF}, "\xC3\xBF"},
      {6, 'c', {0xA0}, "\xC2\xA0"},
      {6, 'c', {0x7E}, "~"},
      {6, 'h', {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.Kind, c.Format, c.Bytes), c.Text) << c.Kind << c.Format;
}

// Both numbers are exact in binary, so the expected digits involve no rounding. The bytes are
// copied in the host's order, which fits Endian 0 only on a little-endian host. Kinds 15 and 16
// print the same 8 bytes alike, except that 15 adds no trailing space.
TEST_F(WatchFormat, FloatsAndDoublesInSignedFormat) {
  float f = 1.5f;
  std::vector<uint8_t> fb(4);
  std::memcpy(fb.data(), &f, 4);
  EXPECT_EQ(Format(14, 'd', fb), "1.500000 ");
  double d = -2.25;
  std::vector<uint8_t> db(8);
  std::memcpy(db.data(), &d, 8);
  EXPECT_EQ(Format(15, 'd', db), "-2.2500000000");
  EXPECT_EQ(Format(16, 'd', db), "-2.2500000000 ");
}

TEST_F(WatchFormat, BigEndianTargetsReadTheirOrder) {
  ZvConfig.Endian = 1;
  EXPECT_EQ(Format(11, 'h', {0x12, 0x34, 0x56, 0x78}), "12345678 ");
  EXPECT_EQ(Format(9, 'u', {0x01, 0x00}), "  256 ");
}

// The scope's samples are the values the watch shows: the target's byte order, signed for
// 'd' at 1 and 2 bytes, 4 bytes as int32, other sizes 0; channel n goes to index n - 1.
TEST_F(WatchFormat, ScopeSamplesTakeTheTargetsByteOrder) {
  // Static, so that the lambda can reach it without a capture.
  static std::vector<std::pair<int, int32_t>> sent;
  WatchScope.ChSample = [](int Ch, int32_t Sample) { sent.push_back({Ch, Sample}); };
  // The bytes FF FE on a big-endian target make 0xFFFE: 65534 for 'u' but -2 for 'd'. The 8-byte
  // row still sends a sample, with the value 0.
  const struct {
    uint32_t Endian;
    char F;
    std::vector<uint8_t> Bytes;
    int32_t Sample;
  } cases[] = {
      {0, 'u', {0x34, 0x12}, 0x1234},       {1, 'u', {0x12, 0x34}, 0x1234},
      {0, 'd', {0xFE, 0xFF}, -2},           {1, 'd', {0xFF, 0xFE}, -2},
      {1, 'u', {0xFF, 0xFE}, 0xFFFE},       {1, 'd', {0x80}, -128},
      {0, 'h', {0x78, 0x56, 0x34, 0x12}, 0x12345678},
      {1, 'h', {0x12, 0x34, 0x56, 0x78}, 0x12345678},
      {1, 'd', {0xFF, 0xFF, 0xFF, 0xFD}, -3},
      {1, 'h', {1, 2, 3, 4, 5, 6, 7, 8}, 0},
  };
  for (const auto& c : cases) {
    ZvConfig.Endian = c.Endian;
    sent.clear();
    ScopeSendValue(3, c.F, uint32_t(c.Bytes.size()), c.Bytes.data());
    // An ASSERT, because the next lines index sent[0].
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, 2);
    EXPECT_EQ(sent[0].second, c.Sample) << c.Endian << " " << c.F << " " << c.Bytes.size();
  }
  sent.clear();
  ScopeSendValue(0, 'u', 1, cases[0].Bytes.data());
  EXPECT_TRUE(sent.empty()) << "no channel, no sample";
  RestoreDefaultWatchScope();
}

TEST_F(WatchFormat, TheLargestDoubleStaysInsideASmallBuffer) {
  double d = DBL_MAX;  // "%.10f" of it has more than 300 characters
  uint8_t bytes[8];
  std::memcpy(bytes, &d, 8);
  char out[80];
  // The filler shows any write past the bound: the call is told 64 bytes although the array has
  // 80, so 63 characters and the terminator must fit and the last 16 bytes must stay 'Z'.
  std::memset(out, 'Z', sizeof out);
  const size_t n = FormatWatchElement(out, 64, 15, 'd', 0, 0, 8, bytes, bytes, nullptr);
  // The result is the length actually stored, not the length the full text would have had, as
  // snprintf would return.
  EXPECT_EQ(n, 63u);
  EXPECT_EQ(out[63], 0);
  for (size_t i = 64; i < sizeof out; ++i) EXPECT_EQ(out[i], 'Z') << i;
  // Texts made of elements never pass their bound.
  std::string text;
  for (int i = 0; i < 10; ++i) AppendWatchElement(text, 15, 'd', 0, 0, 8, bytes, bytes, nullptr);
  EXPECT_EQ(text.size(), kValueTextMax);
}

TEST_F(WatchFormat, ChangeMarksAreStickyUntilTheNextBaseline) {
  // These flags are passed to both of the next calls, and they alone carry the mark: in the second
  // call value and baseline are equal, yet the text is still marked. Zeroed flags, as in the third
  // call, stand for a new baseline.
  std::vector<uint8_t> changed(4, 0);
  // The first changed byte marks the element once.
  EXPECT_EQ(Format(11, 'h', {0x35, 0x12, 0, 0}, {0x34, 0x12, 0, 0}, &changed), "\x15" "00001235 ");
  EXPECT_EQ(changed[0], 1);
  // Back to the baseline value: still marked.
  EXPECT_EQ(Format(11, 'h', {0x34, 0x12, 0, 0}, {0x34, 0x12, 0, 0}, &changed), "\x15" "00001234 ");
  std::vector<uint8_t> clear(4, 0);
  EXPECT_EQ(Format(11, 'h', {0x34, 0x12, 0, 0}, {0x34, 0x12, 0, 0}, &clear), "00001234 ");
}

// Each bit is written as a mark, its digit and a closing \x17; the mark is \x15 for a changed bit
// and \x17 otherwise. One space parts the two groups of four and two spaces end the byte. The
// literals are split because a hex escape would otherwise swallow the digit after it.
TEST_F(WatchFormat, BinaryMarksEachChangedBitOnly) {
  std::vector<uint8_t> changed(1, 0);
  std::string quiet = Format(6, 'b', {0xA5}, {0xA5}, &changed);
  EXPECT_EQ(quiet, "\x17" "1\x17\x17" "0\x17\x17" "1\x17\x17" "0\x17 \x17" "0\x17\x17" "1\x17\x17" "0\x17\x17"
                   "1\x17  ");
  std::string oneBit = Format(6, 'b', {0xA4}, {0xA5}, &changed);
  EXPECT_EQ(oneBit.substr(oneBit.size() - 5), "\x15" "0\x17  ");
  // The flag byte serves as a mask of changed bits here: 0xA4 against 0xA5 differs in bit 0 only,
  // giving 0x01.
  EXPECT_EQ(changed[0], 0x01);
  // Bit 0 back as it was: still red; the other bits never were.
  std::string back = Format(6, 'b', {0xA5}, {0xA5}, &changed);
  EXPECT_EQ(back.substr(back.size() - 5), "\x15" "1\x17  ");
  EXPECT_EQ(std::count(back.begin(), back.end(), '\x15'), 1);
}

// The arguments are value, size in bytes, lowest bit and width. 0x14 is 0001 0100; three bits from
// bit 2 up are 101, so the bits outside become dots and the field's value 5 follows in hex.
TEST_F(WatchFormat, BitFieldPictures) {
  EXPECT_EQ(BitFieldPicture(0x14, 1, 2, 3), "...1 01.. 5");
  EXPECT_EQ(BitFieldPicture(0x0ABC, 2, 0, 12), ".... 1010 1011 1100 ABC");
  EXPECT_EQ(BitFieldPicture(0x80000000u, 4, 31, 1), "1... .... .... .... .... .... .... .... 1");
}

// Decoding works in place: it fills the option fields and may also rewrite Text, as "x,LD" becomes
// "x,ld".
ZvWatchEntry Decoded(const char* Text) {
  ZvWatchEntry e;
  std::strncpy(e.Text, Text, kWatchTextMax);
  DecodeWatchOptions(&e);
  return e;
}

TEST_F(WatchFormat, WatchOptions) {
  // Asked is the count as typed and Repeat the count after the limit for that format and size: 100
  // hex bytes become 40, 100 characters 49, 9 binary bytes 8 and 30 unsigned words 25. With 'c',
  // the size letter l selects 'w'. A number in a further option part replaces the channel, so
  // "x,g2,4" gives channel 4, and the unknown letters of "x,zq" leave the defaults. A refused
  // count leaves 1 in both fields while the letter after it still counts.
  struct Case {
    const char* Text;
    char Format, ItemSize, Pointer;
    uint32_t Repeat, Asked;
    uint8_t Channel;
    const char* Stored;
    const char* Error = "";
  } cases[] = {
      {"A000,10", 'h', 'b', 0, 10, 10, 0, "A000,10"},
      {"A000,100", 'h', 'b', 0, 40, 100, 0, "A000,100"},
      {"x,LD", 'd', 'l', 0, 1, 1, 0, "x,ld"},
      {"A000,cl", 'c', 'w', 0, 1, 1, 0, "A000,cl"},
      {"A000,c100", 'c', 'b', 0, 49, 100, 0, "A000,c100"},
      {"x,g2", 'h', 'b', 0, 1, 1, 2, "x,g2"},
      {"x,g2,4", 'h', 'b', 0, 1, 1, 4, "x,g2,4"},
      {"x,4g2", 'h', 'b', 0, 4, 4, 2, "x,4g2"},
      {"x,g", 'h', 'b', 0, 1, 1, 1, "x,g"},
      {"x,g0", 'h', 'b', 0, 1, 1, 0, "x,g0"},
      {"A000,*", 'h', 'b', '*', 1, 1, 0, "A000,*"},
      {"x,#@", 'h', 'b', '@', 1, 1, 0, "x,#@"},
      {"x,zq", 'h', 'b', 0, 1, 1, 0, "x,zq"},
      {"x,b9", 'b', 'b', 0, 8, 9, 0, "x,b9"},
      {"x,w30u", 'u', 'w', 0, 25, 30, 0, "x,w30u"},
      // A count or channel that does not fit is refused with its line, never cut or held
      // at the largest value.
      {"x,99999999999l", 'h', 'l', 0, 1, 1, 0, "x,99999999999l", "Count 99999999999 does not fit (at most 4294967295)"},
      {"x,4294967295", 'h', 'b', 0, 40, 0xFFFFFFFF, 0, "x,4294967295"},
      {"x,g300", 'h', 'b', 0, 1, 1, 1, "x,g300", "Channel 300 does not fit (at most 255)"},
      {"x,g255", 'h', 'b', 0, 1, 1, 255, "x,g255"},
  };
  for (const Case& c : cases) {
    const ZvWatchEntry e = Decoded(c.Text);
    EXPECT_STREQ(e.ErrorText, c.Error) << c.Text;
    EXPECT_EQ(e.Format, c.Format) << c.Text;
    EXPECT_EQ(e.ItemSize, c.ItemSize) << c.Text;
    EXPECT_EQ(e.PointerMode, c.Pointer) << c.Text;
    EXPECT_EQ(e.Repeat, c.Repeat) << c.Text;
    EXPECT_EQ(e.RepeatAsked, c.Asked) << c.Text;
    EXPECT_EQ(e.Channel, c.Channel) << c.Text;
    EXPECT_STREQ(e.Text, c.Stored);
  }
  // Without an option part the asked count is 0, which sets it apart from options that name no
  // count, where it is 1.
  const ZvWatchEntry plain = Decoded("counter");
  EXPECT_EQ(plain.RepeatAsked, 0u);
}

TEST_F(WatchFormat, NamesTakeTheSymbolsCaseAndQualifiedForms) {
  char text[kWatchTextMax + 1] = "MYVAR.x,d";
  FixSymbolCase(text, sizeof text, "MyVar");
  EXPECT_STREQ(text, "MyVar.x,d");
  // The typed name lacks the symbol's _A_ prefix and is still matched; the options after the comma
  // survive the replacement.
  char a[kWatchTextMax + 1] = "count,4";
  ReplaceWithQualifiedName(a, sizeof a, "_A_count", "{main.c}_A_count");
  EXPECT_STREQ(a, "{main.c}_A_count,4");
  // A qualified name that would pass the 255 characters is cut there, not written past.
  char b[kWatchTextMax + 1] = "n";
  ReplaceWithQualifiedName(b, sizeof b, "n", std::string(400, 'q').c_str());
  EXPECT_EQ(std::strlen(b), kWatchTextMax);
}

TEST_F(WatchFormat, TheTableHoldsFiftyWatchesOfAtMost255Characters) {
  ClearWatchTable();
  const std::string longText(300, 'a');
  EXPECT_TRUE(AppendWatchText(longText.c_str()));
  EXPECT_EQ(std::strlen(WatchTable.Entries[0].Text), kWatchTextMax);
  // Starts at 1 because the long text already fills entry 0.
  for (int i = 1; i < kWatchTableSize; ++i) EXPECT_TRUE(AppendWatchText("x"));
  EXPECT_FALSE(AppendWatchText("y"));
  EXPECT_EQ(WatchTable.Count, kWatchTableSize);
  EXPECT_TRUE(RemoveWatch(0));
  EXPECT_EQ(WatchTable.Count, kWatchTableSize - 1);
  EXPECT_STREQ(WatchTable.Entries[kWatchTableSize - 1].Text, "");
  // After the removal the last slot is empty and its index equals Count, so there is no watch to
  // remove.
  EXPECT_FALSE(RemoveWatch(kWatchTableSize - 1));
  ClearWatchTable();
}

}  // namespace
