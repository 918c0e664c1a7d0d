// The whole update path against a loopback HTTPS server and a tunnelling proxy (Python's
// standard library, both wanting a login), with the real wget and osslsigncode: the list
// is fetched through the proxy, a newer installer signed with a throwaway authority is
// offered and started at exit; a tampered one is refused and never started; no password
// ever shows in wget's command line or environment.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMenu>
#include <QFile>
#include <QMdiArea>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QLabel>
#include <QSettings>
#include <QTreeWidget>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "FrameTestApp.h"
#include "Process.h"
#include "ProgramStart.h"
#include "SystemInfo.h"
#include "TempDir.h"
#include "UpdateDownload.h"
#include "UpdateSignature.h"
#include "UpdateWindow.h"
#include "ZvEvents.h"
#include "ZvForms.h"
#include "ZvMain.h"
#include "ZvMainWindow.h"
#include "ZvPreferences.h"
#include "ZvRegistry.h"
#include "ZvStore.h"

namespace {

constexpr char kAccountPassword[] = "acct-Secret-7781";
constexpr char kProxyPassword[] = "proxy-Secret-4410";

// Runs a tool by argument vector; its exit code, output in Output.
int RunTool(const QString& Program, const QStringList& Args, QString* Output = nullptr) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(Program, Args);
  if (!p.waitForFinished(60000)) return -1;
  if (Output) *Output = QString::fromLocal8Bit(p.readAll());
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The installer: a shell script that notes its arguments beside a marker path and ends
// before its signature block; padded so that its download takes a while.
QByteArray InstallerScript(const QString& Marker, const char* Version) {
  QByteArray s = "#!/bin/sh\n"
                 "# Zv4 " + QByteArray(Version) + " installer\n"
                 "echo \"$*\" > '" + QFile::encodeName(Marker) + "'\n"
                 "exit 0\n";
  for (int i = 0; i < 1200; ++i) s += "# padding line of the test installer, number " + QByteArray::number(i) + "\n";
  return s;
}

// Receives the events that the update window posts to the main window.
class EventSink : public QObject {
 public:
  std::vector<int> Codes;
  void customEvent(QEvent* Event) override {
    Codes.push_back(int(Event->type()));
    if (Event->type() != QEvent::Type(kZvRestart)) DispatchZvEvent(static_cast<ZvCustomEvent*>(Event));
  }
};

class UpdateFlowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FrameTestApp();
    Env = new Fixture;
  }
  static void TearDownTestSuite() {
    delete Env;
    Env = nullptr;
  }

  // One server, proxy and authority for the whole suite.
  struct Fixture {
    TempDir Dir;
    QProcess Server;
    int ServerPort = 0, ProxyPort = 0, OtherPort = 0, SilentPort = 0;
    QString Root, Ca, ServerCert, Log, Marker;
    Fixture() {
      const QString d = QString::fromStdString(Dir.Path());
      Root = d + "/root";
      QDir().mkpath(Root + "/Zv4");
      Ca = d + "/ca.pem";
      ServerCert = d + "/server.pem";
      Log = d + "/requests.log";
      Marker = d + "/installer-ran.txt";
      // A throwaway authority and its code-signing certificate; the server's own
      // certificate for 127.0.0.1.
      EXPECT_EQ(RunTool("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/ca.key", "-out", Ca,
                                "-days", "2", "-subj", "/CN=Zv4 Test Update CA", "-addext",
                                "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"}),
                0);
      EXPECT_EQ(RunTool("openssl", {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/signer.key", "-out",
                                d + "/signer.csr", "-subj", "/CN=Zv4 Test Signer"}),
                0);
      Dir.Write("signer.ext", "extendedKeyUsage=codeSigning\nkeyUsage=digitalSignature\nbasicConstraints=CA:FALSE\n");
      EXPECT_EQ(RunTool("openssl", {"x509", "-req", "-in", d + "/signer.csr", "-CA", Ca, "-CAkey", d + "/ca.key",
                                "-CAcreateserial", "-out", d + "/signer.pem", "-days", "2", "-extfile",
                                d + "/signer.ext"}),
                0);
      EXPECT_EQ(RunTool("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/server.key", "-out",
                                ServerCert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                                "subjectAltName=IP:127.0.0.1"}),
                0);
      // The installers: 6.09 signed; 6.08.1 signed and then altered; 6.08.2 never signed;
      // 6.08.3 signed with lines appended after its signature block; 6.08.4 the signed
      // installer of an older version (6.05) under the offered name; 6.08.5 redirected by
      // the server to another host.
      Sign(InstallerScript(Marker, "6.09"), "Zv4Setup-6.09.ps1");
      Sign(InstallerScript(Marker, "6.08.3"), "Zv4Setup-6.08.3.ps1");
      Dir.Write("root/Zv4/Zv4Setup-6.08.3.ps1",
                TempDir::Read((Root + "/Zv4/Zv4Setup-6.08.3.ps1").toStdString()) + "echo appended >> '" +
                    Marker.toStdString() + "'\n");
      Sign(InstallerScript(Marker, "6.05"), "Zv4Setup-6.08.4.ps1");
      Sign(InstallerScript(Marker, "6.08.1"), "Zv4Setup-6.08.1.ps1");
      QByteArray tampered = TempDir::Read((Root + "/Zv4/Zv4Setup-6.08.1.ps1").toStdString()).c_str();
      tampered.replace("exit 0", "exit 7");
      Dir.Write("root/Zv4/Zv4Setup-6.08.1.ps1", tampered.toStdString());
      Dir.Write("root/Zv4/Zv4Setup-6.08.2.ps1", InstallerScript(Marker, "6.08.2").toStdString());
      Dir.Write("root/Zv4/Zv4Updates.xml",
                "<?xml version=\"1.0\"?>\n<Zv4Updates>\n"
                " <Version VER=\"6.09\" STATUS=\"beta\" DATE=\"2026-12-01\" FILE=\"Zv4Setup-6.09.ps1\">\n"
                "  <Entry TYPE=\"New\">Update through a proxy</Entry>\n"
                "  <Entry TYPE=\"Fix\">Signature  checked twice</Entry>\n"
                " </Version>\n"
                " <Version VER=\"6.08.5\" DATE=\"2026-11-25\" FILE=\"Zv4Setup-6.08.5.ps1\"/>\n"
                " <Version VER=\"6.08.4\" DATE=\"2026-11-24\" FILE=\"Zv4Setup-6.08.4.ps1\"/>\n"
                " <Version VER=\"6.08.3\" DATE=\"2026-11-23\" FILE=\"Zv4Setup-6.08.3.ps1\"/>\n"
                " <Version VER=\"6.08.2\" DATE=\"2026-11-20\" FILE=\"Zv4Setup-6.08.2.ps1\"/>\n"
                " <Version VER=\"6.08.1\" DATE=\"2026-11-10\" FILE=\"Zv4Setup-6.08.1.ps1\">\n"
                "  <Entry TYPE=\"Fix\">A small fix</Entry>\n"
                " </Version>\n"
                " <Version VER=\"6.08\" DATE=\"2026-10-01\" FILE=\"Zv4Setup-6.08.ps1\"/>\n"
                " <Version VER=\"6.07\" DATE=\"2026-09-01\" FILE=\"../../escape.ps1\"/>\n"
                "</Zv4Updates>\n");

