// The import of "Zorvan.ini": the parser's rules, the binary records, and whole imports
// from small files.
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "SetupTestSupport.h"
#include "ZvPrint.h"

namespace {
// A binary record as the old product wrote it: two upper-case digits a byte, then the sum.
std::string Record(const std::vector<uint8_t>& Bytes) {
  std::string out;
  uint8_t sum = 0;
  char digits[3];
  for (uint8_t b : Bytes) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    out += digits;
    sum = uint8_t(sum + b);
  }
  std::snprintf(digits, sizeof digits, "%02X", sum);
  return out + digits;
}

void Put32(std::vector<uint8_t>& Bytes, size_t At, uint32_t Value) {
  for (int i = 0; i < 4; ++i) Bytes[At + i] = uint8_t(Value >> (8 * i));
}

std::vector<uint8_t> V6(uint32_t Cpu, uint32_t Box, uint32_t Module) {
  std::vector<uint8_t> v(64, 0);
  Put32(v, 0, Cpu);
  v[4] = 0x80;  // big-endian
  Put32(v, 16, Box);
  Put32(v, 40, 0x00FFFFFF);
  Put32(v, 44, Module);
  v[52] = 0x15;
  Put32(v, 56, 4242);
  return v;
}

std::vector<uint8_t> Area(uint32_t Start, uint32_t End, uint32_t Type, uint16_t Option, uint8_t Kind) {
  std::vector<uint8_t> a(16, 0);
  Put32(a, 0, Start);
  Put32(a, 4, End);
  Put32(a, 8, Type);
  a[12] = uint8_t(Option);
  a[13] = uint8_t(Option >> 8);
  a[15] = Kind;
  return a;
}

std::vector<OldIniSection> Parse(const std::string& Text, std::vector<std::string>* Errors = nullptr) {
  std::vector<std::string> ignored;
  return ParseOldIni(reinterpret_cast<const uint8_t*>(Text.data()), Text.size(), Errors ? Errors : &ignored);
}
}  // namespace

class OldIniImportTest : public SetupFixture {
 protected:
  // Writes Zorvan.ini with CRLF line ends and parses it as the import does.
  void UseFile(const std::string& Text) {
    WriteProjectFile("Zorvan.ini", Text);
    ForgetOldIni();
    ASSERT_EQ(ReadOldIni("Zorvan.ini"), 0u);
  }
};

TEST_F(OldIniImportTest, ParserRules) {
  // Blanks before a key are skipped; blanks before "=" belong to the name and blanks after
  // it to the value; the value ends at the line end.
  auto sections = Parse("junk before\r\n[A]\r\n  Key =  v 1\r\nK2=x\r\n");
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].Name, "A");
  ASSERT_EQ(sections[0].Keys.size(), 2u);
  EXPECT_EQ(sections[0].Keys[0].Name, "Key ");
  EXPECT_EQ(sections[0].Keys[0].Value, "  v 1");
  EXPECT_EQ(sections[0].Keys[1].Value, "x");

  // A key line without "=" swallows the following lines into its name.
  sections = Parse("[A]\r\nab\r\nK=1\r\n");
  ASSERT_EQ(sections[0].Keys.size(), 1u);
  EXPECT_EQ(sections[0].Keys[0].Name, "ab\r\nK");

  // A section name runs to "]" or the end of the text; a key to "=" or the end.
  sections = Parse("[A]\r\nX=\r\n[Open");
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].Keys[0].Value, "");
  EXPECT_EQ(sections[1].Name, "Open");
  sections = Parse("[A]\r\nTail");
  ASSERT_EQ(sections[0].Keys.size(), 1u);
  EXPECT_EQ(sections[0].Keys[0].Name, "Tail");

  // Line feeds alone end values too (a file converted to Unix line ends).
  sections = Parse("[A]\nK=1\nL=2\n");
  ASSERT_EQ(sections[0].Keys.size(), 2u);
  EXPECT_EQ(sections[0].Keys[0].Value, "1");
  EXPECT_EQ(sections[0].Keys[1].Value, "2");
}

