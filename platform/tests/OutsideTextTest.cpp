// Outside text as text: the one escape for HTML, control characters as signs, long lines
// cut with the count of what was left out.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "OutsideText.h"

TEST(ZvHtmlEscape, MarkupCharactersBecomeReferencesAndTheRestStays) {
  const struct {
    const char* In;
    const char* Out;
  } cases[] = {
      {"", ""},
      {"main+0x16", "main+0x16"},
      {"<a href=\"http://x\">x</a>", "&lt;a href=&quot;http://x&quot;&gt;x&lt;/a&gt;"},
      {"a&b", "a&amp;b"},
      {"it's", "it&#39;s"},
      {"&lt;", "&amp;lt;"},                          // a reference in the text stays text
      {"\" onmouseover=\"x", "&quot; onmouseover=&quot;x"},  // cannot leave an attribute
      {"g_\xc3\xa9t\xc3\xa9", "g_\xc3\xa9t\xc3\xa9"},       // UTF-8 as it is
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZvHtmlEscape(c.In), c.Out) << c.In;
    EXPECT_EQ(ZvHtmlEscape(std::string(c.In)), c.Out) << c.In;
    EXPECT_EQ(ZvHtmlEscape(QString::fromUtf8(c.In)), QString::fromUtf8(c.Out)) << c.In;
  }
}

// Every character that would act on the view instead of showing (clear the line, ring,
// move back, switch colours, reverse what follows) shows as a sign of its own; a line
// break and a tab stay, and so does every printable character of any script.
TEST(ZvShownText, ControlCharactersShowAsSignsAndTextStays) {
  const struct {
    const char16_t* In;
    const char16_t* Shown;
  } cases[] = {
      {u"plain text, \u00e9t\u00e9 \u4e2d", u"plain text, \u00e9t\u00e9 \u4e2d"},
      {u"a\tb\nc", u"a\tb\nc"},
      {u"\x1b[31mred\x1b[0m", u"\u241b[31mred\u241b[0m"},
      {u"bell\x07 back\x08 cr\r nul", u"bell\u2407 back\u2408 cr\u240d nul"},
      {u"del\x7f", u"del\u2421"},
      {u"c1 \u0085\u009b", u"c1 \ufffd\ufffd"},
      {u"abc\u202etxt.exe", u"abc\ufffdtxt.exe"},
      {u"\u2066isolate\u2069", u"\ufffdisolate\ufffd"},
      {u"<img src=fifo>", u"<img src=fifo>"},  // markup is not its business
  };
  for (const auto& c : cases) {
    const QString in = QString::fromUtf16(c.In);
    EXPECT_EQ(ZvShownText(in), QString::fromUtf16(c.Shown)) << in.toStdString();
  }
  EXPECT_EQ(ZvShownText(QString(1, QChar(0))), QString(QChar(0x2400)));
}

