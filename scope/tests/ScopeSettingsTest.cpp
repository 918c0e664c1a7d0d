#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "ScopeSettings.h"
#include "TempDir.h"
#include "Win32Error.h"

using namespace scope;

namespace {
mode_t CurrentUmask() {
  const mode_t Mask = umask(022);
  umask(Mask);
  return Mask;
}

// The bytes the heap has handed out, small blocks and mapped ones.
size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}
ScopeSettings Sample() {
  ScopeSettings S;
  S.Slope = 1;
  S.Mode = kModeRoll;
  S.Level = 100;
  S.SourceCh = 2;
  S.SecDivRow = 14;
  S.PositionNs = -123456789012ll;
  for (unsigned Ch = 0; Ch < kChannels; ++Ch)
    S.Channels[Ch] = {uint8_t(Ch), uint8_t(5 * Ch + 1), int32_t(Ch) * -1000 - 7, Ch % 2 == 1};
  S.Dots = true;
  S.Grid = false;
  S.Progress = false;
  S.CursorOrientation = kCursorTime;
  S.CursorSourceCh = 3;
  S.Cursors[0] = {8000, 0};
  S.Cursors[1] = {17, 1000};
  return S;
}

bool Same(const ScopeSettings& A, const ScopeSettings& B) {
  bool Eq = A.Slope == B.Slope && A.Mode == B.Mode && A.Level == B.Level &&
            A.SourceCh == B.SourceCh && A.SecDivRow == B.SecDivRow &&
            A.PositionNs == B.PositionNs && A.Dots == B.Dots && A.Grid == B.Grid &&
            A.Progress == B.Progress && A.CursorOrientation == B.CursorOrientation &&
            A.CursorSourceCh == B.CursorSourceCh;
  for (unsigned Ch = 0; Ch < kChannels; ++Ch) {
    const ChannelSettings &X = A.Channels[Ch], &Y = B.Channels[Ch];
    Eq &= X.Coupling == Y.Coupling && X.ValDivRow == Y.ValDivRow && X.Position == Y.Position &&
          X.On == Y.On;
  }
  for (unsigned C = 0; C < 2; ++C)
    Eq &= A.Cursors[C].VertPos == B.Cursors[C].VertPos && A.Cursors[C].HorPos == B.Cursors[C].HorPos;
  return Eq;
}

// Loads from a file holding Text and returns what the settings became.
ScopeSettings LoadText(const TempDir& Dir, const std::string& Text, const ScopeSettings& Start) {
  Dir.Write(kSettingsFileName, Text);
  IniStore Store;
  ScopeSettings S = Start;
  EXPECT_EQ(LoadSettings(&Store, Dir.Path(), &S), 0u);
  return S;
}
}  // namespace

TEST(IniStore, EncodesLittleEndianBytesWithCheckByte) {
  IniStore Store;
  const uint8_t Level[] = {100, 0, 0, 0};
  Store.WriteBytes("Trigger", "Level", Level, 4);
  ASSERT_NE(Store.Value("Trigger", "Level"), nullptr);
  EXPECT_EQ(*Store.Value("Trigger", "Level"), "6400000064");
  const uint8_t Big[] = {0xFF, 0xFF, 0x80};
  Store.WriteBytes("Trigger", "Big", Big, 3);
  EXPECT_EQ(*Store.Value("Trigger", "Big"), "FFFF807E");  // sum 0x27E cut to 8 bits
  uint8_t Back[3] = {};
  EXPECT_TRUE(Store.ReadBytes("Trigger", "Big", Back, 3));
  EXPECT_EQ(memcmp(Back, Big, 3), 0);
  Store.WriteBytes("Trigger", "Big", nullptr, 0);  // removes
  EXPECT_EQ(Store.Value("Trigger", "Big"), nullptr);
}

TEST(IniStore, ReadsOnlySoundEntries) {
  struct Case {
    const char* Value;
    bool Read;
  } Cases[] = {
      {"6400000064", true},   {"6400000065", false},  // wrong check byte
      {"6400000064FF", true},                         // trailing text is not looked at
      {"64000000", false},                            // too short
      {"6a0000006a", false},                          // lower case is no digit
      {"6A0000006A", true},   {"6G0000006G", false}, {"", false},
  };
  for (const Case& C : Cases) {
    IniStore Store;
    std::string Text = std::string("[Trigger]\r\nLevel=") + C.Value + "\r\n";
    Store.Parse(Text.data(), Text.size());
    int32_t Level = -5;
    EXPECT_EQ(Store.ReadBytes("Trigger", "Level", &Level, 4), C.Read) << C.Value;
    if (!C.Read) {
      EXPECT_EQ(Level, -5) << C.Value;  // left as it was
    }
  }
}

