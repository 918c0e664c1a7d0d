// The update list, the version arithmetic, the check interval, the download tool's
// arguments, configuration and environment, and the parsing of its output.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "TempDir.h"
#include "InstallerCopy.h"
#include "UpdateDownload.h"
#include "UpdateList.h"
#include "UpdateSignature.h"

TEST(UpdateVersion, ValuesByTheTable) {
  struct Case {
    const char* Text;
    uint32_t Value;
  } cases[] = {
      {"6.08", 608000}, {"6.08.1", 608001}, {"6.10", 610000}, {"6.7", 607000},        {"7", 700000},
      {"6.09 beta", 609000}, {"", 0},    {"beta", 0},       {"6.x.3", 600000}, {"4.01.234", 401234},
  };
  for (const Case& c : cases) EXPECT_EQ(VersionValue(c.Text), c.Value) << c.Text;
  EXPECT_EQ(OwnVersionValue(), 608000u);
  EXPECT_GT(VersionValue("6.08.1"), OwnVersionValue());
  EXPECT_LT(VersionValue("6.7"), OwnVersionValue());
}

// A part that does not fit its place would make another version's value ("6.8.1000" the
// value of "6.9", "6.100" that of "7.0") or wrap the 32-bit sum (a major of 42950 reads as
// a small number, a part of 4294967296 digits' worth as anything): such a version is
// refused with its reason and reads as 0, so it is never newer. The largest values of each
// part still read.
TEST(UpdateVersion, APartOutOfItsRangeIsRefused) {
  struct Case {
    const char* Text;
    const char* Why;
  } refused[] = {
      {"6.8.1000", "Version \"6.8.1000\" refused: its build 1000 is above 999."},
      {"6.100", "Version \"6.100\" refused: its minor 100 is above 99."},
      {"42949", "Version \"42949\" refused: its major 42949 is above 42948."},
      {"4294967296.1", "Version \"4294967296.1\" refused: its major 4294967296 is above 42948."},
      {"6.08.99999999999999999999999 beta",
       "Version \"6.08.99999999999999999999999 beta\" refused: its build 99999999999999999999999 is above 999."},
  };
  for (const Case& c : refused) {
    uint32_t value = 1;
    QString why;
    EXPECT_FALSE(ReadVersionValue(c.Text, &value, &why)) << c.Text;
    EXPECT_EQ(value, 0u) << c.Text;
    EXPECT_EQ(why, c.Why);
    EXPECT_EQ(VersionValue(c.Text), 0u) << c.Text;
  }
  uint32_t value = 0;
  EXPECT_TRUE(ReadVersionValue("42948.99.999", &value));
  EXPECT_EQ(value, 4294899999u);
  EXPECT_TRUE(ReadVersionValue("6.0099.000999", &value)) << "leading zeros are no part of the range";
  EXPECT_EQ(value, 699999u);
  EXPECT_NE(VersionValue("6.8.1000"), VersionValue("6.9"));

  // In a list: a refused version stops the walk and says why; those before it count.
  UpdateList list = ParseUpdateList(
      "<Zv4Updates><Version VER=\"6.10\"/><Version VER=\"6.8.1000\"/><Version VER=\"6.09\"/></Zv4Updates>");
  QString why;
  EXPECT_EQ(NewerVersionCount(list.Versions, OwnVersionValue(), &why), 1);
  EXPECT_EQ(why, "Version \"6.8.1000\" refused: its build 1000 is above 999.");
}

