// The one check of a command line and the one reader of its numbers, on tables of hostile
// texts: every character the input line would drop or hide, words that are not what they
// look like, numbers that do not fit.
#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "ZvCommandLine.h"

namespace {

QString U(const char16_t* Text) { return QString::fromUtf16(Text); }

TEST(CommandLine, RefusesEveryCharacterThatTheInputLineWouldDropOrHide) {
  const struct {
    QString Line;
    const char* Reason;  // "" when the line passes
  } cases[] = {
      {U(u"e 20000380 1\u00852"), "holds the control character U+0085"},
      {U(u"mf 20000320 10\u200BBB"), "holds the invisible format character U+200B"},
      {U(u"e 20000380 \u200E12"), "holds the invisible format character U+200E"},
      {U(u"? \u2066b\u2069"), "holds the invisible format character U+2066"},
      {QString(QChar(0xFEFF)) + "? g", "holds the invisible format character U+FEFF"},
      {U(u"e 10 1\u00AD2"), "holds the invisible format character U+00AD"},
      {U(u"e 10 1\u00802"), "holds the control character U+0080"},
      {U(u"e 10 1\u009F2"), "holds the control character U+009F"},
      {U(u"e 10 1\u0001"), "holds the control character U+0001"},
      {U(u"e 10 1\u001B2"), "holds the control character U+001B"},
      {U(u"e 10 1\u007F2"), "holds the control character U+007F"},
      {U(u"e 10 1\r"), "holds the control character U+000D"},
      {U(u"? q\u2028r"), "holds the line separator U+2028"},
      {U(u"? q\u2029"), "holds the paragraph separator U+2029"},
      {U(u"? \U000E0041"), "holds the invisible format character U+E0041"},
      {U(u"? \U0010FFFF"), "holds the unassigned character U+10FFFF"},
      {QString(QChar(0xD800)) + "? q", "holds the lone surrogate U+D800"},
      // What draws nothing or passes for a blank: a script named so runs another file than
      // the one the line shows.
      {U(u"< setup\u034F.zs"), "holds the invisible character U+034F"},
      {U(u"< setup\u2800.zs"), "holds the blank character U+2800"},
      {U(u"< setup\u17B4.zs"), "holds the invisible character U+17B4"},
      {U(u"< setup.zs\uFE0F"), "holds the invisible character U+FE0F"},
      {U(u"< set\u180Bup.zs"), "holds the invisible character U+180B"},
      {U(u"< setup\U000E0101.zs"), "holds the invisible character U+E0101"},
      {U(u"< \u3164.zs"), "holds the invisible character U+3164"},
      {U(u"w 1000\u3000 2000"), "holds the space character U+3000, which is not the plain blank"},
      {U(u"w 1000\u00A02000"), "holds the space character U+00A0, which is not the plain blank"},
      // What stands as it looks passes: a tab is a blank, text in any script, a symbol past
      // the basic plane.
      {U(u"mf 20000 100\tFF"), ""},
      {U(u".catf /tmp/Logs/\u00C4rger.log \u65E5\u672C.txt"), ""},
      {U(u"w \U0001F600"), ""},
      {U(u"w 1000 \u05D0 2000 \u05D1 3000"), ""},
      {U(u"< r\u00E9sum\u0065\u0301.zs"), ""},
      {U(u"B MAIN"), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CommandTextRefusal(c.Line), c.Reason) << c.Line.toStdString();
    EXPECT_EQ(CommandLineRefusal(c.Line), c.Reason) << c.Line.toStdString();
    // The same text as bytes.
    const QByteArray bytes = c.Line.toUtf8();
    if (!c.Line.contains(QChar(0xD800)))
      EXPECT_EQ(CommandTextRefusal(std::string_view(bytes.constData(), size_t(bytes.size()))), c.Reason)
          << c.Line.toStdString();
  }
  // Bytes that are no UTF-8 would be typed as other characters.
  const struct {
    std::string Bytes;
    const char* Reason;
  } bytes[] = {
      {"e 10 1\x85" "2", "holds the byte 0x85, which is no UTF-8 text"},
      {"e 10 \xC2", "holds the byte 0xC2, which is no UTF-8 text"},
      {"e 10 \xC0\xB1", "holds the byte 0xC0, which is no UTF-8 text"},          // an overlong "1"
      {"e 10 \xE0\x80\xB1", "holds the byte 0xE0, which is no UTF-8 text"},      // another
      {"e 10 \xED\xA0\x80", "holds the byte 0xED, which is no UTF-8 text"},      // a surrogate
      {"e 10 \xF4\x90\x80\x80", "holds the byte 0xF4, which is no UTF-8 text"},  // past U+10FFFF
      {"e 10 \xC2\x85", "holds the control character U+0085"},
      {"e 10 \xE2\x80\x8B", "holds the invisible format character U+200B"},
      {"e 10 \xC3\xA4", ""},
  };
  for (const auto& b : bytes) EXPECT_EQ(CommandTextRefusal(std::string_view(b.Bytes)), b.Reason) << b.Bytes;
}

TEST(CommandLine, WordsMustBeWhatTheyLookLike) {
  const struct {
    const char* Line;
    const char* Reason;
  } cases[] = {
      {"er cp0(10,0 1", "has an unclosed '('"},
      {"er cp0(10,0", "has an unclosed '('"},
      {"w arr[3 4", "has an unclosed '['"},
      {"b {sample.c}accumulate}", "has a '}' that closes nothing"},
      {"er cp0(10,0] 1", "has '(' closed by ']'"},
      {"e 20000305 5\"5\"", "has a quote inside a word"},
      {"e 20000305 \"5\"5", "has text right after a closing quote"},
      {".catf \"my log.txt out.txt", "has an unclosed quote"},
      // Whole words: quoted ones hold anything printable, brackets paired within a word.
      {".catf \"my (log.txt\" out.txt", ""},
      {"er cp0(10,0) 1", ""},
      {"b {sample.c}accumulate", ""},
      {"w arr[3].x[1]", ""},
      {".catf \"\" out", ""},
      {"< \"Scripts/a b.zs\"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CommandLineRefusal(QString::fromUtf8(c.Line)), c.Reason) << c.Line;
    EXPECT_EQ(CommandTextRefusal(QString::fromUtf8(c.Line)), "") << "characters alone pass: " << c.Line;
  }
  // The line that says it shows the text as every line of outside text shows it (ZvOneLine):
  // a refused character by its number, never as '?' nor as itself; the reason; where from.
  EXPECT_EQ(CommandRefusalLine(U(u"e 20000380 1\u00852"), "holds the control character U+0085"),
            "Error: \"e 20000380 1\\u{0085}2\" holds the control character U+0085; not run.");
  EXPECT_EQ(CommandRefusalLine(U(u"mf 1 2\u200B3"), "holds the invisible format character U+200B", "the startup command"),
            "Error: the startup command \"mf 1 2\\u{200b}3\" holds the invisible format character U+200B; not run.");
  EXPECT_EQ(CommandRefusalLine(U(u"w a\u2028b\u202Ec\u3000d\u00A0e\u034Ff\t"), "R"),
            "Error: \"w a\\u{2028}b\\u{202e}c\\u{3000}d\\u{00a0}e\\u{034f}f\\u{0009}\" R; not run.");
  const std::string longLine = CommandRefusalLine(QString(500, 'x'), "r");
  EXPECT_LT(longLine.size(), 260u);
  EXPECT_NE(longLine.find(std::string(200, 'x') + " \u2026 [300 more characters]\" r; not run."), std::string::npos)
      << longLine;

  // Text that came as bytes: a byte that is no UTF-8 shows by its number, never as U+FFFD;
  // good UTF-8 beside it shows as it is, refused characters by their numbers.
  const struct {
    std::string_view Bytes;
    const char* Line;
  } bytes[] = {
      {"e 20000380 1\x85" "2", "Error: \"e 20000380 1\\x{85}2\" R; not run."},
      {"w \xC3\xA4\xFF\xFE", "Error: \"w \xC3\xA4\\x{ff}\\x{fe}\" R; not run."},
      {"e 10 \xC0\xB1", "Error: \"e 10 \\x{c0}\\x{b1}\" R; not run."},  // an overlong "1": two bytes
      {"e 1\xC2\x85" "2", "Error: \"e 1\\u{0085}2\" R; not run."},
  };
  for (const auto& b : bytes) {
    EXPECT_EQ(CommandRefusalLine(b.Bytes, "R"), b.Line);
    EXPECT_EQ(CommandRefusalLine(b.Bytes, "R").find("\xEF\xBF\xBD"), std::string::npos);
  }
  const std::string longBytes = CommandRefusalLine(std::string(150, 'x') + std::string(100, '\xFF'), "r");
  EXPECT_NE(longBytes.find(std::string(150, 'x') + "\\x{ff}"), std::string::npos) << longBytes;
  EXPECT_NE(longBytes.find("\\x{ff} \u2026 [91 more characters]\" r; not run."), std::string::npos) << longBytes;
}

TEST(CommandLine, NumbersAreReadWholeAndNeverWrap) {
  const struct {
    const char* Word;
    int Base;
    uint64_t Max;
    bool Read;
    uint64_t Value;
  } cases[] = {
      {"4294967295", 10, 0xFFFFFFFF, true, 0xFFFFFFFF},
      {"4294967296", 10, 0xFFFFFFFF, false, 0},
      {"4294967396", 10, 0x7FFFFFFF, false, 0},  // "wait 4294967396" was 100 ms
      {"2147483648", 10, 0x7FFFFFFF, false, 0},
      {"99999999999999999999999", 10, UINT64_MAX, false, 0},
      {"18446744073709551615", 10, UINT64_MAX, true, UINT64_MAX},
      {"18446744073709551616", 10, UINT64_MAX, false, 0},
      {"5s", 10, 0x7FFFFFFF, false, 0},
      {"abc", 10, 0x7FFFFFFF, false, 0},
      {"-5", 10, 0x7FFFFFFF, false, 0},
      {"+5", 10, 0x7FFFFFFF, false, 0},
      {" 5", 10, 0x7FFFFFFF, false, 0},
      {"", 10, 0x7FFFFFFF, false, 0},
      {"0x10", 10, 0xFFFFFFFF, false, 0},
      {"0010", 10, 0xFFFFFFFF, true, 10},
      {"15", 10, 15, true, 15},
      {"16", 10, 15, false, 0},
      {"5", 10, 0, false, 0},
      {"0", 10, 0, true, 0},
      {"FFFFFFFF", 16, 0xFFFFFFFF, true, 0xFFFFFFFF},
      {"0x1FFFFFFFF", 16, 0xFFFFFFFF, false, 0},
      {"123456789", 16, 0xFFFFFFFF, false, 0},
      {"0X1f", 16, 0xFFFFFFFF, true, 0x1F},
      {"0x", 16, 0xFFFFFFFF, false, 0},
      {"10BB", 16, 0xFFFFFFFF, true, 0x10BB},
      {"1g", 16, 0xFFFFFFFF, false, 0},
  };
  for (const auto& c : cases) {
    uint64_t value = 77;
    EXPECT_EQ(ReadNumberWord(c.Word, c.Base, c.Max, &value), c.Read) << c.Word << " base " << c.Base;
    EXPECT_EQ(value, c.Value) << c.Word;
  }
  // A NUL inside the word is part of it.
  uint64_t value = 0;
  EXPECT_FALSE(ReadNumberWord(std::string_view("1\0" "2", 3), 16, 0xFFFFFFFF, &value));
}

}  // namespace