TEST(IniStore, ParsesTheFileLayoutAndCutsLongText) {
  std::string Long(300, 'A');
  std::string Text = "junk before=1\r\n[One]\r\n  a=x\ry\nz\r\n]b=2\r\n[" + std::string(40, 'N') +
                     "]\r\n" + std::string(30, 'K') + "=" + Long + "\r\n[One]\r\nc=3\r\nrest";
  IniStore Store;
  Store.Parse(Text.data(), Text.size());
  ASSERT_NE(Store.Value("One", "a"), nullptr);
  // A line ends at LF (its CR dropped); a lone CR belongs to the value, and a line
  // without "=" is a key with an empty value.
  EXPECT_EQ(*Store.Value("One", "a"), "x\ry");
  ASSERT_NE(Store.Value("One", "z"), nullptr);
  EXPECT_EQ(*Store.Value("One", "z"), "");
  EXPECT_EQ(*Store.Value("One", "b"), "2");
  EXPECT_EQ(Store.Value("One", "c"), nullptr);  // lookups find the first section
  EXPECT_EQ(Store.Value("one", "b"), nullptr);  // case matters
  std::string Name(27, 'N'), Key(24, 'K');
  ASSERT_NE(Store.Value(Name, Key), nullptr);
  EXPECT_EQ(Store.Value(Name, Key)->size(), 258u);
  EXPECT_EQ(Store.Serialize(), "[One]\r\na=x\ry\r\nz=\r\nb=2\r\n[" + Name + "]\r\n" + Key + "=" +
                                   std::string(258, 'A') + "\r\n[One]\r\nc=3\r\nrest=\r\n");
  IniStore Empty;
  EXPECT_EQ(Empty.Serialize(), std::string(1, '\0'));
}

TEST(ScopeSettings, RoundTripsThroughTheFile) {
  TempDir Dir;
  IniStore Store;
  ScopeSettings Saved = Sample();
  ASSERT_EQ(SaveSettings(&Store, Dir.Path(), Saved), 0u);
  EXPECT_FALSE(Store.Loaded());
  std::string Text = TempDir::Read(Dir.File(kSettingsFileName));
  EXPECT_EQ(Text.rfind("[Trigger]\r\nSlope=0101\r\nMode=0303\r\nLevel=6400000064\r\n", 0), 0u);
  EXPECT_NE(Text.find("[Horizontal]\r\nSecDiv=40420F000000000091\r\n"), std::string::npos);  // 1 ms
  ScopeSettings Loaded;
  ASSERT_EQ(LoadSettings(&Store, Dir.Path(), &Loaded), 0u);
  EXPECT_TRUE(Same(Loaded, Saved));
  // The load rewrote the file in the same layout.
  EXPECT_EQ(TempDir::Read(Dir.File(kSettingsFileName)), Text);
}

TEST(ScopeSettings, MissingFileIsCreatedAndNothingChanges) {
  TempDir Dir;
  IniStore Store;
  ScopeSettings S = Sample();
  ASSERT_EQ(LoadSettings(&Store, Dir.Path(), &S), 0u);
  EXPECT_TRUE(Same(S, Sample()));
  EXPECT_EQ(TempDir::Read(Dir.File(kSettingsFileName)), std::string(1, '\0'));
}

TEST(ScopeSettings, EmptyFileLoadsAsEmptyAndCanBeSavedOver) {
  TempDir Dir;
  IniStore Store;
  ScopeSettings S = LoadText(Dir, "", Sample());
  EXPECT_TRUE(Same(S, Sample()));
  ASSERT_EQ(SaveSettings(&Store, Dir.Path(), S), 0u);
  EXPECT_EQ(TempDir::Read(Dir.File(kSettingsFileName)).rfind("[Trigger]\r\n", 0), 0u);
}