TEST(UpdateVersion, CheckIntervalByTheTable) {
  const QDateTime now(QDate(2026, 12, 14), QTime(12, 0));
  struct Case {
    int Interval;
    QDateTime Last;
    bool Due;
  } cases[] = {
      {0, now, true},
      {0, now.addSecs(60), false},            // Last in the future never checks
      {1, now.addSecs(-86399), false},         // not yet a whole day
      {1, now.addDays(-1), true},
      {2, now.addDays(-6), false},
      {2, now.addDays(-7), true},
      {3, now.addDays(-29), false},
      {3, now.addDays(-30), true},
      {4, now.addDays(-400), false},
      {1, QDateTime(), false},                 // never set: no days
      {0, QDateTime(), true},
      {7, now.addDays(-400), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckDue(c.Interval, c.Last, now), c.Due) << c.Interval << " " << c.Last.toString().toStdString();
}

TEST(UpdateListFormat, ReadsVersionsEntriesAndIgnoresTheRest) {
  const QByteArray xml =
      "<?xml version=\"1.0\"?>\n"
      "<Zv4Updates><Other/>\n"
      " <Version VER=\"6.09\" DATE=\"2026-12-01\" STATUS=\"beta\" FILE=\"Zv4Setup-6.09.ps1\">\n"
      "  <Entry TYPE=\"Fix\">  Two  words <b>and</b> more\r\n</Entry><Note>x</Note>\n"
      "  <Entry TYPE=\"New\">line one\r\nline two</Entry>\n"
      " </Version>\n"
      " <Version VER=\"6.08\" DATE=\"d\" FILE=\"old.ps1\"/>\n"
      "</Zv4Updates>\n";
  UpdateList list = ParseUpdateList(xml);
  ASSERT_TRUE(list.Error.isEmpty()) << list.Error.toStdString();
  ASSERT_EQ(list.Versions.size(), 2);
  const UpdateVersion& v = list.Versions[0];
  EXPECT_EQ(v.Label(), "6.09 beta");
  EXPECT_EQ(v.Date, "2026-12-01");
  EXPECT_EQ(v.File, "Zv4Setup-6.09.ps1");
  ASSERT_EQ(v.Entries.size(), 2);
  EXPECT_EQ(v.Entries[0].Type, "Fix");
  EXPECT_EQ(v.Entries[0].Description, "Twowords and more") << "two blanks disappear, nested text counts";
  EXPECT_EQ(v.Entries[1].Description, "line one line two") << "a CR LF pair becomes one blank";
  EXPECT_EQ(list.Versions[1].Label(), "6.08");
  EXPECT_EQ(NewerVersionCount(list.Versions, OwnVersionValue()), 1);
  EXPECT_EQ(NormalizeEntryText(" a\r\nb  c "), "a bc");
}

// The update window reads the downloaded list in text mode (QIODevice::Text), which drops
// every CR byte before the XML reader sees it: a CR LF written as bytes arrives as LF alone
// and the CR LF rule has nothing to join. The rule joins only a CR LF that the list writes
// as character references, which the XML reader turns into the two characters.
TEST(UpdateListFormat, ReadAsTheWindowReadsItOnlyReferencedCrLfBecomesABlank) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("Zv4Updates.xml");
  QFile out(path);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write("<Zv4Updates><Version VER=\"9.1\" FILE=\"f\">"
            "<Entry TYPE=\"Fix\">bytes\r\nline</Entry>"
            "<Entry TYPE=\"Fix\">referenced&#13;&#10;line</Entry>"
            "<Entry TYPE=\"Fix\">lone\rcarriage return</Entry>"
            "</Version></Zv4Updates>\r\n");
  out.close();
  QFile in(path);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly | QIODevice::Text));
  const UpdateList list = ParseUpdateList(in.readAll());
  ASSERT_TRUE(list.Error.isEmpty()) << list.Error.toStdString();
  ASSERT_EQ(list.Versions.size(), 1);
  const QList<UpdateEntry>& e = list.Versions[0].Entries;
  ASSERT_EQ(e.size(), 3);
  EXPECT_EQ(e[0].Description, "bytes\nline");
  EXPECT_EQ(e[1].Description, "referenced line");
  EXPECT_EQ(e[2].Description, "lonecarriage return");
}

TEST(UpdateListFormat, ErrorsAndOrder) {
  EXPECT_EQ(ParseUpdateList("<Updates><Version VER=\"9\"/></Updates>").Error, "Bad root tag: Updates");
  UpdateList broken = ParseUpdateList("<Zv4Updates>\n<Version VER=\"9\">\n</Zv4Updates>");
  EXPECT_TRUE(broken.Error.startsWith("XML parse error at line 3:")) << broken.Error.toStdString();
  EXPECT_TRUE(broken.Versions.isEmpty());
  // Oldest first: the walk stops at the first version that is not newer.
  UpdateList oldFirst = ParseUpdateList(
      "<Zv4Updates><Version VER=\"6.07\"/><Version VER=\"6.10\"/></Zv4Updates>");
  EXPECT_EQ(NewerVersionCount(oldFirst.Versions, OwnVersionValue()), 0);
  UpdateList same = ParseUpdateList("<Zv4Updates><Version VER=\"6.08\"/></Zv4Updates>");
  EXPECT_EQ(NewerVersionCount(same.Versions, OwnVersionValue()), 0);
  EXPECT_EQ(UpdateListFileName(true), "Zv4Qel.xml");
  EXPECT_EQ(UpdateListFileName(false), "Zv4Updates.xml");
}

