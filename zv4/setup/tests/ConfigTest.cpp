// Zv4.ini: defaults, the round trip through the file, the reading rules, the read-only
// check and the reporting of a failed write.
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include "SetupTestSupport.h"
#include "ZvPoll.h"
#include "ZvPrint.h"
#include "ZvUtility.h"

namespace {
std::string ReadFile(const std::string& Path) { return TempDir::Read(Path); }

void SetText(char* Field, const char* Text) { std::strcpy(Field, Text); }

// A record with a non-default value in every field.
void FillRecord() {
  ZvConfigRecord& c = ZvConfig;
  c.Box = 5;
  SetText(c.Dll, "/opt/probe/libVelk\xc3\xa9.so");
  c.JtagIf = 4;
  c.PluvoSerial = 123456;
  c.Pluvo5WireFreq = 1000000;
  c.Pluvo1WireFreq = 2000000;
  c.PluvoSwdFreq = 3000000;
  c.Cpu = 6;
  c.Soc = 5;
  c.Endian = 1;
  c.MaxAddress = 0x0FFFFFFF;
  c.DA14xxxPower = 17;
  c.DebugModule = 5;
  c.SdiSyncFlags = 0x13;
  c.DebugFlags = 0x1003D;
  c.OciFlags = 3;
  c.OwiClock = 2;
  c.EjtagFlags = 0x81;
  c.EjtagBaudrate = 115200;
  c.EjtagMonBps = 921600;
  c.EjtagSwReset = 2;
  c.XtalFreq = 13824000;
  c.XocdFlags = 0x41;
  c.XocdSr.fill(false, 256);
  c.XocdSr.setBit(0);
  c.XocdSr.setBit(255);
  c.PollInterval = 25;
  c.TreeLastFile = QString::fromUtf8("fw/app-\xc3\xbc.elf");
  c.ViewMode = 0;
  c.MainWindowState = {QByteArray("\x00\x01geo", 5), QByteArray("state\xff", 6)};
  c.WatchLayout = {100, 40, 3};
  c.Expansions = QStringList{"g_task", "g_list, with comma"};
  c.ContextExp = QStringList{"local"};
  c.LoaderWindowState = {QByteArray("lg"), QByteArray("ls")};
  c.StartupCmd = QString::fromUtf8("r; g \xe2\x82\xac");
  SetText(c.Files[0].Name, "/work/fw/app.elf");
  c.Files[0] = {{}, 3, 3, 1, -16};
  SetText(c.Files[0].Name, "/work/fw/app.elf");
  SetText(c.Files[29].Name, "last.hex");
  c.Files[29].Offset = 0x100;
  c.TransferSaveFile = "save-\xc3\xa5.bin";
  c.SaveFormat = 1;
  c.SaveAddress = {5, 0x2000};
  c.SaveSize = 0x400;
  c.TransferLoadFile = "load.hex";
  c.LoadAddress = {1, 0x8000};
  c.DumpSaveFile = "a.zvd";
  c.DumpLoadFile = "b.zvd";
  c.DumpAreas = {{"RAM \xc3\xa6", {1, 0x20000000}, 0x1000}, {"Regs", {1, 0x40000000}, 16}};
  c.FindPattern = "DE AD";
  c.FindAreas = {{"Flash", {1, 0}, 0x8000}};
  c.PcSamplingRate = 500;
  c.PcSamplingStopMinutes = 5;
  c.PcSamplingStopMegaBytes = 7;
  c.SourceLocations.append(new SourceLocation{"C:\\src", "/home/me/src"});
  c.SourceIgnore = QStringList{"crt0.s", "startup.c"};

  LocationPair lo{1, 0x1000}, hi{1, 0x1FFF}, off{1, 0x400};
  ConfigHooks.MapCreateEx(18, &lo, &hi, &off);
  LocationPair lo2{1, 0x0}, hi2{1, 0xFFF}, none{0, 0};
  ConfigHooks.MapCreateEx(2, &lo2, &hi2, &none);
  ConfigHooks.AppendWatch("g_counter");
  ConfigHooks.AppendWatch("g_name \xc3\xb8");
  ConfigHooks.AddBreakpoint({1, 0, "{main.c}main", {1, 0x100}, 4, 2, true});
  ConfigHooks.AddBreakpoint({4, 0, "", {1, 0x20000000}, 0, 4, false});
}

void ExpectFilled() {
  const ZvConfigRecord& c = ZvConfig;
  EXPECT_EQ(c.Box, 5u);
  EXPECT_STREQ(c.Dll, "/opt/probe/libVelk\xc3\xa9.so");
  EXPECT_EQ(c.JtagIf, 4u);
  EXPECT_EQ(c.PluvoSerial, 123456u);
  EXPECT_EQ(c.Pluvo5WireFreq, 1000000u);
  EXPECT_EQ(c.Pluvo1WireFreq, 2000000u);
  EXPECT_EQ(c.PluvoSwdFreq, 3000000u);
  EXPECT_EQ(c.Cpu, 6u);
  EXPECT_EQ(c.Soc, 5u);
  EXPECT_EQ(c.Endian, 1u);
  EXPECT_EQ(c.MaxAddress, 0x0FFFFFFFu);
  EXPECT_EQ(c.DA14xxxPower, 17u);
  EXPECT_EQ(c.DebugModule, 5u);
  EXPECT_EQ(c.SdiSyncFlags, 0x13);
  EXPECT_EQ(c.DebugFlags, 0x1003Du);
  EXPECT_EQ(c.OciFlags, 3);
  EXPECT_EQ(c.OwiClock, 2u);
  EXPECT_EQ(c.EjtagFlags, 0x81);
  EXPECT_EQ(c.EjtagBaudrate, 115200u);
  EXPECT_EQ(c.EjtagMonBps, 921600u);
  EXPECT_EQ(c.EjtagSwReset, 2u);
  EXPECT_EQ(c.XtalFreq, 13824000u);
  EXPECT_EQ(c.XocdFlags, 0x41);
  ASSERT_EQ(c.XocdSr.size(), 256);
  EXPECT_EQ(c.XocdSr.count(true), 2);
  EXPECT_TRUE(c.XocdSr.testBit(0) && c.XocdSr.testBit(255));
  EXPECT_EQ(c.PollInterval, 25);
  EXPECT_EQ(c.TreeLastFile, QString::fromUtf8("fw/app-\xc3\xbc.elf"));
  EXPECT_EQ(c.ViewMode, 0u);
  EXPECT_EQ(c.MainWindowState.Geometry, QByteArray("\x00\x01geo", 5));
  EXPECT_EQ(c.MainWindowState.State, QByteArray("state\xff", 6));
  EXPECT_EQ(c.WatchLayout.Col0Width, 100u);
  EXPECT_EQ(c.WatchLayout.Col1Width, 40u);
  EXPECT_EQ(c.WatchLayout.Sorting, 3u);
  EXPECT_EQ(c.Expansions, (QStringList{"g_task", "g_list, with comma"}));
  EXPECT_EQ(c.ContextExp, QStringList{"local"});
  EXPECT_EQ(c.LoaderWindowState.Geometry, QByteArray("lg"));
  EXPECT_EQ(c.StartupCmd, QString::fromUtf8("r; g \xe2\x82\xac"));
  EXPECT_STREQ(c.Files[0].Name, "/work/fw/app.elf");
  EXPECT_EQ(c.Files[0].Flags, 3u);
  EXPECT_EQ(c.Files[0].Format, 3u);
  EXPECT_EQ(c.Files[0].Relocation, 1u);
  EXPECT_EQ(c.Files[0].Offset, -16);
  EXPECT_STREQ(c.Files[1].Name, "");
  EXPECT_EQ(c.Files[1].Flags, 255u);
  EXPECT_STREQ(c.Files[29].Name, "last.hex");
  EXPECT_EQ(c.Files[29].Offset, 0x100);
  EXPECT_EQ(c.TransferSaveFile, "save-\xc3\xa5.bin");
  EXPECT_EQ(c.SaveFormat, 1u);
  EXPECT_EQ(c.SaveAddress.Kind, 5u);
  EXPECT_EQ(c.SaveAddress.Value, 0x2000u);
  EXPECT_EQ(c.SaveSize, 0x400u);
  EXPECT_EQ(c.TransferLoadFile, "load.hex");
  EXPECT_EQ(c.LoadAddress.Value, 0x8000u);
  EXPECT_EQ(c.DumpSaveFile, "a.zvd");
  EXPECT_EQ(c.DumpLoadFile, "b.zvd");
  ASSERT_EQ(c.DumpAreas.size(), 2u);
  EXPECT_EQ(c.DumpAreas.front().Description, "RAM \xc3\xa6");
  EXPECT_EQ(c.DumpAreas.front().Start.Value, 0x20000000u);
  EXPECT_EQ(c.DumpAreas.back().Size, 16u);
  EXPECT_EQ(c.FindPattern, "DE AD");
  ASSERT_EQ(c.FindAreas.size(), 1u);
  EXPECT_EQ(c.FindAreas.front().Size, 0x8000u);
  EXPECT_EQ(c.PcSamplingRate, 500u);
  EXPECT_EQ(c.PcSamplingStopMinutes, 5u);
  EXPECT_EQ(c.PcSamplingStopMegaBytes, 7u);
  ASSERT_EQ(c.SourceLocations.size(), 1);
  EXPECT_EQ(c.SourceLocations[0]->Pattern, "C:\\src");
  EXPECT_EQ(c.SourceLocations[0]->Replacement, "/home/me/src");
  EXPECT_EQ(c.SourceIgnore, (QStringList{"crt0.s", "startup.c"}));

  std::vector<ConfigMapArea> maps = ConfigHooks.ListMaps();
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(maps[0].Type, 2u);  // registry order: by start
  EXPECT_EQ(maps[1].Type, 18u);
  EXPECT_EQ(maps[1].End.Value, 0x1FFFu);
  EXPECT_EQ(maps[1].Offset.Kind, 1u);
  EXPECT_EQ(maps[1].Offset.Value, 0x400u);
  EXPECT_EQ(ConfigHooks.ListWatches(), (std::vector<std::string>{"g_counter", "g_name \xc3\xb8"}));
  std::vector<ConfigBreakpoint> bps = ConfigHooks.ListBreakpoints();
  ASSERT_EQ(bps.size(), 2u);
  EXPECT_EQ(bps[0].Type, 1u);
  EXPECT_EQ(bps[0].Symbol, "{main.c}main");
  EXPECT_EQ(bps[0].Location.Value, 0x100u);
  EXPECT_EQ(bps[0].Offset, 4u);
  EXPECT_EQ(bps[0].Size, 2u);
  EXPECT_TRUE(bps[0].Enabled);
  EXPECT_EQ(bps[1].Type, 4u);
  EXPECT_FALSE(bps[1].Enabled);
}

int SaveLayoutCalls, RestoreLayoutCalls;
}  // namespace

