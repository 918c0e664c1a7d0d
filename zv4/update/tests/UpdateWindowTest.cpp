// The update window headless: its settings page, the system proxy, the installer hand-over
// that does not fit, and one picture of it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QFile>
#include <QMdiSubWindow>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QTreeWidget>

#include "FrameTestApp.h"
#include "ZvEvents.h"
#include "UpdateDownload.h"
#include "TempDir.h"
#include "UpdateWindow.h"
#include "ZvForms.h"
#include "ZvMain.h"
#include "ZvPreferences.h"
#include "ZvRegistry.h"
#include "ZvStore.h"

namespace {

class UpdateWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FrameTestApp();
    ResetRegistries();
    InstallComponents();
    InstallerPath[0] = 0;
    ZvPreferences.Flags = 0xFFFF0273;
    ZvPreferences.UpdateInterval = 4;
    ZvPreferences.UpdateLast = QDateTime();  // whatever a test before this one found
    ZvPreferences.UpdateProxy = 0;
    ZvPreferences.ProxyAddress = "proxy.example";
    ZvPreferences.ProxyPort = 8080;
    ZvPreferences.ProxyName = "joe";
    ZvPreferences.ProxyPassword = "pw";
    OpenUserStore(kStoreOrganization)->remove("Update/ServerUrl");  // no server here
    SetFormArea(&Area);
    Area.resize(700, 600);
    CreateUpdateWindow();
    W = UpdateWindow;
    W->InitFromSettings();
  }
  void TearDown() override {
    delete UpdateWindow;
    SetFormArea(nullptr);
    InstallerPath[0] = 0;
  }
  bool App = (FrameTestApp(), true);
  ScopedHome Home;
  ScopedEnv Tmp{"TMPDIR", Home.Dir().Path().c_str()};
  QMdiArea Area;
  ZvUpdateWindow* W = nullptr;
};

TEST_F(UpdateWindowTest, SettingsPageFollowsTheProxyChoice) {
  EXPECT_EQ(W->State, kUpdateIdle);
  EXPECT_EQ(W->ChecksStarted, 0) << "interval 4 never checks by itself";
  EXPECT_FALSE(W->isVisible()) << "created hidden";
  EXPECT_EQ(W->windowTitle(), "Zorvan Update");
  EXPECT_EQ(W->CurrentVersionLabel->text(), "6.08");
  EXPECT_EQ(W->LastCheckLabel->text(), "Never");
  EXPECT_FALSE(W->UpdateButton->isEnabled());
  EXPECT_TRUE(W->NoProxyButton->isChecked());
  for (QWidget* f : W->ProxyFields) EXPECT_FALSE(f->isEnabled());
  EXPECT_EQ(W->ProxyFields.size(), 8);
  EXPECT_EQ(W->PasswordEdit->echoMode(), QLineEdit::Password);
  EXPECT_EQ(W->PasswordEdit->displayText().contains("pw"), false);

  W->ManualProxyButton->click();
  EXPECT_EQ(ZvPreferences.UpdateProxy, 2);
  for (QWidget* f : W->ProxyFields) EXPECT_TRUE(f->isEnabled());
  W->PortEdit->clear();
  QTest::keyClicks(W->PortEdit, "1234567");
  emit W->PortEdit->editingFinished();
  EXPECT_EQ(W->PortEdit->text(), "12345") << "five digits at most";
  EXPECT_EQ(ZvPreferences.ProxyPort, 12345);
  W->PortEdit->clear();
  emit W->PortEdit->editingFinished();
  EXPECT_EQ(ZvPreferences.ProxyPort, 0);
  W->AddressEdit->setText("other.example");
  emit W->AddressEdit->editingFinished();
  EXPECT_EQ(ZvPreferences.ProxyAddress, "other.example");
  W->CheckIntervalCombo->setCurrentIndex(3);
  EXPECT_EQ(ZvPreferences.UpdateInterval, 3);
  EXPECT_EQ(W->CheckIntervalCombo->itemText(4), "Disabled (not recommended)");
  W->NoProxyButton->click();
  EXPECT_EQ(ZvPreferences.UpdateProxy, 0);
  for (QWidget* f : W->ProxyFields) EXPECT_FALSE(f->isEnabled());
}