// A hostile list: 50,000 nested elements (the tree reader's recursion overflowed the stack
// and killed Zv4), entities that multiply, or a list of many megabytes. Each is refused
// with a line before it is parsed into a tree; nesting within the bound still reads.
TEST(UpdateListFormat, DeepLargeOrEntityListsAreRefusedBeforeParsing) {
  auto nested = [](int Depth) {
    QByteArray xml = "<Zv4Updates><Version VER=\"6.09\" FILE=\"a.ps1\"><Entry TYPE=\"New\">";
    for (int i = 3; i < Depth; ++i) xml += "<b>";
    xml += "deep";
    for (int i = 3; i < Depth; ++i) xml += "</b>";
    return xml + "</Entry></Version></Zv4Updates>";
  };
  const UpdateList deep = ParseUpdateList(nested(50000));
  EXPECT_TRUE(deep.Error.startsWith("XML parse error at line 1:")) << deep.Error.toStdString();
  EXPECT_TRUE(deep.Error.endsWith("elements nested deeper than 32 levels")) << deep.Error.toStdString();
  EXPECT_TRUE(deep.Versions.isEmpty());
  // Unclosed, as a cut download leaves it.
  EXPECT_FALSE(ParseUpdateList(QByteArray("<Zv4Updates>") + QByteArray("<a>").repeated(50000)).Error.isEmpty());
  const UpdateList bound = ParseUpdateList(nested(kMaxUpdateListDepth));
  ASSERT_TRUE(bound.Error.isEmpty()) << bound.Error.toStdString();
  ASSERT_EQ(bound.Versions.size(), 1);
  EXPECT_EQ(bound.Versions[0].Entries[0].Description, "deep");
  EXPECT_FALSE(ParseUpdateList(nested(kMaxUpdateListDepth + 1)).Error.isEmpty());

  const UpdateList entities = ParseUpdateList(
      "<?xml version=\"1.0\"?>\n<!DOCTYPE Zv4Updates [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>\n"
      "<Zv4Updates><Version VER=\"6.09\"><Entry TYPE=\"New\">&b;&b;&b;</Entry></Version></Zv4Updates>");
  EXPECT_TRUE(entities.Error.endsWith("a document type declaration is not accepted")) << entities.Error.toStdString();
  EXPECT_TRUE(entities.Versions.isEmpty());

  QByteArray large = "<Zv4Updates><Version VER=\"6.09\"><Entry TYPE=\"New\">";
  large += QByteArray(kMaxUpdateListSize, 'x') + "</Entry></Version></Zv4Updates>";
  EXPECT_EQ(ParseUpdateList(large).Error, QString("The update list is larger than %1 bytes.").arg(kMaxUpdateListSize));
}

TEST(UpdateListFormat, OnlyPlainFileNamesAreDownloaded) {
  for (const char* good : {"Zv4Setup-6.09.ps1", "a", "setup 6.09.ps1", "x..y"}) EXPECT_TRUE(IsPlainFileName(good)) << good;
  for (const char* bad : {"", "../x.ps1", "a/b", "/etc/passwd", ".hidden", "..", "a\\b", "a\nb"}) {
    QString why;
    EXPECT_FALSE(IsPlainFileName(bad, &why)) << bad;
    EXPECT_TRUE(why.startsWith("Refused file name")) << why.toStdString();
  }
}

TEST(UpdateDownloadTool, ProxyTextNeverCarriesThePassword) {
  DownloadSettings s;
  s.Proxy = 2;
  s.Address = "proxy.example";
  s.Port = 8080;
  EXPECT_EQ(ProxyText(s, true), "http://proxy.example:8080");
  s.Port = 0;
  EXPECT_EQ(ProxyText(s, true), "http://proxy.example");
  s.Name = "joe";
  s.Password = "pw-secret";
  EXPECT_EQ(ProxyText(s, true), "http://joe@proxy.example");
  EXPECT_EQ(ProxyText(s, false), "http://proxy.example");
  s.Proxy = 0;
  EXPECT_EQ(ProxyText(s, true), "");
  s.Proxy = 1;
  s.Address.clear();
  EXPECT_EQ(ProxyText(s, true), "");
}