class ZvConfigTest : public SetupFixture {};

TEST_F(ZvConfigTest, WithoutAFileTheDefaultsStandAndNothingIsPrinted) {
  ScopedPrintCapture capture;
  SetPollInterval(50);
  LoadConfig();
  const ZvConfigRecord& c = ZvConfig;
  EXPECT_EQ(c.Box, 6u);
  EXPECT_EQ(c.PluvoSerial, 0xFFFFFFFFu);
  EXPECT_EQ(c.Cpu, 4u);
  EXPECT_EQ(c.DA14xxxPower, 0x8736u);
  EXPECT_EQ(c.DebugFlags, 0xFFFF003Du);
  EXPECT_EQ(c.EjtagMonBps, 2592000u);
  EXPECT_EQ(c.XocdSr.size(), 256);
  EXPECT_EQ(c.Files[17].Flags, 255u);
  EXPECT_EQ(c.SaveFormat, 11u);
  EXPECT_EQ(c.SaveAddress.Kind, 1u);
  EXPECT_EQ(CodeSpace, 1u);
  EXPECT_EQ(MemoryMapEnabled, 1);
  EXPECT_FALSE(ConfigImported);
  // The poll interval of 10 ms was applied: a 10-ms round, a 3-ms budget.
  EXPECT_EQ(GetPollTiming().Period, NanosecondsToTicks(10000000));
  EXPECT_EQ(GetPollTiming().Budget, NanosecondsToTicks(3000000));
  EXPECT_EQ(capture.Text(), "");
  EXPECT_FALSE(QFileInfo::exists("Zv4.ini"));
}

TEST_F(ZvConfigTest, EveryFieldAndTableSurvivesSaveAndLoad) {
  SaveLayoutCalls = RestoreLayoutCalls = 0;
  ConfigHooks.SaveWatchLayout = [] { ++SaveLayoutCalls; };
  ConfigHooks.RestoreWatchLayout = [] { ++RestoreLayoutCalls; };
  FillRecord();
  ASSERT_TRUE(SaveConfig());
  EXPECT_EQ(SaveLayoutCalls, 1);

  std::string text = ReadFile(ProjectFile("Zv4.ini"));
  // The file is UTF-8 text in the settings class's own forms.
  EXPECT_NE(text.find("[Interface]"), std::string::npos);
  EXPECT_NE(text.find("Dll=/opt/probe/libVelk\xc3\xa9.so"), std::string::npos) << text;
  EXPECT_NE(text.find("Files\\size=30"), std::string::npos);
  EXPECT_NE(text.find("Maps\\1\\Lowsai=1"), std::string::npos);
  EXPECT_NE(text.find("Maps\\2\\Offsetvalue=1024"), std::string::npos);
  EXPECT_NE(text.find("Breakpoints\\1\\AdrValue=256"), std::string::npos);
  EXPECT_NE(text.find("Main\\Geometry=@ByteArray("), std::string::npos);
  EXPECT_NE(text.find("SaveAdrId=5"), std::string::npos);
  EXPECT_NE(text.find("Areas\\1\\Startvalue=536870912"), std::string::npos);

  RestoreDefaultConfigHooks();
  ConfigHooks.RestoreWatchLayout = [] { ++RestoreLayoutCalls; };
  ResetConfigRecord();
  LoadConfig();
  EXPECT_EQ(RestoreLayoutCalls, 1);
  ExpectFilled();
  EXPECT_EQ(GetPollTiming().Period, NanosecondsToTicks(25000000));

  // Saving again gives the same file: the file is rewritten whole, nothing drifts.
  ASSERT_TRUE(SaveConfig());
  EXPECT_EQ(ReadFile(ProjectFile("Zv4.ini")), text);
}

TEST_F(ZvConfigTest, ReadingRules) {
  struct Case {
    const char* Ini;
    void (*Check)();
  } cases[] = {
      {"[Interface]\nBox=255\n", [] { EXPECT_EQ(ZvConfig.Box, 6u); }},
      {"[Interface]\nBox=7\n", [] { EXPECT_EQ(ZvConfig.Box, 7u); }},
      {"[Debug]\nFlags=61\n", [] { EXPECT_EQ(ZvConfig.DebugFlags, 0xFFFF003Du); }},
      {"[Debug]\nFlags=65597\n", [] { EXPECT_EQ(ZvConfig.DebugFlags, 0x1003Du); }},
      {"[CPU]\nCpu=5\nSoc=3\n",
       [] {
         EXPECT_EQ(CodeSpace, 5u);
         EXPECT_EQ(DataSpace, 5u);
         EXPECT_EQ(ZvConfig.Soc, 0u);
       }},
      {"[CPU]\nCpu=6\nSoc=3\n",
       [] {
         EXPECT_EQ(CodeSpace, 1u);
         EXPECT_EQ(ZvConfig.Soc, 3u);
       }},
      {"[CPU]\nCpu=1\nSoc=3\n", [] { EXPECT_EQ(ZvConfig.Soc, 0u); }},
      // An absent numeric key keeps its default; an absent string is empty.
      {"[CPU]\nEndian=1\n",
       [] {
         EXPECT_EQ(ZvConfig.MaxAddress, 0xFFFFFFFFu);
         EXPECT_EQ(ZvConfig.Endian, 1u);
         EXPECT_TRUE(ZvConfig.StartupCmd.isEmpty());
       }},
      // A key of the wrong type reads as 0.
      {"[Interface]\nJtagIf=banana\n", [] { EXPECT_EQ(ZvConfig.JtagIf, 0u); }},
      {"[Files]\nFiles\\size=2\nFiles\\1\\Name=a.elf\nFiles\\2\\Name=b.elf\nFiles\\2\\Flags=1\n",
       [] {
         EXPECT_STREQ(ZvConfig.Files[0].Name, "a.elf");
         EXPECT_EQ(ZvConfig.Files[0].Flags, 255u);
         EXPECT_EQ(ZvConfig.Files[1].Flags, 1u);
         EXPECT_STREQ(ZvConfig.Files[2].Name, "");
         EXPECT_EQ(ZvConfig.Files[29].Flags, 255u);
       }},
      {"[Map]\nMaps\\size=1\nMaps\\1\\Id=3\nMaps\\1\\Lowvalue=16\nMaps\\1\\Highsai=1\nMaps\\1\\Highvalue=31\n",
       [] {
         auto maps = ConfigHooks.ListMaps();
         ASSERT_EQ(maps.size(), 1u);
         EXPECT_EQ(maps[0].Start.Kind, 0u);  // no Low kind key
         EXPECT_EQ(maps[0].Start.Value, 16u);
         EXPECT_EQ(maps[0].End.Kind, 1u);
       }},
      // Types the area factory does not build create no area.
      {"[Map]\nMaps\\size=3\nMaps\\1\\Id=12\nMaps\\2\\Id=0\nMaps\\3\\Id=31\n",
       [] { EXPECT_TRUE(ConfigHooks.ListMaps().empty()); }},
      {"[Watch]\nWatches\\size=3\nWatches\\1\\Text=a\nWatches\\2\\Text=\nWatches\\3\\Text=c\n",
       [] { EXPECT_EQ(ConfigHooks.ListWatches(), (std::vector<std::string>{"a", "c"})); }},
      {"[Debug]\nXocdSr=@Variant(\\0\\0\\0\\r\\0\\0\\0\\x3\\a)\n",
       [] {
         ASSERT_EQ(ZvConfig.XocdSr.size(), 256);  // padded to the full set
         EXPECT_TRUE(ZvConfig.XocdSr.testBit(0));
         EXPECT_FALSE(ZvConfig.XocdSr.testBit(3));
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Ini);
    RestoreDefaultConfigHooks();
    ResetConfigRecord();
    // A folder per case: the settings class caches a file it has read by name.
    std::string dir = "case" + std::to_string(++n);
    WriteProjectFile((dir + "/Zv4.ini").c_str(), c.Ini);
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(ProjectFile(dir.c_str()))));
    LoadConfig();
    c.Check();
  }
}