TEST_F(UpdateWindowTest, SystemSettingsFillTheProxyFieldsAtOnce) {
  {
    ScopedEnv proxy("http_proxy", "http://sysuser:syspw@10.1.2.3:3128");
    ScopedEnv https("https_proxy", "http://sysuser:syspw@10.1.2.3:3128");
    W->WinSysProxyButton->click();
  }
  EXPECT_EQ(ZvPreferences.UpdateProxy, 1);
  EXPECT_EQ(ZvPreferences.ProxyAddress, "10.1.2.3");
  EXPECT_EQ(ZvPreferences.ProxyPort, 3128);
  EXPECT_EQ(ZvPreferences.ProxyName, "sysuser");
  EXPECT_EQ(ZvPreferences.ProxyPassword, "syspw");
  EXPECT_EQ(W->AddressEdit->text(), "10.1.2.3");
  for (QWidget* f : W->ProxyFields) EXPECT_FALSE(f->isEnabled());
  {
    ScopedEnv proxy("http_proxy", nullptr);
    ScopedEnv https("https_proxy", nullptr);
    ScopedEnv upper("HTTP_PROXY", nullptr);
    W->QuerySystemProxy();
  }
  EXPECT_EQ(ZvPreferences.ProxyAddress, "");
  EXPECT_EQ(ZvPreferences.ProxyPort, 0);
  EXPECT_EQ(ZvPreferences.ProxyName, "");
}

// Only a verified copy is handed to the frame: a download that was never verified (here
// one of a name too long for any path switch) does not close Zv4.
TEST_F(UpdateWindowTest, InstallWithoutAVerifiedInstallerDoesNotCloseZv4) {
  W->CurrentFile = QString(250, 'x') + ".ps1";
  W->UpdateButton->setEnabled(true);
  W->UpdateButton->click();
  EXPECT_EQ(InstallerPath[0], 0);
  EXPECT_FALSE(ZvPreferences.Flags & kPrefRestartPending);
  EXPECT_EQ(W->StatusLabel->text(), "No verified installer to start.");
  EXPECT_FALSE(W->UpdateButton->isEnabled());
}

TEST_F(UpdateWindowTest, LogLinesAreStampedAndCut) {
  W->UpdateLog(QString(600, 'a'), true);
  W->UpdateLog("only in the log", false);
  const QStringList lines = W->LogText->toPlainText().split('\n');
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0].size(), 511);
  EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d: a+$").match(lines[0]).hasMatch());
  EXPECT_EQ(W->StatusLabel->text(), QString(600, 'a'));
}

TEST_F(UpdateWindowTest, ListNameByWorkstationAndClosingOnlyHides) {
  EXPECT_EQ(W->ListFile, "Zv4Updates.xml");
  {
    ScopedEnv domain("ZV_WORKSTATION_DOMAIN", "Qel");
    ZvUpdateWindow inHouse(nullptr);
    EXPECT_EQ(inHouse.ListFile, "Zv4Qel.xml");
  }
  ShowUpdateWindow();
  ASSERT_TRUE(W->SubWindow);
  const int checks = W->ChecksStarted;
  W->SubWindow->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(UpdateWindow, W) << "the window lives until the program ends";
  ShowUpdateWindow();
  EXPECT_TRUE(W->SubWindow->isVisibleTo(&Area));
  EXPECT_EQ(W->ChecksStarted, checks) << "a second opening starts no check";
}

// The list's texts (a server's) planted with markup show as the text they are: in the
// version label, the status line, and the entries' tool tips.
TEST_F(UpdateWindowTest, MarkupFromTheUpdateListShowsAsText) {
  const QString planted = "<img src=\"x\"><a href=\"http://example.invalid/\">click</a><b>bold</b>";
  QString escaped = planted.toHtmlEscaped();
  ASSERT_TRUE(WritePrivateFile(DownloadPath(W->ListFile),
                               QString("<Zv4Updates><Version VER=\"9.1\" STATUS=\"%1\" FILE=\"%1.ps1\">"
                                       "<Entry TYPE=\"New\">%1</Entry></Version></Zv4Updates>")
                                   .arg(escaped.replace("\"", "&quot;"))
                                   .toUtf8()));
  W->AnalyzeUpdateList();
  EXPECT_EQ(W->LatestVersionLabel->text(), "9.1 " + planted);
  EXPECT_EQ(W->LatestVersionLabel->textFormat(), Qt::PlainText);
  EXPECT_EQ(W->StatusLabel->textFormat(), Qt::PlainText);
  ASSERT_EQ(W->UpdateTree->topLevelItemCount(), 1);
  const QString tip = W->UpdateTree->topLevelItem(0)->toolTip(1);
  ASSERT_TRUE(W->HistoryTree->topLevelItem(0) && W->HistoryTree->topLevelItem(0)->child(0));
  for (const QString& t : {tip, W->HistoryTree->topLevelItem(0)->child(0)->toolTip(2)}) {
    QTextDocument shown;
    shown.setHtml(t);
    EXPECT_EQ(shown.toPlainText(), planted) << t.toStdString();
    EXPECT_FALSE(t.contains("<img")) << t.toStdString();
  }
}