TEST(ScopeSettings, UnsoundOrOutOfRangeEntriesLeaveTheirSetting) {
  TempDir Dir;
  const ScopeSettings Start = Sample();
  struct Case {
    const char* Section;
    const char* Entry;
  } Cases[] = {
      {"Trigger", "Level=6400000065"},             // wrong check byte
      {"Trigger", "Mode=0404"},                    // no such mode
      {"Trigger", "SourceCh=0404"},                // channel 4
      {"Trigger", "Slope=0202"},
      {"Horizontal", "SecDiv=C0C62D0000000000B3"},  // 3 ms, not a row
      {"CH1", "Coupling=0404"},
      {"CH1", "ValDiv=0300000003"},                // 3 per division, not a row
      {"CH1", "On=0202"},
      {"Display", "Grid=FFFF"},
      {"Cursors", "Orientation=0303"},
      {"Cursors", "SourceCh=FFFF"},
      {"Cursor0", "VertPos=411F000060"},           // 8001 rows
      {"Cursor1", "HorPos=FFFFFFFFFC"},            // -1
      {"Cursor1", "HorPos=E903000 0EC"},           // not hex
  };
  for (const Case& C : Cases) {
    std::string Text = std::string("[") + C.Section + "]\r\n" + C.Entry + "\r\n";
    EXPECT_TRUE(Same(LoadText(Dir, Text, Start), Start)) << C.Section << " " << C.Entry;
  }
  // Sound values of the same keys do change their settings.
  ScopeSettings S = LoadText(Dir,
                             "[Trigger]\r\nMode=0101\r\nLevel=9CFFFFFF99\r\n[Horizontal]\r\n"
                             "SecDiv=00E40B540200000045\r\n[CH1]\r\nValDiv=0100000001\r\n"
                             "[Cursor0]\r\nVertPos=401F00005F\r\n",
                             Start);
  EXPECT_EQ(S.Mode, kModeSingle);
  EXPECT_EQ(S.Level, -100);
  EXPECT_EQ(S.SecDivRow, 2);  // 10 s
  EXPECT_EQ(S.Channels[1].ValDivRow, 22);
  EXPECT_EQ(S.Cursors[0].VertPos, 8000);
}

// An entry the load refused is written back by the next save as the file held it, unless
// the session changed its setting; the other settings are saved as the session has them.
TEST(ScopeSettings, RefusedEntriesAreKeptAsReadBySave) {
  const struct {
    const char* Section;
    const char* Entry;
  } Cases[] = {
      {"Trigger", "Level=6400000065"},              // wrong check byte
      {"Trigger", "Mode=0404"},                     // no such mode
      {"Horizontal", "SecDiv=C0C62D0000000000B3"},  // 3 ms, not a row
      {"CH1", "ValDiv=0300000003"},                 // 3 per division, not a row
      {"CH1", "On=0202"},
      {"Cursor0", "VertPos=411F000060"},            // 8001 rows
      {"Cursor1", "HorPos=E903000 0EC"},            // not hex
      {"Display", "Grid=ff"},                       // lower case is no digit here
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Section) + " " + C.Entry);
    TempDir Dir;
    const std::string Line = std::string("[") + C.Section + "]\r\n" + C.Entry + "\r\n";
    Dir.Write(kSettingsFileName, Line);
    IniStore Store;
    ScopeSettings S = Sample();
    ASSERT_EQ(LoadSettings(&Store, Dir.Path(), &S), 0u);
    S.Slope = 0;  // the session changes another setting
    ASSERT_EQ(SaveSettings(&Store, Dir.Path(), S), 0u);
    const std::string Text = TempDir::Read(Dir.File(kSettingsFileName));
    EXPECT_NE(Text.find(Line), std::string::npos) << Text;
    EXPECT_NE(Text.find("\nSlope=0000\r\n"), std::string::npos) << Text;
  }

  // Changed by the session, the setting is saved as the session has it.
  TempDir Dir;
  Dir.Write(kSettingsFileName, "[Trigger]\r\nLevel=6400000065\r\n");
  IniStore Store;
  ScopeSettings S = Sample();
  ASSERT_EQ(LoadSettings(&Store, Dir.Path(), &S), 0u);
  S.Level = 101;
  ASSERT_EQ(SaveSettings(&Store, Dir.Path(), S), 0u);
  EXPECT_NE(TempDir::Read(Dir.File(kSettingsFileName)).find("Level=6500000065\r\n"), std::string::npos);
}

