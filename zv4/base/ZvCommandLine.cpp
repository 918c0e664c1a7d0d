#include "ZvCommandLine.h"

#include <QChar>
#include <cstdio>
#include <vector>

#include "OutsideText.h"


namespace {

// The most characters of the text a refusal line shows.
constexpr int kShownMax = 200;

std::string CodeText(const char* What, uint32_t Code) {
  char text[64];
  std::snprintf(text, sizeof text, "holds the %s U+%04X", What, unsigned(Code));
  return text;
}

// Why one code point cannot stand in a command line; empty when it can: what one line of
// outside text shows by its number (ZvLookOf) cannot be typed as what it is. A tab is a blank.
std::string CodePointRefusal(uint32_t Code) {
  if (Code == '\t') return {};
  switch (ZvLookOf(char32_t(Code))) {
    case ZvLook::Itself: return {};
    case ZvLook::Control: return CodeText("control character", Code);
    case ZvLook::Format: return CodeText("invisible format character", Code);
    case ZvLook::LineSeparator: return CodeText("line separator", Code);
    case ZvLook::ParagraphSeparator: return CodeText("paragraph separator", Code);
    case ZvLook::Space: return CodeText("space character", Code) + ", which is not the plain blank";
    case ZvLook::Surrogate: return CodeText("lone surrogate", Code);
    case ZvLook::Unassigned: return CodeText("unassigned character", Code);
    case ZvLook::Invisible: return CodeText("invisible character", Code);
    case ZvLook::Blank: return CodeText("blank character", Code);
  }
  return CodeText("character", Code);
}

// Calls Visit(code point, index of its first QChar) for each code point of Text; a lone
// surrogate is a code point of its own. Stops at the first non-empty answer.
template <class Fn>
std::string ForEachCodePoint(const QString& Text, Fn Visit) {
  for (int i = 0; i < Text.size(); ++i) {
    uint32_t code = Text[i].unicode();
    const int first = i;
    if (QChar::isHighSurrogate(code) && i + 1 < Text.size() && Text[i + 1].isLowSurrogate()) {
      code = QChar::surrogateToUcs4(Text[i].unicode(), Text[i + 1].unicode());
      ++i;
    }
    std::string answer = Visit(code, first);
    if (!answer.empty()) return answer;
  }
  return {};
}

bool Blank(QChar C) { return C.isSpace(); }

std::string BracketText(const char* Format, QChar C) {
  char text[80];
  std::snprintf(text, sizeof text, Format, char(C.unicode()));
  return text;
}

// The words as SplitCommandWords reads them: quotes whole words, brackets paired in each
// unquoted word.
std::string WordsRefusal(const QString& Line) {
  std::vector<QChar> open;  // the brackets of the word that are not closed yet
  bool inWord = false, quoted = false, justClosed = false;
  for (const QChar c : Line) {
    if (quoted) {
      if (c == '"') quoted = false, justClosed = true;
      continue;
    }
    if (Blank(c)) {
      if (!open.empty()) return BracketText("has an unclosed '%c'", open.back());
      inWord = justClosed = false;
      continue;
    }
    if (justClosed) return "has text right after a closing quote";
    if (c == '"') {
      if (inWord) return "has a quote inside a word";
      quoted = inWord = true;
      continue;
    }
    inWord = true;
    if (c == '(' || c == '[' || c == '{') {
      open.push_back(c);
    } else if (c == ')' || c == ']' || c == '}') {
      const QChar partner = c == ')' ? '(' : c == ']' ? '[' : '{';
      if (open.empty()) return BracketText("has a '%c' that closes nothing", c);
      if (open.back() != partner) return BracketText("has '%c' closed by '", open.back()) + char(c.unicode()) + "'";
      open.pop_back();
    }
  }
  if (quoted) return "has an unclosed quote";
  if (!open.empty()) return BracketText("has an unclosed '%c'", open.back());
  return {};
}

// Calls Visit(code point, -1) for each UTF-8 sequence of Bytes and Visit(0, byte) for each
// byte that begins none (strict, as ZvUtf8At reads it); stops where Visit answers false.
template <class Fn>
void ForEachUtf8(std::string_view Bytes, Fn Visit) {
  for (size_t at = 0; at < Bytes.size();) {
    char32_t code = 0;
    const int length = ZvUtf8At(Bytes, at, &code);
    if (!(length ? Visit(uint32_t(code), -1) : Visit(0u, int(uint8_t(Bytes[at]))))) return;
    at += length ? size_t(length) : 1;
  }
}

std::string RefusalLine(const QString& Shown, const std::string& Reason, const char* What) {
  return std::string("Error: ") + What + (*What ? " \"" : "\"") + Shown.toStdString() + "\" " + Reason + "; not run.";
}

}  // namespace

std::string CommandTextRefusal(const QString& Text) {
  return ForEachCodePoint(Text, [](uint32_t Code, int) { return CodePointRefusal(Code); });
}

std::string CommandTextRefusal(std::string_view Utf8) {
  std::string why;
  ForEachUtf8(Utf8, [&why](uint32_t Code, int Byte) {
    if (Byte >= 0) {
      char text[64];
      std::snprintf(text, sizeof text, "holds the byte 0x%02X, which is no UTF-8 text", unsigned(Byte));
      why = text;
    } else {
      why = CodePointRefusal(Code);
    }
    return why.empty();
  });
  return why;
}

std::string CommandLineRefusal(const QString& Line) {
  if (Line.size() > kCommandLineMax)
    return "is " + std::to_string(Line.size()) + " characters long, more than a command line takes (" +
           std::to_string(kCommandLineMax) + ")";
  std::string why = CommandTextRefusal(Line);
  return why.empty() ? WordsRefusal(Line) : why;
}

std::string CommandRefusalLine(const QString& Text, const std::string& Reason, const char* What) {
  return RefusalLine(ZvOneLine(Text, kShownMax), Reason, What);
}

std::string CommandRefusalLine(std::string_view Bytes, const std::string& Reason, const char* What) {
  return RefusalLine(ZvOneLine(Bytes, kShownMax), Reason, What);
}

bool ReadNumberWord(std::string_view Word, int Base, uint64_t Max, uint64_t* Value) {
  *Value = 0;
  if (Base == 16 && Word.size() >= 2 && Word[0] == '0' && (Word[1] == 'x' || Word[1] == 'X')) Word.remove_prefix(2);
  if (Word.empty() || (Base != 10 && Base != 16)) return false;
  uint64_t v = 0;
  for (const char c : Word) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (Base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (Base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return false;
    // v * Base + d > Max, asked without overflowing.
    if (uint64_t(d) > Max || v > (Max - uint64_t(d)) / uint64_t(Base)) return false;
    v = v * uint64_t(Base) + uint64_t(d);
  }
  *Value = v;
  return true;
}

bool ReadTypedHex(const QString& Text, uint64_t Max, uint64_t* Value, std::string* Refusal) {
  const QString word = Text.trimmed();
  bool ascii = true;
  for (const QChar c : word) ascii = ascii && c.unicode() < 0x80;
  const QByteArray bytes = word.toLatin1();
  if (ascii && ReadNumberWord(std::string_view(bytes.constData(), size_t(bytes.size())), 16, Max, Value)) return true;
  *Value = 0;
  if (Refusal) {
    *Refusal = "\"" + ZvOneLine(Text, kShownMax).toStdString() + "\" is no hexadecimal number from 0 to " + QString::number(qulonglong(Max), 16).toUpper().toStdString();
  }
  return false;
}