#ifdef ZV_PYTHON3
      Server.setProgram(ZV_PYTHON3);
#else
      Server.setProgram("python3");
#endif
      Server.setArguments({QString::fromStdString(SourceDir()) + "/zv4/update/tests/update_server.py", "--root", Root,
                           "--cert", ServerCert, "--key", d + "/server.key", "--user", "zvacct", "--password",
                           kAccountPassword, "--proxy-user", "zvproxy", "--proxy-password", kProxyPassword, "--log",
                           Log, "--slow", "Zv4Setup-6.09.ps1", "--redirect", "Zv4Setup-6.08.5.ps1", "--endless",
                           "Zv4Endless.xml", "--trickle", "Zv4Trickle.xml"});
      Server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      Server.start();
      EXPECT_TRUE(Server.waitForStarted(10000));
      // A loaded machine may take a while to start Python: wait up to a minute.
      QElapsedTimer waited;
      waited.start();
      while ((!ServerPort || !ProxyPort || !OtherPort || !SilentPort) && Server.state() == QProcess::Running &&
             waited.elapsed() < 60000) {
        Server.waitForReadyRead(1000);
        while (Server.canReadLine()) {
          const QList<QByteArray> words = Server.readLine().trimmed().split(' ');
          if (words.size() == 2 && words[0] == "server") ServerPort = words[1].toInt();
          if (words.size() == 2 && words[0] == "proxy") ProxyPort = words[1].toInt();
          if (words.size() == 2 && words[0] == "other") OtherPort = words[1].toInt();
          if (words.size() == 2 && words[0] == "silent") SilentPort = words[1].toInt();
        }
      }
    }
    ~Fixture() {
      Server.closeWriteChannel();  // the server ends when its input closes
      if (!Server.waitForFinished(3000)) {
        Server.kill();
        Server.waitForFinished(3000);
      }
    }
    void Sign(const QByteArray& Script, const QString& Name) {
      const QString d = QString::fromStdString(Dir.Path());
      Dir.Write("unsigned.ps1", Script.toStdString());
      QString out;
      EXPECT_EQ(RunTool("osslsigncode", {"sign", "-certs", d + "/signer.pem", "-key", d + "/signer.key", "-h", "sha256",
                                     "-in", d + "/unsigned.ps1", "-out", Root + "/Zv4/" + Name},
                    &out),
                0)
          << out.toStdString();
    }
    QString Requests() const { return QString::fromStdString(TempDir::Read(Log.toStdString())); }
  };
  static inline Fixture* Env = nullptr;

  void SetUp() override {
    ASSERT_TRUE(Env->ServerPort && Env->ProxyPort && Env->OtherPort && Env->SilentPort)
        << "the update server did not start";
    ResetRegistries();
    InstallComponents();
    QFile::remove(Env->Marker);
    QFile::remove(Env->Log);
    InstallerPath[0] = 0;
    RestartRequested = false;
    ZvPreferences.Flags = 0xFFFF0273;
    ZvPreferences.UpdateInterval = 4;
    ZvPreferences.UpdateLast = QDateTime();
    ZvPreferences.UpdateProxy = 2;
    ZvPreferences.ProxyAddress = "127.0.0.1";
    ZvPreferences.ProxyPort = uint16_t(Env->ProxyPort);
    ZvPreferences.ProxyName = "zvproxy";
    ZvPreferences.ProxyPassword = kProxyPassword;
    ASSERT_TRUE(StoreServerUrl(QString("https://zvacct:%1@127.0.0.1:%2/").arg(kAccountPassword).arg(Env->ServerPort)));
    auto store = OpenUserStore(kStoreOrganization);
    store->setValue("Update/ServerCaFile", Env->ServerCert);
    store->setValue("Update/SignerCaFile", Env->Ca);
    ASSERT_EQ(store->Sync(), 0);
    ZvSetEventReceiver(&Sink);
    SetFormArea(&Area);
    Area.show();
  }
  void TearDown() override {
    delete UpdateWindow;
    SetFormArea(nullptr);
    ZvSetEventReceiver(nullptr);
    InstallerPath[0] = 0;
    RestartRequested = false;
  }

  // Opens the window (its first opening starts a check) and waits until the window is
  // idle again: offered, refused or failed.
  ZvUpdateWindow* OpenAndCheck() {
    CreateUpdateWindow();
    ShowUpdateWindow();
    EXPECT_EQ(UpdateWindow->State, kUpdateListDownload);
    return UpdateWindow;
  }
  bool WaitIdle(int TimeoutMs = 30000) {
    return RunEventsUntil([] { return UpdateWindow->State == kUpdateIdle && !UpdateWindow->Tool; }, TimeoutMs);
  }
  // Waits until an installer is offered or the check failed; true when offered.
  bool WaitOffered() {
    RunEventsUntil(
        [] { return UpdateWindow->UpdateButton->isEnabled() || UpdateWindow->StatusLabel->text().contains("failed"); },
        60000);
    return UpdateWindow->UpdateButton->isEnabled();
  }
  QString Log() const { return UpdateWindow->LogText->toPlainText(); }
  // Waits, without running the event loop, until the server's request log holds Line: on the
  // log's folder's changes, at most a minute.
  bool WaitForRequest(const QString& Line) {
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0) return false;
    inotify_add_watch(watch, QFile::encodeName(QFileInfo(Env->Log).path()).constData(),
                      IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE);
    QElapsedTimer waited;
    waited.start();
    bool found = false;
    while (!(found = Env->Requests().contains(Line)) && waited.elapsed() < 60000) {
      pollfd ready{watch, POLLIN, 0};
      if (poll(&ready, 1, 1000) > 0) {
        char events[4096];
        (void)!read(watch, events, sizeof events);
      }
    }
    close(watch);
    return found;
  }
  // Starts what the frame starts at exit: the genuine 6.09 installer must be what runs (it
  // notes its arguments and ends with 0).
  void StartAtExitAndExpectTheVerifiedInstaller() {
    const ExitLaunchPlan plan = PlanLaunchAtExit();
    ASSERT_TRUE(plan.Launch.Installer);
    pid_t pid = 0;
    ASSERT_EQ(StartProcess(plan.Launch.Program, plan.Launch.Args, &pid), 0u);
    int code = -1;
    ASSERT_TRUE(WaitProcess(pid, 10000, &code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(TempDir::Read(Env->Marker.toStdString()), "/SP- /silent /noicons /log\n");
  }

  // A private home, runtime folder and temporary folder (downloads) for each test.
  ScopedHome Home;
  ScopedEnv Tmp{"TMPDIR", Home.Dir().Path().c_str()};
  EventSink Sink;
  QMdiArea Area;
};

std::string ReadProcFile(pid_t Pid, const char* Name) {
  return TempDir::Read("/proc/" + std::to_string(Pid) + "/" + Name);
}

TEST_F(UpdateFlowTest, NewestSignedInstallerIsOfferedThroughTheProxyAndStartedAtExit) {
  ZvUpdateWindow* w = OpenAndCheck();
  // While wget fetches the (slow) installer: its arguments and environment carry no
  // password, and its private configuration is a 0600 file in a 0700 folder.
  int samples = 0;
  bool configChecked = false;
  ASSERT_TRUE(RunEventsUntil(
      [&] {
        if (w->Tool && w->Tool->state() == QProcess::Running && w->CurrentFile == "Zv4Setup-6.09.ps1") {
          const pid_t pid = pid_t(w->Tool->processId());
          const std::string cmdline = ReadProcFile(pid, "cmdline"), environ = ReadProcFile(pid, "environ");
          if (!cmdline.empty()) {
            ++samples;
            EXPECT_EQ(cmdline.find(kAccountPassword), std::string::npos);
            EXPECT_EQ(cmdline.find(kProxyPassword), std::string::npos);
            EXPECT_EQ(cmdline.find("zvacct"), std::string::npos);
            EXPECT_EQ(environ.find(kProxyPassword), std::string::npos);
            EXPECT_EQ(environ.find(kAccountPassword), std::string::npos);
            EXPECT_NE(cmdline.find(std::string("--config=") + w->ToolConfig.toStdString()), std::string::npos);
            // The tool runs with its own bounds, not its defaults of 900 s and 20 tries.
            for (const char* bound : {"--connect-timeout=20", "--read-timeout=30", "--tries=3"})
              EXPECT_NE(cmdline.find(bound), std::string::npos) << bound;
            struct stat file {}, folder {};
            if (!configChecked && ::stat(QFile::encodeName(w->ToolConfig).constData(), &file) == 0) {
              EXPECT_EQ(::stat(QFile::encodeName(QFileInfo(w->ToolConfig).path()).constData(), &folder), 0);
              EXPECT_EQ(file.st_mode & 0777, 0600u);
              EXPECT_EQ(folder.st_mode & 0777, 0700u);
              const std::string rc = TempDir::Read(w->ToolConfig.toStdString());
              EXPECT_NE(rc.find(kAccountPassword), std::string::npos);
              EXPECT_NE(rc.find(kProxyPassword), std::string::npos);
              configChecked = true;
            }
          }
        }
        return w->UpdateButton->isEnabled() || w->StatusLabel->text().contains("failed");
      },
      60000))
      << Log().toStdString();
  EXPECT_GT(samples, 0);
  EXPECT_TRUE(configChecked);
  EXPECT_TRUE(w->UpdateButton->isEnabled()) << Log().toStdString();
  EXPECT_EQ(w->State, kUpdateIdle);
  EXPECT_TRUE(QDir(QString::fromStdString(UserRuntimeDir("zv4-update"))).entryList(QDir::Files).isEmpty())
      << "the private configuration is deleted after each run";

  // What the window shows.
  EXPECT_EQ(w->LatestVersionLabel->text(), "6.09 beta");
  EXPECT_EQ(w->LatestVersionLabel->font().weight(), 75);
  EXPECT_EQ(w->VersionItems().size(), 8);
  EXPECT_EQ(w->UpdateTree->topLevelItemCount(), 3) << "the entries of 6.09, 6.08.2 and 6.08.1";
  EXPECT_TRUE(w->isVisible());
  const QString log = Log();
  for (const char* line : {"Check for updates initiated. Current version is 6.08", "Analyzing Zv4Updates.xml",
                           "Latest version is 6.09 beta", "Download Zv4Setup-6.09.ps1", "Download completed.",
                           "Digital signature verified.", "Ready for update.", "wget: "})
    EXPECT_TRUE(log.contains(line)) << line << "\n" << log.toStdString();
  EXPECT_TRUE(log.contains("Proxy setting: \"http://zvproxy@127.0.0.1:" + QString::number(Env->ProxyPort) + "\""));
  EXPECT_FALSE(log.contains(kAccountPassword));
  EXPECT_FALSE(log.contains(kProxyPassword));
  EXPECT_TRUE(w->LastCheckLabel->text().contains("minute")) << w->LastCheckLabel->text().toStdString();

  // Both downloads went through the proxy, with its login, to the server, with the
  // account.
  const QString requests = Env->Requests();
  EXPECT_TRUE(requests.contains("CONNECT 127.0.0.1:" + QString::number(Env->ServerPort) + " True")) << requests.toStdString();
  EXPECT_FALSE(requests.contains(" False\nCONNECT")) << "the proxy login is sent at once";
  EXPECT_TRUE(requests.contains("GET /Zv4/Zv4Updates.xml True"));
  EXPECT_TRUE(requests.contains("GET /Zv4/Zv4Setup-6.09.ps1 True"));

  // Install: the frame is asked to close, and starts the installer at exit after checking
  // it once more.
  w->UpdateButton->click();
  // The frame is handed the verified private copy by its descriptor: the download's bytes,
  // sealed against any change.
  ASSERT_EQ(std::strncmp(InstallerPath, "/proc/self/fd/", 14), 0) << InstallerPath;
  EXPECT_EQ(TempDir::Read(InstallerPath), TempDir::Read(DownloadPath("Zv4Setup-6.09.ps1").toStdString()));
  {
    const int fd = ::open(InstallerPath, O_WRONLY | O_CLOEXEC);
    EXPECT_TRUE(fd < 0 || ::write(fd, "#", 1) < 0) << "the copy cannot be changed";
    if (fd >= 0) ::close(fd);
  }
  EXPECT_TRUE(ZvPreferences.Flags & kPrefRestartPending);
  QCoreApplication::processEvents();
  EXPECT_NE(std::find(Sink.Codes.begin(), Sink.Codes.end(), int(kZvRestart)), Sink.Codes.end());
  RestartRequested = true;  // what the main window does on 1018
  testing::internal::CaptureStdout();
  RecheckInstallerAtExit();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("is signed and the signature was verified."), std::string::npos);
  StartAtExitAndExpectTheVerifiedInstaller();
}

