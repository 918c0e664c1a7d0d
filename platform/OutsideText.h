#pragma once
// Text from outside the program: names and lines from files (symbols, source paths, load
// sets, logs), a project's values, what a target or a probe says, a peer's messages. Such
// text is only ever shown as the text it is:
// - where HTML is composed, it goes in through ZvHtmlEscape (between tags and in an
//   attribute alike), so that no tag, link or image of it takes effect;
// - a control character shows as a visible sign (ZvShownText), so that a text cannot clear,
//   overwrite or reorder what a view shows;
// - a line is cut at a bounded length (ZvCutLongLines), so that laying it out takes a
//   bounded time whatever its shape.
// The widget side (labels, message boxes, tool tips, text views that load no resource the
// text names) is OutsideTextView.h. Qt Core only.
#include <QString>
#include <string>
#include <string_view>
#include <vector>

// & < > " ' as character references; everything else as it is (UTF-8 stays UTF-8).
std::string ZvHtmlEscape(std::string_view Text);
inline std::string ZvHtmlEscape(const char* Text) { return ZvHtmlEscape(std::string_view(Text ? Text : "")); }
inline std::string ZvHtmlEscape(const std::string& Text) { return ZvHtmlEscape(std::string_view(Text)); }
QString ZvHtmlEscape(const QString& Text);

// Text as a view shows it: a C0 control character (but tab and line feed) and DEL as its
// sign of the Unicode "control pictures" (U+2400 + c, U+2421), a C1 control character and
// the directional controls that reorder what follows them (U+202A..U+202E, U+2066..U+2069)
// as U+FFFD. Everything else as it is.
QString ZvShownText(const QString& Text);

// The most characters of one line that a view of outside text lays out. Laying out a
// line costs more than its length (a line without blanks, broken to the view's width,
// took seconds at 100 000 characters); far wider than any screen, and more than the part
// of a crash-log line that the analysis reads (its first 255 bytes).
constexpr int kZvShownLineMax = 1000;
// The mark at the end of a cut line: the characters left out follow in brackets.
inline QString ZvCutMark(int LeftOut) { return QString::fromUtf8(" \u2026 [%1 more characters]").arg(LeftOut); }
// Text with every line longer than Max characters cut to Max and marked (ZvCutMark);
// line ends ("\n") and the other lines stay as they are.
QString ZvCutLongLines(const QString& Text, int Max = kZvShownLineMax);

// How one code point stands in a line of outside text, as the Unicode character database
// (ICU's copy of it) tells: Itself when it draws as what it is; any other kind hides, breaks,
// reorders or fakes text, is shown by its number in one line (ZvOneLine) and cannot stand in
// a command line (ZvCommandLine.h):
// - Control, Format, LineSeparator, ParagraphSeparator, Surrogate, Unassigned: their
//   general categories (Cc, Cf, Zl, Zp, Cs, Cn);
// - Space: a space separator other than the plain blank (U+00A0, U+3000 ...), which passes
//   for a blank;
// - Invisible: a default-ignorable code point or a variation selector, which draws nothing
//   (U+034F, U+17B4, U+180B, U+FE0F, U+E0101, the Hangul fillers U+115F and U+3164 ...);
// - Blank: a symbol, letter or mark that Unicode names a blank or a filler (U+2800 BRAILLE
//   PATTERN BLANK, the hieroglyph blanks, the Khitan filler ...), which draws as a blank.
enum class ZvLook { Itself, Control, Format, LineSeparator, ParagraphSeparator, Space, Surrogate, Unassigned,
                    Invisible, Blank };
ZvLook ZvLookOf(char32_t Code);

// Outside text as one line that shows what it holds (a folder's name, a command a project
// runs, put before the user to decide on): every code point that does not show as itself
// (ZvLookOf) shown by its number as "\u{202e}"; cut once Max characters are shown, with the
// mark of how many characters of the text are left out (ZvCutMark). The line shows its
// characters left to right in the order they come: a view never turns a run of right-to-left
// letters around the words beside it ("w 1000 <alef> 2000" shows 1000 before the letter and
// 2000 after it). So where the text holds right-to-left letters (or Arabic digits), the line
// starts with a left-to-right mark (U+200E), and one follows each run of them: the run still
// reads as its script does, and everything around it stays in place. These marks are the
// only characters of the line that are not the text's own (a mark in the text itself is
// shown by its number, "\u{200e}").
QString ZvOneLine(const QString& Text, int Max);
// The same for bytes that may be no UTF-8 text (a name the file system holds): a byte that
// is no part of UTF-8 text is shown by its number as "\x{ff}".
QString ZvOneLine(std::string_view Bytes, int Max);
// The code point of strict UTF-8 text (no overlong form, no surrogate, nothing past
// U+10FFFF) that starts at Bytes[At] (At < size): its length in bytes with *Code, or 0 for a
// byte that is no part of UTF-8 text.
int ZvUtf8At(std::string_view Bytes, size_t At, char32_t* Code);

// The most characters of one line of outside text that a question shows (ZvQuestion).
constexpr int kZvQuestionLineMax = 300;

// A question put before the user about text from outside (a file, a folder, a command that a
// project names): the program's own words, and each outside text on one line of its own
// (ZvOneLine, cut at kZvQuestionLineMax characters with its mark), so that no text of it can
// pass for the program's words nor push them out of sight. The box that asks it is
// ZvMakeQuestionBox (OutsideTextView.h).
class ZvQuestion {
 public:
  enum class Kind { Words, Outside, Gap };
  struct Part {
    Kind What;
    QString Text;   // as it is shown
    QString Joint;  // what comes before it on the question's one line (Line)
  };
  // The program's own words; Joint comes before them on the one line (". " ends the
  // sentence before them).
  ZvQuestion& Words(const QString& Text, const QString& Joint = " ");
  // Outside text, and outside bytes that may be no UTF-8 text (a name the file system holds).
  ZvQuestion& Outside(const QString& Text);
  ZvQuestion& Outside(std::string_view Bytes);
  // An empty line between paragraphs of the box.
  ZvQuestion& Gap();

  bool IsEmpty() const { return Parts.empty(); }
  const std::vector<Part>& All() const { return Parts; }
  // As the box shows it: each part on a line of its own, outside text indented by four
  // blanks, a gap an empty line.
  QString Text() const;
  // All on one line (a line of the output): the parts joined, gaps left out.
  QString Line() const;

 private:
  std::vector<Part> Parts;
};
