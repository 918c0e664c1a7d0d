// The C++ highlighter on a document: which format slot each character gets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include "CppHighlighter.h"
#include "FrameTestApp.h"

namespace {

// A highlighter whose slot I has the foreground colour I + 1, so that each character's slot
// can be read back from the layout's formats (-1: no format).
struct Marked {
  QTextDocument Doc;
  CppEditor::Internal::CppHighlighter* H;
  explicit Marked(const QString& Text) {
    H = new CppEditor::Internal::CppHighlighter(&Doc);
    QTextCharFormat formats[kFmtSlotCount];
    for (int i = 0; i < kFmtSlotCount; ++i) formats[i].setForeground(QColor(i + 1, 0, 0));
    H->SetFormatSlots(formats, formats + kFmtSlotCount);
    Doc.setPlainText(Text);
    H->rehighlight();
  }
  // One letter per character of line N: the slot as '0'..'9', 'A' for 10, '.' for none.
  std::string Slots(int N) {
    const QTextBlock b = Doc.findBlockByNumber(N);
    std::string s(size_t(b.length() - 1), '.');
    for (const QTextLayout::FormatRange& r : b.layout()->formats()) {
      const int slot = r.format.foreground().color().red() - 1;
      for (int i = r.start; i < r.start + r.length && i < int(s.size()); ++i)
        s[size_t(i)] = slot == 10 ? 'A' : char('0' + slot);
    }
    return s;
  }
};

}  // namespace

TEST(CppHighlighter, SlotsPerCharacter) {
  // The program's one application object: one of the test's own would be a second one
  // beside it, and its end would take the other's platform state with it.
  FrameTestApp();
  struct Case {
    const char* Text;
    int Line;
    const char* Slots;
  };
  const Case cases[] = {
      {"#define X 1", 0, "5555555A.A0"},
      {"#line 4", 0, "5....A0"},
      {"#include <a.h>", 0, "55555555A11111"},
      {"x: #y", 0, "64A4."},
      {"emit SIGNAL(a) foreach Q_SIGNAL", 0, "3333A3333334.4A3333333A........"},
      {"QString Q_SLOT Qt Q Qa", 0, "2222222A222222A22A.A.."},
      {"name: std::x", 0, "66664A...44."},
      {"int a = 0x1F; \"s t\" 'c'", 0, "333A.A4A00004A11A11A111"},
      {"/** a\n   * \\brief b@c.d */", 1, "AAA8A999999A89988A88"},
      {"/// a @x y // z", 0, "888A8A99A8A88A8"},
      {"/*\n\n x */ y", 2, "A7A77A."},
      {"/* c */ int", 0, "77A7A77A333"},
  };
  for (const Case& c : cases) {
    Marked m(QString::fromLatin1(c.Text));
    EXPECT_EQ(m.Slots(c.Line), c.Slots) << c.Text;
  }
  // An empty line inside a block comment keeps the comment going; the state of each block
  // is the lexer's state at its end.
  Marked m(QStringLiteral("/*\n\n*/ x"));
  EXPECT_EQ(m.Doc.findBlockByNumber(0).userState(), 1);
  EXPECT_EQ(m.Doc.findBlockByNumber(1).userState(), 1);
  EXPECT_EQ(m.Doc.findBlockByNumber(2).userState(), 0);
  EXPECT_EQ(m.Slots(2), "77A.");
  // The source window's colours.
  QTextDocument doc;
  auto* h = new CppEditor::Internal::CppHighlighter(&doc);
  ConfigureSourceFormats(h);
  EXPECT_EQ(h->Slot(kFmtNumber).foreground().color(), QColor(Qt::darkYellow));
  EXPECT_EQ(h->Slot(kFmtString).foreground().color(), QColor(Qt::darkRed));
  EXPECT_EQ(h->Slot(kFmtKeyword).foreground().color(), QColor(Qt::darkBlue));
  EXPECT_EQ(h->Slot(kFmtPreprocessor).foreground().color(), QColor(Qt::red));
  EXPECT_EQ(h->Slot(kFmtDoxygenTag).foreground().color(), QColor(Qt::darkGreen));
  EXPECT_FALSE(h->Slot(kFmtOperator).hasProperty(QTextFormat::ForegroundBrush));
  EXPECT_STREQ(h->metaObject()->className(), "CppEditor::Internal::CppHighlighter");
}