TEST(UpdateDownloadTool, CredentialsGoToTheConfigurationOnly) {
  DownloadSettings s;
  s.ServerUrl = "https://acct:acct-secret@updates.example/base/";
  s.Proxy = 2;
  s.Address = "127.0.0.1";
  s.Port = 3128;
  s.Name = "px";
  s.Password = "px-secret";
  s.ServerCaFile = "/ca/server.pem";
  QProcessEnvironment base;
  base.insert("PATH", "/usr/bin");
  base.insert("HTTPS_PROXY", "http://elsewhere:1");
  base.insert("WGETRC", "/tmp/other");
  WgetJob job = PlanWget(s, "Zv4Setup.ps1", "/dl/Zv4Setup.ps1", "/rc/wgetrc", base);
  ASSERT_TRUE(job.Error.isEmpty()) << job.Error.toStdString();
  // The tool's own bounds: 20 s to resolve and connect, 30 s without a byte, 3 tries (its
  // defaults are 900 s and 20 tries).
  EXPECT_EQ(job.Args, (QStringList{"--server-response", "--max-redirect=0", "--dns-timeout=20", "--connect-timeout=20",
                                   "--read-timeout=30", "--tries=3", "--config=/rc/wgetrc",
                                   "--output-document=/dl/Zv4Setup.ps1", "https://updates.example/base/Zv4/Zv4Setup.ps1"}));
  EXPECT_EQ(job.Config, "user = acct\npassword = acct-secret\nproxy_user = px\nproxy_password = px-secret\n"
                        "ca_certificate = /ca/server.pem\n");
  for (const QString& text : QStringList{job.Args.join(' '), job.CommandLine, job.ProxyLog}) {
    EXPECT_FALSE(text.contains("secret")) << text.toStdString();
  }
  EXPECT_EQ(job.ProxyLog, "http://px@127.0.0.1:3128");
  for (const char* name : {"http_proxy", "https_proxy", "ftp_proxy"}) EXPECT_EQ(job.Env.value(name), "http://127.0.0.1:3128");
  EXPECT_FALSE(job.Env.contains("HTTPS_PROXY"));
  EXPECT_FALSE(job.Env.contains("WGETRC"));
  EXPECT_FALSE(job.Env.toStringList().join('\n').contains("secret"));

  s.Proxy = 0;
  job = PlanWget(s, "Zv4Updates.xml", "/dl/x", "/rc/wgetrc", base);
  EXPECT_EQ(job.Args.mid(0, 3), (QStringList{"--server-response", "--no-proxy", "--max-redirect=0"}));
  EXPECT_FALSE(job.Env.contains("http_proxy"));
  EXPECT_FALSE(job.Env.contains("https_proxy"));
  EXPECT_FALSE(job.Config.contains("proxy_"));
  EXPECT_EQ(job.CommandLine,
            "wget --server-response --no-proxy --max-redirect=0 --dns-timeout=20 --connect-timeout=20 "
            "--read-timeout=30 --tries=3 --output-document=\"/dl/x\" "
            "\"https://updates.example/base/Zv4/Zv4Updates.xml\"");
  // Without an account a redirect carries nothing: the tool follows it.
  s.ServerUrl = "https://updates.example/base/";
  EXPECT_FALSE(PlanWget(s, "Zv4Updates.xml", "/dl/x", "/rc/wgetrc", base).Args.contains("--max-redirect=0"));
}

TEST(UpdateDownloadTool, RefusesWhatCouldChangeTheRun) {
  DownloadSettings s;
  s.ServerUrl = "https://updates.example/";
  EXPECT_TRUE(PlanWget(s, "../../etc/x", "/dl/x", "/rc", {}).Error.startsWith("Refused file name"));
  EXPECT_TRUE(PlanWget(s, "-O", "/dl/x", "/rc", {}).Error.isEmpty()) << "a name is an address part, never an option";
  EXPECT_TRUE(PlanWget(s, "-O", "/dl/x", "/rc", {}).Args.last().endsWith("/Zv4/-O"));
  s.Proxy = 2;
  s.Address = "p";
  s.Name = "n";
  s.Password = "a\nexecute = x";  // would add a command to the configuration
  EXPECT_FALSE(PlanWget(s, "f", "/dl/f", "/rc", {}).Error.isEmpty());
  s.ServerUrl.clear();
  EXPECT_EQ(PlanWget(s, "f", "/dl/f", "/rc", {}).Error, "No update server is set.");
}