TEST_F(ZvConfigTest, ArraysAreBoundedByTheirTables) {
  std::string ini = "[Files]\nFiles\\size=35\n";
  for (int i = 1; i <= 35; ++i) ini += "Files\\" + std::to_string(i) + "\\Name=f" + std::to_string(i) + "\n";
  ini += "[Watch]\nWatches\\size=60\n";
  for (int i = 1; i <= 60; ++i) ini += "Watches\\" + std::to_string(i) + "\\Text=w" + std::to_string(i) + "\n";
  ini += "[Breakpoints]\nBreakpoints\\size=25\n";
  for (int i = 1; i <= 25; ++i) ini += "Breakpoints\\" + std::to_string(i) + "\\Type=1\n";
  ini += "[Dump]\nAreas\\size=2000000000\n";
  WriteProjectFile("Zv4.ini", ini);
  ScopedPrintCapture capture;
  LoadConfig();
  EXPECT_STREQ(ZvConfig.Files[29].Name, "f30");
  std::vector<std::string> watches = ConfigHooks.ListWatches();
  ASSERT_EQ(watches.size(), 50u);
  EXPECT_EQ(watches.back(), "w50");
  EXPECT_EQ(ConfigHooks.ListBreakpoints().size(), 20u);
  // A count no table could hold is cut with a line, not walked for minutes.
  EXPECT_EQ(ZvConfig.DumpAreas.size(), 4096u);
  EXPECT_NE(capture.Text().find("Dump/Areas"), std::string::npos) << capture.Text();
}

TEST_F(ZvConfigTest, SavingWritesAllLoadSetsAndOnlyHandSetBreakpoints) {
  ConfigHooks.AddBreakpoint({1, 0, "a", {1, 0x10}, 0, 1, true});
  ConfigHooks.AddBreakpoint({9, 0, "", {1, 0x20}, 0, 1, true});   // stepping
  ConfigHooks.AddBreakpoint({1, 1, "", {1, 0x30}, 0, 1, true});   // automatic
  ConfigHooks.AddBreakpoint({0xFFFFFFFF, 0, "", {1, 0x40}, 0, 1, true});  // negative type
  ConfigHooks.AddBreakpoint({3, 0, "b", {1, 0x50}, 0, 4, false});
  ASSERT_TRUE(SaveConfig());
  QSettings s("Zv4.ini", QSettings::IniFormat);
  EXPECT_EQ(s.value("Files/Files/size").toInt(), 30);
  EXPECT_EQ(s.value("Breakpoints/Breakpoints/size").toInt(), 3);
  EXPECT_EQ(s.value("Breakpoints/Breakpoints/1/AdrValue").toUInt(), 0x10u);
  EXPECT_EQ(s.value("Breakpoints/Breakpoints/2/AdrValue").toUInt(), 0x40u);
  EXPECT_EQ(s.value("Breakpoints/Breakpoints/3/Symbol").toString(), "b");
  EXPECT_EQ(s.value("Breakpoints/Breakpoints/3/Enabled").toString(), "false");
}

// An entry the breakpoint table could not take is kept as it was read and written back so,
// whatever its type; a step's own entry of the table is not.
TEST_F(ZvConfigTest, BreakpointsKeptAsReadAreWrittenBackAsRead) {
  ConfigBreakpoint kept{9, 0, "", {1, 0x1C4}, 0, 1, true};
  kept.AsRead = true;
  ConfigHooks.AddBreakpoint({9, 0, "", {1, 0x20}, 0, 1, true});
  ConfigHooks.AddBreakpoint(kept);
  ASSERT_TRUE(SaveConfig());
  QSettings s("Zv4.ini", QSettings::IniFormat);
  EXPECT_EQ(s.value("Breakpoints/Breakpoints/size").toInt(), 1);
  EXPECT_EQ(s.value("Breakpoints/Breakpoints/1/Type").toUInt(), 9u);
  EXPECT_EQ(s.value("Breakpoints/Breakpoints/1/AdrValue").toUInt(), 0x1C4u);
}

TEST_F(ZvConfigTest, TooLongTextsAreRefusedWithALine) {
  std::string longName(300, 'x');
  WriteProjectFile("Zv4.ini", "[Interface]\nDll=" + longName + "\n[Files]\nFiles\\size=1\nFiles\\1\\Name=" +
                                  longName + "\n[Watch]\nWatches\\size=2\nWatches\\1\\Text=" + longName +
                                  "\nWatches\\2\\Text=ok\n[Breakpoints]\nBreakpoints\\size=1\n"
                                  "Breakpoints\\1\\Type=1\nBreakpoints\\1\\Symbol=" + longName + "\n");
  ScopedPrintCapture capture;
  LoadConfig();
  EXPECT_STREQ(ZvConfig.Dll, "");
  EXPECT_STREQ(ZvConfig.Files[0].Name, "");
  EXPECT_EQ(ConfigHooks.ListWatches(), std::vector<std::string>{"ok"});
  ASSERT_EQ(ConfigHooks.ListBreakpoints().size(), 1u);
  EXPECT_EQ(ConfigHooks.ListBreakpoints()[0].Symbol, longName) << "the project's layer cuts no symbol";
  EXPECT_NE(capture.Text().find("Interface/Dll"), std::string::npos) << capture.Text();
  EXPECT_NE(capture.Text().find("Files/1/Name"), std::string::npos) << capture.Text();
}

TEST_F(ZvConfigTest, ResetLayoutRemovesTheWindowGroups) {
  ZvConfig.MainWindowState = {"g", "s"};
  ZvConfig.LoaderWindowState = {"g", "s"};
  ResetLayoutRequested = true;
  ASSERT_TRUE(SaveConfig());
  QSettings s("Zv4.ini", QSettings::IniFormat);
  s.beginGroup("Preferences");
  EXPECT_EQ(s.childGroups(), QStringList{});
  EXPECT_TRUE(s.contains("PollInterval"));
}

TEST_F(ZvConfigTest, ReadOnlyFileIsWrittenOnlyWhenAllowed) {
  static int asked;
  static bool answer;
  ConfigHooks.AskOverwriteReadOnly = [] {
    ++asked;
    return answer;
  };
  std::string path = ProjectFile("Zv4.ini");
  struct Case {
    uint32_t Flags;
    bool Answer;
    bool Written;
    int Asked;
  } cases[] = {
      {0, false, false, 1},            // "Keep read-only": the user says No
      {0, true, true, 1},              // the user says Yes
      {kPrefMakeWritable, false, true, 0},  // "Make writeable": no question
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Flags);
    ResetConfigRecord();  // a Zv4 that did not read the file yet
    WriteProjectFile("Zv4.ini", "[Interface]\nBox=6\n");
    chmod(path.c_str(), 0444);
    ZvPreferences.Flags = c.Flags;
    asked = 0;
    answer = c.Answer;
    ZvConfig.Box = 255;
    EXPECT_EQ(SaveConfig(), c.Written);
    EXPECT_EQ(asked, c.Asked);
    EXPECT_EQ(TempDir::Read(path).find("Box=255") != std::string::npos, c.Written);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ((st.st_mode & S_IWUSR) != 0, c.Written);
  }
  // A missing file needs no question.
  std::remove(path.c_str());
  asked = 0;
  EXPECT_TRUE(CheckConfigWritable());
  EXPECT_EQ(asked, 0);
}

TEST_F(ZvConfigTest, AFailedWriteIsReported) {
  // A folder in the file's place cannot be written, not even by root.
  ASSERT_TRUE(QDir().mkdir("Zv4.ini"));
  ScopedPrintCapture capture;
  EXPECT_FALSE(SaveConfig());
  EXPECT_NE(capture.Text().find("Cannot write "), std::string::npos) << capture.Text();
  EXPECT_NE(capture.Text().find("Zv4.ini: 0x"), std::string::npos) << capture.Text();
}

