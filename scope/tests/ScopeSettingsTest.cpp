#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "ScopeSettings.h"
#include "TempDir.h"
#include "Win32Error.h"

using namespace scope;

namespace {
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
  EXPECT_EQ(*Store.Value("One", "a"), "x\ry\nz");  // a lone CR or LF belongs to the value
  EXPECT_EQ(*Store.Value("One", "b"), "2");
  EXPECT_EQ(Store.Value("One", "c"), nullptr);  // lookups find the first section
  EXPECT_EQ(Store.Value("one", "b"), nullptr);  // case matters
  std::string Name(27, 'N'), Key(24, 'K');
  ASSERT_NE(Store.Value(Name, Key), nullptr);
  EXPECT_EQ(Store.Value(Name, Key)->size(), 258u);
  EXPECT_EQ(Store.Serialize(), "[One]\r\na=x\ry\nz\r\nb=2\r\n[" + Name + "]\r\n" + Key + "=" +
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
