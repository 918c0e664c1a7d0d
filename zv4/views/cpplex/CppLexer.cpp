/*
 * Cuts a range of 8-bit text into tokens, one per call of Scan, and sorts words into kinds by
 * comparing them with a table of spellings. The scanner keeps the character at its position in
 * Char_, with 0 standing for the end, and its helpers move on through Advance. A block comment or
 * raw string that does not close in the range leaves its mark in State_; the caller carries that
 * value to the scanner of the next range, which then resumes inside it. The options decide whether
 * comments become tokens or are skipped, and which words count as keywords.
 */
#include "CppLexer.h"

#include <cstring>

namespace {

// The index is the token kind, so the order must match CppTokenKind. Scan and ClassifyOperatorWord
// also use the operator indexes as bare numbers: "->" is entry 17 and "->*" entry 18. A spelling
// inserted in the middle shifts every kind after it, and those numbers and the casts in kAliases
// must then follow.
const char* const kFixedSpellings[] = {
    "", "<error>", "<C++ comment>", "<C++ doxy comment>", "<comment>", "<doxy comment>", "<identifier>",
    "<numeric literal>", "<char literal>", "<wide char literal>", "<string literal>", "<wide char literal>",
    "<@string literal>", "<angle string literal>",
    // 14..65
    "&", "&&", "&=", "->", "->*", "^", "^=", ":", "::", ",", "/", "/=", ".", "...", ".*", "=", "==", "!", "!=", ">",
    ">=", ">>", ">>=", "{", "[", "<", "<=", "<<", "<<=", "(", "-", "-=", "--", "%", "%=", "|", "|=", "||", "+", "+=",
    "++", "#", "##", "?", "}", "]", ")", ";", "*", "*=", "~", "~=",
    // 66..130
    "asm", "auto", "bool", "break", "case", "catch", "char", "class", "const", "const_cast", "continue", "default",
    "delete", "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
    "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "operator", "private",
    "protected", "public", "register", "reinterpret_cast", "return", "short", "signed", "sizeof", "static",
    "static_cast", "struct", "switch", "template", "this", "throw", "true", "try", "typedef", "typeid", "typename",
    "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "__attribute__", "__typeof__",
    // 131..154
    "@catch", "@class", "@compatibility_alias", "@defs", "@dynamic", "@encode", "@end", "@finally",
    "@implementation", "@interface", "@not_keyword", "@optional", "@package", "@private", "@property", "@protected",
    "@protocol", "@public", "@required", "@selector", "@synchronized", "@synthesize", "@throw", "@try",
    // 155..161
    "SIGNAL", "SLOT", "Q_SIGNAL", "Q_SLOT", "signals", "slots", "Q_FOREACH",
    // 162.. the keywords of C++11 to C++20 and of C11
    "alignas", "alignof", "char8_t", "char16_t", "char32_t", "concept", "consteval", "constexpr", "constinit",
    "co_await", "co_return", "co_yield", "decltype", "noexcept", "nullptr", "requires", "static_assert",
    "thread_local", "_Alignas", "_Alignof", "_Atomic", "_Bool", "_Complex", "_Generic", "_Imaginary", "_Noreturn",
    "_Static_assert", "_Thread_local", "__restrict"};
static_assert(sizeof kFixedSpellings / sizeof *kFixedSpellings == kCppKindCount, "one spelling per kind");
static_assert(sizeof kFixedSpellings / sizeof *kFixedSpellings == kCppKindCount && kCppKwAttribute == 129, "keyword numbering");

// Words spelled otherwise than their kind.
struct Alias {
  const char* Word;
  CppTokenKind Kind;
  bool QtOnly;
};
const Alias kAliases[] = {
    {"__asm", kCppKwAsm, false},          {"__asm__", kCppKwAsm, false},
    {"__const", CppTokenKind(74), false},  {"__const__", CppTokenKind(74), false},
    {"__inline", CppTokenKind(93), false}, {"__inline__", CppTokenKind(93), false},
    {"typeof", kCppKwTypeof, false},       {"__typeof", kCppKwTypeof, false},
    {"__volatile", CppTokenKind(126), false}, {"__volatile__", CppTokenKind(126), false},
    {"__attribute", kCppKwAttribute, false}, {"foreach", kCppQtForeach, true},
    {"Q_SLOTS", kCppQtSlots, true},        {"Q_SIGNALS", kCppQtSignals, true},
    {"__restrict__", CppTokenKind(kCppFirstNewKeyword + 28), false},
    {"__alignof", CppTokenKind(kCppFirstNewKeyword + 1), false},
    {"__alignof__", CppTokenKind(kCppFirstNewKeyword + 1), false},
    {"__decltype", CppTokenKind(kCppFirstNewKeyword + 12), false},
    {"__nullptr", CppTokenKind(kCppFirstNewKeyword + 14), false},
};

bool Same(const char* Word, int Length, const char* Spelling) {
  return int(std::strlen(Spelling)) == Length && std::memcmp(Word, Spelling, size_t(Length)) == 0;
}

// Plain ASCII ranges, independent of the locale; a byte above 127 is neither letter nor digit,
// whether char is signed or not.
bool IsLetter(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }
bool IsDigit(char C) { return C >= '0' && C <= '9'; }
bool IsIdentChar(char C) { return IsLetter(C) || IsDigit(C) || C == '_' || C == '$'; }
bool IsSpace(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\v' || C == '\f' || C == '\r'; }

// Cut to 16 bits because only the upper half of the scanner state is free for it. For the
// delimiter "x" the sum is 5381 * 33 + 120 = 177693, which leaves 0xB61D.
uint32_t DelimiterHash(const char* Text, int Length) {
  uint32_t h = 5381;
  for (int i = 0; i < Length; ++i) h = h * 33 + uint8_t(Text[i]);
  return h & 0xFFFF;
}

// The standard library's literal suffixes that need no leading "_".
bool IsStandardSuffix(const char* Word, int Length) {
  static const char* const kSuffixes[] = {"s", "sv", "i", "il", "if", "h", "min", "ms", "us", "ns", "y", "d"};
  for (const char* s : kSuffixes)
    if (Same(Word, Length, s)) return true;
  return false;
}

}  // namespace

const char* CppTokenSpelling(int Kind) {
  return Kind >= 0 && Kind < kCppKindCount ? kFixedSpellings[Kind] : "<error>";
}

// The bounds match the tables: the shortest keywords have 2 characters and the longest,
// "reinterpret_cast", has 16, so a longer keyword needs a higher limit. Q_SIGNAL is recognised
// even without QtWords, while "signals", "foreach" and the other Qt words then stay identifiers.
// The Objective-C entries between the two keyword ranges are left out, as they are matched only
// after an "@".
CppTokenKind ClassifyCppWord(const char* Word, int Length, bool QtWords) {
  if (Length < 2 || Length > 16) return kCppIdentifier;
  for (int k = kCppFirstKeyword; k <= kCppLastCKeyword; ++k)
    if (kFixedSpellings[k][0] == Word[0] && Same(Word, Length, kFixedSpellings[k])) return CppTokenKind(k);
  for (int k = kCppFirstNewKeyword; k < kCppKindCount; ++k)
    if (kFixedSpellings[k][0] == Word[0] && Same(Word, Length, kFixedSpellings[k])) return CppTokenKind(k);
  if (Same(Word, Length, "Q_SIGNAL")) return kCppQtSignal;
  for (const Alias& a : kAliases)
    if (a.Word[0] == Word[0] && Same(Word, Length, a.Word) && (QtWords || !a.QtOnly)) return a.Kind;
  if (QtWords)
    for (int k = kCppQtSignalMacro; k <= kCppQtForeach; ++k)
      if (Same(Word, Length, kFixedSpellings[k])) return CppTokenKind(k);
  return kCppIdentifier;
}

// The alternative spellings get the kind of the operator they stand for: "and" becomes 15, the
// same as "&&".
CppTokenKind ClassifyOperatorWord(const char* Word, int Length) {
  static const struct {
    const char* Word;
    uint8_t Kind;
  } kWords[] = {{"and", 15}, {"and_eq", 16}, {"bitand", 14}, {"bitor", 49}, {"compl", 64}, {"not", 31},
                {"not_eq", 32}, {"or", 51}, {"or_eq", 50}, {"xor", 19}, {"xor_eq", 20}};
  for (const auto& w : kWords)
    if (Same(Word, Length, w.Word)) return CppTokenKind(w.Kind);
  return kCppIdentifier;
}

CppTokenKind ClassifyObjCWord(const char* Word, int Length) {
  // Word comes without its "@", hence the + 1 that skips it in the table. An unknown word is an
  // error here, not an identifier.
  for (int k = kCppFirstObjC; k <= kCppLastObjC; ++k)
    if (Same(Word, Length, kFixedSpellings[k] + 1)) return CppTokenKind(k);
  return kCppError;
}

// ---- the scanner ----------------------------------------------------------------------

CppScanner::CppScanner(const char* Begin, const char* End, bool StartOfLine)
    : Begin_(Begin), Current_(Begin), End_(End), Char_(Begin < End ? *Begin : 0), Pretended_(StartOfLine ? 1 : 2) {}

// Callers move on only from a nonzero Char_, which keeps Current_ from passing End_. A zero byte
// within the text reads as the end of the range too.
void CppScanner::Advance() {
  ++Current_;
  Char_ = Current_ < End_ ? *Current_ : 0;
}

void CppScanner::ScanBlockCommentBody(CppToken*) {
  while (Char_) {
    if (Char_ == '*' && Peek(1) == '/') {
      Advance();
      Advance();
      State_ = kCppStateNormal;
      return;
    }
    Advance();
  }
}

void CppScanner::ScanRawStringBody(CppToken*) {
  const int length = (State_ >> 8) & 0x1F;
  // The hash may set the top bit and make State_ negative, so the cast to unsigned comes before
  // the shift to keep sign bits out.
  const uint32_t hash = uint32_t(State_) >> 16;
  while (Char_) {
    // The closing sequence is ")", the delimiter and a quote. For )x" the length is 1, the quote
    // is expected at Current_[2], and length + 2 = 3 characters are consumed. If none is found the
    // loop ends at the range's end with State_ still set.
    if (Char_ == ')' && Current_ + length + 1 < End_ && Current_[length + 1] == '"' &&
        DelimiterHash(Current_ + 1, length) == hash) {
      for (int i = 0; i < length + 2; ++i) Advance();
      State_ = kCppStateNormal;
      ScanUdSuffix();
      return;
    }
    Advance();
  }
}

// Called with the opening quote already consumed. A newline that ends the literal is not consumed,
// so the next token still gets its newline flag. A backslash takes the following character with
// it, so neither \" nor an escaped newline ends the literal.
void CppScanner::ScanQuoted(char Quote, bool NewlineEnds) {
  while (Char_ && Char_ != Quote) {
    if (Char_ == '\n' && NewlineEnds) return;
    if (Char_ == '\\') {
      Advance();
      if (!Char_) return;
    }
    Advance();
  }
  if (Char_ == Quote) {
    Advance();
    ScanUdSuffix();
  }
}

// A user-defined literal suffix right after a closing quote: one that begins with "_",
// or one of the standard library's.
void CppScanner::ScanUdSuffix() {
  if (!(IsLetter(Char_) || Char_ == '_')) return;
  const char* p = Current_;
  while (p < End_ && (IsLetter(*p) || IsDigit(*p) || *p == '_')) ++p;
  // Only a whole word counts: "a"sv keeps its suffix, while in "a"name the word is left to be the
  // next token.
  if (Char_ != '_' && !IsStandardSuffix(Current_, int(p - Current_))) return;
  while (Current_ < p) Advance();
}

// At the opening quote of R"delim( ... )delim": the whole literal when it closes in this
// range, else the rest of the range with the raw-string state set. False when the text
// after the quote is no raw-string opening (then nothing is consumed).
bool CppScanner::TryRawString() {
  const char* p = Current_ + 1;
  int length = 0;
  // Looks ahead without consuming, so that a refusal leaves the quote for an ordinary string. The
  // loop may count to 17, which the test after it rejects; 16 is the longest delimiter accepted.
  while (p < End_ && *p != '(' && length <= 16) {
    if (*p == ')' || *p == '\\' || IsSpace(*p) || *p == '"') return false;
    ++p;
    ++length;
  }
  if (p >= End_ || *p != '(' || length > 16) return false;
  const uint32_t hash = DelimiterHash(Current_ + 1, length);
  while (Current_ <= p) Advance();
  // Set before the body is scanned, so that it remains when the range ends first. An open R"x(
  // gives 3 | 1 << 8 | 0xB61D << 16, that is 0xB61D0103.
  State_ = kCppStateRawString | (length << 8) | int(hash << 16);
  ScanRawStringBody(nullptr);
  return true;
}

void CppScanner::ScanIdentifierRest() {
  while (IsIdentChar(Char_)) Advance();
}

// A preprocessing number: digits, letters, "_", ".", an exponent sign after e, E, p or P,
// and a digit separator between two digits or letters.
void CppScanner::ScanNumber() {
  // The first digit is already consumed. 1'000 and 1e-3f each come out as one token, and so does
  // 0xE+1, because the sign is taken after any e or p.
  for (;;) {
    if (IsLetter(Char_) || IsDigit(Char_) || Char_ == '.' || Char_ == '_') {
      const char c = Char_;
      Advance();
      if ((c == 'e' || c == 'E' || c == 'p' || c == 'P') && (Char_ == '+' || Char_ == '-')) Advance();
    } else if (Char_ == '\'' && (IsLetter(Peek(1)) || IsDigit(Peek(1)) || Peek(1) == '_')) {
      Advance();
    } else {
      return;
    }
  }
}

// Flags are cleared once, ahead of the restart label, so blanks before and after a skipped comment
// or a line continuation add up on the token that follows. Newlines inside a skipped comment set
// no flag.
void CppScanner::Scan(CppToken* Token) {
  Token->Flags = 0;
restart:
  if (Pretended_) {  // the pretended character before the range: a newline or a blank
    Token->Flags |= Pretended_ == 1 ? kCppNewlineBefore : kCppSpaceBefore;
    Pretended_ = 0;
  }
  while (IsSpace(Char_)) {
    Token->Flags |= Char_ == '\n' ? kCppNewlineBefore : kCppSpaceBefore;
    Advance();
  }
  TokenStart_ = Current_;
  Token->Offset = uint32_t(TokenStart_ - Begin_);
  Token->Length = 0;
  // A range that resumes inside a comment or raw string has had its leading blanks skipped
  // already, so the token starts at the first other character. A range of blanks alone gives the
  // end token and keeps the state.
  const int stateKind = CppStateKind(State_);
  if (stateKind == kCppStateComment || stateKind == kCppStateDoxyComment) {
    if (!Char_) {
      Token->Kind = kCppEof;
      return;
    }
    ScanBlockCommentBody(Token);
    if (!(Options_ & kCppScanComments)) goto restart;
    Token->Kind = stateKind == kCppStateComment ? kCppBlockComment : kCppDoxyBlockComment;
    Token->Length = uint16_t(Current_ - TokenStart_);
    return;
  }
  if (stateKind == kCppStateRawString) {
    if (!Char_) {
      Token->Kind = kCppEof;
      return;
    }
    ScanRawStringBody(Token);
    // The state does not record the encoding prefix, so the rest of a wide raw string is reported
    // as a plain one.
    Token->Kind = kCppString;
    Token->Length = uint16_t(Current_ - TokenStart_);
    return;
  }
  if (!Char_) {
    Token->Kind = kCppEof;
    return;
  }
  const char c = Char_;
  Advance();
  uint8_t kind = kCppError;
  // Takes the next character only if it is the expected one; the cases below try the longer
  // operators through it first.
  auto next = [&](char Expected) {
    if (Char_ != Expected) return false;
    Advance();
    return true;
  };
  switch (c) {
    case '!': kind = next('=') ? 32 : 31; break;
    case '%': kind = next('=') ? 48 : 47; break;
    case '&': kind = next('&') ? 15 : next('=') ? 16 : 14; break;
    case '(': kind = 43; break;
    case ')': kind = 60; break;
    case '*': kind = next('=') ? 63 : 62; break;
    case '+': kind = next('+') ? 54 : next('=') ? 53 : 52; break;
    case ',': kind = 23; break;
    case '-':
      if (next('-')) kind = 46;
      else if (next('=')) kind = 45;
      else if (next('>')) kind = next('*') ? 18 : 17;
      else kind = 44;
      break;
    case '.':
      if (next('*')) kind = 28;
      else if (Char_ == '.') {
        Advance();
        kind = next('.') ? 27 : kCppError;
      } else if (IsDigit(Char_)) {
        ScanNumber();
        kind = kCppNumber;
      } else kind = 26;
      break;
    case '/':
      if (Char_ == '/') {
        Advance();
        bool doxy = false;
        if (Char_ == '/' || Char_ == '!') {
          Advance();
          next('<');
          // A blank must follow the marker on the same line: "/// text" and "///< text" are
          // doxygen comments, but a ruler of slashes and an empty "///" are plain ones.
          doxy = Char_ && IsSpace(Char_) && Char_ != '\n';
        }
        while (Char_ && Char_ != '\n') Advance();
        if (!(Options_ & kCppScanComments)) goto restart;
        kind = doxy ? kCppDoxyLineComment : kCppLineComment;
      } else if (Char_ == '*') {
        Advance();
        bool doxy = false;
        bool closed = false;
        if (Char_ == '*' || Char_ == '!') {
          const char opener = Char_;
          Advance();
          if (opener == '*' && Char_ == '/') {
            Advance();
            closed = true;
          } else {
            next('<');
            doxy = !Char_ || IsSpace(Char_);
          }
        }
        if (!closed) {
          State_ = doxy ? kCppStateDoxyComment : kCppStateComment;
          ScanBlockCommentBody(nullptr);
        }
        // For an unclosed comment the restart finds the end of the range and returns the end
        // token, with State_ kept for the next range.
        if (!(Options_ & kCppScanComments)) goto restart;
        kind = doxy ? kCppDoxyBlockComment : kCppBlockComment;
      } else {
        kind = next('=') ? 25 : 24;
      }
      break;
    case ':': kind = next(':') ? 22 : 21; break;
    case ';': kind = 61; break;
    case '<':
      // While this option is on, every "<" opens a header name that runs to the next ">" or the
      // range's end, even across newlines, so it suits only text where such a name is expected.
      if (Options_ & kCppScanAngleString) {
        while (Char_ && Char_ != '>') Advance();
        next('>');
        kind = kCppAngleString;
      } else if (next('<')) {
        kind = next('=') ? 42 : 41;
      } else {
        kind = next('=') ? 40 : 39;
      }
      break;
    case '=': kind = next('=') ? 30 : 29; break;
    case '>':
      if (next('>')) kind = next('=') ? 36 : 35;
      else kind = next('=') ? 34 : 33;
      break;
    case '?': kind = 57; break;
    case '[': kind = 38; break;
    case ']': kind = 59; break;
    case '{': kind = 37; break;
    case '}': kind = 58; break;
    case '^': kind = next('=') ? 20 : 19; break;
    case '|': kind = next('|') ? 51 : next('=') ? 50 : 49; break;
    case '~': kind = next('=') ? 65 : 64; break;
    case '#': kind = next('#') ? 56 : 55; break;
    case '"':
      ScanQuoted('"', true);
      kind = kCppString;
      break;
    case '\'':
      ScanQuoted('\'', true);
      kind = kCppChar;
      break;
    case '\\': {
      // A line continuation: blanks up to a newline are skipped together with it; a
      // backslash before anything else is dropped with the blanks after it.
      while (Char_ && IsSpace(Char_) && Char_ != '\n') Advance();
      if (Char_ == '\n') {
        Advance();
        // The continued line belongs to the one before it, so its first token must not count as
        // the first of a line. Blanks at its start are flagged on the restart as usual.
        Token->Flags &= uint8_t(~kCppNewlineBefore);
      }
      goto restart;
    }
    default:
      if ((Options_ & kCppScanObjC) && c == '@') {
        if (Char_ >= 'a' && Char_ <= 'z') {
          const char* word = Current_;
          ScanIdentifierRest();
          kind = ClassifyObjCWord(word, int(Current_ - word));
        } else if (Char_ == '"') {
          Advance();
          ScanQuoted('"', false);
          kind = kCppAtString;
        } else {
          kind = kCppError;
        }
        break;
      }
      if (IsLetter(c) || c == '_' || c == '$') {
        // Encoding prefixes and raw strings: L u U u8, each optionally followed by R, and R.
        const char* word = TokenStart_;
        ScanIdentifierRest();
        const int length = int(Current_ - word);
        const bool wide = Same(word, length, "L") || Same(word, length, "u") || Same(word, length, "U");
        const bool narrow = Same(word, length, "u8");
        const bool raw = Same(word, length, "R") || Same(word, length, "LR") || Same(word, length, "uR") ||
                         Same(word, length, "UR") || Same(word, length, "u8R");
        // When the text after the quote opens no raw string, the prefix falls through to be
        // classified as a word and the quote begins the next token.
        if (raw && Char_ == '"' && TryRawString()) {
          kind = word[0] == 'R' || (word[0] == 'u' && word[1] == '8') ? kCppString : kCppWideString;
          break;
        }
        if ((wide || narrow) && (Char_ == '"' || Char_ == '\'')) {
          const char quote = Char_;
          Advance();
          ScanQuoted(quote, !Same(word, length, "L"));
          if (quote == '"') kind = wide ? kCppWideString : kCppString;
          else kind = wide ? kCppWideChar : kCppChar;
          break;
        }
        kind = (Options_ & kCppScanKeywords)
                   ? ClassifyCppWord(word, length, (Options_ & kCppScanQtWords) != 0)
                   : kCppIdentifier;
        // Runs without the keyword option as well, so "and" or "not" is an operator in either
        // mode.
        if (kind == kCppIdentifier) kind = ClassifyOperatorWord(word, length);
      } else if (IsDigit(c)) {
        ScanNumber();
        kind = kCppNumber;
      } else {
        // Reached by any character not handled above, such as a byte above 127 outside comments
        // and literals; each gives an error token of length 1, and scanning goes on after it.
        kind = kCppError;
      }
      break;
  }
  Token->Kind = kind;
  Token->Length = uint16_t(Current_ - TokenStart_);
}
