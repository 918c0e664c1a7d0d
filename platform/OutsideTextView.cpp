#include "OutsideTextView.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextLayout>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <vector>

void ZvSetPlainText(QLabel* Label, const QString& Text) {
  if (!Label) return;
  Label->setTextFormat(Qt::PlainText);
  Label->setText(ZvShownText(Text));
}

void ZvPlainBox(QMessageBox* Box) {
  if (!Box) return;
  // A caption may name a pipe, a library, a file: one line, bounded.
  Box->setWindowTitle(ZvOneLine(Box->windowTitle(), kZvQuestionLineMax));
  Box->setTextFormat(Qt::PlainText);
  Box->setText(ZvCutLongLines(ZvShownText(Box->text())));
  // The informative text has a label of its own, which guesses its format.
  if (auto* informative = Box->findChild<QLabel*>("qt_msgbox_informativelabel"))
    ZvSetPlainText(informative, ZvCutLongLines(informative->text()));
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

namespace {
// A line of outside text in a question box: read-only, wrapped anywhere (a line without
// blanks too), in the fixed font.
QPlainTextEdit* OutsideLine(const QString& Text, QWidget* Parent) {
  auto* view = new QPlainTextEdit(Parent);
  view->setReadOnly(true);
  view->setFocusPolicy(Qt::ClickFocus);  // the keys go to the buttons
  view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  view->setWordWrapMode(QTextOption::WrapAnywhere);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->setPlainText(Text);
  return view;
}

// Makes the view as high as its text takes at the view's width, at most Most rows (a
// scroll bar beyond): the rows laid out as the view lays them out.
void FitRows(QPlainTextEdit* View, int Most) {
  const int margin = int(View->document()->documentMargin());
  const int frame = 2 * View->frameWidth();
  QTextLayout rows(View->toPlainText(), View->font());
  QTextOption wrap;
  wrap.setWrapMode(QTextOption::WrapAnywhere);
  rows.setTextOption(wrap);
  rows.beginLayout();
  qreal height = 0;
  for (int n = 0; n < Most; ++n) {
    QTextLine row = rows.createLine();
    if (!row.isValid()) break;
    row.setLineWidth(std::max(1, View->width() - frame - 2 * margin));
    height += row.height();
  }
  rows.endLayout();
  // The view counts its rows as all in sight only with a pixel to spare below them: without
  // it, a line that fits shows a scroll bar.
  View->setFixedHeight(int(std::ceil(height)) + 2 * margin + frame + 1);
}
}  // namespace

std::unique_ptr<QDialog> ZvMakeQuestionBox(const QString& Title, const ZvQuestion& Question,
                                           QStyle::StandardPixmap Icon, QWidget* Parent) {
  auto box = std::make_unique<QDialog>(Parent);
  box->setWindowTitle(ZvOneLine(Title, kZvQuestionLineMax));
  box->setModal(true);
  QScreen* screen = Parent && Parent->screen() ? Parent->screen() : QGuiApplication::primaryScreen();
  const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
  const int width = std::min(600, room.width() - 40);
  auto* layout = new QVBoxLayout(box.get());
  auto* top = new QHBoxLayout;
  auto* icon = new QLabel(box.get());
  const int side = box->style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
  icon->setPixmap(box->style()->standardIcon(Icon).pixmap(side, side));
  icon->setAlignment(Qt::AlignTop);
  top->addWidget(icon);
  auto* text = new QVBoxLayout;
  std::vector<QPlainTextEdit*> views;
  for (const ZvQuestion::Part& part : Question.All()) {
    switch (part.What) {
      case ZvQuestion::Kind::Words: {
        auto* words = new QLabel(box.get());
        ZvSetPlainText(words, part.Text);
        words->setWordWrap(true);
        text->addWidget(words);
        break;
      }
      case ZvQuestion::Kind::Outside:
        views.push_back(OutsideLine(part.Text, box.get()));
        text->addWidget(views.back());
        break;
      case ZvQuestion::Kind::Gap:
        text->addSpacing(box->fontMetrics().height());
        break;
    }
  }
  top->addLayout(text);
  layout->addLayout(top);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, box.get());
  QPushButton* no = buttons->button(QDialogButtonBox::No);
  buttons->button(QDialogButtonBox::Yes)->setAutoDefault(false);
  no->setDefault(true);  // Enter answers No; so does Escape (the dialog's reject)
  QObject::connect(buttons, &QDialogButtonBox::accepted, box.get(), &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, box.get(), &QDialog::reject);
  layout->addWidget(buttons);
  box->setFixedWidth(width);
  box->setMaximumHeight(room.height());
  // The views' width, as the layout gives it at the box's width: their height follows, as
  // many rows as their lines take (a line of kZvQuestionLineMax characters and its mark),
  // fewer where the screen has no room for them (a scroll bar then).
  layout->setGeometry(QRect(0, 0, width, layout->sizeHint().height()));
  for (int most = 10; most > 0; --most) {
    for (QPlainTextEdit* view : views) FitRows(view, most);
    box->adjustSize();
    if (box->frameGeometry().height() <= room.height() - 40) break;
  }
  no->setFocus();
  return box;
}

bool ZvNobodyToAsk() {
  const QString platform = QGuiApplication::platformName();
  return platform == "offscreen" || platform == "minimal";
}
