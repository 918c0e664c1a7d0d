#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QTextBlock>
#include <string>
#include <vector>

#include "FrameTestApp.h"
#include "HostileText.h"
#include "OutsideTextView.h"
#include "ZvMain.h"
#include "ZvEvents.h"
#include "ZvOutputWindow.h"
#include "ZvPrint.h"
#include "ZvRegistry.h"

namespace {
std::vector<std::string> Executed;
QString SearchedFor;
bool BrowserOpen = true;

class OutputWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FrameTestApp();
    ResetRegistries();
    Executed.clear();
    SearchedFor.clear();
    BrowserOpen = true;
    OutputWindowHooks.ExecuteLine.Set([](const QString& Line) { Executed.push_back(Line.toStdString()); });
    OutputWindowHooks.BrowseFindText.Set([](const QString& Word) {
      SearchedFor = Word;
      return BrowserOpen;
    });
    Window = new ZvOutputWindow;
    Window->show();
  }
  void TearDown() override {
    delete Window;
    ResetRegistries();
  }
  // Types a line as the user would and presses Return.
  void Type(const QString& Line) {
    // Keys reach the combo (its line edit's focus goes through it), as they do on screen.
    QComboBox* combo = Window->CommandCombo;
    for (QChar c : Line) {
      QKeyEvent key(QEvent::KeyPress, c.unicode(), Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(combo, &key);
    }
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QCoreApplication::sendEvent(combo, &enter);
  }
  ZvOutputWindow* Window = nullptr;
};
}  // namespace

TEST_F(OutputWindowTest, TextIsAppendedWithoutAddedLineBreaks) {
  Window->AppendText("abc", false);
  Window->AppendText("def\n", false);
  Window->AppendText("<b>bold</b> <a href=\"Zv4:CommandHelp:b\">help</a>", true);
  EXPECT_EQ(Window->OutputText->toPlainText(), "abcdef\nbold help");
  EXPECT_TRUE(Window->OutputText->toHtml().contains("Zv4:CommandHelp:b"));
}

// Printed text that carries outside text (a load set's name, a symbol, a target's line), as
// plain text and inside the program's HTML with the text escaped: it shows as written and
// nothing it names is opened. The program's own banner still draws its built-in picture.
TEST_F(OutputWindowTest, OutsideTextShowsAsWrittenAndLoadsNothingItNames) {
  hostile::ResourceTrap trap;
  Window->resize(600, 400);
  for (const hostile::Text& row : hostile::Texts(trap)) {
    SCOPED_TRACE(row.What);
    Window->OutputText->clear();
    Window->AppendText(row.Written + "\n", false);
    Window->AppendText("<font color=red>Failed:</font> " + ZvHtmlEscape(row.Written) + " holds no code<br>", true);
    Window->OutputText->grab();
    // HTML takes a line break for a blank.
    EXPECT_EQ(Window->OutputText->toPlainText(),
              row.Shown + "\nFailed: " + QString(row.Shown).replace('\n', ' ') + " holds no code\n");
  }
  EXPECT_EQ(trap.Opened(), "");
  Window->AppendText(BannerHtml(2024), true);
  Window->OutputText->grab();
  EXPECT_TRUE(Window->OutputText->document()->resource(QTextDocument::ImageResource, QUrl(":/Debug48x48.ico")).isValid());
}

// A line printed piece by piece without its end (each print holds at most 511 bytes) is cut
// at the bound with the count of what was left out; the next line shows whole.
TEST_F(OutputWindowTest, APrintedLineIsCutAtTheBound) {
  const QString piece(511, 'x');
  for (int i = 0; i < 100; ++i) Window->AppendText(piece, false);
  Window->AppendText("\nnext line\n", false);
  const QTextBlock first = Window->OutputText->document()->firstBlock();
  EXPECT_EQ(first.text(), QString(kZvShownLineMax, 'x') + ZvCutMark(100 * 511 - kZvShownLineMax));
  EXPECT_EQ(first.next().text(), "next line");
}

TEST_F(OutputWindowTest, HistoryKeepsTheLastSixteenTypedCommandsOldestFirst) {
  for (int i = 1; i <= 20; ++i) Type(QString("cmd%1").arg(i));
  ASSERT_EQ(Executed.size(), 20u);
  EXPECT_EQ(Executed.back(), "cmd20");
  QStringList expected;
  for (int i = 5; i <= 20; ++i) expected << QString("cmd%1").arg(i);
  EXPECT_EQ(Window->History(), expected);
  EXPECT_EQ(Window->CommandCombo->currentText(), "");
  EXPECT_EQ(Window->CommandCombo->currentIndex(), Window->CommandCombo->count() - 1);

  // A command typed by the program (script player, start-up command) runs but is not kept.
  Window->TypeCommand("w scripted");
  QCoreApplication::processEvents();  // without a main window 1024 is not delivered
  Window->PressReturn();
  ASSERT_EQ(Executed.size(), 21u);
  EXPECT_EQ(Executed.back(), "w scripted");
  expected.removeFirst();  // the list is trimmed as after every line, but the line is not kept
  EXPECT_EQ(Window->History(), expected);
  EXPECT_TRUE(Window->KeyboardEntry);

  // An empty line loses no history.
  Type("");
  EXPECT_EQ(Window->History(), expected);
}