TEST_F(UpdateFlowTest, TamperedOrUnsignedInstallerIsRefusedAndNeverStarted) {
  ZvUpdateWindow* w = OpenAndCheck();
  ASSERT_TRUE(WaitOffered()) << Log().toStdString();
  const int restarts = int(std::count(Sink.Codes.begin(), Sink.Codes.end(), int(kZvRestart)));

  for (const char* version : {"6.08.1", "6.08.2"}) {
    w->LogText->clear();
    QTreeWidgetItem* item = nullptr;
    for (ZvUpdateItem* i : w->VersionItems())
      if (i->text(0) == version) item = i;
    ASSERT_TRUE(item);
    w->HistoryTree->setCurrentItem(item);
    w->on_HistoryTree_customContextMenuRequested(w->HistoryTree->visualItemRect(item).center());
    EXPECT_EQ(w->HistoryInstallAction->text(), QString("Install v") + version);
    w->HistoryMenu->hide();
    testing::internal::CaptureStdout();
    w->HistoryInstallAction->trigger();
    EXPECT_EQ(w->State, kUpdateChosen);
    ASSERT_TRUE(WaitIdle()) << Log().toStdString();
    const std::string out = testing::internal::GetCapturedStdout();
    const QString path = DownloadPath(QString("Zv4Setup-%1.ps1").arg(version));
    EXPECT_TRUE(Log().contains("Digital signature invalid: " + path)) << Log().toStdString();
    EXPECT_EQ(w->StatusLabel->text(), "Check for updates failed. See log for details.");
    EXPECT_FALSE(w->UpdateButton->isEnabled());
    if (std::strcmp(version, "6.08.1") == 0)
      EXPECT_NE(out.find("Error is: 0x80096010."), std::string::npos) << out;
    else
      EXPECT_NE(out.find("is not signed."), std::string::npos) << out;
  }
  EXPECT_EQ(InstallerPath[0], 0);
  EXPECT_EQ(int(std::count(Sink.Codes.begin(), Sink.Codes.end(), int(kZvRestart))), restarts);
  EXPECT_FALSE(QFile::exists(Env->Marker));
}