// A position goes into sums (the pre-trigger span, a point's time, a cursor's time or
// value): a horizontal position beyond kMaxPositionNs, or a channel position whose negation
// does not fit, would overflow them and is refused as any value out of range is; the
// bounds themselves are taken.
TEST(ScopeSettings, PositionsWhoseSumsCouldOverflowLeaveTheirSetting) {
  TempDir Dir;
  const ScopeSettings Start = Sample();
  auto Entry = [](const char* Key, int64_t Value, unsigned Size) {
    std::string Text = std::string(Key) + "=";
    unsigned Check = 0;
    char Hex[3];
    for (unsigned i = 0; i < Size; ++i) {
      const unsigned Byte = unsigned(uint64_t(Value) >> (8 * i)) & 0xFF;
      Check += Byte;
      std::snprintf(Hex, sizeof Hex, "%02X", Byte);
      Text += Hex;
    }
    std::snprintf(Hex, sizeof Hex, "%02X", Check & 0xFF);
    return Text + Hex + "\r\n";
  };
  struct Case {
    const char* Section;
    const char* Key;
    int64_t Value;
    unsigned Size;
    bool Taken;
  } Cases[] = {
      {"Horizontal", "PositionNs", INT64_MAX, 8, false},
      {"Horizontal", "PositionNs", INT64_MIN, 8, false},
      {"Horizontal", "PositionNs", kMaxPositionNs + 1, 8, false},
      {"Horizontal", "PositionNs", -kMaxPositionNs - 1, 8, false},
      {"Horizontal", "PositionNs", kMaxPositionNs, 8, true},
      {"Horizontal", "PositionNs", -kMaxPositionNs, 8, true},
      {"CH2", "Position", INT32_MIN, 4, false},
      {"CH2", "Position", INT32_MAX, 4, true},
      {"CH2", "Position", -INT32_MAX, 4, true},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Key) + " " + std::to_string(C.Value));
    const ScopeSettings S =
        LoadText(Dir, std::string("[") + C.Section + "]\r\n" + Entry(C.Key, C.Value, C.Size), Start);
    const int64_t Now = C.Size == 8 ? S.PositionNs : S.Channels[2].Position;
    const int64_t Was = C.Size == 8 ? Start.PositionNs : Start.Channels[2].Position;
    EXPECT_EQ(Now, C.Taken ? C.Value : Was);
  }
}

TEST(ScopeSettings, UnknownSectionsSurviveLoadAndSave) {
  TempDir Dir;
  std::string Own = "[Mine]\r\nKeep=whatever it is\r\n";
  ScopeSettings S;
  LoadText(Dir, Own + "[Trigger]\r\nLevel=6400000064\r\n", S);
  IniStore Store;
  ASSERT_EQ(SaveSettings(&Store, Dir.Path(), Sample()), 0u);
  std::string Text = TempDir::Read(Dir.File(kSettingsFileName));
  EXPECT_EQ(Text.rfind(Own + "[Trigger]\r\nLevel=", 0), 0u);
}

TEST(ScopeSettings, OutOfTableRowsAreNotWritten) {
  TempDir Dir;
  ScopeSettings S = Sample();
  S.SecDivRow = 200;
  S.Channels[0].ValDivRow = 23;
  IniStore Store;
  ASSERT_EQ(SaveSettings(&Store, Dir.Path(), S), 0u);
  std::string Text = TempDir::Read(Dir.File(kSettingsFileName));
  EXPECT_EQ(Text.find("SecDiv="), std::string::npos);
  EXPECT_EQ(Text.find("[CH0]\r\nCoupling=0000\r\nValDiv"), std::string::npos);
}

TEST(ScopeSettings, PathsThatDoNotFitAndUnwritableFoldersAreRefused) {
  TempDir Dir;
  ScopeSettings S = Sample();
  IniStore Store;
  // Folder + "/Kandris.ini" + NUL must fit in 260.
  std::string Fits = Dir.Path() + "/" + std::string(259 - 12 - Dir.Path().size() - 1, 'd');
  ASSERT_EQ(mkdir(Fits.c_str(), 0755), 0);
  EXPECT_EQ(SettingsPath(Fits).size(), 259u);
  EXPECT_EQ(SaveSettings(&Store, Fits, S), 0u);
  std::string TooLong = Fits + "e";
  EXPECT_EQ(SettingsPath(TooLong), "");
  EXPECT_EQ(SaveSettings(&Store, TooLong, S), uint32_t(win32::kFilenameExcedRange));
  EXPECT_EQ(LoadSettings(&Store, TooLong, &S), uint32_t(win32::kFilenameExcedRange));
  EXPECT_EQ(LoadSettings(&Store, "", &S), uint32_t(win32::kFilenameExcedRange));
  EXPECT_TRUE(Same(S, Sample()));

  std::string Missing = Dir.File("no/such/folder");
  EXPECT_NE(LoadSettings(&Store, Missing, &S), 0u);
  EXPECT_NE(SaveSettings(&Store, Missing, S), 0u);
  EXPECT_FALSE(Store.Loaded());
  EXPECT_TRUE(Same(S, Sample()));
}

