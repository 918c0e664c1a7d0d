#include "OutsideText.h"

#include <QStringList>

#include <unicode/uchar.h>

#include <algorithm>

std::string ZvHtmlEscape(std::string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (const char c : Text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

QString ZvHtmlEscape(const QString& Text) {
  const QByteArray utf8 = Text.toUtf8();
  return QString::fromStdString(ZvHtmlEscape(std::string_view(utf8.constData(), size_t(utf8.size()))));
}

namespace {
// The sign that shows C in place of itself; C itself when it is shown as it is.
QChar Shown(QChar C) {
  const char16_t u = C.unicode();
  if (u == '\t' || u == '\n') return C;
  if (u < 0x20) return QChar(char16_t(0x2400 + u));
  if (u == 0x7F) return QChar(char16_t(0x2421));
  if (u >= 0x80 && u < 0xA0) return QChar(QChar::ReplacementCharacter);
  if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069)) return QChar(QChar::ReplacementCharacter);
  return C;
}
}  // namespace

QString ZvShownText(const QString& Text) {
  QString out = Text;
  for (QChar& c : out) c = Shown(c);
  return out;
}

QString ZvCutLongLines(const QString& Text, int Max) {
  if (Text.size() <= Max) return Text;
  QString out;
  out.reserve(std::min(Text.size(), 2 * Max));
  int start = 0;
  while (start <= Text.size()) {
    int end = Text.indexOf('\n', start);
    const bool last = end < 0;
    if (last) end = Text.size();
    const int length = end - start;
    if (length > Max) {
      out += Text.midRef(start, Max);
      out += ZvCutMark(length - Max);
    } else {
      out += Text.midRef(start, length);
    }
    if (last) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

namespace {
// Whether the Unicode name of C calls it a blank or a filler: a word of the name (words part
// at blanks and hyphens) is "BLANK" or "FILLER".
bool NamedBlank(UChar32 C) {
  char name[160];
  UErrorCode error = U_ZERO_ERROR;
  const int32_t length = u_charName(C, U_UNICODE_CHAR_NAME, name, int32_t(sizeof name), &error);
  if (U_FAILURE(error) || length <= 0 || size_t(length) >= sizeof name) return false;
  const std::string_view text(name, size_t(length));
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find_first_of(" -", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    if (word == "BLANK" || word == "FILLER") return true;
    start = end + 1;
  }
  return false;
}
}  // namespace

ZvLook ZvLookOf(char32_t Code) {
  if (Code == ' ') return ZvLook::Itself;
  if (Code > 0x10FFFF) return ZvLook::Unassigned;
  const auto c = UChar32(Code);
  switch (u_charType(c)) {
    case U_CONTROL_CHAR: return ZvLook::Control;
    case U_FORMAT_CHAR: return ZvLook::Format;
    case U_LINE_SEPARATOR: return ZvLook::LineSeparator;
    case U_PARAGRAPH_SEPARATOR: return ZvLook::ParagraphSeparator;
    case U_SPACE_SEPARATOR: return ZvLook::Space;
    case U_SURROGATE: return ZvLook::Surrogate;
    case U_UNASSIGNED: return ZvLook::Unassigned;
    default: break;
  }
  if (Code < 0x80) return ZvLook::Itself;
  if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || u_hasBinaryProperty(c, UCHAR_VARIATION_SELECTOR))
    return ZvLook::Invisible;
  if (NamedBlank(c)) return ZvLook::Blank;
  return ZvLook::Itself;
}

namespace {
// The left-to-right mark that keeps a run of right-to-left text in its place.
constexpr char16_t kLeftToRightMark = 0x200E;

// Whether the code point, shown as itself, makes the text around it run right to left: a
// right-to-left letter, or a digit that runs as Arabic digits do.
bool RunsRightToLeft(char32_t Code) {
  switch (u_charDirection(UChar32(Code))) {
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC:
    case U_ARABIC_NUMBER: return true;
    default: return false;
  }
}

// Builds one shown line, code point by code point, up to Max characters shown; counts what
// is left out. A run of right-to-left text (and the marks on it) is closed by a
// left-to-right mark, and the line starts with one when it holds such a run.
class OneLine {
 public:
  explicit OneLine(int Max) : Max(Max) {}
  // Adds one code point (Units: the characters it takes in the text).
  void Add(char32_t Code, int Units) {
    if (Full()) {
      LeftOut += Units;
      return;
    }
    if (ZvLookOf(Code) != ZvLook::Itself) {
      EndRun();
      Out += QString("\\u{%1}").arg(uint(Code), 4, 16, QChar('0'));
      return;
    }
    if (RunsRightToLeft(Code)) {
      InRun = HasRun = true;
    } else if (!InRun || u_charDirection(UChar32(Code)) != U_DIR_NON_SPACING_MARK) {
      EndRun();
    }
    Out += QString::fromUcs4(&Code, 1);
  }
  void AddByte(unsigned char Byte) {
    if (Full()) {
      ++LeftOut;
      return;
    }
    EndRun();
    Out += QString("\\x{%1}").arg(uint(Byte), 2, 16, QChar('0'));
  }
  QString Take() {
    EndRun();
    QString line = HasRun ? QChar(kLeftToRightMark) + Out : Out;
    return LeftOut ? line + ZvCutMark(LeftOut) : line;
  }

 private:
  bool Full() const { return Out.size() - Marks >= Max; }
  void EndRun() {
    if (!InRun) return;
    Out += QChar(kLeftToRightMark);
    ++Marks;
    InRun = false;
  }
  const int Max;
  QString Out;
  int Marks = 0;  // the left-to-right marks in Out
  int LeftOut = 0;
  bool InRun = false, HasRun = false;
};
}  // namespace

QString ZvOneLine(const QString& Text, int Max) {
  OneLine line(Max);
  for (int i = 0; i < Text.size(); ++i) {
    char32_t code = Text[i].unicode();
    int units = 1;
    if (Text[i].isHighSurrogate() && i + 1 < Text.size() && Text[i + 1].isLowSurrogate()) {
      code = QChar::surrogateToUcs4(Text[i], Text[i + 1]);
      units = 2;
    }
    line.Add(code, units);
    i += units - 1;
  }
  return line.Take();
}

int ZvUtf8At(std::string_view Bytes, size_t At, char32_t* Code) {
  // Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
  const auto* p = reinterpret_cast<const unsigned char*>(Bytes.data()) + At;
  const size_t left = Bytes.size() - At;
  const unsigned char b = *p;
  char32_t code = b;
  int extra = 0;
  char32_t least = 0;
  if (b >= 0xF0 && b <= 0xF4) code = b & 0x07, extra = 3, least = 0x10000;
  else if (b >= 0xE0 && b <= 0xEF) code = b & 0x0F, extra = 2, least = 0x800;
  else if (b >= 0xC2 && b <= 0xDF) code = b & 0x1F, extra = 1, least = 0x80;
  else if (b >= 0x80) return 0;
  if (left <= size_t(extra)) return 0;
  for (int k = 1; k <= extra; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    code = code << 6 | (p[k] & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  *Code = code;
  return extra + 1;
}

QString ZvOneLine(std::string_view Bytes, int Max) {
  OneLine line(Max);
  for (size_t at = 0; at < Bytes.size();) {
    char32_t code = 0;
    if (const int length = ZvUtf8At(Bytes, at, &code)) {
      line.Add(code, code > 0xFFFF ? 2 : 1);
      at += size_t(length);
    } else {
      line.AddByte(static_cast<unsigned char>(Bytes[at++]));
    }
  }
  return line.Take();
}

ZvQuestion& ZvQuestion::Words(const QString& Text, const QString& Joint) {
  Parts.push_back({Kind::Words, Text, Joint});
  return *this;
}

ZvQuestion& ZvQuestion::Outside(const QString& Text) {
  Parts.push_back({Kind::Outside, ZvOneLine(Text, kZvQuestionLineMax), " "});
  return *this;
}

ZvQuestion& ZvQuestion::Outside(std::string_view Bytes) {
  Parts.push_back({Kind::Outside, ZvOneLine(Bytes, kZvQuestionLineMax), " "});
  return *this;
}

ZvQuestion& ZvQuestion::Gap() {
  Parts.push_back({Kind::Gap, QString(), QString()});
  return *this;
}

QString ZvQuestion::Text() const {
  QStringList lines;
  for (const Part& p : Parts) lines << (p.What == Kind::Outside ? "    " + p.Text : p.Text);
  return lines.join('\n');
}

QString ZvQuestion::Line() const {
  QString line;
  for (const Part& p : Parts) {
    if (p.What == Kind::Gap) continue;
    if (!line.isEmpty()) line += p.Joint;
    line += p.Text;
  }
  return line;
}