// Whoever can reach the download folder's path swaps the installer there once it was
// checked: after the offer, or between the last check at exit and the start. The last
// check still passes, and what starts is the installer that was verified, never the file
// now at the path.
TEST_F(UpdateFlowTest, AnInstallerSwappedAfterItsCheckIsNotWhatRuns) {
  ZvUpdateWindow* w = OpenAndCheck();
  ASSERT_TRUE(WaitOffered()) << Log().toStdString();
  const QString path = DownloadPath("Zv4Setup-6.09.ps1");
  const QByteArray native = QFile::encodeName(path), folder = QFile::encodeName(DownloadFolder());
  const QByteArray impostor = "#!/bin/sh\necho swapped > '" + QFile::encodeName(Env->Marker) + "'\nexit 9\n";
  auto rewrite = [&] {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray all = f.readAll();
    all.replace("exit 0", "exit 9");
    f.seek(0);
    f.write(all);
  };
  auto append = [&] {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("echo appended\n");
  };
  auto writeImpostor = [&](const QByteArray& Path) {
    QFile f(QFile::decodeName(Path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(impostor);
    f.close();
    ASSERT_EQ(::chmod(Path.constData(), 0700), 0);
  };
  auto replace = [&] {
    writeImpostor(native + ".new");
    ASSERT_EQ(std::rename((native + ".new").constData(), native.constData()), 0);
  };
  auto relink = [&] {
    ASSERT_EQ(std::rename(folder.constData(), (folder + ".away").constData()), 0);
    ASSERT_EQ(::mkdir((folder + ".other").constData(), 0700), 0);
    writeImpostor(folder + ".other/Zv4Setup-6.09.ps1");
    ASSERT_EQ(::symlink((folder + ".other").constData(), folder.constData()), 0);
  };
  struct Case {
    const char* Name;
    std::function<void()> Swap;
    bool AfterLastCheck;
  } cases[] = {
      {"rewritten in place after the offer", rewrite, false},
      {"lines appended after its signature block after the offer", append, false},
      {"replaced by another file after the offer", replace, false},
      {"replaced between the last check and the start", replace, true},
      {"its folder swapped for a link between the last check and the start", relink, true},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (!first) {  // a fresh download of the genuine installer
      w->State = kUpdateNewest;
      w->DownloadVersion("6.09 beta");
      ASSERT_TRUE(WaitOffered()) << Log().toStdString();
    }
    first = false;
    QFile::remove(Env->Marker);
    w->UpdateButton->click();
    ASSERT_TRUE(InstallerPath[0]);
    RestartRequested = true;
    if (!c.AfterLastCheck) c.Swap();
    testing::internal::CaptureStdout();
    RecheckInstallerAtExit();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("is signed and the signature was verified."),
              std::string::npos);
    if (c.AfterLastCheck) c.Swap();
    StartAtExitAndExpectTheVerifiedInstaller();
    InstallerPath[0] = 0;
    RestartRequested = false;
  }
}

TEST_F(UpdateFlowTest, FailuresSayWhatHappenedAndKeepTheState) {
  ZvUpdateWindow* w = OpenAndCheck();
  ASSERT_TRUE(WaitOffered()) << Log().toStdString();
  // A list entry that names a path outside the download folder is not fetched.
  w->LogText->clear();
  w->DownloadVersion("6.07");
  EXPECT_TRUE(Log().contains("Refused file name \"../../escape.ps1\": it names a folder")) << Log().toStdString();
  EXPECT_EQ(w->StatusLabel->text(), "Check for updates failed. See log for details.");
  EXPECT_FALSE(w->Tool);
  // A file the server does not have: wget's exit code is logged.
  w->LogText->clear();
  w->DownloadVersion("6.08");
  ASSERT_TRUE(RunEventsUntil([&] { return !w->Tool; }, 30000));
  EXPECT_TRUE(Log().contains("542: GetExitCodeProcess failed 0x8")) << Log().toStdString();
  EXPECT_EQ(w->StatusLabel->text(), "Check for updates failed. See log for details.");
  // A wrong proxy login: the download fails, the state stays.
  ZvPreferences.ProxyPassword = "wrong";
  w->LogText->clear();
  w->CheckForUpdates();
  ASSERT_TRUE(RunEventsUntil([&] { return !w->Tool; }, 30000));
  EXPECT_EQ(w->State, kUpdateListDownload);
  EXPECT_TRUE(Log().contains("542: GetExitCodeProcess failed")) << Log().toStdString();
  // Opening the window again does not start another check by itself.
  const int checks = w->ChecksStarted;
  ShowUpdateWindow();
  EXPECT_EQ(w->ChecksStarted, checks);
}

// What runs is what was verified: an installer with lines after its signature block, and a
// validly signed installer of another (older) version than the one offered, are refused
// and never started.
TEST_F(UpdateFlowTest, InstallerMustEndWithItsSignatureAndBeTheOfferedVersion) {
  ZvUpdateWindow* w = OpenAndCheck();
  ASSERT_TRUE(WaitOffered()) << Log().toStdString();
  struct Case {
    const char* Version;
    const char* Why;
  } cases[] = {
      {"6.08.3", "The installer holds data after its signature block."},
      {"6.08.4", "The installer is version 6.05, not the offered version 6.08.4."},
  };
  for (const Case& c : cases) {
    w->LogText->clear();
    testing::internal::CaptureStdout();
    w->State = kUpdateChosen;  // as the History tree's Install action sets it
    w->DownloadVersion(c.Version);
    ASSERT_TRUE(WaitIdle()) << Log().toStdString();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("is signed and the signature was verified."), std::string::npos) << out;
    EXPECT_NE(out.find(c.Why), std::string::npos) << out;
    const QString path = DownloadPath(QString("Zv4Setup-%1.ps1").arg(c.Version));
    EXPECT_TRUE(Log().contains(c.Why)) << Log().toStdString();
    EXPECT_TRUE(Log().contains("Installer refused: " + path)) << Log().toStdString();
    EXPECT_EQ(w->StatusLabel->text(), "Check for updates failed. See log for details.");
    EXPECT_FALSE(w->UpdateButton->isEnabled());
    EXPECT_EQ(InstallerPath[0], 0);
  }
  EXPECT_FALSE(QFile::exists(Env->Marker));
}

