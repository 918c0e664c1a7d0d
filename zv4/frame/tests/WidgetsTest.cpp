/*
 * Checks that layouts are tightened throughout a widget tree, nested layouts and child widgets
 * included, and that a language number selects a source file's icon.
 */
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

#include "FrameTestApp.h"
#include "ZvWidgets.h"

// One margin above the limit is enough to reset a whole layout: the child's 0, 5, 0, 0 becomes 2
// on every side, and its spacing goes from 2 up to 3.
TEST(Widgets, CompactLayoutsShrinksOnlyWhatIsLarger) {
  FrameTestApp();
  QWidget root;
  auto* outer = new QVBoxLayout(&root);
  outer->setContentsMargins(9, 9, 9, 9);
  outer->setSpacing(6);
  auto* inner = new QHBoxLayout;
  inner->setContentsMargins(1, 1, 1, 1);
  inner->setSpacing(0);
  outer->addLayout(inner);
  auto* child = new QWidget(&root);
  auto* childLayout = new QHBoxLayout(child);
  childLayout->setContentsMargins(0, 5, 0, 0);
  childLayout->setSpacing(2);
  CompactLayouts(&root, 2, 3);
  EXPECT_EQ(outer->contentsMargins(), QMargins(2, 2, 2, 2));
  EXPECT_EQ(outer->spacing(), 3);
  EXPECT_EQ(inner->contentsMargins(), QMargins(1, 1, 1, 1));  // already small: untouched
  EXPECT_EQ(inner->spacing(), 0);
  EXPECT_EQ(childLayout->contentsMargins(), QMargins(2, 2, 2, 2));
  EXPECT_EQ(childLayout->spacing(), 3);
}

// Both 5 and 6 give the C++ icon; 2 stands for the numbers without an icon of their own.
TEST(Widgets, SourceFileIconByLanguage) {
  EXPECT_STREQ(SourceFileIconName(0), ":/asm_file_16x16.ico");
  EXPECT_STREQ(SourceFileIconName(1), ":/c_file_16x16.ico");
  EXPECT_STREQ(SourceFileIconName(5), ":/cpp_file_16x16.ico");
  EXPECT_STREQ(SourceFileIconName(6), ":/cpp_file_16x16.ico");
  EXPECT_STREQ(SourceFileIconName(2), ":/blank_file_16x16.ico");
}