// A file written with LF line ends (as editors and version control leave it) is read
// whole and stays as it is: a load writes nothing, and a save edits only the line of the
// setting the session changed, in the file's own line ends.
TEST(ScopeSettings, FileWithLfLineEndsIsReadWholeAndKeptWhole) {
  TempDir Dir;
  IniStore Store;
  ASSERT_EQ(SaveSettings(&Store, Dir.Path(), Sample()), 0u);
  std::string Crlf = TempDir::Read(Dir.File(kSettingsFileName)) + "[Mine]\r\nKeep=1\r\nAlso=two words\r\n";
  std::string Lf;
  for (char C : Crlf)
    if (C != '\r') Lf += C;
  ScopeSettings S = LoadText(Dir, Lf, ScopeSettings{});
  EXPECT_TRUE(Same(S, Sample()));
  EXPECT_EQ(TempDir::Read(Dir.File(kSettingsFileName)), Lf);
  ASSERT_EQ(SaveSettings(&Store, Dir.Path(), S), 0u);
  EXPECT_EQ(TempDir::Read(Dir.File(kSettingsFileName)), Lf);
  S.Level = 101;
  ASSERT_EQ(SaveSettings(&Store, Dir.Path(), S), 0u);
  std::string Edited = Lf;
  Edited.replace(Edited.find("Level=6400000064"), 16, "Level=6500000065");
  EXPECT_EQ(TempDir::Read(Dir.File(kSettingsFileName)), Edited);
}

// Kandris.ini is its user's text: a UTF-8 byte-order mark, comments, blank lines and the
// spelling of entries the session did not change stay byte for byte; the load takes the
// values behind the mark, and a save changes the one line of the setting changed.
TEST(ScopeSettings, AByteOrderMarkAndCommentsAreKept) {
  TempDir Dir;
  const std::string Text =
      "\xEF\xBB\xBF; the bench scope\r\n[Trigger]\r\n# slope first\r\nSlope=0101\r\n\r\nLevel=6400000064 \r\n"
      "[Display]\r\nGrid=0101\r\n";
  Dir.Write(kSettingsFileName, Text);
  IniStore Store;
  ScopeSettings S;
  S.Grid = false;
  ASSERT_EQ(LoadSettings(&Store, Dir.Path(), &S), 0u);
  EXPECT_EQ(S.Slope, 1);
  EXPECT_EQ(S.Level, 100);
  EXPECT_TRUE(S.Grid);
  EXPECT_EQ(TempDir::Read(Dir.File(kSettingsFileName)), Text);
  S.Grid = false;
  ASSERT_EQ(SaveSettings(&Store, Dir.Path(), S), 0u);
  std::string Expected = Text;
  Expected.replace(Expected.find("Grid=0101"), 9, "Grid=0000");
  EXPECT_EQ(TempDir::Read(Dir.File(kSettingsFileName)), Expected);
}