// The server redirects an installer to another host, which asks for a login: the update
// account is never sent there (the tool follows no redirect while an account is set).
TEST_F(UpdateFlowTest, TheAccountGoesToTheConfiguredServerOnly) {
  ZvPreferences.UpdateProxy = 0;  // straight to the servers
  ZvUpdateWindow* w = OpenAndCheck();
  ASSERT_TRUE(WaitOffered()) << Log().toStdString();
  w->LogText->clear();
  w->DownloadVersion("6.08.5");
  ASSERT_TRUE(RunEventsUntil([&] { return !w->Tool; }, 30000)) << Log().toStdString();
  const QString requests = Env->Requests();
  EXPECT_TRUE(requests.contains("GET /Zv4/Zv4Setup-6.08.5.ps1 True")) << requests.toStdString();
  EXPECT_FALSE(requests.contains("OTHER /taken/Zv4/Zv4Setup-6.08.5.ps1 Basic")) << requests.toStdString();
  EXPECT_FALSE(requests.contains(QByteArray(kAccountPassword).toBase64())) << requests.toStdString();
  EXPECT_TRUE(Log().contains("Redirect to http://localhost:" + QString::number(Env->OtherPort) +
                             "/taken/Zv4/Zv4Setup-6.08.5.ps1 not followed")) << Log().toStdString();
  EXPECT_EQ(w->StatusLabel->text(), "Check for updates failed. See log for details.");
  EXPECT_EQ(InstallerPath[0], 0);
}

