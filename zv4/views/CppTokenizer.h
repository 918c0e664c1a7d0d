#pragma once
// The lexer's front end for one line of a Qt text: runs the scanner over the whole line,
// takes the "<...>" of a "#include" line as one token, and returns the tokens with
// references into the text. The caller hands State back for the next line.
#include <QList>
#include <QString>
#include <QStringRef>

#include "CppLexer.h"

struct LineToken {
  uint16_t Kind;
  uint16_t Flags;  // bit 0 newline before, bit 1 white space before
  int32_t Offset;
  int32_t Length;
  QStringRef Text;  // valid while the tokenized text lives
};

inline bool IsComment(const LineToken& Token) { return CppIsComment(Token.Kind); }
inline bool IsOperator(const LineToken& Token) { return CppIsOperator(Token.Kind); }
inline bool IsKeyword(const LineToken& Token) { return CppIsKeyword(Token.Kind); }

class CppLineTokenizer {
 public:
  CppLineTokenizer() = default;
  void SetQtWords(bool On) { QtWords = On; }
  // StartState -1: begin in state 0; else the state to begin in.
  QList<LineToken> Tokenize(const QString& Text, int StartState);

  int State = 0;
  bool SkipComments = false;
  bool QtWords = true;
  bool ObjC = true;
};
