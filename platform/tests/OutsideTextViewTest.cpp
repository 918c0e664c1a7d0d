// The widgets' side of outside text: a label, a tool tip and a message box show every row of
// the hostile table as written and open nothing it names; a text view made inert draws
// only built-in pictures; text appended to a view is cut at the bound, with the count of
// what was left out. Qt's own widgets, given the same rows, open the trap's files: the
// watch sees what it is meant to see.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QTextBlock>
#include <QTextBrowser>

#include "HostileText.h"
#include "OutsideTextView.h"
#include "ShownText.h"
#include "ZvResources.h"

using hostile::LabelReads;
using hostile::TipReads;

namespace {
const QString kBuiltIn = ":/Zv4.ico";  // the suite's own pictures (ZvInitResources)

QString BlockText(QTextEdit* View, int Index) { return View->document()->findBlockByNumber(Index).text(); }
}  // namespace

TEST(OutsideTextView, LabelsTipsAndBoxesShowEveryRowAsWrittenAndOpenNothing) {
  hostile::ResourceTrap trap;
  QWidget owner;
  owner.show();
  {
    // The toolkit's own label, left to guess, loads the picture a text names.
    QLabel guessing;
    guessing.setText("x<img src=" + QString::fromStdString(trap.File("picture.png")) + ">.hex");
    guessing.grab();
    EXPECT_EQ(trap.Opened(), "picture.png");
  }
  for (const hostile::Text& row : hostile::Texts(trap)) {
    SCOPED_TRACE(row.What);
    QLabel label;
    label.setText("a rich <b>start</b>");
    ZvSetPlainText(&label, row.Written);
    EXPECT_EQ(LabelReads(&label), row.Shown);
    EXPECT_EQ(TipReads(ZvTextTip(row.Written), &owner), row.Shown);

    QMessageBox box(QMessageBox::Critical, "Caption", row.Written, QMessageBox::Ok);
    box.setInformativeText(row.Written);
    ZvPlainBox(&box);
    box.show();
    for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
      auto* shown = box.findChild<QLabel*>(name);
      ASSERT_NE(shown, nullptr) << name;
      EXPECT_EQ(LabelReads(shown), row.Shown) << name;
    }
    EXPECT_EQ(trap.Opened(), "");
  }
  // A tip that is no markup stays the text it is; none stays none.
  EXPECT_EQ(ZvTextTip("Address\n0x1000: main"), "Address\n0x1000: main");
  EXPECT_EQ(ZvTextTip(QString()), QString());
}

// A box that only informs, its caption naming a pipe or a library from outside (line breaks
// and thousands of characters) and its text one long line: the caption is one line, cut
// and marked; the text's line is cut at the view's bound, marked.
TEST(OutsideTextView, ABoxShowsItsCaptionOnOneLineAndCutsLongLines) {
  const QString name = "pipe\nCannot create pipe\u2028other" + QString(2000, 'p');
  QMessageBox box(QMessageBox::Critical, "Cannot create pipe " + name, "at " + QString(5000, 'x'), QMessageBox::Ok);
  box.setInformativeText(QString(5000, 'y') + "\nend");
  ZvPlainBox(&box);
  const QString title = box.windowTitle();
  EXPECT_TRUE(title.startsWith("Cannot create pipe pipe\\u{000a}Cannot create pipe\\u{2028}other")) << title.toStdString();
  EXPECT_TRUE(title.endsWith(" more characters]")) << title.toStdString();
  EXPECT_LE(title.size(), kZvQuestionLineMax + 40);
  EXPECT_EQ(box.text(), "at " + QString(kZvShownLineMax - 3, 'x') + ZvCutMark(5003 - kZvShownLineMax));
  auto* informative = box.findChild<QLabel*>("qt_msgbox_informativelabel");
  ASSERT_NE(informative, nullptr);
  EXPECT_EQ(informative->text(), QString(kZvShownLineMax, 'y') + ZvCutMark(5000 - kZvShownLineMax) + "\nend");
}