// A server that never ends its answer: the download stops once it passes its size limit
// (the list's, 1 MiB), says so, and leaves no file behind; without the bound it would run
// until the disk is full.
TEST_F(UpdateFlowTest, ADownloadStopsWhenItPassesItsSizeLimit) {
  CreateUpdateWindow();
  ZvUpdateWindow* w = UpdateWindow;
  w->InitFromSettings();
  w->ListFile = "Zv4Endless.xml";
  w->CheckForUpdates();
  ASSERT_TRUE(w->Tool);
  EXPECT_EQ(w->Limit, 1 << 20);
  ASSERT_TRUE(RunEventsUntil([&] { return !w->Tool; }, 120000)) << Log().toStdString();
  EXPECT_TRUE(Log().contains("wget: Cannot write to")) << Log().toStdString();
  EXPECT_TRUE(Log().contains("The download of Zv4Endless.xml stopped: it passed its size limit of 1048576 bytes."))
      << Log().toStdString();
  EXPECT_FALSE(Log().contains("Analyzing")) << "nothing of it is read";
  EXPECT_EQ(w->State, kUpdateListDownload);
  EXPECT_EQ(w->StatusLabel->text(), "Check for updates failed. See log for details.");
  EXPECT_FALSE(QFile::exists(DownloadPath("Zv4Endless.xml")));
  EXPECT_EQ(DownloadLimit("Zv4Setup-6.09.ps1", w->ListFile), 512ll << 20) << "an installer has the installer's bound";
}