TEST(UpdateDownloadTool, OutputLinesAndProgress) {
  QString collected = "\nfirst li";
  QStringList lines;
  auto take = [&] { TakeToolLines(collected, [&](const QString& l) { lines << l; }); };
  take();
  EXPECT_TRUE(lines.isEmpty());
  collected += "ne\r\nsecond\n\nrest";
  take();
  EXPECT_EQ(lines, (QStringList{"first line", "second"}));
  EXPECT_EQ(collected, "rest");

  const QString dots = ".......... .......... .......... .......... ..........";
  EXPECT_EQ(ProgressText("    0K " + dots + " 12% 1.2M 1s", "f.ps1"), "12% of f.ps1 completed");
  EXPECT_EQ(ProgressText("   50K " + dots + " 100% 1.2M=0.04s", "f"), "100% of f completed");
  EXPECT_EQ(ProgressText("   50K .......... .......   56%", "f"), "56% of f completed");
  EXPECT_EQ(ProgressText("12%", "f"), "") << "a percent before the fifth character";
  EXPECT_EQ(ProgressText("no progress", "f"), "");
  EXPECT_EQ(ProgressText("abc .x%", "f"), "0% of f completed");
}

TEST(UpdateSignatureCheck, VerdictsOfTheToolsOutput) {
  struct Case {
    bool Started;
    int Exit;
    const char* Output;
    SignatureVerdict Verdict;
    const char* Line;
  } cases[] = {
      {true, 0, "Signature verification: ok\nSucceeded\n", SignatureVerdict::Verified,
       "The file \"/d/s.ps1\" is signed and the signature was verified.\n"},
      {true, 1, "Unable to extract existing signature\nFailed\n", SignatureVerdict::NotSigned,
       "The file \"/d/s.ps1\" is not signed.\n"},
      {true, 1, "Calculated message digest : AB  MISMATCH!!!\nFailed\n", SignatureVerdict::BadDigest,
       "Error is: 0x80096010.\n"},
      {true, 1, "Signature verification: failed\nFailed\n", SignatureVerdict::NotTrusted,
       "The signature is present, but not trusted.\n"},
      {true, 0, "Succeeded\n", SignatureVerdict::CheckFailed,
       "An unknown error occurred trying to verify the signature of the \"/d/s.ps1\" file.\n"},
      {false, -1, "", SignatureVerdict::CheckFailed,
       "An unknown error occurred trying to verify the signature of the \"/d/s.ps1\" file.\n"},
  };
  for (const Case& c : cases) {
    SignatureCheck check = SignatureVerdictOf("/d/s.ps1", c.Started, c.Exit, c.Output);
    EXPECT_EQ(check.Verdict, c.Verdict) << c.Output;
    EXPECT_EQ(check.Line.toStdString(), c.Line);
    EXPECT_EQ(check.Valid(), c.Verdict == SignatureVerdict::Verified);
  }
}

