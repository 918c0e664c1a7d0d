#pragma once
// The widgets that show outside text (OutsideText.h). A label, a tool tip and a message box
// guess rich text from the text itself (a tag-like start is enough), and rich text loads
// what it names: an image tag naming a FIFO blocks the program for good, one naming
// /dev/zero reads until memory runs out. So every label, tool tip, message box and text
// view that may show text from a file, a project, a target or a peer takes it through one
// of these:
// - ZvSetPlainText for a label, ZvPlainBox for a message box, ZvTextTip for a tool tip: the
//   text shows as it is;
// - ZvMakeInert for a text view that shows HTML composed with outside text (escaped,
//   ZvHtmlEscape): its document loads no resource a text names;
// - ZvAppendShown to append to such a view: lines are cut at kZvShownLineMax characters;
// - ZvMakeQuestionBox for a Yes/No question about outside text (ZvQuestion).
// Qt Widgets.
#include <QImage>
#include <QString>
#include <QStyle>
#include <QTextDocument>

#include <memory>

#include "OutsideText.h"

class QDialog;
class QLabel;
class QMessageBox;
class QTextEdit;
class QUrl;
class QWidget;

// Label shows Text as plain text, control characters as signs (ZvShownText).
void ZvSetPlainText(QLabel* Label, const QString& Text);

// Makes the text and the informative text of Box plain text, control characters as signs,
// lines cut at kZvShownLineMax characters (ZvCutLongLines), and its title one line
// (ZvOneLine, at most kZvQuestionLineMax characters); called once they are set, before the
// box shows.
void ZvPlainBox(QMessageBox* Box);

// A tool tip that shows Text as it is, control characters as signs: a tip whose first line
// Qt would take for rich text goes in as an escaped paragraph (line breaks kept); any other
// stays plain text. Empty stays empty (no tip).
QString ZvTextTip(const QString& Text);

// A document that loads no resource its text names: an image, a style sheet or a link
// naming a file, a device or a data URL is answered with nothing (a picture with
// ZvMissingPicture; an empty answer would have Qt open the name itself). Only the program's
// own built-in pictures (":/..." and "qrc:/...") are drawn.
class ZvInertDocument : public QTextDocument {
 public:
  using QTextDocument::QTextDocument;

 protected:
  QVariant loadResource(int Type, const QUrl& Name) override;
};

// The picture an inert document draws for one it did not load: the style's picture of a file.
QImage ZvMissingPicture();

// Gives View an inert document in place of its own, with the view's font; call before any
// text goes in. The view's clear(), setHtml() and setPlainText() keep that document.
void ZvMakeInert(QTextEdit* View);

// Appends Text at the end of View (plain text, or HTML composed with escaped outside text)
// and keeps the end in view. Control characters show as signs; a line (a paragraph, or a
// part of one between line breaks, HTML's <br>) that grows past kZvShownLineMax characters
// is cut there and marked with the count of characters left out (ZvCutMark), which later
// text for the same line raises until the line ends.
void ZvAppendShown(QTextEdit* View, const QString& Text, bool Html);

// Cuts each line of Document, from the one holding Position to the last, that is longer
// than kZvShownLineMax characters (as ZvAppendShown does).
void ZvCutLongBlocks(QTextDocument* Document, int Position);

// The box that asks Question (not shown yet), titled Title, with the style's picture Icon:
// the words wrapped, each outside line in a read-only view of the fixed font that wraps
// anywhere; the box never grows past the screen (the views scroll where it has no room for
// all their rows), its "Yes" and "No" buttons are always on it, "No" the default (Enter and
// Escape answer No). exec() answers QDialog::Accepted for Yes.
std::unique_ptr<QDialog> ZvMakeQuestionBox(const QString& Title, const ZvQuestion& Question,
                                           QStyle::StandardPixmap Icon, QWidget* Parent = nullptr);

// True when nobody can answer a box: a run without a display (the offscreen and minimal
// platforms), where a question would wait for good.
bool ZvNobodyToAsk();