// HTML composed by the program with outside text escaped in it, and even markup that
// names files: the inert view opens none of them, draws the program's own pictures, and
// stays inert when it is cleared or given new contents.
TEST(OutsideTextView, AnInertViewDrawsOnlyBuiltInPictures) {
  hostile::ResourceTrap trap;
  const QString picture = QString::fromStdString(trap.File("picture.png"));
  const QString named = "<img src=\"" + picture + "\"><link rel=stylesheet href=\"" +
                        QString::fromStdString(trap.File("style.css")) + "\">";
  {
    QTextBrowser own;
    own.insertHtml(named);
    own.grab();
    EXPECT_NE(trap.Opened(), "") << "the toolkit's own view loads what the markup names";
  }
  QTextBrowser view;
  view.resize(400, 300);
  ZvMakeInert(&view);
  for (const hostile::Text& row : hostile::Texts(trap)) {
    SCOPED_TRACE(row.What);
    view.clear();
    ZvAppendShown(&view, "<p>" + ZvHtmlEscape(row.Written).replace('\n', "<br>") + "</p>", true);
    view.grab();
    EXPECT_EQ(view.toPlainText(), row.Shown);
  }
  view.setHtml(named + "<img src=\"" + kBuiltIn + "\"><img src=\"data:image/png;base64,iVBORw0KGgo=\">");
  view.grab();
  view.clear();
  view.insertHtml(named);
  view.grab();
  EXPECT_EQ(trap.Opened(), "");
  // A built-in picture is drawn; any other shows as the toolkit's picture of a missing file.
  QTextDocument* document = view.document();
  auto image = [&](const QString& Url) {
    QImage drawn;
    const QVariant resource = document->resource(QTextDocument::ImageResource, QUrl(Url));
    if (resource.userType() == QMetaType::QImage)
      drawn = resource.value<QImage>();
    else if (resource.userType() == QMetaType::QPixmap)
      drawn = resource.value<QPixmap>().toImage();
    else
      drawn.loadFromData(resource.toByteArray());
    return drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  };
  const QImage builtIn = QImage(kBuiltIn).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage missing = ZvMissingPicture().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  ASSERT_FALSE(builtIn.isNull());
  ASSERT_NE(builtIn, missing);
  EXPECT_EQ(image(kBuiltIn), builtIn);
  EXPECT_EQ(image("qrc" + kBuiltIn), builtIn);
  EXPECT_EQ(image(QUrl::fromLocalFile(picture).toString()), missing);
  EXPECT_EQ(image("data:image/png;base64,iVBORw0KGgo="), missing);
  EXPECT_EQ(trap.Opened(), "");
  EXPECT_EQ(view.font(), document->defaultFont());
}

