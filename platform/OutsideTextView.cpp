#include "OutsideTextView.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QUrl>
#include <algorithm>
#include <vector>

void ZvSetPlainText(QLabel* Label, const QString& Text) {
  if (!Label) return;
  Label->setTextFormat(Qt::PlainText);
  Label->setText(ZvShownText(Text));
}

void ZvPlainBox(QMessageBox* Box) {
  if (!Box) return;
  Box->setTextFormat(Qt::PlainText);
  Box->setText(ZvShownText(Box->text()));
  // The informative text has a label of its own, which guesses its format.
  if (auto* informative = Box->findChild<QLabel*>("qt_msgbox_informativelabel"))
    ZvSetPlainText(informative, informative->text());
}

QString ZvTextTip(const QString& Text) {
  const QString shown = ZvShownText(Text);
  // The tip label decides as Qt::mightBeRichText does: what it takes for plain text shows
  // as it is.
  if (!Qt::mightBeRichText(shown)) return shown;
  return "<p style='white-space:pre-wrap'>" + ZvHtmlEscape(shown) + "</p>";
}

QImage ZvMissingPicture() { return QApplication::style()->standardIcon(QStyle::SP_FileIcon).pixmap(16, 16).toImage(); }

QVariant ZvInertDocument::loadResource(int Type, const QUrl& Name) {
  // A built-in resource: compiled into the program, never a file of the file system.
  QString resource;
  if (Name.scheme() == "qrc")
    resource = ":" + Name.path();
  else if (Name.scheme().isEmpty() && Name.path().startsWith(":/"))
    resource = Name.path();
  if (!resource.isEmpty()) return QTextDocument::loadResource(Type, QUrl("qrc" + resource));
  // Anything else is answered, never left empty: for an empty answer Qt opens the name
  // itself. A picture shows as the style's picture of a file.
  if (Type == QTextDocument::ImageResource) return ZvMissingPicture();
  return QString();
}

void ZvMakeInert(QTextEdit* View) {
  if (!View || dynamic_cast<ZvInertDocument*>(View->document())) return;
  QTextDocument* own = View->document();
  auto* inert = new ZvInertDocument(View);
  inert->setDefaultFont(View->font());
  inert->setDocumentMargin(own->documentMargin());
  inert->setUndoRedoEnabled(own->isUndoRedoEnabled());
  View->setDocument(inert);  // deletes the view's own document
}

namespace {
// A line of a paragraph ends at the paragraph's end or at a line separator (HTML's <br>).
constexpr char16_t kLineSeparator = 0x2028;

// A paragraph whose last line was cut keeps, as its user state, the count of that line's
// characters left out; any other has the default state (-1).
int LeftOut(const QTextBlock& Block) { return std::max(Block.userState(), 0); }

// Where the line of Block's text that holds Offset starts.
int LineStart(const QString& Text, int Offset) {
  return Offset > 0 ? Text.lastIndexOf(QChar(kLineSeparator), Offset - 1) + 1 : 0;
}

// The line [Start, End) of Block keeps its first kZvShownLineMax characters, then the mark
// for Count characters left out.
void MarkCut(const QTextBlock& Block, int Start, int End, int Count) {
  QTextCursor cut(Block);
  cut.setPosition(Block.position() + Start + kZvShownLineMax);
  cut.setPosition(Block.position() + End, QTextCursor::KeepAnchor);
  cut.insertText(ZvCutMark(Count), QTextCharFormat());
}

// Cuts the lines of Block from the one that holds Offset on that grew past the bound.
// That first line is the paragraph's last line as it was: cut before (its user state),
// what came after its mark is left out too, and the mark counts it.
void CutBlock(QTextBlock Block, int Offset) {
  const int before = LeftOut(Block);
  int start = LineStart(Block.text(), Offset);
  for (bool first = true;; first = false) {
    const QString text = Block.text();
    int end = text.indexOf(QChar(kLineSeparator), start);
    const bool last = end < 0;
    if (last) end = text.size();
    const int length = end - start;
    int count = 0;
    if (first && before > 0) {
      const int kept = kZvShownLineMax + ZvCutMark(before).size();
      count = before + std::max(0, length - kept);
      if (length > kept) MarkCut(Block, start, end, count);
    } else if (length > kZvShownLineMax) {
      count = length - kZvShownLineMax;
      MarkCut(Block, start, end, count);
    }
    if (last) {
      Block.setUserState(count > 0 ? count : -1);
      return;
    }
    start = Block.text().indexOf(QChar(kLineSeparator), start) + 1;
  }
}
}  // namespace

void ZvCutLongBlocks(QTextDocument* Document, int Position) {
  if (!Document) return;
  QTextBlock b = Document->findBlock(Position);
  if (!b.isValid()) return;
  CutBlock(b, Position - b.position());
  for (b = b.next(); b.isValid(); b = b.next()) CutBlock(b, 0);
}

void ZvAppendShown(QTextEdit* View, const QString& Text, bool Html) {
  QTextCursor cursor = View->textCursor();
  cursor.movePosition(QTextCursor::End);
  View->setTextCursor(cursor);
  const int from = cursor.position();
  const QString shown = ZvShownText(Text);
  if (Html) {
    View->insertHtml(shown);
    ZvCutLongBlocks(View->document(), from);
  } else {
    // Plain text goes in cut to the bound: a line of any length costs no more than that.
    // Its first line continues the last line of the last paragraph, with the room that
    // one has left.
    int firstEnd = shown.indexOf('\n');
    if (firstEnd < 0) firstEnd = shown.size();
    QTextBlock last = View->textCursor().block();
    const int lineStart = LineStart(last.text(), last.length() - 1);
    const int lineLength = last.length() - 1 - lineStart;
    if (LeftOut(last) > 0) {
      if (firstEnd > 0) {
        const int count = LeftOut(last) + firstEnd;
        MarkCut(last, lineStart, last.length() - 1, count);
        last.setUserState(count);
      }
    } else {
      const int room = std::max(0, kZvShownLineMax - lineLength);
      if (firstEnd > 0) View->insertPlainText(shown.left(std::min(firstEnd, room)));
      if (firstEnd > room) {
        QTextBlock grown = View->textCursor().block();
        MarkCut(grown, lineStart, grown.length() - 1, firstEnd - room);
        grown.setUserState(firstEnd - room);
      }
    }
    if (firstEnd < shown.size()) {
      // The other lines are new paragraphs: in one piece, each cut line marked.
      const QString others = shown.mid(firstEnd + 1);
      const QString rest = '\n' + ZvCutLongLines(others);
      std::vector<int> cut;
      for (const QStringRef& line : others.splitRef('\n')) cut.push_back(line.size() - kZvShownLineMax);
      const QTextBlock before = View->textCursor().block();
      View->insertPlainText(rest);
      QTextBlock b = before.next();
      for (size_t i = 0; i < cut.size() && b.isValid(); ++i, b = b.next()) b.setUserState(cut[i] > 0 ? cut[i] : -1);
    }
  }
  View->ensureCursorVisible();
}
