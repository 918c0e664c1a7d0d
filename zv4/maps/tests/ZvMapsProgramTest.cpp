// The memory areas, flash types and SoC detection as the Zv4 program puts them together:
// started headless on a project whose "Zv4.ini" holds memory areas, closed with SIGTERM.
#include <gtest/gtest.h>

#include <QSettings>
#include <regex>
#include <string>

#include "HeadlessRun.h"

TEST(Zv4WithMaps, StartUpReadsTheAreasDetectsAndSavesThemAgain) {
  TempDir home, project;
  {
    QSettings ini(QString::fromStdString(project.File("Zv4.ini")), QSettings::IniFormat);
    ini.beginGroup("Map");
    ini.beginWriteArray("Maps");
    const struct {
      uint32_t Type, Low, High, Offset;
    } kAreas[] = {{18, 0x90000000, 0x9000FFFF, 0x80000000}, {25, 0, 0x3FFFF, 0}, {12, 0, 1, 0},
                  {25, 0x10000, 0x1FFFF, 0}, {25, 0x40000, 0x7FFFF, 0}};
    for (int i = 0; i < 5; ++i) {
      ini.setArrayIndex(i);
      ini.setValue("Id", kAreas[i].Type);
      ini.setValue("Lowsai", 1);
      ini.setValue("Lowvalue", kAreas[i].Low);
      ini.setValue("Highsai", 1);
      ini.setValue("Highvalue", kAreas[i].High);
      ini.setValue("Offsetsai", kAreas[i].Offset ? 1 : 0);
      ini.setValue("Offsetvalue", kAreas[i].Offset);
    }
    ini.endArray();
    ini.endGroup();
  }
  const std::string dump = home.File("output.txt");
  HeadlessRun zv4(home, project.Path());
  ASSERT_EQ(zv4.Start(ZV4_PROGRAM, {}, {"ZV_DEBUG=1", "ZV4_OUTPUT_DUMP=" + dump}), 0u);
  ASSERT_TRUE(zv4.WaitForStderr("Zv4: start-up complete", 20000)) << zv4.Stderr();
  int code = -1;
  ASSERT_TRUE(zv4.Terminate(20000, &code)) << "Zv4 did not end after SIGTERM";
  EXPECT_EQ(code, 0) << zv4.Stderr();

  // "FlashTypes.txt" is read from beside the program when the main window is built: the
  // build ships it there.
  const std::string shown = TempDir::Read(dump);
  EXPECT_EQ(shown.find("FlashTypes.txt"), std::string::npos) << shown;
  // A detection ran (the load sets' start-up may come first, unforced), which without a
  // probe finds nothing.
  EXPECT_TRUE(std::regex_search(zv4.Stderr(), std::regex(R"(SocDetect\([01]\): Auto 0)")))
      << zv4.Stderr();
  // The flash area inside the other is refused in one line that names both; the one
  // beside it is kept.
  EXPECT_NE(shown.find("WARNING: Zv4.ini: map 4: nRF5x flash 00010000..0001FFFF overlaps nRF5x flash "
                       "00000000..0003FFFF at 00010000..0001FFFF (two flash areas cannot share bytes); "
                       "the area is ignored.\n"),
            std::string::npos)
      << shown;
  // The areas went through the registry (type 12 builds none); the session left them as
  // the start made them, so the file keeps its five areas as written, the two refused ones
  // too: a project loses nothing Zv4 cannot use.
  QSettings ini(QString::fromStdString(project.File("Zv4.ini")), QSettings::IniFormat);
  ini.beginGroup("Map");
  ASSERT_EQ(ini.beginReadArray("Maps"), 5);
  const uint32_t kIds[] = {18, 25, 12, 25, 25}, kLows[] = {0x90000000, 0, 0, 0x10000, 0x40000};
  for (int i = 0; i < 5; ++i) {
    ini.setArrayIndex(i);
    EXPECT_EQ(ini.value("Id").toUInt(), kIds[i]) << i;
    EXPECT_EQ(ini.value("Lowvalue").toUInt(), kLows[i]) << i;
  }
  ini.endArray();
}