// Under a file-size limit (ulimit -f) below the project file's size the settings class's
// private copy is cut short without a word from it: the save fails with the limit's line and
// the project file keeps what it held, never the cut text.
TEST_F(ZvConfigTest, AWriteCutByTheFileSizeLimitFailsAndLeavesTheFile) {
  const std::string before = "[Interface]\nBox=7\n";
  {
    std::ofstream(ProjectFile("Zv4.ini")) << before;
  }
  LoadConfig();
  ASSERT_EQ(ZvConfig.Box, 7u);
  ZvConfig.Cpu = 5;
  struct Limited {
    rlimit Old{};
    struct sigaction OldAction {};
    Limited() {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigaction(SIGXFSZ, &ignore, &OldAction);  // as every program of the suite does
      getrlimit(RLIMIT_FSIZE, &Old);
      rlimit small = Old;
      small.rlim_cur = 2048;
      setrlimit(RLIMIT_FSIZE, &small);
    }
    ~Limited() {
      setrlimit(RLIMIT_FSIZE, &Old);
      sigaction(SIGXFSZ, &OldAction, nullptr);
    }
  };
  ScopedPrintCapture capture;
  {
    Limited limit;
    EXPECT_FALSE(SaveConfig());
  }
  EXPECT_NE(capture.Text().find("Zv4.ini: 0xDF=The file size exceeds the limit allowed and cannot be saved."),
            std::string::npos)
      << capture.Text();
  EXPECT_EQ(ReadFile(ProjectFile("Zv4.ini")), before);
  // Without the limit the same save goes through.
  EXPECT_TRUE(SaveConfig()) << capture.Text();
  EXPECT_EQ(ReadFile(ProjectFile("Zv4.ini")), before + "\n[CPU]\nCpu=5\n");
}

TEST_F(ZvConfigTest, SaveCrashdumpActionFollowsTheDebugModule) {
  static std::vector<bool> calls;
  calls.clear();
  ConfigHooks.EnableSaveCrashdump = [](bool On) { calls.push_back(On); };
  SetConfigDefaults();
  EXPECT_EQ(calls, (std::vector<bool>{false, true}));
}

// Values that are no number of their field, a map whose Low is above its High and a map
// type nothing builds are read with a warning line each, the field keeping its default:
// nothing is turned into 0 in silence. The file keeps them as written.
TEST_F(ZvConfigTest, BrokenValuesAreReadWithAWarningAndKeepTheirDefaults) {
  WriteProjectFile("Zv4.ini",
                   "[CPU]\nCpu=abc\nMaxAddress=-1\nEndian=1\n[Debug]\nSdiSyncFlags=300\n"
                   "[Map]\nMaps\\size=3\n"
                   "Maps\\1\\Id=4\nMaps\\1\\Lowsai=1\nMaps\\1\\Lowvalue=8192\nMaps\\1\\Highsai=1\nMaps\\1\\Highvalue=4096\n"
                   "Maps\\2\\Id=99\nMaps\\2\\Lowsai=1\nMaps\\2\\Lowvalue=0\nMaps\\2\\Highsai=1\nMaps\\2\\Highvalue=15\n"
                   "Maps\\3\\Id=4\nMaps\\3\\Lowsai=1\nMaps\\3\\Lowvalue=16\nMaps\\3\\Highsai=1\nMaps\\3\\Highvalue=31\n");
  ScopedPrintCapture capture;
  LoadConfig();
  EXPECT_EQ(ZvConfig.Cpu, 4u);
  EXPECT_EQ(ZvConfig.MaxAddress, 0xFFFFFFFFu);
  EXPECT_EQ(ZvConfig.Endian, 1u);
  EXPECT_EQ(ZvConfig.SdiSyncFlags, 7);
  auto maps = ConfigHooks.ListMaps();
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0].Start.Value, 16u);
  const std::string text = capture.Text();
  for (const char* said : {"\"CPU/Cpu\" is \"abc\"", "\"CPU/MaxAddress\" is \"-1\"", "\"Debug/SdiSyncFlags\" is \"300\"",
                           "map 1: Low 0x2000 is above High 0x1000", "map 2: Id 99 makes no memory area"})
    EXPECT_NE(text.find(said), std::string::npos) << said << "\n" << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
  ASSERT_TRUE(SaveConfig());
  const std::string saved = ReadFile(ProjectFile("Zv4.ini"));
  for (const char* kept : {"Cpu=abc\n", "MaxAddress=-1\n", "SdiSyncFlags=300\n", "Maps\\1\\Lowvalue=8192\n",
                           "Maps\\2\\Id=99\n", "Maps\\size=3\n"})
    EXPECT_NE(saved.find(kept), std::string::npos) << kept << "\n" << saved;
}

