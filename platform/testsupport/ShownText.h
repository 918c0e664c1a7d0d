#pragma once
// What a user reads in a label, a tool tip or a text view, decided as the toolkit decides
// it: a label or a tip in the automatic format is rich text when Qt::mightBeRichText says
// so, and rich text reads as its document's plain text. Header only; the test links Qt
// Widgets.
#include <QApplication>
#include <QLabel>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QToolTip>

#include <vector>

namespace hostile {

// Where a laid-out text shows each of Pieces (each found in Text after the one before): the
// x at which the toolkit's own bidirectional layout puts the middle of the piece's first
// character (between its leading and its trailing edge). A line shown in the order its
// characters come has them increasing.
inline std::vector<qreal> PieceStarts(const QTextLayout& Layout, const QString& Text, const QStringList& Pieces) {
  std::vector<qreal> starts;
  int from = 0;
  for (const QString& piece : Pieces) {
    const int at = Text.indexOf(piece, from);
    if (at < 0) break;
    const QTextLine line = Layout.lineForTextPosition(at);
    int leading = at, trailing = at;
    starts.push_back(line.isValid() ? (line.cursorToX(&leading, QTextLine::Leading) +
                                       line.cursorToX(&trailing, QTextLine::Trailing)) / 2
                                    : -1);
    from = at + piece.size();
  }
  return starts;
}

// The same for Text laid out on one line in Font.
inline std::vector<qreal> PieceStarts(const QString& Text, const QFont& Font, const QStringList& Pieces) {
  QTextLayout layout(Text, Font);
  layout.beginLayout();
  layout.createLine().setLineWidth(1e6);
  layout.endLayout();
  return PieceStarts(layout, Text, Pieces);
}

inline bool Increasing(const std::vector<qreal>& Xs) {
  for (size_t i = 1; i < Xs.size(); ++i)
    if (!(Xs[i - 1] >= 0 && Xs[i] > Xs[i - 1])) return false;
  return !Xs.empty();
}

// Text in Format as it reads (without laying it out: nothing it names is loaded here).
inline QString Reads(const QString& Text, Qt::TextFormat Format) {
  const bool rich = Format == Qt::RichText || (Format == Qt::AutoText && Qt::mightBeRichText(Text));
  if (!rich) return Text;
  QTextDocument document;
  document.setHtml(Text);
  return document.toPlainText();
}

// A label as it reads, after it was drawn (drawing lays it out and loads what it names).
inline QString LabelReads(QLabel* Label) {
  Label->grab();
  return Reads(Label->text(), Label->textFormat());
}

// The tool tip on show, drawn and read, then hidden; empty when none shows.
inline QString ShownTipReads() {
  QString read;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->inherits("QTipLabel") && w->isVisible()) read = LabelReads(static_cast<QLabel*>(w));
  QToolTip::hideText();
  return read;
}

// Shows Tip as the toolkit shows a tool tip of Owner, draws it and reads it.
inline QString TipReads(const QString& Tip, QWidget* Owner) {
  QToolTip::showText(QPoint(10, 10), Tip, Owner);
  return ShownTipReads();
}

}  // namespace hostile