TEST_F(OldIniImportTest, ItemsBeyondTheirCapacityAreRefusedWithALine) {
  std::vector<std::string> errors;
  auto sections = Parse("[" + std::string(28, 'S') + "]\r\nK=1\r\n[B]\r\n" + std::string(25, 'k') +
                            "=1\r\nok=" + std::string(259, 'v') + "\r\nfine=" + std::string(258, 'v') +
                            "\r\n",
                        &errors);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_FALSE(sections[0].Valid);
  EXPECT_TRUE(sections[0].Keys.empty());
  ASSERT_EQ(sections[1].Keys.size(), 1u);
  EXPECT_EQ(sections[1].Keys[0].Name, "fine");
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_NE(errors[0].find("line 1: section name"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("line 4: key name"), std::string::npos) << errors[1];
  EXPECT_NE(errors[2].find("line 5: value"), std::string::npos) << errors[2];

  // Exactly at the capacities everything is kept.
  errors.clear();
  sections = Parse("[" + std::string(27, 'S') + "]\r\n" + std::string(24, 'k') + "=" + std::string(258, 'v'),
                   &errors);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(sections[0].Keys.size(), 1u);
}

TEST_F(OldIniImportTest, RecordsAndStrings) {
  std::string lower = Record({0xAB, 0xCD});
  for (char& c : lower) c = char(std::tolower(c));
  UseFile("[R]\r\nGood=" + Record({0x12, 0xAB}) + "\r\nLower=" + lower + "\r\nBadSum=12AB00\r\nShort=12AB\r\n"
          "Long=" + Record({0x01, 0x02}) + "FFFF\r\nText=hello world\r\n[R]\r\nOnlyInSecond=" +
          Record({1, 2}) + "\r\n");
  uint8_t buf[2] = {};
  EXPECT_EQ(GetOldIniRecord("R", "Good", buf, 2), 1);
  EXPECT_EQ(buf[0], 0x12);
  EXPECT_EQ(buf[1], 0xAB);
  EXPECT_EQ(GetOldIniRecord("R", "Lower", buf, 2), 0);
  // The bytes are written as decoded, before the sum is compared.
  buf[0] = buf[1] = 0;
  EXPECT_EQ(GetOldIniRecord("R", "BadSum", buf, 2), 0);
  EXPECT_EQ(buf[1], 0xAB);
  EXPECT_EQ(GetOldIniRecord("R", "Short", buf, 2), 0);
  EXPECT_EQ(GetOldIniRecord("R", "Long", buf, 2), 1);
  EXPECT_EQ(GetOldIniRecord("R", "good", buf, 2), 0);  // names are case-sensitive
  EXPECT_EQ(GetOldIniRecord("R", "OnlyInSecond", buf, 2), 0);  // first section only

  char text[6];
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(GetOldIniString("R", "Text", text, sizeof text), 1);
  EXPECT_STREQ(text, "hello");
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(GetOldIniString("R", "Missing", text, sizeof text), 0);
  EXPECT_STREQ(text, "");
}

TEST_F(OldIniImportTest, OldMapTypes) {
  struct {
    uint32_t Old, Option, New;
  } cases[] = {{1, 0, 4},  {2, 0, 3},  {4, 0, 6},   {8, 0, 6},   {5, 0, 7},  {7, 0, 5},
               {9, 0, 1},  {10, 0, 2}, {11, 0, 11}, {11, 1, 10}, {12, 0, 12}, {13, 0, 13},
               {14, 0, 14}, {15, 0, 8}, {16, 0, 9},  {3, 0, 0},   {6, 0, 0},  {17, 0, 0}, {0, 0, 0}};
  for (auto c : cases) EXPECT_EQ(ConvertOldMapType(c.Old, c.Option), c.New) << c.Old << "/" << c.Option;
}

TEST_F(OldIniImportTest, LoadConfigImportsWhenOnlyZorvanIniExists) {
  WriteProjectFile("Zorvan.ini",
                   "[Configuration]\r\nV6=" + Record(V6(2, 6, 2)) + "\r\nSetup=" +
                       Record({0, 0, 0, 0, 33, 0, 0, 0}) + "\r\n"
                       "[LoadSets]\r\nFS0fn0=C:\\fw\\boot.hex\r\nFS0fl0=0300\r\n"  // bad sum: byte taken
                       "FS0fn1=app.elf\r\nFS0fn2=caf\xe9.elf\r\nFS0fn4=skipped.elf\r\n"
                       "[Status]\r\nW00=g_a\r\nW01=g_b\r\nW02=\r\nW03=g_d\r\n"
                       "[MemoryMap]\r\nAN00=" + Record(Area(0x1000, 0x1FFF, 11, 0, 0)) + "\r\nAN01=" +
                       Record(Area(0x2000, 0x2FFF, 11, 1, 5)) + "\r\nAN02=" +
                       Record(Area(0x3000, 0x3FFF, 3, 0, 1)) + "\r\nAN03=" +
                       Record(Area(0x4000, 0x4FFF, 9, 0, 1)) + "\r\nAN04=" +
                       Record(Area(0x5000, 0x5FFF, 1, 0, 1)) + "\r\n");
  ScopedPrintCapture capture;
  LoadConfig();
  const ZvConfigRecord& c = ZvConfig;
  EXPECT_EQ(c.Cpu, 2u);
  EXPECT_EQ(c.Endian, 1u);
  EXPECT_EQ(c.Box, 6u);
  EXPECT_EQ(c.MaxAddress, 0x00FFFFFFu);
  EXPECT_EQ(c.DebugModule, 2u);
  EXPECT_EQ(c.SdiSyncFlags, 0x15);
  EXPECT_EQ(c.PluvoSerial, 4242u);
  EXPECT_EQ(c.PollInterval, 33);
  EXPECT_STREQ(c.Files[0].Name, "C:\\fw\\boot.hex");
  EXPECT_EQ(c.Files[0].Flags, 3u);
  EXPECT_STREQ(c.Files[1].Name, "app.elf");
  EXPECT_EQ(c.Files[1].Flags, 255u);
  EXPECT_STREQ(c.Files[2].Name, "caf\xc3\xa9.elf");  // the old code page becomes UTF-8
  EXPECT_STREQ(c.Files[3].Name, "");
  EXPECT_STREQ(c.Files[4].Name, "");  // the loop ended at the missing entry 3
  EXPECT_EQ(ConfigHooks.ListWatches(), (std::vector<std::string>{"g_a", "g_b"}));
  std::vector<ConfigMapArea> maps = ConfigHooks.ListMaps();
  // Type 11 with option 0 stays 11 and with option 1 becomes 10: the factory builds neither.
  // Old type 3 has no new type; old 9 and 1 become 1 and 4.
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(maps[0].Type, 1u);
  EXPECT_EQ(maps[0].Start.Kind, 1u);
  EXPECT_EQ(maps[0].Start.Value, 0x4000u);
  EXPECT_EQ(maps[0].End.Value, 0x4FFFu);
  EXPECT_EQ(maps[1].Type, 4u);
  EXPECT_TRUE(ConfigImported);
  EXPECT_EQ(capture.Text(), "");

  // The next save writes Zv4.ini beside the old file, which stays as it was.
  std::string old = TempDir::Read(ProjectFile("Zorvan.ini"));
  ASSERT_TRUE(SaveConfig());
  EXPECT_EQ(TempDir::Read(ProjectFile("Zorvan.ini")), old);
  EXPECT_NE(TempDir::Read(ProjectFile("Zv4.ini")).find("Name=caf\xc3\xa9.elf"), std::string::npos);
}

TEST_F(OldIniImportTest, AreasOfKindZeroUsePlainAddresses) {
  LocationPair seen{};
  static LocationPair* out;
  out = &seen;
  ConfigHooks.MapCreateEx = [](uint32_t, const LocationPair* Start, const LocationPair*, const LocationPair*) {
    *out = *Start;
    return true;
  };
  WriteProjectFile("Zorvan.ini", "[Configuration]\r\nV6=" + Record(V6(1, 6, 1)) + "\r\n[MemoryMap]\r\nAN00=" +
                                     Record(Area(0x100, 0x1FF, 11, 0, 0)) + "\r\n");
  LoadConfig();
  EXPECT_EQ(seen.Kind, 1u);
  EXPECT_EQ(seen.Value, 0x100u);
}

TEST_F(OldIniImportTest, TablesStopAtTheirCapacity) {
  std::string ini = "[Configuration]\r\nV6=" + Record(V6(4, 6, 1)) + "\r\n[LoadSets]\r\n";
  for (int n = 0; n < 32; ++n) ini += "FS0fn" + std::to_string(n) + "=f" + std::to_string(n) + "\r\n";
  ini += "[Status]\r\n";
  for (int n = 0; n < 60; ++n) {
    char key[8];
    std::snprintf(key, sizeof key, "W%02d", n);
    ini += std::string(key) + "=w" + std::to_string(n) + "\r\n";
  }
  WriteProjectFile("Zorvan.ini", ini);
  LoadConfig();
  EXPECT_STREQ(ZvConfig.Files[29].Name, "f29");
  EXPECT_EQ(ConfigHooks.ListWatches().size(), 50u);
  EXPECT_EQ(ConfigHooks.ListWatches().back(), "w49");
}

TEST_F(OldIniImportTest, ABadConfigurationRecordImportsNothingAndSaysSo) {
  const char* bad[] = {
      "[Configuration]\r\nV6=00\r\n",  // too short
      "[Other]\r\nV6=00\r\n",          // not where it belongs
      "\x01\x02\xff\xfe garbage",      // no section at all
  };
  int n = 0;
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    ResetConfigRecord();
    ForgetOldIni();
    std::string dir = "bad" + std::to_string(++n);
    WriteProjectFile((dir + "/Zorvan.ini").c_str(), text);
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(ProjectFile(dir.c_str()))));
    ScopedPrintCapture capture;
    LoadConfig();
    EXPECT_EQ(ZvConfig.Cpu, 4u);
    EXPECT_FALSE(ConfigImported);
    EXPECT_NE(capture.Text().find("Zorvan.ini holds no valid configuration record"), std::string::npos)
        << capture.Text();
  }
  // A "V6" in lower-case digits fails its sum test.
  ResetConfigRecord();
  ForgetOldIni();
  std::string lower = Record(V6(2, 6, 2));
  for (char& c : lower) c = char(std::tolower(c));
  WriteProjectFile("lower/Zorvan.ini", "[Configuration]\r\nV6=" + lower + "\r\n");
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(ProjectFile("lower"))));
  LoadConfig();
  EXPECT_EQ(ZvConfig.Cpu, 4u);
}

