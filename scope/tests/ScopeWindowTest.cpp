// The scope's window headless: the tab row with the Run button at its right end, and what
// a window shows of its engine's settings. With ZV_SCREENSHOT_DIR set the window's picture
// goes there as "kandris.png".
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "HostileText.h"
#include "KandrisServer.h"
#include "ScopeWindow.h"
#include "ShownText.h"

namespace {
using namespace scope;

QApplication& App() {
  static int Argc = 1;
  static char Name[] = "scope_window_test";
  static char* Argv[] = {Name, nullptr};
  static QApplication A(Argc, Argv);
  return A;
}

// As the window opens, and with a larger font: every page's tab shows whole, none under
// the Run button, and the button (at least 57 x 20) stands in the tab row, right of the
// last tab, with room for its caption.
TEST(ScopeWindowLayout, EveryTabAndTheRunButtonHaveRoomInTheTabRow) {
  App();
  const QFont Normal = QApplication::font();
  for (int Points : {0, 14}) {
    SCOPED_TRACE(Points ? "font of 14 points" : "the default font");
    if (Points) {
      QFont Large = Normal;
      Large.setPointSize(Points);
      QApplication::setFont(Large);
    }
    ScopeEngine Engine{1000};
    Engine.InitDefaults();
    ScopeWindow W(&Engine);
    W.show();
    QApplication::processEvents();
    QTabWidget* Pages = W.Pages();
    if (const char* Dir = std::getenv("ZV_SCREENSHOT_DIR")) {
      W.grab().save(QString(Dir) + (Points ? "/kandris-large.png" : "/kandris.png"));
      for (int i = 1; i < Pages->count(); ++i) {
        Pages->setCurrentIndex(i);
        Pages->grab().save(QString("%1/kandris-%2-page%3.png").arg(Dir).arg(Points).arg(i));
      }
      Pages->setCurrentIndex(0);
    }
    QTabBar* Bar = Pages->tabBar();
    QPushButton* Run = W.RunButton();
    ASSERT_EQ(Bar->count(), 8);
    const QRect Button = Run->geometry();  // in the tab widget, as the tab bar
    const QRect Row = Bar->geometry();
    for (int i = 0; i < Bar->count(); ++i) {
      const QRect Tab = Bar->tabRect(i).translated(Row.topLeft());
      EXPECT_TRUE(Row.contains(Tab)) << Bar->tabText(i).toStdString() << " is cut";
      EXPECT_GT(Tab.width(), Bar->fontMetrics().horizontalAdvance(Bar->tabText(i)))
          << Bar->tabText(i).toStdString() << " is squeezed";
      EXPECT_FALSE(Tab.intersects(Button)) << Bar->tabText(i).toStdString() << " is under the button";
    }
    EXPECT_GT(Button.left(), Bar->tabRect(Bar->count() - 1).translated(Row.topLeft()).right());
    EXPECT_GE(Button.width(), 57);
    EXPECT_GE(Button.height(), 20);
    EXPECT_GE(Button.top(), 0);
    EXPECT_LE(Button.bottom(), Row.bottom()) << "the button stands in the tab row";
    EXPECT_LE(Button.right(), Pages->width() - 1);
    for (const char* Caption : {"Run", "Stop"})
      EXPECT_LE(Run->fontMetrics().horizontalAdvance(Caption), Button.width() - 8) << Caption;
    EXPECT_GE(W.width(), 454) << "the design width stays the least";
    EXPECT_GE(W.Chart()->height(), 252) << "the chart keeps its design height above the pages";
    // The pages' controls have room: none ends below the page.
    QWidget* Page = Pages->currentWidget();
    for (QWidget* Child : Page->findChildren<QWidget*>())
      if (Child->isVisible())
        EXPECT_LE(Child->mapTo(Page, QPoint(0, Child->height())).y(), Page->height()) << Child->metaObject()->className();
  }
  QApplication::setFont(Normal);
}

// Every text, check mark and enabled state of the pages' controls and the status panels, in
// the order the window made them.
std::vector<std::string> Shown(ScopeWindow& W) {
  std::vector<std::string> Out;
  auto State = [](QWidget* Widget) { return std::string(Widget->isEnabled() ? "" : " (disabled)"); };
  for (QWidget* Child : W.Pages()->findChildren<QWidget*>()) {
    if (auto* L = qobject_cast<QLabel*>(Child))
      Out.push_back("label " + L->text().toStdString() + State(L));
    else if (auto* B = qobject_cast<QAbstractButton*>(Child))
      Out.push_back("button " + B->text().toStdString() + (B->isChecked() ? " [x]" : "") + State(B));
    else if (auto* E = qobject_cast<QLineEdit*>(Child))
      Out.push_back("edit " + E->text().toStdString());
  }
  for (int i : {0, 3}) Out.push_back("panel " + W.StatusPanel(i)->text().toStdString());
  return Out;
}

// A window opened onto an engine whose settings were made before shows them all, as a
// window does that saw every change: the value labels beside the up-downs included.
// The client's name and its channels' source names come over the bus from a peer: each
// shows as written and opens nothing it names.
TEST(ScopeWindowState, NamesFromTheClientShowAsWritten) {
  App();
  hostile::ResourceTrap trap;
  ScopeEngine Engine{1000};
  Engine.InitDefaults();
  ScopeWindow W(&Engine);
  W.show();
  auto* Source = W.findChild<QLabel*>("Source2");
  ASSERT_NE(Source, nullptr);
  for (const hostile::Text& Row : hostile::Texts(trap)) {
    SCOPED_TRACE(Row.What);
    const std::string Name = Row.Written.toLocal8Bit().toStdString();
    Engine.SetSourceName(1, Name);
    Engine.SetClientName(Name);
    EXPECT_EQ(hostile::LabelReads(Source), Row.Shown);
    EXPECT_EQ(hostile::LabelReads(W.StatusPanel(3)), Row.Shown);
    W.UpdateStatus();
    EXPECT_EQ(hostile::LabelReads(W.StatusPanel(3)), Row.Shown);
  }
  EXPECT_EQ(trap.Opened(), "");
}

TEST(ScopeWindowState, AWindowOpenedLaterShowsTheSettingsAsOneThatSawThemMade) {
  App();
  const std::function<void(ScopeEngine&)> Settings[] = {
      [](ScopeEngine& E) { E.InitDefaults(); },
      [](ScopeEngine& E) {
        E.InitDefaults();
        E.SetSecDiv(4);
        E.SetHorPos(-2000000);
        E.SetValDiv(1, 3);
        E.SetChannelOn(2, true);
        E.SetCoupling(2, 3);
        E.SetSourceName(3, "adc");
        E.SetCursorMode(2);
        E.SetSlope(1);
        E.SetLevel(-7);
        E.SetClientName("client");
      },
  };
  for (size_t i = 0; i < std::size(Settings); ++i) {
    SCOPED_TRACE(i);
    ScopeEngine Early{1000}, Late{1000};
    ScopeWindow Watching(&Early);
    Settings[i](Early);
    Settings[i](Late);
    ScopeWindow Opened(&Late);
    const std::vector<std::string> Expected = Shown(Watching);
    EXPECT_EQ(Shown(Opened), Expected);
    if (i == 0) {
      // The defaults: 50 ms per division at position 0, 50 per division on every channel
      // at its own position, channel 1 alone on.
      for (const char* Text : {"label 50.0 ms", "label 0.0 s", "label 50", "label 25 (disabled)",
                               "label -25 (disabled)", "label -50 (disabled)", "button Off"})
        EXPECT_NE(std::find(Expected.begin(), Expected.end(), Text), Expected.end()) << Text;
    }
  }
}

// A client that sets the scope running (Zv4's "Kandris..." on a scope already started) gets
// the window back in front of the user: restored when minimised, and active.
TEST(ScopeWindowState, AClientThatSetsTheScopeRunningBringsTheWindowToTheFront) {
  App();
  ScopeEngine Engine{1000};
  Engine.InitDefaults();
  ScopeWindow W(&Engine);
  KandrisServer Server(&Engine, QDBusConnection(QStringLiteral("scope-window-test-no-bus")), false);
  W.SetServer(&Server);
  auto* Properties = Server.findChild<KandrisServerAdaptor*>();
  ASSERT_NE(Properties, nullptr);
  QWidget Other;  // the client's window, in front
  for (bool Minimised : {false, true}) {
    SCOPED_TRACE(Minimised ? "minimised" : "behind another window");
    W.show();
    Other.show();
    Other.activateWindow();
    if (Minimised) W.showMinimized();
    QApplication::processEvents();
    ASSERT_FALSE(W.isActiveWindow());
    Properties->SetRun(1);
    QApplication::processEvents();
    EXPECT_FALSE(W.isMinimized());
    EXPECT_TRUE(W.isVisible());
    EXPECT_TRUE(W.isActiveWindow());
  }
  // Stopping the scope leaves the windows as they are.
  Other.activateWindow();
  QApplication::processEvents();
  Properties->SetRun(0);
  QApplication::processEvents();
  EXPECT_FALSE(W.isActiveWindow());
  W.SetServer(nullptr);
  EXPECT_FALSE(Server.ClientWantsWindow);
  Engine.StopAcquisition();
}

}  // namespace