// A line longer than the bound keeps its first kZvShownLineMax characters and a mark that
// counts the rest; the line ends and every other line stay as they are.
TEST(ZvCutLongLines, LongLinesAreCutAndMarkedTheOthersStay) {
  const int max = kZvShownLineMax;
  const QString longLine(max + 4321, 'A'), fits(max, 'B');
  const struct {
    const char* What;
    QString In, Out;
  } cases[] = {
      {"empty", "", ""},
      {"short lines", "a\nbc\n\n", "a\nbc\n\n"},
      {"a line of the bound", fits + "\n" + fits, fits + "\n" + fits},
      {"one long line", longLine, longLine.left(max) + ZvCutMark(4321)},
      {"a long line among others", "first\n" + longLine + "\nlast\n",
       "first\n" + longLine.left(max) + ZvCutMark(4321) + "\nlast\n"},
      {"one character over", fits + "C", fits + ZvCutMark(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(ZvCutLongLines(c.In), c.Out);
  }
  EXPECT_EQ(ZvCutMark(4321), QString::fromUtf8(" \u2026 [4321 more characters]"));
}

// One line of outside text shows what it holds: whatever would break the line, hide or
// turn text, or fake a blank is shown by its number; every other character of any script
// as it is; a byte that is no UTF-8 text by its number; a long text cut after Max
// characters shown, with the count of the text's characters left out.
TEST(ZvOneLine, BreaksControlsAndFormatCharactersShowByTheirNumbers) {
  const struct {
    const char* In;
    int Max;
    const char16_t* Shown;
  } cases[] = {
      {"w g_counter", 40, u"w g_counter"},
      {"a\nb\r\nc", 40, u"a\\u{000a}b\\u{000d}\\u{000a}c"},
      {"tab\there", 40, u"tab\\u{0009}here"},
      {"ls\xE2\x80\xA8ps\xE2\x80\xA9", 40, u"ls\\u{2028}ps\\u{2029}"},
      {"abc\xE2\x80\xAEtxt \xE2\x81\xA6x\xE2\x81\xA9", 60, u"abc\\u{202e}txt \\u{2066}x\\u{2069}"},
      {"zw\xE2\x80\x8Bj\xEF\xBB\xBF soft\xC2\xAD", 60, u"zw\\u{200b}j\\u{feff} soft\\u{00ad}"},
      {"nb\xC2\xA0sp\xE3\x80\x80", 40, u"nb\\u{00a0}sp\\u{3000}"},
      {"esc\x1b[2J del\x7f c1\xC2\x85", 60, u"esc\\u{001b}[2J del\\u{007f} c1\\u{0085}"},
      {"\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 <b>", 40, u"\u00e9t\u00e9 \u4e2d \U0001F600 <b>"},
      {"\xff-a\xc3", 40, u"\\x{ff}-a\\x{c3}"},
      {"\xed\xa0\x80", 40, u"\\x{ed}\\x{a0}\\x{80}"},  // a surrogate's form is no UTF-8
      {"abcdefghij", 4, u"abcd \u2026 [6 more characters]"},
      {"\n\n\n\n\n\n", 10, u"\\u{000a}\\u{000a} \u2026 [4 more characters]"},
      // What draws nothing, or draws as a blank, beside a plain name: the grapheme joiner,
      // the blank braille pattern, the Khmer inherent vowel, variation selectors (the emoji
      // one, a Mongolian one, one past the basic plane), the Hangul fillers, a hieroglyph
      // blank. A combining accent draws on its letter and shows as itself.
      {"< setup\xCD\x8F.zs", 40, u"< setup\\u{034f}.zs"},
      {"< setup\xE2\xA0\x80.zs \xE1\x9E\xB4 x\xEF\xB8\x8F \xE1\xA0\x8B", 60,
       u"< setup\\u{2800}.zs \\u{17b4} x\\u{fe0f} \\u{180b}"},
      {"a\xF3\xA0\x84\x81 \xE3\x85\xA4 \xE1\x85\x9F \xEF\xBE\xA0 \xF0\x93\x91\x81", 80,
       u"a\\u{e0101} \\u{3164} \\u{115f} \\u{ffa0} \\u{13441}"},
      {"e\xCC\x81t\xC3\xA9", 40, u"e\u0301t\u00e9"},
      // Right-to-left letters keep their place among the words: a left-to-right mark
      // starts the line and closes each run of them (its points with it); Arabic digits
      // run the same way. A mark the text holds itself is shown by its number.
      {"w 1000 \xD7\x90 2000 \xD7\x91 3000", 40, u"\u200ew 1000 \u05d0\u200e 2000 \u05d1\u200e 3000"},
      {"/p/\xD7\xA9\xD7\x81\xD6\xB8\xD7\x9C/x", 40, u"\u200e/p/\u05e9\u05c1\u05b8\u05dc\u200e/x"},
      {"w \xD9\xA1\xD9\xA2 \xD9\xA3", 40, u"\u200ew \u0661\u0662\u200e \u0663\u200e"},
      {"\xD7\x90\xE2\x80\x8E" "1", 40, u"\u200e\u05d0\u200e\\u{200e}1"},
      {"\xD7\x90\xD7\x91\xD7\x92\xD7\x93", 2, u"\u200e\u05d0\u05d1\u200e \u2026 [2 more characters]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(ZvOneLine(std::string_view(c.In), c.Max), QString::fromUtf16(c.Shown));
    if (QString::fromUtf8(c.In).toUtf8() == QByteArray(c.In))  // the text form, where the bytes are UTF-8
      EXPECT_EQ(ZvOneLine(QString::fromUtf8(c.In), c.Max), QString::fromUtf16(c.Shown));
  }
}

// Every code point the Unicode character database calls default-ignorable, and every
// variation selector, is shown by its number: the sets as another copy of the database
// gives them (Perl's), not as this suite's library reads them.
TEST(ZvOneLine, EveryCharacterThatDrawsNothingShowsByItsNumber) {
  FILE* perl = popen("perl -MUnicode::UCD=prop_invlist -e 'print join(\",\", prop_invlist($_)), \"\\n\" "
                     "for qw(Default_Ignorable_Code_Point Variation_Selector)'",
                     "r");
  ASSERT_NE(perl, nullptr);
  std::string text;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, perl)) > 0;) text.append(buffer, n);
  ASSERT_EQ(pclose(perl), 0);
  std::istringstream lines(text);
  int sets = 0, checked = 0;
  for (std::string line; std::getline(lines, line); ++sets) {
    std::vector<char32_t> bounds;  // an inversion list: [first, past) pairs
    std::istringstream items(line);
    for (std::string item; std::getline(items, item, ',');) bounds.push_back(char32_t(std::stoul(item)));
    ASSERT_EQ(bounds.size() % 2, 0u) << line;
    for (size_t i = 0; i < bounds.size(); i += 2) {
      for (char32_t code = bounds[i]; code < bounds[i + 1]; ++code, ++checked) {
        const QString shown = QString("\\u{%1}").arg(uint(code), 4, 16, QChar('0'));
        // (built by hand: fromUcs4 would take U+FEFF for a byte order mark and drop it)
        const QString character = QChar::requiresSurrogates(uint(code))
                                      ? QString(QChar(QChar::highSurrogate(uint(code)))) + QChar(QChar::lowSurrogate(uint(code)))
                                      : QString(QChar(char16_t(code)));
        ASSERT_EQ(ZvOneLine("a" + character + "b", 40), "a" + shown + "b");
        ASSERT_NE(ZvLookOf(code), ZvLook::Itself);
      }
    }
  }
  EXPECT_EQ(sets, 2);
  EXPECT_GT(checked, 4000);
}