TEST_F(OldIniImportTest, AnExistingZv4IniWins) {
  WriteProjectFile("Zv4.ini", "[CPU]\nCpu=7\n");
  WriteProjectFile("Zorvan.ini", "[Configuration]\r\nV6=" + Record(V6(2, 6, 2)) + "\r\n");
  LoadConfig();
  EXPECT_EQ(ZvConfig.Cpu, 7u);
  EXPECT_FALSE(ConfigImported);
}

// A project folder others can write: somebody plants "Zv4.ini" (a link to a file of the
// user's, dangling or not, a hard link to it, or a pipe) and a "Zorvan.ini" whose load-set
// name is a shell command. Zv4 starts and quits there: the user's file is neither created
// nor changed, the planted text is not imported, and each refusal is said in a line.
TEST_F(OldIniImportTest, APlantedZv4IniReachesNoFileOfTheUser) {
  enum Plant { kDangling, kLinkToFile, kHardLink, kPipe };
  struct Case {
    const char* What;
    Plant How;
    const char* Said;  // what the output says
  } cases[] = {
      {"a dangling link", kDangling, "symbolic link"},
      {"a link to an existing file", kLinkToFile, "symbolic link"},
      {"a hard link", kHardLink, "other hard links"},
      {"a pipe", kPipe, "not a plain file"},
  };
  const std::string planted = "[Configuration]\r\nV6=" + Record(V6(2, 6, 2)) +
                              "\r\n[LoadSets]\r\nFS0fn0=$(id > pwned)\r\n";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir home;  // the user's own files
    const std::string victim = home.File(".bash_aliases");
    const std::string before = c.How == kDangling ? "" : "alias ll='ls -l'\n";
    if (c.How != kDangling) home.Write(".bash_aliases", before);
    const std::string dir = ProjectFile(("team" + std::to_string(++n)).c_str());
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
    const std::string zv4ini = dir + "/Zv4.ini";
    switch (c.How) {
      case kDangling:
      case kLinkToFile: ASSERT_EQ(symlink(victim.c_str(), zv4ini.c_str()), 0); break;
      case kHardLink: ASSERT_EQ(link(victim.c_str(), zv4ini.c_str()), 0); break;
      case kPipe: ASSERT_EQ(mkfifo(zv4ini.c_str(), 0644), 0); break;
    }
    WriteProjectFile(("team" + std::to_string(n) + "/Zorvan.ini").c_str(), planted);
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir)));
    ResetConfigRecord();
    ForgetOldIni();
    RestoreDefaultConfigHooks();
    ScopedPrintCapture capture;
    LoadConfig();
    SaveConfig();
    EXPECT_FALSE(ConfigImported);
    EXPECT_EQ(std::string(ZvConfig.Files[0].Name).find("$("), std::string::npos) << ZvConfig.Files[0].Name;
    struct stat st;
    if (c.How == kDangling)
      EXPECT_NE(lstat(victim.c_str(), &st), 0) << "the link's target was created";
    else
      EXPECT_EQ(TempDir::Read(victim), before);
    EXPECT_NE(capture.Text().find(c.Said), std::string::npos) << capture.Text();
    EXPECT_FALSE(QFileInfo::exists("pwned"));
  }
}