// The binding of a signed installer to the offer, on texts shaped as osslsigncode signs a
// script (the signature block appended in CR LF lines).
TEST(InstallerBinding, SignatureBlockLastAndTheOfferedVersion) {
  const QByteArray block = "\r\n# SIG # Begin signature block\r\n# MIIFlgYJKoZIhvcNAQcCoIIFhzCCBYMCAQEx\r\n"
                           "# SIG # End signature block\r\n";
  const QByteArray script = "#!/bin/sh\n# Zv4 6.09 installer\nexit 0\n";
  struct Case {
    QByteArray Text;
    const char* Offered;
    QString Why;
  } cases[] = {
      {script + block, "6.09 beta", ""},
      {script + block.chopped(2), "6.09", ""},
      {script + block, "6.9", ""},  // the same version value
      // A version out of range binds nothing, on either side; nor does one that is no number.
      {script + block, "6.8.1000", "Version \"6.8.1000\" refused: its build 1000 is above 999."},
      {"#!/bin/sh\n# Zv4 6.8.1000 installer\n" + block, "6.09",
       "Version \"6.8.1000\" refused: its build 1000 is above 999."},
      {"#!/bin/sh\n# Zv4 6.09 installer\n# Zv4 6.8.1000 installer\n" + block, "6.09",
       "Version \"6.8.1000\" refused: its build 1000 is above 999."},
      {"#!/bin/sh\n# Zv4 beta installer\n" + block, "beta", "The installer names no valid version: beta."},
      {script + block + "echo appended\n", "6.09", "The installer holds data after its signature block."},
      {script + block + "\n", "6.09", "The installer holds data after its signature block."},
      {script + block, "6.10", "The installer is version 6.09, not the offered version 6.10."},
      {script, "6.09", "The installer has no signature block."},
      {"#!/bin/sh\nexit 0\n" + block, "6.09", "The installer names no version."},
      {"#!/bin/sh\n# Zv4 6.09 installer\n# Zv4 6.05 installer\n" + block, "6.09",
       "The installer names more than one version."},
      {script + block + "# SIG # Begin signature block\r\n# SIG # End signature block\r\n", "6.09",
       "The installer holds more than one signature block."},
      {"#!/bin/sh\nexit 0\n" + block + "# Zv4 6.09 installer\n", "6.09",
       "The installer holds data after its signature block."},
      // Bytes that are not UTF-8 anywhere in the signed part: a stray byte, a cut
      // sequence, an overlong form, an encoded surrogate; proper UTF-8 passes.
      {"#!/bin/sh\n# Zv4 6.09 installer\necho \xff\n" + block, "6.09", "The installer's signed part is not valid UTF-8."},
      {"#!/bin/sh\n# Zv4 6.09 installer\necho \xc3\n" + block, "6.09", "The installer's signed part is not valid UTF-8."},
      {"#!/bin/sh\n# Zv4 6.09 installer\necho \xc0\xaf\n" + block, "6.09",
       "The installer's signed part is not valid UTF-8."},
      {"#!/bin/sh\n# Zv4 6.09 installer\necho \xed\xa0\x80\n" + block, "6.09",
       "The installer's signed part is not valid UTF-8."},
      {script + block.left(40) + "\x80" + block.mid(40), "6.09", "The installer's signed part is not valid UTF-8."},
      {"#!/bin/sh\n# Zv4 6.09 installer\necho \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\n" + block, "6.09", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(InstallerBindingError(c.Text, c.Offered), c.Why) << c.Text.toStdString() << " / " << c.Offered;
}

// Downloads land in the user's own cache folder, never under a fixed name in the shared
// temporary folder that another user could make first; a folder of other rights is
// refused with one line.
TEST(UpdateDownloadTool, DownloadFolderIsTheUsersOwn) {
  ScopedHome home;
  ScopedEnv tmp("TMPDIR", "/tmp");
  ScopedEnv noCache("XDG_CACHE_HOME", nullptr);
  const QString dir = DownloadFolder();
  EXPECT_TRUE(dir.startsWith(QString::fromStdString(home.Dir().Path()) + "/.cache/")) << dir.toStdString();
  EXPECT_FALSE(dir.startsWith("/tmp/{")) << dir.toStdString();
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(dir).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(DownloadPath("Zv4Updates.xml"), dir + "/Zv4Updates.xml");
  ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0755), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(DownloadFolder(), QString());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("is refused"), std::string::npos);
}