// A line arriving in pieces of any size, plain or HTML, is cut at the bound: the first
// kZvShownLineMax characters stay (with their formats), the mark counts every character
// left out, and the next line starts whole. Lines that HTML breaks (<br>) within one
// paragraph are lines of their own: many short ones are never cut.
TEST(OutsideTextView, AppendedLinesAreCutAtTheBoundWithTheCountLeftOut) {
  const int max = kZvShownLineMax;
  QTextBrowser view;
  ZvMakeInert(&view);
  struct Piece {
    QString Text;
    bool Html;
  };
  const QString printed(511, 'p');  // one print's most
  std::vector<Piece> verifyErrors;
  QStringList errorLines;
  for (int i = 0; i < 40; ++i) {
    verifyErrors.push_back({QString("<br><font color=red>Verify error:</font> %1: W:00 R:01").arg(0x1000 + i, 8, 16, QChar('0')), true});
    errorLines << QString("Verify error: %1: W:00 R:01").arg(0x1000 + i, 8, 16, QChar('0'));
  }
  verifyErrors.push_back({"\nnext", false});
  const struct {
    const char* What;
    std::vector<Piece> Pieces;
    QStringList Lines;
  } cases[] = {
      {"five megabytes in one piece", {{QString(5 << 20, 'A'), false}, {"\nnext", false}},
       {QString(max, 'A') + ZvCutMark((5 << 20) - max), "next"}},
      {"prints of a line without its end",
       {{"start ", false}, {printed, false}, {printed, false}, {printed, false}, {printed, false}, {"\nnext", false}},
       {("start " + printed + printed).left(max) + ZvCutMark(6 + 4 * 511 - max), "next"}},
      {"HTML pieces", {{"<b>" + QString(600, 'b') + "</b>", true}, {"<i>" + QString(600, 'i') + "</i>", true},
                       {"<i>" + QString(600, 'i') + "</i><br>next", true}},
       {QString(600, 'b') + QString(max - 600, 'i') + ZvCutMark(1800 - max), "next"}},
      {"plain after HTML", {{"<a href=\"Zv4:CommandList\">link</a> ", true}, {QString(2 * max, 'x') + "\nnext", false}},
       {"link " + QString(max - 5, 'x') + ZvCutMark(2 * max - (max - 5)), "next"}},
      {"many lines in one piece", {{"a\n" + QString(max + 7, 'c') + "\n" + QString(max + 9, 'd') + "\nnext", false}},
       {"a", QString(max, 'c') + ZvCutMark(7), QString(max, 'd') + ZvCutMark(9), "next"}},
      {"many short HTML lines in one paragraph", verifyErrors, QStringList{""} + errorLines + QStringList{"next"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    view.clear();
    for (const Piece& p : c.Pieces) ZvAppendShown(&view, p.Text, p.Html);
    EXPECT_EQ(view.toPlainText().split('\n'), c.Lines);
  }

  // The kept text keeps its formats: the bold and the link are still there.
  view.clear();
  ZvAppendShown(&view, "<a href=\"Zv4:CommandList\">link</a> <b>" + QString(2 * max, 'b') + "</b>", true);
  EXPECT_TRUE(view.toHtml().contains("Zv4:CommandList"));
  QTextCursor at(view.document());
  at.setPosition(max - 1);
  EXPECT_EQ(at.charFormat().fontWeight(), QFont::Bold);
  EXPECT_EQ(BlockText(&view, 0), "link " + QString(max - 5, 'b') + ZvCutMark(2 * max - (max - 5)));
}

// A line of outside text shows its characters left to right in the order they come, as
// the toolkit's own bidirectional layout draws it: the command "w 1000 <alef> 2000 <bet>
// 3000" shows 1000, the alef, 2000, the bet and 3000 in that order (drawn as it is, 3000
// comes first after "1000", then the bet, 2000, the alef), a folder whose name starts with
// a Hebrew word keeps its slashes where they are, and so do Arabic digits.
TEST(OutsideTextView, RightToLeftTextNeverReordersAShownLine) {
  const struct {
    QString Text;
    QStringList Pieces;
  } cases[] = {
      {QString::fromUtf8("w 1000 \u05D0 2000 \u05D1 3000"), {"w", "1000", "\u05D0", "2000", "\u05D1", "3000"}},
      {QString::fromUtf8("\u05D0\u05D1/\u05D2 9/x"), {"\u05D0", "/", "\u05D2", "9", "x"}},
      {QString::fromUtf8("w \u0661\u0662 \u0663 4"), {"w", "\u0661", "\u0663", "4"}},
      {QString::fromUtf8("\u0645 10 \u0646 20"), {"\u0645", "10", "\u0646", "20"}},
  };
  const QFont font = QApplication::font();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text.toStdString());
    EXPECT_FALSE(hostile::Increasing(hostile::PieceStarts(c.Text, font, c.Pieces))) << "the text alone is turned";
    const QString shown = ZvOneLine(c.Text, 100);
    EXPECT_TRUE(hostile::Increasing(hostile::PieceStarts(shown, font, c.Pieces)));
    // In a sentence of the program's own, and in a view that takes it as its user sees it.
    const QString sentence = "Script \"" + shown + "\" is not run";
    EXPECT_TRUE(hostile::Increasing(hostile::PieceStarts(sentence, font, c.Pieces)));
    QTextEdit view;
    view.resize(2000, 200);
    ZvAppendShown(&view, sentence, false);
    view.grab();
    const QTextBlock block = view.document()->firstBlock();
    ASSERT_NE(block.layout(), nullptr);
    EXPECT_TRUE(hostile::Increasing(hostile::PieceStarts(*block.layout(), block.text(), c.Pieces)));
  }
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ZvInitResources();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