TEST_F(OutputWindowTest, TabCompletesTheLastWordFromTheSymbolBrowser) {
  QLineEdit* edit = Window->CommandCombo->lineEdit();
  edit->setText("w abc");
  Window->tabPressed();
  EXPECT_EQ(SearchedFor, "abc");
  EXPECT_TRUE(Window->CompletionPending);
  Window->CompleteCommand("abcDef");
  EXPECT_EQ(Window->CommandCombo->currentText(), "w abcDef");
  EXPECT_FALSE(Window->CompletionPending);

  SearchedFor.clear();
  edit->setText("abc");  // no space: nothing happens
  Window->tabPressed();
  EXPECT_TRUE(SearchedFor.isEmpty());
  Window->CompleteCommand("abcDef");
  EXPECT_EQ(Window->CommandCombo->currentText(), "abc");

  BrowserOpen = false;  // no symbol browser: no request stays pending
  edit->setText("w abc");
  Window->tabPressed();
  EXPECT_FALSE(Window->CompletionPending);

  // A Tab key in the input goes through event 1010 to the same place.
  BrowserOpen = true;
  SearchedFor.clear();
  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
  Window->CommandCombo->keyPressEvent(&tab);
  QCoreApplication::processEvents();
  EXPECT_EQ(SearchedFor, "abc");
}

TEST_F(OutputWindowTest, CutInAnEmptyInputAsksForARestart) {
  struct Receiver : QObject {
    std::vector<int> Codes;
    void customEvent(QEvent* E) override { Codes.push_back(E->type()); }
  } receiver;
  ZvSetEventReceiver(&receiver);
  QKeyEvent cut(QEvent::KeyPress, Qt::Key_X, Qt::ControlModifier);
  Window->CommandCombo->keyPressEvent(&cut);
  Window->CommandCombo->lineEdit()->setText("text");
  Window->CommandCombo->lineEdit()->selectAll();
  Window->CommandCombo->keyPressEvent(&cut);
  QCoreApplication::processEvents();
  ZvSetEventReceiver(nullptr);
  EXPECT_EQ(receiver.Codes, (std::vector<int>{kZvRestart}));
}

// A key held with Alt is no text for the command line (Alt+T, Alt+W and Alt+H are no menu
// keys): it types nothing, whatever letter the keyboard reports with it; AltGr's characters
// (Ctrl+Alt) and plain keys still type.
TEST_F(OutputWindowTest, KeysHeldWithAltTypeNothing) {
  QComboBox* combo = Window->CommandCombo;
  const struct {
    int Key;
    Qt::KeyboardModifiers Modifiers;
    const char* Text;
    const char* Typed;  // the line afterwards
  } Keys[] = {
      {Qt::Key_T, Qt::AltModifier, "t", ""},
      {Qt::Key_W, Qt::AltModifier | Qt::ShiftModifier, "W", ""},
      {Qt::Key_At, Qt::AltModifier | Qt::ControlModifier, "@", "@"},
      {Qt::Key_T, Qt::NoModifier, "t", "@t"},
  };
  for (const auto& K : Keys) {
    QKeyEvent key(QEvent::KeyPress, K.Key, K.Modifiers, QString::fromLatin1(K.Text));
    QCoreApplication::sendEvent(combo, &key);
    EXPECT_EQ(combo->currentText().toStdString(), K.Typed) << K.Text;
  }
}

// A line typed for a script or the start-up command whose bytes are no UTF-8 is refused in
// one line that shows the byte by its number, as every line of outside text shows it, and
// types nothing.
TEST_F(OutputWindowTest, ARefusedLineShowsABadByteAsItsValue) {
  ScopedPrintCapture Printed;
  Window->TypeCommand("e 20000380 1\x85" "2");
  EXPECT_EQ(Printed.Text(), "Error: \"e 20000380 1\\x{85}2\" holds the byte 0x85, which is no UTF-8 text; not run.\n");
  EXPECT_EQ(Window->CommandCombo->currentText(), "");
  EXPECT_TRUE(Executed.empty());
}

TEST(Links, WhatEachLinkAsksFor) {
  struct Case {
    const char* Url;
    LinkAction Action;
    uint32_t Address;
    const char* Topic;
  } cases[] = {
      {"Zv4:NotifyFocus:1F00", LinkAction::NotifyFocus, 0x1F00, ""},
      {"zv4:CommandList", LinkAction::CommandList, 0, ""},
      {"Zv4:CommandHelp:b", LinkAction::CommandHelp, 0, "b"},
      {"Zv4:FixCpuMismatch", LinkAction::FixCpuMismatch, 0, ""},
      {"Zv4:Other", LinkAction::None, 0, ""},
      {"https://example.com/x", LinkAction::Desktop, 0, ""},
      {"file:///etc/passwd", LinkAction::None, 0, ""},
      {"qrc:/x.png", LinkAction::None, 0, ""},
      {"relative/page.html", LinkAction::None, 0, ""},
  };
  for (const auto& c : cases) {
    LinkRequest r = ClassifyLink(QUrl(c.Url));
    EXPECT_EQ(int(r.Action), int(c.Action)) << c.Url;
    EXPECT_EQ(r.Address, c.Address) << c.Url;
    EXPECT_EQ(r.Topic, c.Topic) << c.Url;
  }
}