// A server that trickles (a byte every half second: the tool's own read time-out starts
// again with each) or one that accepts and never answers: the check ends at its time limit
// with one line and fails; the tool is ended by its id and reaped, and nothing of its file
// stays. Without the limit the check ran for as long as the server kept it.
TEST_F(UpdateFlowTest, ACheckEndsAtItsTimeLimitWhateverTheServerDoes) {
  ZvPreferences.UpdateProxy = 0;  // straight to the servers
  struct Case {
    const char* What;
    int Port;
    const char* Request;  // what the server logged: it was reached
  } cases[] = {
      {"a server that trickles", Env->ServerPort, "GET /Zv4/Zv4Trickle.xml True"},
      {"a server that never answers", Env->SilentPort, "SILENT accepted"},
  };
  CreateUpdateWindow();
  ZvUpdateWindow* w = UpdateWindow;
  w->InitFromSettings();
  w->ListFile = "Zv4Trickle.xml";
  w->TimeLimitMs = 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ASSERT_TRUE(StoreServerUrl(QString("https://zvacct:%1@127.0.0.1:%2/").arg(kAccountPassword).arg(c.Port)));
    QFile::remove(Env->Log);
    w->LogText->clear();
    w->CheckForUpdates();
    ASSERT_TRUE(w->Tool);
    ASSERT_TRUE(w->Tool->waitForStarted(10000));
    const pid_t tool = pid_t(w->Tool->processId());
    // The server has the request before the window's events run again (the limit is one of
    // them), however slowly a loaded machine starts the tool.
    ASSERT_TRUE(WaitForRequest(c.Request)) << Env->Requests().toStdString();
    // The wait's bound is far past the limit: it only keeps a broken build from hanging.
    ASSERT_TRUE(RunEventsUntil([&] { return !w->Tool; }, 120000)) << Log().toStdString();
    EXPECT_EQ(Log().count("The download of Zv4Trickle.xml stopped: it did not end within its time limit of 2 seconds."), 1)
        << Log().toStdString();
    EXPECT_EQ(w->StatusLabel->text(), "Check for updates failed. See log for details.");
    EXPECT_EQ(w->State, kUpdateListDownload) << "the next check starts afresh";
    EXPECT_FALSE(Log().contains("Analyzing")) << Log().toStdString();
    EXPECT_NE(kill(tool, 0), 0) << "the tool was ended and reaped";
    EXPECT_FALSE(QFile::exists(DownloadPath("Zv4Trickle.xml")));
  }
}

