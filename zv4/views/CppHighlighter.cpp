/*
 * Colours one text block at a time: highlightBlock tokenizes the line from the lexer state the
 * previous block left, picks formats by token kind and stores the end state for the next block.
 * Comments and strings go through helpers that give the blanks inside them the whitespace format.
 * ConfigureSourceFormats only fills the format table, so blocks already coloured keep their look
 * until they are highlighted again.
 */
#include "CppHighlighter.h"

#include <QTextDocument>

#include "CppTokenizer.h"

bool IsPreprocessorWord(const QString& Text) {
  static const char* const kWords[] = {"if",     "elif",   "else",   "ifdef",  "undef",   "endif",   "error",
                                       "ifndef", "import", "define", "pragma", "include", "warning", "include_next"};
  for (const char* w : kWords)
    if (Text == QLatin1String(w)) return true;
  return false;
}

bool IsQtWord(const QString& Text) {
  static const char* const kWords[] = {"emit", "SLOT", "slots", "SIGNAL", "signals", "foreach", "forever"};
  for (const char* w : kWords)
    if (Text == QLatin1String(w)) return true;
  return false;
}

namespace CppEditor::Internal {

CppHighlighter::CppHighlighter(QTextDocument* Document) : QSyntaxHighlighter(Document) {}

// A range longer than the table is cut at kFmtSlotCount; a shorter one leaves the remaining slots
// as they were.
void CppHighlighter::SetFormatSlots(const QTextCharFormat* First, const QTextCharFormat* Last) {
  for (int i = 0; First != Last && i < kFmtSlotCount; ++First, ++i) Formats[i] = *First;
}

// Alternates between blank and non-blank stretches: "a b" at position 0 takes three setFormat
// calls of length 1, the middle one with the whitespace slot.
void CppHighlighter::HighlightRun(const QString& Text, int Position, int Length, int Slot) {
  const int end = Position + Length;
  int i = Position;
  while (i < end) {
    const bool space = Text.at(i).isSpace();
    int j = i + 1;
    while (j < end && Text.at(j).isSpace() == space) ++j;
    setFormat(i, j - i, Formats[space ? kFmtWhitespace : Slot]);
    i = j;
  }
}

void CppHighlighter::HighlightDoxygen(const QString& Text, int Position, int Length) {
  const int end = Position + Length;
  int start = Position;
  for (int i = Position; i < end; ++i) {
    const QChar c = Text.at(i);
    if (c != '\\' && c != '@') continue;
    int j = i + 1;
    while (j < end && (Text.at(j).isLetterOrNumber() || Text.at(j) == '_')) ++j;
    HighlightRun(Text, start, i - start, kFmtDoxygen);
    setFormat(i, j - i, Formats[kFmtDoxygenTag]);
    start = j;
    // The loop's ++i then lands on j, so a tag that follows directly, as in "@a@b", is still
    // found.
    i = j - 1;
  }
  HighlightRun(Text, start, end - start, kFmtDoxygen);
}

void CppHighlighter::HighlightQtName(const QStringRef& Token, int Position) {
  // The size test comes first because at(1) needs a second character; a lone "Q" gets no format.
  if (Token.size() > 1 && Token.at(0) == 'Q' &&
      (Token.at(1).isUpper() || Token.at(1) == '_' || Token.at(1) == 't'))
    setFormat(Position, Token.size(), Formats[kFmtQtName]);
}

void CppHighlighter::highlightBlock(const QString& Text) {
  const int prev = previousBlockState();
  const int startState = prev == -1 ? 0 : prev;
  CppLineTokenizer tokenizer;
  // The scanner is not asked for Qt words; the IsQtWord test below gives them the keyword format
  // instead.
  tokenizer.SetQtWords(false);
  const QList<LineToken> tokens = tokenizer.Tokenize(Text, startState);
  if (tokens.isEmpty()) {
    // A line without tokens hands on the state it received, so a construct left open above stays
    // open across an empty line.
    setCurrentBlockState(prev);
    if (!Text.isEmpty()) setFormat(0, Text.size(), Formats[kFmtWhitespace]);
    return;
  }
  int lastEnd = 0;
  bool afterHash = false;
  for (int i = 0; i < tokens.size(); ++i) {
    const LineToken& t = tokens.at(i);
    if (t.Offset > lastEnd) setFormat(lastEnd, t.Offset - lastEnd, Formats[kFmtWhitespace]);
    lastEnd = t.Offset + t.Length;
    if (i == 0 && t.Kind == kCppHash) {
      HighlightRun(Text, t.Offset, t.Length, kFmtPreprocessor);
      afterHash = true;
      continue;
    }
    // Only the word right after a leading # counts; one that is not listed, such as "line", falls
    // through to the branches below.
    if (i == 1 && afterHash && (IsKeyword(t) || t.Kind == kCppIdentifier) && IsPreprocessorWord(t.Text.toString())) {
      setFormat(t.Offset, t.Length, Formats[kFmtPreprocessor]);
      continue;
    }
    if (t.Kind == kCppNumber) {
      setFormat(t.Offset, t.Length, Formats[kFmtNumber]);
    } else if (t.Kind >= kCppChar && t.Kind <= kCppAngleString) {
      HighlightRun(Text, t.Offset, t.Length, kFmtString);
    } else if (IsComment(t)) {
      if (t.Kind == kCppLineComment || t.Kind == kCppBlockComment)
        HighlightRun(Text, t.Offset, t.Length, kFmtComment);
      else
        HighlightDoxygen(Text, t.Offset, t.Length);
    } else if (IsKeyword(t) || IsQtWord(t.Text.toString())) {
      setFormat(t.Offset, t.Length, Formats[kFmtKeyword]);
    } else if (IsOperator(t)) {
      setFormat(t.Offset, t.Length, Formats[kFmtOperator]);
    } else if (i == 0 && tokens.size() >= 2 && t.Kind == kCppIdentifier && tokens.at(1).Kind == kCppColon) {
      // Qt words were taken by an earlier branch, so "signals:" does not end up as a label.
      setFormat(t.Offset, t.Length, Formats[kFmtLabel]);
    } else if (t.Kind == kCppIdentifier) {
      HighlightQtName(t.Text, t.Offset);
    }
  }
  if (lastEnd < Text.size()) setFormat(lastEnd, Text.size() - lastEnd, Formats[kFmtWhitespace]);
  // Qt goes on to the next block when this value changes, so opening a block comment recolours the
  // lines below it.
  setCurrentBlockState(tokenizer.State);
}

}  // namespace CppEditor::Internal

// Slots not assigned here (Qt names, operators, labels, blanks) stay default formats and add no
// colour.
void ConfigureSourceFormats(CppEditor::Internal::CppHighlighter* Highlighter) {
  QTextCharFormat formats[kFmtSlotCount];
  QTextCharFormat format;
  format.setForeground(QBrush(Qt::darkYellow));
  formats[kFmtNumber] = format;
  format.setForeground(QBrush(Qt::darkRed));
  formats[kFmtString] = format;
  format.setForeground(QBrush(Qt::darkBlue));
  formats[kFmtKeyword] = format;
  format.setForeground(QBrush(Qt::red));
  formats[kFmtPreprocessor] = format;
  format.setForeground(QBrush(Qt::darkGreen));
  formats[kFmtComment] = formats[kFmtDoxygen] = formats[kFmtDoxygenTag] = format;
  Highlighter->SetFormatSlots(formats, formats + kFmtSlotCount);
}
