#pragma once
// The source window's highlighters: CppEditor::Internal::CppHighlighter colours C and C++
// token by token with the lexer (one line per call, the lexer state kept per text block);
// ZvNolighter colours nothing.
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

class QTextDocument;

// The format slots of the C++ highlighter.
enum CppFormatSlot : int {
  kFmtNumber = 0,
  kFmtString = 1,
  kFmtQtName = 2,
  kFmtKeyword = 3,
  kFmtOperator = 4,
  kFmtPreprocessor = 5,
  kFmtLabel = 6,
  kFmtComment = 7,
  kFmtDoxygen = 8,
  kFmtDoxygenTag = 9,
  kFmtWhitespace = 10,
  kFmtSlotCount = 11,
};

bool IsPreprocessorWord(const QString& Text);
bool IsQtWord(const QString& Text);

namespace CppEditor::Internal {

class CppHighlighter : public QSyntaxHighlighter {
  Q_OBJECT
 public:
  explicit CppHighlighter(QTextDocument* Document);
  // Copies the formats of the range into the slots 0, 1, ... in order.
  void SetFormatSlots(const QTextCharFormat* First, const QTextCharFormat* Last);
  const QTextCharFormat& Slot(int Index) const { return Formats[Index]; }

 protected:
  void highlightBlock(const QString& Text) override;

 private:
  void HighlightRun(const QString& Text, int Position, int Length, int Slot);
  void HighlightDoxygen(const QString& Text, int Position, int Length);
  void HighlightQtName(const QStringRef& Token, int Position);

  QTextCharFormat Formats[kFmtSlotCount];
};

}  // namespace CppEditor::Internal

class ZvNolighter : public QSyntaxHighlighter {
  Q_OBJECT
 public:
  explicit ZvNolighter(QTextDocument* Document) : QSyntaxHighlighter(Document) {}

 protected:
  void highlightBlock(const QString&) override {}
};

// The source window's configuration of the C++ highlighter: numbers dark yellow, strings
// dark red, keywords dark blue, preprocessor red, comments dark green.
void ConfigureSourceFormats(CppEditor::Internal::CppHighlighter* Highlighter);
