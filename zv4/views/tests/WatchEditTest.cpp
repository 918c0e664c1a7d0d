// The watch format editor: the controls follow the text's options, every control rewrites
// the option part at once, Reset drops it, and OK stores the text in the entry.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <cstring>

#include "FrameTestApp.h"
#include "WatchEdit.h"
#include "WatchTable.h"

namespace {

// WatchEditDriver plays the user: EditWatchFormat hands it the window and takes its return value
// as the button pressed, 1 to store the text and 0 to leave the entry alone. The three passes
// share one entry, so the second opens on the text the first one stored.
TEST(WatchEdit, ControlsFollowAndRewriteTheOptions) {
  FrameTestApp();
  ZvWatchEntry entry;
  std::strcpy(entry.Text, "buf,10d");
  static std::string seen;
  WatchEditDriver = [](ZvWatchEditWindow* D) {
    EXPECT_TRUE(D->SignedButton->isChecked());
    EXPECT_TRUE(D->Item8Button->isChecked());
    EXPECT_EQ(D->RepeatSpin->value(), 10);
    EXPECT_TRUE(D->SymbolEdit->isReadOnly());
    EXPECT_EQ(D->SymbolEdit->text(), "buf,10d") << "opening changes nothing";
    // A count of 1 is left out of the text, so 32 bits and unsigned alone give "lu".
    D->RepeatSpin->setValue(1);
    D->Item32Button->click();
    D->UnsignedButton->click();
    EXPECT_EQ(D->SymbolEdit->text(), "buf,lu");
    D->KandrisCheckBox->click();
    EXPECT_TRUE(D->ChannelSpin->isEnabled());
    D->ChannelSpin->setValue(3);
    EXPECT_EQ(D->SymbolEdit->text(), "buf,lug3");
    // The pointer box comes first because Pointer2Button is disabled while it is off. The options
    // are written as pointer, count, size, format, channel: * 1000 l u g3.
    D->PointerCheckBox->click();
    D->Pointer2Button->click();
    D->RepeatSpin->setValue(1000);
    EXPECT_EQ(D->SymbolEdit->text(), "buf,*1000lug3");
    return 1;
  };
  EXPECT_EQ(EditWatchFormat(&entry), 1);
  EXPECT_STREQ(entry.Text, "buf,*1000lug3");

  WatchEditDriver = [](ZvWatchEditWindow* D) {
    // The slot is invoked by name on the window, so renaming it breaks this step only at run time.
    D->findChild<QWidget*>("ResetButton")->metaObject()->invokeMethod(D, "on_ResetButton_clicked");
    EXPECT_EQ(D->SymbolEdit->text(), "buf");
    EXPECT_TRUE(D->HexButton->isChecked());
    EXPECT_TRUE(D->Item8Button->isChecked());
    EXPECT_EQ(D->RepeatSpin->value(), 1);
    EXPECT_FALSE(D->PointerCheckBox->isChecked());
    EXPECT_FALSE(D->Pointer2Button->isEnabled());
    EXPECT_FALSE(D->KandrisCheckBox->isChecked());
    EXPECT_FALSE(D->ChannelSpin->isEnabled());
    return 0;
  };
  EXPECT_EQ(EditWatchFormat(&entry), 0);
  EXPECT_STREQ(entry.Text, "buf,*1000lug3") << "Close keeps the entry";

  // Capitals select the same controls, and OK without an edit stores them unchanged.
  std::strcpy(entry.Text, "x,LD");
  WatchEditDriver = [](ZvWatchEditWindow* D) {
    EXPECT_TRUE(D->SignedButton->isChecked());
    EXPECT_TRUE(D->Item32Button->isChecked());
    EXPECT_EQ(D->SymbolEdit->text(), "x,LD");
    return 1;
  };
  EXPECT_EQ(EditWatchFormat(&entry), 1);
  EXPECT_STREQ(entry.Text, "x,LD");
  WatchEditDriver = nullptr;
}

}  // namespace