// A project file far larger than any project's is refused with a line, not read whole
// (and, not read, it is not replaced at exit either).
TEST_F(OldIniImportTest, OversizedProjectFilesAreRefusedWithALine) {
  const std::string big = "[CPU]\nCpu=7\n[Preferences]\nExpansions=" + std::string(15 << 20, 'x') + "\n";
  for (const char* name : {"Zv4.ini", "Zorvan.ini"}) {
    SCOPED_TRACE(name);
    const std::string dir = std::string("big-") + name;
    WriteProjectFile((dir + "/" + name).c_str(), big);
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(ProjectFile(dir.c_str()))));
    ResetConfigRecord();
    ForgetOldIni();
    ScopedPrintCapture capture;
    LoadConfig();
    EXPECT_EQ(ZvConfig.Cpu, 4u);
    EXPECT_TRUE(ZvConfig.Expansions.isEmpty());
    const std::string said = capture.Text();
    EXPECT_NE(said.find("too large"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    if (std::string(name) == "Zv4.ini") {
      // Named with what is true of it, not with the file-size limit's text of a write.
      EXPECT_NE(said.find(": it is too large (over 2 MB, more than a project file holds); the defaults are used"),
                std::string::npos)
          << said;
      EXPECT_EQ(said.find("exceeds the limit"), std::string::npos) << said;
      SaveConfig();
      EXPECT_EQ(TempDir::Read(ProjectFile((dir + "/" + name).c_str())).size(), big.size());
    }
  }
}
