// The flow layout: rows fill left to right and wrap at the right edge; the height
// follows from the width.
#include <gtest/gtest.h>

#include <QSpacerItem>
#include <QWidget>

#include "FrameTestApp.h"
#include "ZvFlowLayout.h"

namespace {
// A layout without parent with margin 5, horizontal spacing 4 and vertical spacing 3.
struct Flow {
  FlowLayout Layout{5, 4, 3};
  void Add(int W, int H) { Layout.addItem(new QSpacerItem(W, H)); }
  QRect At(int I) { return Layout.itemAt(I)->geometry(); }
};
}  // namespace

TEST(FlowLayout, WrapsAtTheRightEdgeAndMeasuresTheRows) {
  Flow f;
  for (int i = 0; i < 3; ++i) f.Add(40, 20);
  f.Add(10, 30);
  // Contents 90 wide (5..94): two items of 40 fit with 4 between, the third wraps.
  EXPECT_EQ(f.Layout.heightForWidth(100), 5 + 20 + 3 + 30 + 5);
  f.Layout.setGeometry(QRect(0, 0, 100, 200));
  EXPECT_EQ(f.At(0), QRect(5, 5, 40, 20));
  EXPECT_EQ(f.At(1), QRect(49, 5, 40, 20));
  EXPECT_EQ(f.At(2), QRect(5, 28, 40, 20));
  EXPECT_EQ(f.At(3), QRect(49, 28, 10, 30));
  // Wide enough for all: one row as high as the tallest item.
  EXPECT_EQ(f.Layout.heightForWidth(500), 5 + 30 + 5);
  // The rectangle's top is not part of the height.
  f.Layout.setGeometry(QRect(0, 50, 500, 100));
  EXPECT_EQ(f.At(3).topLeft(), QPoint(5 + 3 * 44, 55));
}

TEST(FlowLayout, AWideFirstItemStaysAloneOnItsRow) {
  Flow f;
  f.Add(300, 10);
  f.Add(20, 10);
  f.Layout.setGeometry(QRect(0, 0, 100, 100));
  EXPECT_EQ(f.At(0), QRect(5, 5, 300, 10)) << "not wrapped before it";
  EXPECT_EQ(f.At(1), QRect(5, 18, 20, 10));
  EXPECT_EQ(f.Layout.heightForWidth(100), 5 + 10 + 3 + 10 + 5);
}

TEST(FlowLayout, EmptyLayoutAndItemAccess) {
  Flow f;
  EXPECT_EQ(f.Layout.heightForWidth(100), 10) << "the top and bottom margins";
  EXPECT_EQ(f.Layout.sizeHint(), QSize(10, 10));
  f.Add(40, 20);
  f.Add(70, 10);
  EXPECT_TRUE(f.Layout.hasHeightForWidth());
  EXPECT_EQ(f.Layout.expandingDirections(), Qt::Orientations());
  EXPECT_EQ(f.Layout.sizeHint(), QSize(80, 30)) << "largest minimum size plus the margins";
  EXPECT_EQ(f.Layout.minimumSize(), f.Layout.sizeHint());
  EXPECT_EQ(f.Layout.itemAt(2), nullptr);
  EXPECT_EQ(f.Layout.itemAt(-1), nullptr);
  EXPECT_EQ(f.Layout.takeAt(f.Layout.count()), nullptr);
  EXPECT_EQ(f.Layout.count(), 2);
  QLayoutItem* taken = f.Layout.takeAt(0);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->sizeHint(), QSize(40, 20));
  delete taken;
  EXPECT_EQ(f.Layout.count(), 1);
}

TEST(FlowLayout, PlacesWidgetsOfAParentWithTheStyleSpacing) {
  FrameTestApp();
  QWidget parent;
  auto* layout = new FlowLayout(&parent, 0);  // spacing decided by the style
  std::vector<QWidget*> boxes;
  for (int i = 0; i < 5; ++i) {
    auto* w = new QWidget(&parent);
    w->setFixedSize(50, 20);
    layout->addWidget(w);
    boxes.push_back(w);
  }
  parent.resize(120, 200);
  layout->setGeometry(QRect(0, 0, 120, 200));
  // Two boxes a row; rows follow each other downwards, left edges line up.
  EXPECT_EQ(boxes[0]->y(), boxes[1]->y());
  EXPECT_GT(boxes[2]->y(), boxes[0]->y() + 19);
  EXPECT_EQ(boxes[2]->x(), boxes[0]->x());
  EXPECT_GE(boxes[1]->x(), 50);
  EXPECT_GE(layout->heightForWidth(120), 3 * 20);
  EXPECT_EQ(layout->heightForWidth(1000), 20);
}
