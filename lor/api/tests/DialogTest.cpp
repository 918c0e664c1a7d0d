// The update and version windows as thin shells: their controls carry the texts the
// session sets, and the version window fills one row per device. With LOR_GRAB_DIR set,
// both windows are saved there as pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "HostileText.h"
#include "ShownText.h"
#include "StatusDialog.h"
#include "UpdateDialog.h"

using namespace lor;

namespace {

void Grab(QWidget& W, const char* Name) {
  if (const char* dir = getenv("LOR_GRAB_DIR")) {
    W.adjustSize();
    W.grab().save(QString(dir) + "/" + Name);
  }
}

TEST(Windows, UpdateWindowShowsWhatTheSessionSets) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  UpdateLog log;
  UpdateDialog d(nullptr, log, "/nowhere/LorHid.so", "", nullptr);
  EXPECT_EQ(d.windowTitle(), "Software Update");
  EXPECT_EQ(qobject_cast<QPushButton*>(d.Item(kRevert))->text(), "&Revert");
  EXPECT_EQ(qobject_cast<QPushButton*>(d.Item(kUpdate))->text(), "&Update");
  EXPECT_EQ(qobject_cast<QPushButton*>(d.Item(kClose))->text(), "&Close");
  d.SetText(kDeviceName, "Pluvo");
  d.SetText(kDeviceVersion, "Version: V2.14 (20240517 10:30)");
  d.SetFileField("/home/user/firmware/pluvo_V3.00.hex");
  d.SetText(kFileVersion, "Version: V3.00 (20250102 03:04)");
  d.SetText(kStatus, LorText(131));
  d.SetText(kPercent, "42%");
  d.SetText(kRemaining, LorText(165) + " 0:07");
  d.SetProgressRange(100000);
  d.SetProgressPosition(42000);
  d.Enable(kUpdate, false);
  EXPECT_EQ(qobject_cast<QLabel*>(d.Item(kStatus))->text(), "Writing new software.");
  EXPECT_EQ(qobject_cast<QLineEdit*>(d.Item(kFileField))->text().toStdString(), d.FileField());
  EXPECT_FALSE(d.Item(kUpdate)->isEnabled());
  Grab(d, "update.png");
  // The device's name and version come from the device, a file's version from its file:
  // each shows as written and opens nothing it names.
  {
    hostile::ResourceTrap trap;
    for (const hostile::Text& row : hostile::Texts(trap)) {
      SCOPED_TRACE(row.What);
      for (int item : {kDeviceName, kDeviceVersion, kFileVersion}) {
        d.SetText(item, row.Written.toStdString());
        EXPECT_EQ(hostile::LabelReads(qobject_cast<QLabel*>(d.Item(item))), row.Shown) << item;
      }
    }
    EXPECT_EQ(trap.Opened(), "");
  }

  StatusDialog s("/nowhere/LorHid.so");
  EXPECT_EQ(s.windowTitle(), "Version Info");
  s.SetCell(0, 0, "Pluvo");
  s.SetCell(0, 1, "20240517 10:30");
  s.SetCell(0, 2, "V2.14");
  s.SetCell(1, 0, LorText(122));
  EXPECT_EQ(s.List()->topLevelItemCount(), 2);
  EXPECT_EQ(s.List()->topLevelItem(0)->text(2), "V2.14");
  Grab(s, "status.png");
  s.DeleteRows();
  EXPECT_EQ(s.List()->topLevelItemCount(), 0);
  EXPECT_EQ(LorText(999), "ResId 999");
}

}  // namespace