// The signature check of a tool that hangs ends with the session: an end request (SIGTERM)
// stops the wait and the tool at once, where it waited out its minute before.
TEST(InstallerSignatureCheck, AnEndRequestStopsTheWaitForAToolThatHangs) {
  TempDir Dir;
  const std::string Started = Dir.Path() + "/started";
  const std::string Tool = Dir.Write("osslsigncode", "#!/bin/sh\necho $$ > " + Started + "\nexec sleep 600\n");
  ASSERT_EQ(chmod(Tool.c_str(), 0755), 0);
  ScopedEnv Path("PATH", (Dir.Path() + ":" + std::getenv("PATH")).c_str());
  PlatformProgramStart();
  ASSERT_GE(PlatformEndRequests(), 0);
  std::thread Asker([&] {
    while (TempDir::Read(Started).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(getpid(), SIGTERM);
  });
  QElapsedTimer Took;
  Took.start();
  const SignatureCheck Check = VerifyInstallerSignature(QString::fromStdString(Dir.Write("Zv4Setup-6.09.ps1", "x")));
  Asker.join();
  // Far below the check's minute: the request, not the minute, ended the wait.
  EXPECT_LT(Took.elapsed(), 30000);
  EXPECT_EQ(Check.Verdict, SignatureVerdict::CheckFailed);
  EXPECT_EQ(PlatformTakeEndRequest(), SIGTERM) << "the request stays for the session's ending";
  const pid_t Hung = std::stoi(TempDir::Read(Started));
  EXPECT_NE(kill(Hung, 0), 0) << "the tool was ended and reaped with the check";
}

}  // namespace
