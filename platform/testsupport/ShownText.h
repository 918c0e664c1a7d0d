#pragma once
// What a user reads in a label, a tool tip or a text view, decided as the toolkit decides
// it: a label or a tip in the automatic format is rich text when Qt::mightBeRichText says
// so, and rich text reads as its document's plain text. Header only; the test links Qt
// Widgets.
#include <QApplication>
#include <QLabel>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolTip>

namespace hostile {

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