// A value Zv4 reads and cannot use (too long for its field, no number of its range, not
// the kind of value its field takes, an element no table takes) is refused for the session
// with its line, and the save writes it back as it was read, unless the session changed
// that field or list: then the session's value is written, and a list's refused elements
// follow the session's. Read and saved again, the file stays as it is.
TEST_F(ZvConfigTest, ValuesZv4CannotUseAreRefusedForTheSessionAndKeptInTheFile) {
  const std::string name467 = "/home/ada/firmware/" + std::string(448, 'n');  // a load set of 467 bytes
  const std::string long300(300, 'w'), symbol200(200, 's');
  std::string sixtyWatches = "[Watch]\nWatches\\size=60\n";
  for (int i = 1; i <= 60; ++i) sixtyWatches += "Watches\\" + std::to_string(i) + "\\Text=w" + std::to_string(i) + "\n";
  const struct {
    const char* What;
    std::string Ini;
    std::string Said;                // in the line of the read
    void (*Session)();               // what the session changes, or nothing
    std::vector<std::string> Kept;   // in the saved file
    std::vector<std::string> Gone;   // not in it
  } cases[] = {
      {"a load set's name", "[Files]\nFiles\\size=2\nFiles\\1\\Name=a.elf\nFiles\\2\\Name=" + name467 + "\n",
       "WARNING: Zv4.ini: value of \"Files/Files/2/Name\" is 467 bytes long (at most 259); ignored.\n",
       [] { std::strcpy(ZvConfig.Files[0].Name, "b.elf"); },
       {"Files\\1\\Name=b.elf\n", "Files\\2\\Name=" + name467 + "\n", "Files\\size=30\n"},
       {}},
      {"a load set's name the session replaced", "[Files]\nFiles\\size=2\nFiles\\2\\Name=" + name467 + "\n",
       "\"Files/Files/2/Name\" is 467 bytes long", [] { std::strcpy(ZvConfig.Files[1].Name, "c.elf"); },
       {"Files\\2\\Name=c.elf\n"}, {name467}},
      {"the probe library", "[Interface]\nDll=" + long300 + "\n", "\"Interface/Dll\" is 300 bytes long", nullptr,
       {"Dll=" + long300 + "\n"}, {}},
      {"a number past its range", "[Preferences]\nPollInterval=1000\n",
       "\"Preferences/PollInterval\" is \"1000\", not a number from 0 to 255; 10 is kept.", nullptr,
       {"PollInterval=1000\n"}, {}},
      {"a number changed by the session", "[Preferences]\nPollInterval=1000\n", "\"Preferences/PollInterval\"",
       [] { ZvConfig.PollInterval = 20; }, {"PollInterval=20\n"}, {"PollInterval=1000"}},
      {"an offset that is no number", "[Files]\nFiles\\size=1\nFiles\\1\\Offset=0x10\n",
       "\"Files/Files/1/Offset\" is \"0x10\", not a number from -2147483648 to 2147483647; 0 is kept.", nullptr,
       {"Files\\1\\Offset=0x10\n"}, {}},
      {"a register set that is none", "[Debug]\nXocdSr=all\n",
       "\"Debug/XocdSr\" is no set of registers; the default set is used.", nullptr, {"XocdSr=all\n"}, {}},
      {"a text read as a list", "[Transfer]\nSaveFile=a, b.hex\n",
       "\"Transfer/SaveFile\" is a list (a comma outside quotes), not one text; it is not used.", nullptr,
       {"SaveFile=a, b.hex\n"}, {}},
      {"a breakpoint's symbol and switch", 
       "[Breakpoints]\nBreakpoints\\size=1\nBreakpoints\\1\\Type=1\nBreakpoints\\1\\Symbol=" + symbol200 +
           "\nBreakpoints\\1\\Enabled=no\n",
       "\"Breakpoints/Breakpoints/1/Enabled\" is \"no\", not true or false; false is used.", nullptr,
       {"Breakpoints\\1\\Symbol=" + symbol200 + "\n", "Breakpoints\\1\\Enabled=no\n"}, {}},
      {"a watch too long, the watches changed",
       "[Watch]\nWatches\\size=2\nWatches\\1\\Text=" + long300 + "\nWatches\\2\\Text=g_b\n",
       "\"Watch/Watches/1/Text\" is 300 bytes long", [] { ConfigHooks.AppendWatch("g_c"); },
       {"Watches\\1\\Text=g_b\n", "Watches\\2\\Text=g_c\n", "Watches\\3\\Text=" + long300 + "\n", "Watches\\size=3\n"},
       {}},
      {"a key named as a list", "[Watch]\nWatches=a note\nWatches\\size=1\nWatches\\1\\Text=g_a\n", "", nullptr,
       {"Watches=a note\n", "Watches\\1\\Text=g_a\n"}, {}},
      {"watches past the table", sixtyWatches, "array \"Watch/Watches\" claims 60 elements; the first 50 are read.",
       nullptr, {"Watches\\51\\Text=w51\n", "Watches\\60\\Text=w60\n", "Watches\\size=60\n"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    WriteProjectFile("Zv4.ini", c.Ini);
    RestoreDefaultConfigHooks();
    ResetConfigRecord();
    std::string said;
    {
      ScopedPrintCapture capture;
      LoadConfig();
      said = capture.Text();
    }
    EXPECT_NE(said.find(c.Said), std::string::npos) << said;
    if (c.Session) c.Session();
    ASSERT_TRUE(SaveConfig());
    const std::string saved = ReadFile(ProjectFile("Zv4.ini"));
    for (const std::string& kept : c.Kept) EXPECT_NE(saved.find(kept), std::string::npos) << kept << "\n" << saved;
    for (const std::string& gone : c.Gone) EXPECT_EQ(saved.find(gone), std::string::npos) << gone << "\n" << saved;
    RestoreDefaultConfigHooks();
    ResetConfigRecord();
    {
      ScopedPrintCapture quiet;
      LoadConfig();
    }
    ASSERT_TRUE(SaveConfig());
    EXPECT_EQ(ReadFile(ProjectFile("Zv4.ini")), saved) << "a second session changes nothing";
  }
}

// A map count far above the maps the file holds: the maps there are read, and one line
// says how many counted are missing, not a line for each.
TEST_F(ZvConfigTest, AMapCountAboveTheMapsHeldIsSaidOnce) {
  WriteProjectFile("Zv4.ini",
                   "[Map]\nMaps\\size=100000000\n"
                   "Maps\\2\\Id=2\nMaps\\2\\Lowsai=1\nMaps\\2\\Lowvalue=0\nMaps\\2\\Highsai=1\nMaps\\2\\Highvalue=15\n");
  ScopedPrintCapture capture;
  LoadConfig();
  ASSERT_EQ(ConfigHooks.ListMaps().size(), 1u);
  const std::string text = capture.Text();
  EXPECT_NE(text.find("WARNING: Zv4.ini: 4095 of the 4096 maps counted are not in the file.\n"), std::string::npos)
      << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

namespace {
constexpr uid_t kThrowawayUser = 65534;

// Runs Work as a user that permissions apply to and returns what it printed. As root that
// is a child process as the throwaway user 65534, which owns Folder (and what is in it)
// for the run; as any other user it is this process.
std::string AsPlainUser(const std::string& Folder, const std::string& Parent, const std::function<void()>& Work) {
  if (geteuid() != 0) {
    ScopedPrintCapture capture;
    Work();
    return capture.Text();
  }
  EXPECT_EQ(std::system(("chown -R 65534:65534 '" + Folder + "'").c_str()), 0);
  chmod(Parent.c_str(), 0711);
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    if (setgroups(0, nullptr) != 0 || setgid(kThrowawayUser) != 0 || setuid(kThrowawayUser) != 0) _exit(3);
    std::string text;
    {
      ScopedPrintCapture capture;
      Work();
      text = capture.Text();
    }
    if (write(out[1], text.data(), text.size()) != ssize_t(text.size())) _exit(4);
    _exit(0);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  chmod(Parent.c_str(), 0700);
  return text;
}

mode_t ModeOf(const std::string& Path) {
  struct stat st;
  return lstat(Path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
}  // namespace

// A project whose Zv4.ini cannot be read or whose folder cannot be written: the user
// hears it in one line at start, while there is time to act, with the right reason; the
// file keeps its contents and its mode (it is not replaced by the defaults at exit).
TEST_F(ZvConfigTest, SettingsThatCannotBeReadOrWrittenAreSaidNotLost) {
  struct Case {
    const char* What;
    mode_t FileMode, FolderMode;
    bool Folder;          // Zv4.ini is a folder
    const char* AtStart;  // what LoadConfig says
    bool Read;            // the file's value was read
  } cases[] = {
      {"Zv4.ini of mode 000", 0, 0755, false, "Access is denied", false},
      {"a read-only working folder", 0644, 0555, false, "cannot be written", true},
      {"Zv4.ini is a folder", 0, 0755, true, "it is a folder", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string dir = ProjectFile(("ro" + std::to_string(++n)).c_str());
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
    const std::string file = dir + "/Zv4.ini";
    const std::string before = "[CPU]\nCpu=7\n";
    if (c.Folder) {
      ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
    } else {
      WriteProjectFile(("ro" + std::to_string(n) + "/Zv4.ini").c_str(), before);
      ASSERT_EQ(chmod(file.c_str(), c.FileMode), 0);
    }
    ASSERT_EQ(chmod(dir.c_str(), c.FolderMode), 0);
    const mode_t mode = ModeOf(file);
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir)));
    ResetConfigRecord();
    // The question for a read-only file is answered "Yes", as a headless run does.
    ConfigHooks.AskOverwriteReadOnly = [] { return true; };
    const std::string text = AsPlainUser(dir, Project.Path(), [&] {
      LoadConfig();
      ZvConfig.PcSamplingRate = 777;  // a change to save
      const bool saved = SaveConfig();
      // A child reports through its output: the value read and the save's verdict.
      ZvPrint("[cpu %u saved %d]\n", ZvConfig.Cpu, saved ? 1 : 0);
    });
    chmod(dir.c_str(), 0755);
    const size_t first = text.find('\n');
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.substr(0, first).find(c.AtStart), std::string::npos) << text;
    EXPECT_NE(text.find(c.Read ? "[cpu 7 saved 0]" : "[cpu 4 saved 0]"), std::string::npos) << text;
    EXPECT_EQ(ModeOf(file), mode);
    if (!c.Folder) {
      chmod(file.c_str(), 0644);
      EXPECT_EQ(TempDir::Read(file), before);
      chmod(file.c_str(), mode);
    }
  }
}

// The question for a read-only Zv4.ini at exit: headless nobody can answer a box, so the
// default answer is taken and said, as for the other boxes, and Zv4 does not wait.
TEST_F(ZvConfigTest, AHeadlessRunAnswersTheReadOnlyQuestion) {
  const std::string path = WriteProjectFile("Zv4.ini", "[CPU]\nCpu=7\n");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  ResetConfigRecord();
  LoadConfig();
  ZvConfig.Cpu = 5;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(SaveConfig());
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("Zv4.ini is read-only. Overwrite anyway? Yes"), std::string::npos) << said;
  EXPECT_NE(ReadFile(path).find("Cpu=5"), std::string::npos);
}

// Preferences that cannot be read are said in a line and left as they are: not replaced
// by the defaults, their mode unchanged.
TEST_F(ZvConfigTest, UnreadablePreferencesAreSaidAndKept) {
  const std::string store = Home.ConfigDir() + "/Qel A/S/Qel Zorvan 4.ini";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Home.ConfigDir() + "/Qel A/S")));
  const std::string before = "[Preferences]\nFlags=4660\n";
  {
    std::FILE* f = std::fopen(store.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(before.c_str(), f);
    std::fclose(f);
  }
  ASSERT_EQ(chmod(store.c_str(), 0), 0);
  const std::string text = AsPlainUser(Home.ConfigDir(), Home.Dir().Path(), [] {
    UserSettingsReadWrite(true);
    UserSettingsReadWrite(false);
    AddRecentFolder("/somewhere");
  });
  EXPECT_NE(text.find("Cannot read the preferences"), std::string::npos) << text;
  EXPECT_NE(text.find("Permission denied"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_EQ(ModeOf(store), 0u);
  chmod(store.c_str(), 0600);
  EXPECT_EQ(TempDir::Read(store), before);
}

// A project others can change cannot act for its user: the start-up command of a Zv4.ini
// that is not the user's alone is refused with one line naming the file, the reason and the
// remedy; the user's own project (0644, 0600) keeps it. The file itself is left as it was.
TEST_F(ZvConfigTest, ProjectCommandsComeOnlyFromAFileOfTheUsersAlone) {
  const uid_t other = 65534;
  struct Case {
    const char* What;
    mode_t Mode;
    bool OtherOwner, Link;
    const char* Reason;  // empty: the command may run
    const char* Remedy;
  } cases[] = {
      {"the user's own 0644 file", 0644, false, false, "", ""},
      {"the user's own 0600 file", 0600, false, false, "", ""},
      {"writable by its group", 0664, false, false, "it is writable by its group", "chmod go-w Zv4.ini"},
      {"writable by others", 0646, false, false, "it is writable by others", "chmod go-w Zv4.ini"},
      {"writable by all", 0666, false, false, "it is writable by its group and by others", "chmod go-w Zv4.ini"},
      {"owned by another user", 0644, true, false, "it belongs to another user (uid 65534)", "a copy of your own"},
      {"a link to the user's own file", 0644, false, true, "symbolic link", ""},
  };
  const std::string text = "[Preferences]\nStartupCmd=fe\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    if (c.OtherOwner && geteuid() != 0) continue;  // only root can give a file away
    unlink(ProjectFile("Zv4.ini").c_str());
    std::string file = WriteProjectFile(c.Link ? "real.ini" : "Zv4.ini", text);
    ASSERT_EQ(chmod(file.c_str(), c.Mode), 0);
    if (c.OtherOwner) ASSERT_EQ(chown(file.c_str(), other, other), 0);
    if (c.Link) ASSERT_EQ(symlink("real.ini", ProjectFile("Zv4.ini").c_str()), 0);
    ResetConfigRecord();
    ScopedPrintCapture capture;
    LoadConfig();
    const std::string refused = ProjectCommandRefusal();
    const std::string said = capture.Text();
    if (c.Link) {
      // A link is not read at all: there is no command to refuse, and the one line says why.
      EXPECT_TRUE(ZvConfig.StartupCmd.isEmpty());
      EXPECT_NE(said.find(c.Reason), std::string::npos) << said;
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    } else if (!*c.Reason) {
      EXPECT_EQ(refused, "");
      EXPECT_EQ(ZvConfig.StartupCmd, "fe");
    } else {
      EXPECT_EQ(refused.find("The startup command of " + ProjectFile("Zv4.ini") + " is not run, nor kept in the project: "),
                0u)
          << refused;
      EXPECT_TRUE(ZvConfig.StartupCmd.isEmpty()) << "refused at the read: nothing of it is kept";
      EXPECT_NE(refused.find(c.Reason), std::string::npos) << refused;
      EXPECT_NE(refused.find(c.Remedy), std::string::npos) << refused;
      EXPECT_EQ(refused.find('\n'), std::string::npos);
      EXPECT_EQ(said, "") << "said when the command would run, not at reading";
    }
    EXPECT_EQ(ModeOf(file), c.Mode);
    EXPECT_EQ(ReadFile(file), text);
    unlink(ProjectFile("real.ini").c_str());
  }
  unlink(ProjectFile("Zv4.ini").c_str());
  LoadConfig();  // a project without a file: nothing of the last case stays
}

// A new Zv4.ini is never writable by the group or others, whatever the umask; a file that
// is replaced keeps its mode.
TEST_F(ZvConfigTest, ANewProjectFileIsWritableByItsOwnerAlone) {
  LoadConfig();  // a new project: no file yet
  for (mode_t mask : {mode_t(0), mode_t(002), mode_t(022), mode_t(077)}) {
    SCOPED_TRACE(mask);
    unlink(ProjectFile("Zv4.ini").c_str());
    const mode_t old = umask(mask);
    const bool saved = SaveConfig();
    umask(old);
    ASSERT_TRUE(saved);
    EXPECT_EQ(ModeOf(ProjectFile("Zv4.ini")), 0644 & ~mask);
  }
  ASSERT_EQ(chmod(ProjectFile("Zv4.ini").c_str(), 0640), 0);
  ASSERT_TRUE(SaveConfig());
  EXPECT_EQ(ModeOf(ProjectFile("Zv4.ini")), 0640u);
}

// Two Zv4s on one project folder, each with its own record: the one that saves last writes
// only its own changes into the file the other saved. The other's plain keys stay; lists
// are merged by their elements (what either removed goes, what either added stays), since
// their numbered keys collide; where both changed one value, the later save's is kept;
// one line says so. (The other Zv4 is a child process with a record of its own.)
TEST_F(ZvConfigTest, ASaveAfterAnotherZv4SavedKeepsTheOthersChanges) {
  ResetConfigRecord();
  const ConfigBreakpoint first{1, 0, "", {1, 16}, 0, 1, true};
  ConfigHooks.AppendWatch("a");
  ConfigHooks.AppendWatch("b");
  ConfigHooks.AddBreakpoint(first);
  ASSERT_TRUE(SaveConfig());
  RestoreDefaultConfigHooks();
  ResetConfigRecord();
  LoadConfig();
  ASSERT_EQ(ConfigHooks.ListWatches(), (std::vector<std::string>{"a", "b"}));

  const pid_t other = fork();
  if (other == 0) {  // the other Zv4: removes watch a, adds a watch and a breakpoint
    RestoreDefaultConfigHooks();
    ResetConfigRecord();
    LoadConfig();
    RestoreDefaultConfigHooks();  // empties the tables: watch a goes
    ConfigHooks.AppendWatch("b");
    ConfigHooks.AppendWatch("other_w");
    ConfigHooks.AddBreakpoint(first);
    ConfigHooks.AddBreakpoint({1, 0, "", {1, 0x20}, 0, 1, true});
    ZvConfig.PcSamplingRate = 500;
    ZvConfig.PcSamplingStopMinutes = 9;
    _exit(SaveConfig() ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // This Zv4 adds a watch and changes the rate the other changed too.
  ConfigHooks.AppendWatch("mine_w");
  ZvConfig.PcSamplingRate = 700;
  ZvConfig.SaveSize = 0x400;
  std::string said;
  {
    ScopedPrintCapture capture;
    ASSERT_TRUE(SaveConfig());
    said = capture.Text();
  }
  EXPECT_EQ(said, ProjectFile("Zv4.ini") +
                      ": \"PcSampling/Rate\" was changed in the file since this Zv4 read it; this session's value is "
                      "kept.\n" +
                      ProjectFile("Zv4.ini") +
                      ": \"Watch/Watches\" was changed in the file since this Zv4 read it; it now holds the entries "
                      "of both.\n");

  RestoreDefaultConfigHooks();
  ResetConfigRecord();
  LoadConfig();
  EXPECT_EQ(ConfigHooks.ListWatches(), (std::vector<std::string>{"b", "other_w", "mine_w"}));
  std::vector<ConfigBreakpoint> bps = ConfigHooks.ListBreakpoints();
  ASSERT_EQ(bps.size(), 2u);
  EXPECT_EQ(bps[0].Location.Value, 16u);
  EXPECT_EQ(bps[1].Location.Value, 0x20u);
  EXPECT_EQ(ZvConfig.PcSamplingStopMinutes, 9u);  // the other's
  EXPECT_EQ(ZvConfig.PcSamplingRate, 700u);       // both changed it: this one's
  EXPECT_EQ(ZvConfig.SaveSize, 0x400u);           // this one's

  // With nobody else saving in between, the file is this Zv4's whole and nothing is said.
  ZvConfig.SaveSize = 0x800;
  ScopedPrintCapture capture;
  ASSERT_TRUE(SaveConfig());
  EXPECT_EQ(capture.Text(), "");
  const std::string text = ReadFile(ProjectFile("Zv4.ini"));
  RestoreDefaultConfigHooks();
  ResetConfigRecord();
  LoadConfig();
  EXPECT_EQ(ZvConfig.SaveSize, 0x800u);
  ASSERT_TRUE(SaveConfig());
  EXPECT_EQ(ReadFile(ProjectFile("Zv4.ini")), text);
}

namespace {
// Runs Work in a child process as the throwaway user 65534 (another user of a team's
// folder); true when it ended well. Only root can be another user.
bool AsOtherUser(const std::function<void()>& Work) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kThrowawayUser) != 0 || setuid(kThrowawayUser) != 0) _exit(3);
    Work();
    _exit(0);
  }
  int status = -1;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Holds(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

template <size_t N>
std::string WithNul(const char (&Text)[N]) {
  return std::string(Text, N - 1);
}
}  // namespace

// A start-up command refused at the read is not written back by the save under the user's
// name: the saved file, the user's own from then on, holds none, and the next session has
// none to run. As root, the refused file is another user's (written by the throwaway user).
TEST_F(ZvConfigTest, ARefusedStartupCommandIsNotLaunderedByTheSave) {
  const bool twoUsers = geteuid() == 0;
  ASSERT_EQ(chmod(Project.Path().c_str(), 0777), 0);  // the team's folder
  const std::string planted = "[Preferences]\nStartupCmd=fe\n[CPU]\nCpu=6\n";
  if (twoUsers) {
    ASSERT_TRUE(AsOtherUser([&] { WriteProjectFile("Zv4.ini", planted); }));
    ASSERT_EQ(chmod(ProjectFile("Zv4.ini").c_str(), 0644), 0);
  } else {
    WriteProjectFile("Zv4.ini", planted);
    ASSERT_EQ(chmod(ProjectFile("Zv4.ini").c_str(), 0664), 0);
  }
  ResetConfigRecord();
  LoadConfig();
  EXPECT_FALSE(ProjectCommandRefusal().empty());
  EXPECT_EQ(ZvConfig.Cpu, 6u) << "the rest of the project is read";
  ZvConfig.PcSamplingRate = 321;
  ASSERT_TRUE(SaveConfig());
  const std::string saved = ReadFile(ProjectFile("Zv4.ini"));
  EXPECT_FALSE(Holds(saved, "StartupCmd=fe")) << saved;
  EXPECT_TRUE(Holds(saved, "Rate=321")) << saved;
  struct stat st {};
  ASSERT_EQ(lstat(ProjectFile("Zv4.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, geteuid());
  if (twoUsers) EXPECT_EQ(st.st_mode & 07777, 0644u) << "a new file of the user's, not the other's mode";
  ASSERT_EQ(chmod(ProjectFile("Zv4.ini").c_str(), 0644), 0);
  ResetConfigRecord();
  LoadConfig();
  EXPECT_TRUE(ZvConfig.StartupCmd.isEmpty());
  EXPECT_EQ(ProjectCommandRefusal(), "");
}

// A Zv4.ini renamed over the project's file during the session, in a folder others can
// write: the save reads the file on disk through the same check, does not merge what
// another user put there into the user's own project, says so in one line, and replaces it
// with the session's project. Run as two users where the machine allows.
TEST_F(ZvConfigTest, AFileRenamedOverTheProjectDuringTheSessionIsNotMergedIntoIt) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's rename needs root to be that user";
  ASSERT_EQ(chmod(Project.Path().c_str(), 0777), 0);
  WriteProjectFile("Zv4.ini", "[PcSampling]\nRate=111\n");
  ASSERT_EQ(chmod(ProjectFile("Zv4.ini").c_str(), 0644), 0);
  ResetConfigRecord();
  LoadConfig();
  ASSERT_EQ(ZvConfig.PcSamplingRate, 111u);
  // The other user, mid-session: a file of theirs renamed over the name.
  ASSERT_TRUE(AsOtherUser([&] {
    const std::string theirs = ProjectFile(".theirs");
    std::FILE* f = std::fopen(theirs.c_str(), "w");
    if (!f) _exit(4);
    std::fputs("[Preferences]\nStartupCmd=fe\n[Custom]\nTheirs=1\n", f);
    std::fclose(f);
    chmod(theirs.c_str(), 0644);
    if (rename(theirs.c_str(), ProjectFile("Zv4.ini").c_str()) != 0) _exit(5);
  }));
  ZvConfig.PcSamplingRate = 222;
  std::string said;
  {
    ScopedPrintCapture capture;
    ASSERT_TRUE(SaveConfig());
    said = capture.Text();
  }
  EXPECT_EQ(said, ProjectFile("Zv4.ini") +
                      " was replaced since it was read (it belongs to another user (uid 65534)): it is not merged into "
                      "this session's project, which replaces it.\n");
  const std::string saved = ReadFile(ProjectFile("Zv4.ini"));
  EXPECT_FALSE(Holds(saved, "StartupCmd=fe")) << saved;
  EXPECT_FALSE(Holds(saved, "Theirs")) << saved;
  EXPECT_TRUE(Holds(saved, "Rate=222")) << saved;
  struct stat st {};
  ASSERT_EQ(lstat(ProjectFile("Zv4.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // The next session has no command to run.
  ResetConfigRecord();
  LoadConfig();
  EXPECT_TRUE(ZvConfig.StartupCmd.isEmpty());
}

// Zv4.ini is its user's text: whatever a hand edit left in it (comments, odd lines, lines
// the settings class reads otherwise than they look, values Zv4 refuses) stays byte for
// byte; the session's change is an edit of its own lines, and a second save writes nothing.
TEST_F(ZvConfigTest, EveryLineTheSessionDidNotChangeStaysByteForByte) {
  const struct {
    const char* What;
    std::string Text;
  } cases[] = {
      {"conflict markers",
       "[CPU]\n<<<<<<< HEAD\nCpu=6\n=======\nCpu=4\n>>>>>>> theirs\n[Watch]\nWatches\\size=1\nWatches\\1\\Text=w\n"},
      {"an unclosed group", "[CPU]\nCpu=6\n[Watch\nWatches\\size=1\n"},
      {"a NUL", WithNul("[Preferences]\nStartupCmd=v 10000\0 rm\n[CPU]\nCpu=6\n")},
      {"Latin-1", "[Preferences]\nTreeLastFile=caf\xe9.elf\n"},
      {"a key that is a slash", "/=~="},
      {"an empty key", "[CPU]\n=novalue\nCpu=6\n"},
      {"a line without =", "[CPU]\nCpu=6\njust words\n"},
      {"a group given twice", "[CPU]\nCpu=6\n[Debug]\nFlags=61\n[CPU]\nCpu=4\n"},
      {"keys before a [General] group", "Team=1\n[General]\nTeam=2\n"},
      {"a key given twice", "[CPU]\nCpu=6\nSoc=1\n cpu=7\nCpu=4\n"},
      {"comments", "; top\n# hash\n[CPU]\n; the board's CPU\nCpu=6 ; note\n"},
      {"a line joined to the next", "[Transfer]\nSaveFile=a\\\nb.hex\n"},
      {"a group without keys", "[CPU]\nCpu=6\n[Team]\n"},
      {"a load set past the count", "[Files]\nFiles\\size=1\nFiles\\1\\Name=a.elf\nFiles\\2\\Name=b.elf\n"},
      {"a value read as another", "[Team]\nCorner=@Point(a b)\n"},
      {"a byte-order mark and CRLF", "\xEF\xBB\xBF[CPU]\r\nCpu=6\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string file = WriteProjectFile("Zv4.ini", c.Text);
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    ResetConfigRecord();
    std::string said;
    {
      ScopedPrintCapture capture;
      LoadConfig();
      ZvConfig.PcSamplingRate = 777;
      ASSERT_TRUE(SaveConfig());
      ASSERT_TRUE(SaveConfig());
      said = capture.Text();
    }
    EXPECT_TRUE(ZvConfig.StartupCmd.isEmpty()) << "no part of a command cut at a NUL";
    const std::string eol = c.Text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const std::string ended = c.Text.back() == '\n' ? c.Text : c.Text + eol;
    EXPECT_EQ(ReadFile(file), ended + eol + "[PcSampling]" + eol + "Rate=777" + eol);
    EXPECT_FALSE(Holds(said, "cannot be edited")) << said;
    EXPECT_EQ(access(ProjectFile("Zv4.ini.session-1").c_str(), F_OK), -1);
    ResetConfigRecord();
    {
      ScopedPrintCapture quiet;
      LoadConfig();
    }
    EXPECT_EQ(ZvConfig.PcSamplingRate, 777u);
  }
}

// A file the store cannot edit (no text; a key the session changed given twice) keeps every
// byte; the session goes beside it under a name no earlier session used, and Zv4 says where
// at the start and at the save. A second session's project goes to a name of its own.
TEST_F(ZvConfigTest, WhatCannotBeEditedIsLeftAndEachSessionGoesBesideItUnderANewName) {
  auto utf16 = [](const std::string& Text) {
    std::string out = "\xFF\xFE";
    for (char c : Text) out += c, out += '\0';
    return out;
  };
  const struct {
    const char* What;
    std::string Text;
    std::string AtStart;
  } cases[] = {
      {"UTF-16", utf16("[Watch]\r\nWatches\\size=1\r\nWatches\\1\\Text=g_counter\r\n"),
       " cannot be edited (it is UTF-16 text, not UTF-8): it is left as it is, and this session's project will be "
       "saved in "},
      {"the rate given twice", "[PcSampling]\nRate=1\n; again\nRate=2\n",
       " gives \"PcSampling/Rate\" twice (lines 2 and 4): should this session change it, the file is left as it is "
       "and this session's project will be saved in "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string file = WriteProjectFile("Zv4.ini", c.Text);
    for (int session = 1; session <= 2; ++session) {
      const std::string beside = file + ".session-" + std::to_string(session);
      ResetConfigRecord();
      std::string said;
      {
        ScopedPrintCapture capture;
        LoadConfig();
        ZvConfig.PcSamplingRate = 776 + unsigned(session);
        ASSERT_TRUE(SaveConfig());
        said = capture.Text();
      }
      EXPECT_TRUE(Holds(said, "WARNING: " + file + c.AtStart + beside + ".\n")) << said;
      EXPECT_TRUE(Holds(said, file + " cannot be edited (")) << said;
      EXPECT_TRUE(Holds(said, "): it is left as it is, and this session's project was saved in " + beside + ".\n"))
          << said;
      EXPECT_TRUE(Holds(ReadFile(beside), "Rate=" + std::to_string(776 + session))) << ReadFile(beside);
    }
    EXPECT_EQ(ReadFile(file), c.Text) << "byte for byte";
    EXPECT_TRUE(Holds(ReadFile(file + ".session-1"), "Rate=777")) << "the first session's project stays";
    unlink((file + ".session-1").c_str());
    unlink((file + ".session-2").c_str());
  }
}

// Values Zv4 refuses or would write otherwise (a control character, raw or escaped; a text
// the settings class reads as a list; quotes; blanks around a value; an escape) come back
// byte for byte at a save that changed another value, and so do the comments around them.
TEST_F(ZvConfigTest, ValuesZv4CannotShowComeBackByteForByte) {
  const std::string text =
      "; kept\n[Preferences]\nStartupCmd=fe\\x1b[2Jq\nTreeLastFile=a\x07.elf\n[Files]\nFiles\\size=2\n"
      "Files\\1\\Name=a,b\nFiles\\2\\Name=/tmp/a\x01" "b.elf\n[Transfer]\nSaveFile=\"quoted\"\nLoadFile=  padded  \n"
      "[Dump]\nSaveFile=\\x41\n[CPU]\n# the board\nCpu=6\n";
  const std::string file = WriteProjectFile("Zv4.ini", text);
  ResetConfigRecord();
  std::string said;
  {
    ScopedPrintCapture capture;
    LoadConfig();
    said = capture.Text();
  }
  EXPECT_TRUE(ZvConfig.StartupCmd.isEmpty());
  EXPECT_TRUE(ZvConfig.TreeLastFile.isEmpty());
  EXPECT_EQ(ZvConfig.Cpu, 6u);
  EXPECT_TRUE(Holds(said, "WARNING: Zv4.ini: value of \"Preferences/TreeLastFile\" holds the control character \\x07 "
                          "(line 4); it is refused.\n"))
      << said;
  EXPECT_TRUE(Holds(said, "WARNING: Zv4.ini: value of \"Preferences/StartupCmd\" holds the control character \\x1B; "
                          "it is refused.\n"))
      << said;
  ZvConfig.Cpu = 7;
  ASSERT_TRUE(SaveConfig());
  std::string expected = text;
  expected.replace(expected.find("Cpu=6"), 5, "Cpu=7");
  EXPECT_EQ(ReadFile(file), expected);
}

// A project file with comments (";" and "#", at the top and inside a group) keeps them where
// they stood through two sessions, each adding a watch; the first session's watch is in
// the file after the second.
TEST_F(ZvConfigTest, CommentsStayAndEachSessionsWatchIsKept) {
  const std::string text = "; my board\n# kept in git\n[CPU]\n; the CPU\nCpu=6 ; Cortex\n# end of CPU\n\n[Watch]\n"
                           "Watches\\size=1\nWatches\\1\\Text=g_a\n";
  const std::string file = WriteProjectFile("Zv4.ini", text);
  for (const char* watch : {"g_first", "g_second"}) {
    SCOPED_TRACE(watch);
    RestoreDefaultConfigHooks();
    ResetConfigRecord();
    ScopedPrintCapture capture;
    LoadConfig();
    ConfigHooks.AppendWatch(watch);
    ASSERT_TRUE(SaveConfig());
    EXPECT_EQ(capture.Text(), "");
  }
  EXPECT_EQ(ReadFile(file), "; my board\n# kept in git\n[CPU]\n; the CPU\nCpu=6 ; Cortex\n# end of CPU\n\n[Watch]\n"
                            "Watches\\1\\Text=g_a\nWatches\\2\\Text=g_first\nWatches\\3\\Text=g_second\n"
                            "Watches\\size=3\n");
  EXPECT_EQ(access(ProjectFile("Zv4.ini.new").c_str(), F_OK), -1);
}

// Values inside a saved breakpoint that Zv4 cuts, refuses or reads otherwise (a symbol of
// 200 characters, an offset past 32 bits, "no", a size that is no number, a space of -1)
// come back byte for byte when the session adds a breakpoint ("b ADDR").
TEST_F(ZvConfigTest, ASavedBreakpointKeepsItsLinesWhenTheSessionAddsOne) {
  const std::string symbol(200, 's');
  const std::string first = "Breakpoints\\1\\Type=1\nBreakpoints\\1\\Symbol=" + symbol +
                            "\nBreakpoints\\1\\Offset=99999999999\nBreakpoints\\1\\Size=abc\n"
                            "Breakpoints\\1\\Enabled=no\nBreakpoints\\1\\AdrId=-1\n";
  const std::string second = "Breakpoints\\2\\Type=1\nBreakpoints\\2\\AdrId=1\nBreakpoints\\2\\AdrValue=256\n";
  const std::string file =
      WriteProjectFile("Zv4.ini", "[Breakpoints]\nBreakpoints\\size=2\n" + first + second + "[PcSampling]\nRate=5\n");
  {
    ScopedPrintCapture capture;
    LoadConfig();
  }
  ASSERT_EQ(ConfigHooks.ListBreakpoints().size(), 2u);
  EXPECT_EQ(ConfigHooks.ListBreakpoints()[0].Symbol, symbol);
  ASSERT_TRUE(ConfigHooks.AddBreakpoint({1, 0, "", {1, 0x40}, 0, 1, true}));  // b 40
  ASSERT_TRUE(SaveConfig());
  EXPECT_EQ(ReadFile(file), "[Breakpoints]\n" + first + second +
                                "Breakpoints\\3\\AdrId=1\nBreakpoints\\3\\AdrValue=64\nBreakpoints\\3\\Enabled=true\n"
                                "Breakpoints\\3\\Offset=0\nBreakpoints\\3\\Size=1\nBreakpoints\\3\\Symbol=\n"
                                "Breakpoints\\3\\Type=1\nBreakpoints\\size=3\n[PcSampling]\nRate=5\n");
}

// An edit made in Zv4.ini while Zv4 runs (a comment, a new group, a line without "=", in
// place or as a new file renamed over it) is in the file beside the session's new watch.
TEST_F(ZvConfigTest, AnEditMadeWhileZv4RunsStaysBesideTheSessionsWatch) {
  for (const bool renamed : {false, true}) {
    SCOPED_TRACE(renamed ? "by rename" : "in place");
    const std::string file = WriteProjectFile("Zv4.ini", "[CPU]\nCpu=6\n");
    RestoreDefaultConfigHooks();
    ResetConfigRecord();
    {
      ScopedPrintCapture capture;
      LoadConfig();
    }
    const std::string edited = "[CPU]\n; added while Zv4 ran\nCpu=6\nName=caf\xc3\xa9 ; note\n\n[Notes]\nwords without equals\n";
    if (renamed) {
      WriteProjectFile("edited.ini", edited);
      ASSERT_EQ(rename(ProjectFile("edited.ini").c_str(), file.c_str()), 0);
    } else {
      std::ofstream(file, std::ios::binary | std::ios::trunc) << edited;
    }
    ConfigHooks.AppendWatch("g_new");
    ScopedPrintCapture capture;
    ASSERT_TRUE(SaveConfig());
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(ReadFile(file), edited + "\n[Watch]\nWatches\\1\\Text=g_new\nWatches\\size=1\n");
  }
}

// Sections and keys Zv4 does not know (a later version's, another tool's) are kept at every
// save, beside Zv4's own; the lists Zv4 writes whole lose the elements it removed.
TEST_F(ZvConfigTest, SectionsAndKeysZv4DoesNotKnowAreKept) {
  WriteProjectFile("Zv4.ini",
                   "[CPU]\nCpu=6\nFutureKey=keep me\n[Team]\nOwner=Ada\nList=a, b\n"
                   "[Watch]\nWatches\\size=2\nWatches\\1\\Text=a\nWatches\\2\\Text=b\n");
  ResetConfigRecord();
  LoadConfig();
  RestoreDefaultConfigHooks();  // the watches go
  ConfigHooks.AppendWatch("c");
  ASSERT_TRUE(SaveConfig());
  const std::string saved = ReadFile(ProjectFile("Zv4.ini"));
  for (const char* kept : {"[Team]\nOwner=Ada\nList=a, b\n", "FutureKey=keep me\n", "Watches\\1\\Text=c\n",
                           "Watches\\size=1\n"})
    EXPECT_TRUE(Holds(saved, kept)) << kept << "\n" << saved;
  EXPECT_FALSE(Holds(saved, "Watches\\2\\Text")) << saved;
  // Kept again by the next session's save.
  ResetConfigRecord();
  LoadConfig();
  ZvConfig.SaveSize = 0x40;
  ASSERT_TRUE(SaveConfig());
  EXPECT_TRUE(Holds(ReadFile(ProjectFile("Zv4.ini")), "[Team]\nOwner=Ada\nList=a, b\n"));
}