// A version of the list holding line breaks, separators or controls (character references
// in an XML attribute, or the characters themselves) stays one line: in the log, where it
// could otherwise add a line of its own that reads as the program's ("Digital signature
// verified."), and in the "Latest version" label. The installer is still looked up by the
// version as the list names it.
TEST_F(UpdateWindowTest, AVersionWithLineBreaksStaysOneEscapedLine) {
  class Versions : public QObject {
   public:
    std::vector<std::string> Posted;
    void customEvent(QEvent* E) override {
      if (E->type() == QEvent::Type(kZvUpdateDownloadVersion)) Posted.push_back(static_cast<ZvCustomEvent*>(E)->Text);
    }
  } receiver;
  ZvSetEventReceiver(&receiver);
  const QString forged = "12:00:00: Digital signature verified.";
  struct Case {
    const char* What;
    QString Ver, Status, Named;  // the attributes as written in the list; the version as it names it
  } cases[] = {
      {"a line feed", "6.09&#10;" + forged, "", "6.09\n" + forged},
      {"a carriage return", "6.09&#13;" + forged, "beta", "6.09\r" + forged + " beta"},
      {"a line separator", "6.09", QString::fromUtf8("beta\u2028") + forged, "6.09 beta\u2028" + forged},
      {"a paragraph separator and a next line", QString::fromUtf8("6.09\u2029&#133;") + forged, "", "6.09\u2029\u0085" + forged},
      {"a right-to-left override", "6.09", QString::fromUtf8("\u202e") + forged, "6.09 \u202e" + forged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ASSERT_TRUE(WritePrivateFile(DownloadPath(W->ListFile),
                                 QString("<Zv4Updates><Version VER=\"%1\" STATUS=\"%2\" FILE=\"Zv4Setup-6.09.ps1\"/>"
                                         "</Zv4Updates>")
                                     .arg(c.Ver, c.Status)
                                     .toUtf8()));
    W->LogText->clear();
    W->HistoryTree->clear();  // as a check starts
    receiver.Posted.clear();
    W->AnalyzeUpdateList();
    const QString label = W->LatestVersionLabel->text(), log = W->LogText->toPlainText();
    // Every character that breaks or reorders a line: none reaches the label or the log.
    for (const QString& shown : {label, log, W->StatusLabel->text()})
      for (const char16_t breaker : {u'\r', u'\u0085', u'\u2028', u'\u2029', u'\u202e'})
        EXPECT_FALSE(shown.contains(QChar(breaker))) << shown.toStdString();
    EXPECT_FALSE(label.contains('\n')) << label.toStdString();
    EXPECT_TRUE(label.contains(forged) && label.contains("\\u{")) << label.toStdString();
    const QStringList lines = log.split('\n');
    for (const QString& line : lines) {
      EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d: ").match(line).hasMatch()) << line.toStdString();
      EXPECT_FALSE(line.endsWith(": " + forged)) << "a line of its own: " << line.toStdString();
    }
    EXPECT_EQ(lines.size(), 2) << log.toStdString();  // "Analyzing ...", "Latest version is ..."
    EXPECT_TRUE(log.contains("Latest version is " + label)) << log.toStdString();
    // The version goes to the download as the list names it, and finds its installer.
    QCoreApplication::sendPostedEvents(&receiver);
    ASSERT_EQ(receiver.Posted.size(), 1u);
    EXPECT_EQ(QString::fromStdString(receiver.Posted[0]), c.Named);
    EXPECT_EQ(W->InstallerForVersion(c.Named), "Zv4Setup-6.09.ps1");
  }
  ZvSetEventReceiver(nullptr);
}

// The list is the download folder's own file: a pipe in its place is not waited on and a
// link is not followed; the status line says why, and no version is taken.
TEST_F(UpdateWindowTest, AListThatIsNoPlainFileIsRefusedInOneLine) {
  TempDir elsewhere;
  const std::string target = elsewhere.Write("list.xml", "<Zv4Updates><Version VER=\"9.1\"/></Zv4Updates>");
  const QByteArray path = QFile::encodeName(DownloadPath(W->ListFile));
  ASSERT_FALSE(path.isEmpty());
  struct Case {
    const char* What;
    bool Pipe;
    const char* Said;
  } cases[] = {{"a pipe", true, "it is not a plain file"}, {"a link", false, "symbolic link"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    unlink(path.constData());
    ASSERT_EQ(c.Pipe ? mkfifo(path.constData(), 0600) : symlink(target.c_str(), path.constData()), 0);
    W->LatestVersionLabel->clear();
    W->AnalyzeUpdateList();
    EXPECT_TRUE(W->StatusLabel->text().startsWith("Cannot open " + QFile::decodeName(path) + ": "))
        << W->StatusLabel->text().toStdString();
    EXPECT_TRUE(W->StatusLabel->text().contains(c.Said)) << W->StatusLabel->text().toStdString();
    EXPECT_EQ(W->LatestVersionLabel->text(), "");
  }
  unlink(path.constData());
}

// Opened for the first time without an update server set, the window's check cannot be
// tried: the status line says why, and nothing says that a check failed.
TEST_F(UpdateWindowTest, WithoutAServerNothingIsSaidToHaveFailed) {
  ShowUpdateWindow();
  EXPECT_EQ(W->ChecksStarted, 1);
  EXPECT_EQ(W->StatusLabel->text(), "No update server is set.");
  EXPECT_TRUE(W->LogText->toPlainText().endsWith(": No update server is set.")) << W->LogText->toPlainText().toStdString();
  EXPECT_FALSE(W->LogText->toPlainText().contains("failed")) << W->LogText->toPlainText().toStdString();
  EXPECT_FALSE(W->Tool);
}

// A download tool that cannot be started is logged with the system's own error, as the
// download's other failures are: 0x2 when there is none, 0x5 when the one found may not
// be run, 0xC1 when it is no program (a damaged file), and the check has failed.
TEST_F(UpdateWindowTest, AToolThatCannotBeStartedIsLoggedWithItsOwnError) {
  ASSERT_TRUE(StoreServerUrl("https://update:secret@127.0.0.1:9/"));
  TempDir none, notRunnable, noProgram;
  notRunnable.Write("wget", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(chmod(notRunnable.File("wget").c_str(), 0600), 0);
  noProgram.Write("wget", std::string("\x7F" "ELF\x01\x01\x01", 7) + std::string(64, '\0'));
  ASSERT_EQ(chmod(noProgram.File("wget").c_str(), 0700), 0);
  const struct {
    const char* What;
    std::string Path;
    const char* Line;
  } cases[] = {{"no tool", none.Path(), ": 833: CreateProcess failed 0x2"},
               {"a tool that may not be run", notRunnable.Path(), ": 833: CreateProcess failed 0x5"},
               {"a tool that is no program", noProgram.Path(), ": 833: CreateProcess failed 0xC1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    ScopedEnv path("PATH", c.Path.c_str());
    W->LogText->clear();
    W->CheckForUpdates();
    EXPECT_TRUE(RunEventsUntil([&] { return !W->Tool; }, 30000));
    const QString log = W->LogText->toPlainText();
    EXPECT_TRUE(log.contains(c.Line)) << log.toStdString();
    EXPECT_EQ(W->StatusLabel->text(), "Check for updates failed. See log for details.");
  }
}

TEST_F(UpdateWindowTest, Picture) {
  ShowUpdateWindow();  // a first opening starts a check, which cannot be tried here without a server
  W->HistoryTree->clear();
  auto* item = new ZvUpdateItem(W->HistoryTree, "Zv4Setup-6.09.ps1");
  item->setText(0, "6.09 beta");
  auto* entry = new QTreeWidgetItem(item, {"", "New", "Update through a proxy"});
  (void)entry;
  item->setExpanded(true);
  auto* news = new QTreeWidgetItem(W->UpdateTree, {"New", "Update through a proxy"});
  (void)news;
  W->LatestVersionLabel->setText("6.09 beta");
  Area.show();
  QCoreApplication::processEvents();
  const char* out = std::getenv("ZV_UPDATE_GRAB");
  QImage image = Area.grab().toImage();
  EXPECT_FALSE(image.isNull());
  if (out && *out) image.save(out);
}

}  // namespace