// The download folder under a cache folder that another user owns, or may write without
// the sticky bit, is refused with one line and nothing is made in it: that user could
// rename it away after the check and put a link in its place. Another user's folder is
// made by chown to a user id nobody has, so only as root.
TEST(UpdateDownloadTool, DownloadFolderUnderAFolderOthersControlIsRefused) {
  ScopedHome home;
  const bool root = geteuid() == 0;
  uid_t other = 54321;
  while (getpwuid(other)) ++other;
  struct Case {
    const char* Name;
    mode_t Mode;
    bool Foreign;
    const char* Said;  // after "above it is"; empty: accepted
  } cases[] = {
      {"the user's own", 0755, false, ""},
      {"writable by the group", 0775, false, "writable by others"},
      {"writable by all, sticky", 01777, false, ""},
      {"owned by another user", 0755, true, "owned by another user"},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Foreign && !root) {
      std::printf("Skipped \"%s\": needs root to make a folder of another user.\n", c.Name);
      continue;
    }
    const std::string shared = home.Dir().File("shared" + std::to_string(++serial));
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.Mode), 0);
    if (c.Foreign) ASSERT_EQ(::chown(shared.c_str(), other, other), 0);
    ScopedEnv cache("XDG_CACHE_HOME", (shared + "/cache").c_str());
    testing::internal::CaptureStderr();
    const QString dir = DownloadFolder();
    const std::string said = testing::internal::GetCapturedStderr();
    if (!*c.Said) {
      EXPECT_EQ(dir.toStdString(), shared + "/cache/{6C1F3A52-9E0B-4D7E-A8B4-2F5D0C93E71A}");
      EXPECT_EQ(said, "");
      continue;
    }
    EXPECT_EQ(dir, QString());
    EXPECT_EQ(said, "The download folder " + shared + "/cache/{6C1F3A52-9E0B-4D7E-A8B4-2F5D0C93E71A} is refused: the folder " +
                        shared + " above it is " + c.Said + ".\n");
    struct stat st {};
    EXPECT_NE(::lstat((shared + "/cache").c_str(), &st), 0) << "nothing is made in a refused folder";
  }
}

// The private copy of a download: only a regular file in the download folder itself, read
// without following a link and without waiting on a FIFO, and not one larger than an
// installer may be; the copy holds the file's bytes, runs for the user only, and nothing
// can change it.
TEST(InstallerCopy, OnlyARegularFileOfTheFolderIsCopiedAndTheCopyIsSealed) {
  ScopedHome home;
  ScopedEnv cache("XDG_CACHE_HOME", home.Dir().File("cache").c_str());
  const QString folder = DownloadFolder();
  ASSERT_FALSE(folder.isEmpty());
  const std::string dir = folder.toStdString(), elsewhere = home.Dir().Write("elsewhere.ps1", "#!/bin/sh\nexit 3\n");
  home.Dir().Write(dir.substr(home.Dir().Path().size() + 1) + "/Zv4Setup.ps1", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(::symlink(elsewhere.c_str(), (dir + "/Linked.ps1").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir + "/Fifo.ps1").c_str(), 0600), 0);
  const int big = ::open((dir + "/Big.ps1").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(big, 0);
  ASSERT_EQ(::ftruncate(big, off_t(kMaxInstallerSize) + 1), 0);  // sparse: nothing is written
  ::close(big);
  struct Case {
    const char* File;
    std::string Why;  // empty: copied
  } cases[] = {
      {"Zv4Setup.ps1", ""},
      {"Linked.ps1", dir + "/Linked.ps1: " + std::strerror(ELOOP)},
      {"Fifo.ps1", dir + "/Fifo.ps1 is not a regular file."},
      {"Big.ps1", dir + "/Big.ps1 holds " + std::to_string(kMaxInstallerSize + 1) + " bytes, more than an installer may (" +
                      std::to_string(kMaxInstallerSize) + ")."},
      {"Missing.ps1", dir + "/Missing.ps1: " + std::strerror(ENOENT)},
      {"../elsewhere.ps1", "Refused file name \"../elsewhere.ps1\": it names a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    QString why;
    const int copy = CopyDownloadedInstaller(c.File, &why);
    if (!c.Why.empty()) {
      EXPECT_LT(copy, 0);
      EXPECT_EQ(why.toStdString(), c.Why);
      continue;
    }
    ASSERT_GE(copy, 0) << why.toStdString();
    EXPECT_EQ(TempDir::Read(InstallerLaunchPath(copy)), "#!/bin/sh\nexit 0\n");
    struct stat st {};
    ASSERT_EQ(::fstat(copy, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_LT(::pwrite(copy, "#", 1, 0), 0) << "sealed";
    EXPECT_NE(::ftruncate(copy, 0), 0) << "sealed";
    EXPECT_EQ(::fcntl(copy, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "no child inherits it before the launch";
    EXPECT_TRUE(MakeInstallerLaunchable(copy));
    EXPECT_EQ(::fcntl(copy, F_GETFD) & FD_CLOEXEC, 0);
    ::close(copy);
  }
}
