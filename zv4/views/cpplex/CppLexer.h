#pragma once
// The C++ lexer of the source window's highlighter: cuts 8-bit text into tokens
// (comments with doxygen comments told apart, identifiers, keywords, Objective-C
// @-keywords, the Qt words, literals, operators and punctuators). It keeps no symbol
// tables; the only state carried from one range to the next is whether the range ends
// inside a block comment (and of which kind) or inside a raw string literal.
// Plain C++: no Qt.
#include <cstdint>

// Token kinds. 0 end, 1 error, 2..5 comments, 6 identifier, 7 number, 8..13 literals,
// 14..65 operators and punctuators, 66..130 C++ keywords, 131..154 Objective-C
// @-keywords, 155..161 Qt words, 162.. the keywords of the newer C++ and C standards.
enum CppTokenKind : uint8_t {
  kCppEof = 0,
  kCppError = 1,
  kCppLineComment = 2,
  kCppDoxyLineComment = 3,
  kCppBlockComment = 4,
  kCppDoxyBlockComment = 5,
  kCppIdentifier = 6,
  kCppNumber = 7,
  kCppChar = 8,
  kCppWideChar = 9,
  kCppString = 10,
  kCppWideString = 11,
  kCppAtString = 12,
  kCppAngleString = 13,
  kCppFirstOperator = 14,
  kCppAmp = 14,
  kCppAmpAmp = 15,
  kCppColon = 21,
  kCppHash = 55,
  kCppLastOperator = 65,
  kCppFirstKeyword = 66,
  kCppKwAsm = 66,
  kCppKwAttribute = 129,
  kCppKwTypeof = 130,
  kCppKwVoid = 125,
  kCppLastCKeyword = 130,
  kCppFirstObjC = 131,
  kCppLastObjC = 154,
  kCppQtSignalMacro = 155,  // SIGNAL
  kCppQtSlotMacro = 156,    // SLOT
  kCppQtSignal = 157,       // Q_SIGNAL
  kCppQtSlot = 158,         // Q_SLOT
  kCppQtSignals = 159,      // signals
  kCppQtSlots = 160,        // slots
  kCppQtForeach = 161,      // Q_FOREACH
  kCppFirstNewKeyword = 162,
  kCppLastNewKeyword = 190,
  kCppKindCount = 191,
};

// The spelling the program keeps for a kind ("<identifier>", "&&", "while", "@end" ...).
const char* CppTokenSpelling(int Kind);

inline bool CppIsComment(int Kind) { return Kind >= 2 && Kind <= 5; }
inline bool CppIsOperator(int Kind) { return Kind >= kCppFirstOperator && Kind <= kCppLastOperator; }
inline bool CppIsKeyword(int Kind) {
  return (Kind >= kCppFirstKeyword && Kind <= kCppLastObjC) ||
         (Kind >= kCppFirstNewKeyword && Kind <= kCppLastNewKeyword);
}

// Token flags.
constexpr uint8_t kCppNewlineBefore = 0x1;
constexpr uint8_t kCppSpaceBefore = 0x2;

struct CppToken {
  uint8_t Kind;
  uint8_t Flags;
  uint16_t Length;
  uint32_t Offset;  // characters from the start of the scanned range
};

// Scanner states: 0 normal, 1 inside a block comment, 2 inside a doxygen block comment,
// 3 inside a raw string literal (bits 8..12 the delimiter's length, bits 16..31 a hash of
// the delimiter, so that the next range finds its end).
constexpr int kCppStateNormal = 0;
constexpr int kCppStateComment = 1;
constexpr int kCppStateDoxyComment = 2;
constexpr int kCppStateRawString = 3;
inline int CppStateKind(int State) { return State & 0xFF; }

// Scanner options.
constexpr uint32_t kCppScanComments = 0x2;
constexpr uint32_t kCppScanKeywords = 0x4;
constexpr uint32_t kCppScanAngleString = 0x8;
constexpr uint32_t kCppScanQtWords = 0x10;
constexpr uint32_t kCppScanObjC = 0x20;

class CppScanner {
 public:
  // StartOfLine: the pretended character before Begin is a newline, so that the first
  // token counts as the first of a line.
  CppScanner(const char* Begin, const char* End, bool StartOfLine = true);
  void SetOptions(uint32_t Options) { Options_ = Options; }
  uint32_t Options() const { return Options_; }
  void SetOption(uint32_t Option, bool On) { Options_ = On ? (Options_ | Option) : (Options_ & ~Option); }
  void SetState(int State) { State_ = State; }
  int State() const { return State_; }
  // The next token; at the end of the range Kind 0, again and again.
  void Scan(CppToken* Token);

 private:
  char Peek(int Ahead = 0) const { return Current_ + Ahead < End_ ? *(Current_ + Ahead) : 0; }
  void Advance();
  void ScanBlockCommentBody(CppToken* Token);
  void ScanRawStringBody(CppToken* Token);
  void ScanQuoted(char Quote, bool NewlineEnds);
  bool TryRawString();
  void ScanUdSuffix();
  void ScanNumber();
  void ScanIdentifierRest();

  const char* Begin_;
  const char* Current_;
  const char* End_;
  const char* TokenStart_ = nullptr;
  char Char_;
  uint8_t Pretended_;  // 1 a newline, 2 a blank before Begin; 0 once scanning began
  int State_ = 0;
  uint32_t Options_ = kCppScanKeywords;
};

// Word classifiers (Length characters at Word).
CppTokenKind ClassifyCppWord(const char* Word, int Length, bool QtWords);
CppTokenKind ClassifyOperatorWord(const char* Word, int Length);
CppTokenKind ClassifyObjCWord(const char* Word, int Length);