// Another user who can write the folder plants links for the names the save would
// write through; a save writes only the settings file itself, and a load never reads
// through a link.
TEST(ScopeSettings, PlantedLinksAreNeitherWrittenThroughNorRead) {
  TempDir Dir;
  const std::string Victim = Dir.Write("victim.txt", "[Trigger]\r\nLevel=6400000064\r\n[Secret]\r\nToken=hunter2\r\n");
  const std::string Folder = Dir.File("project");
  ASSERT_EQ(mkdir(Folder.c_str(), 0755), 0);
  const std::string Ini = Folder + "/" + kSettingsFileName;
  for (const char* Name : {"Kandris.ini.new", "Kandris.ini.tmp", ".Kandris.ini.new"})
    ASSERT_EQ(symlink(Victim.c_str(), (Folder + "/" + Name).c_str()), 0);
  IniStore Store;
  ASSERT_EQ(SaveSettings(&Store, Folder, Sample()), 0u);
  EXPECT_EQ(TempDir::Read(Victim), "[Trigger]\r\nLevel=6400000064\r\n[Secret]\r\nToken=hunter2\r\n");
  EXPECT_EQ(TempDir::Read(Ini).rfind("[Trigger]\r\nSlope=", 0), 0u);
  struct stat St;
  ASSERT_EQ(lstat(Ini.c_str(), &St), 0);
  EXPECT_TRUE(S_ISREG(St.st_mode));
  EXPECT_EQ(St.st_mode & 0777, 0644u & ~CurrentUmask()) << "a new file, as the process's umask leaves it";
  // A later save keeps the permissions the user gave the file.
  ASSERT_EQ(chmod(Ini.c_str(), 0600), 0);
  ASSERT_EQ(SaveSettings(&Store, Folder, Sample()), 0u);
  ASSERT_EQ(lstat(Ini.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  // Nothing but the planted links and the file is left in the folder.
  std::set<std::string> Names;
  for (const auto& E : std::filesystem::directory_iterator(Folder)) Names.insert(E.path().filename());
  EXPECT_EQ(Names, (std::set<std::string>{"Kandris.ini", "Kandris.ini.new", "Kandris.ini.tmp", ".Kandris.ini.new"}));

  // The settings file itself a link to another file: refused, not read, not replaced.
  ASSERT_EQ(unlink(Ini.c_str()), 0);
  ASSERT_EQ(symlink(Victim.c_str(), Ini.c_str()), 0);
  ScopeSettings S = Sample();
  EXPECT_EQ(LoadSettings(&Store, Folder, &S), uint32_t(win32::kAccessDenied));
  EXPECT_TRUE(Same(S, Sample()));
  EXPECT_NE(SaveSettings(&Store, Folder, S), 0u);
  ASSERT_EQ(lstat(Ini.c_str(), &St), 0);
  EXPECT_TRUE(S_ISLNK(St.st_mode));
  EXPECT_EQ(TempDir::Read(Victim).find("Slope"), std::string::npos);
}

// A folder that every user can write is not used: the file is neither made nor read.
TEST(ScopeSettings, FolderOthersCanWriteIsRefused) {
  TempDir Dir;
  const std::string Shared = Dir.File("shared");
  ASSERT_EQ(mkdir(Shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(Shared.c_str(), 0777), 0);
  IniStore Store;
  ScopeSettings S = Sample();
  EXPECT_EQ(SaveSettings(&Store, Shared, S), uint32_t(win32::kAccessDenied));
  EXPECT_EQ(LoadSettings(&Store, Shared, &S), uint32_t(win32::kAccessDenied));
  EXPECT_FALSE(Store.Loaded());
  EXPECT_EQ(access((Shared + "/" + kSettingsFileName).c_str(), F_OK), -1);
  // With the sticky bit (as /tmp has) the names of others are still theirs: refused too.
  ASSERT_EQ(chmod(Shared.c_str(), 01777), 0);
  EXPECT_EQ(SaveSettings(&Store, Shared, S), uint32_t(win32::kAccessDenied));
}

// An oversized settings file is refused before it is parsed: the settings and the file
// stay as they were. What a file of the largest size that is read costs stays small.
TEST(ScopeSettings, OversizedFileIsRefusedAndTheLargestReadStaysSmall) {
  TempDir Dir;
  std::string Huge = "[Trigger]\r\nLevel=9CFFFFFF99\r\n";
  while (Huge.size() < 15u * 1024 * 1024) Huge += "[]a=\n";
  ScopeSettings S = Sample();
  Dir.Write(kSettingsFileName, Huge);
  IniStore Store;
  EXPECT_EQ(LoadSettings(&Store, Dir.Path(), &S), uint32_t(IniStore::kFileTooLarge));
  EXPECT_TRUE(Same(S, Sample()));
  EXPECT_FALSE(Store.Loaded());
  EXPECT_EQ(TempDir::Read(Dir.File(kSettingsFileName)).size(), Huge.size());
  EXPECT_EQ(SaveSettings(&Store, Dir.Path(), S), uint32_t(IniStore::kFileTooLarge));
  EXPECT_EQ(TempDir::Read(Dir.File(kSettingsFileName)).size(), Huge.size());

  // Files of the largest size read, each shaped to cost the most per byte (after a first
  // section: text before it is no settings file).
  for (const char* Unit : {"[]", "a=\n", "[]a\n"}) {
    std::string Text = "[]\n";
    while (Text.size() + 4 <= IniStore::kMaxFileSize) Text += Unit;
    Dir.Write(kSettingsFileName, Text);
    const size_t Before = HeapInUse();
    IniStore Big;
    ASSERT_EQ(Big.Open(Dir.File(kSettingsFileName)), 0u) << Unit;
    const size_t Held = HeapInUse() - Before;
    EXPECT_LT(Held, 64 * IniStore::kMaxFileSize) << Unit;
  }
}
