/*
 * Measuring and placing share one pass, DoLayout, so both break the rows alike. heightForWidth
 * runs it dry on a rectangle of height 0, and setGeometry runs it again to move the items. Items
 * owns its entries until takeAt hands one out. A negative spacing falls back to the parent's value
 * and, if that is -1, to the style of each item's widget.
 */
#include "ZvFlowLayout.h"

#include <QWidget>

FlowLayout::FlowLayout(QWidget* Parent, int Margin, int HSpacing, int VSpacing)
    : QLayout(Parent), HSpace(HSpacing), VSpace(VSpacing) {
  setContentsMargins(Margin, Margin, Margin, Margin);
}

FlowLayout::FlowLayout(int Margin, int HSpacing, int VSpacing) : HSpace(HSpacing), VSpace(VSpacing) {
  setContentsMargins(Margin, Margin, Margin, Margin);
}

// takeAt unlinks an item before it is deleted and returns null once the list is empty, which ends
// the loop.
FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* Item) { Items.append(Item); }

int FlowLayout::horizontalSpacing() const {
  return HSpace >= 0 ? HSpace : SmartSpacing(QStyle::PM_LayoutHorizontalSpacing);
}

int FlowLayout::verticalSpacing() const {
  return VSpace >= 0 ? VSpace : SmartSpacing(QStyle::PM_LayoutVerticalSpacing);
}

int FlowLayout::count() const { return Items.size(); }

QLayoutItem* FlowLayout::itemAt(int Index) const {
  return Index >= 0 && Index < Items.size() ? Items.at(Index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int Index) {
  return Index >= 0 && Index < Items.size() ? Items.takeAt(Index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

bool FlowLayout::hasHeightForWidth() const { return true; }

int FlowLayout::heightForWidth(int Width) const { return DoLayout(QRect(0, 0, Width, 0), true); }

void FlowLayout::setGeometry(const QRect& Rect) {
  QLayout::setGeometry(Rect);
  DoLayout(Rect, false);
}

QSize FlowLayout::sizeHint() const { return minimumSize(); }

// Takes the largest minimum width and height of single items, not of a row, so the layout can
// shrink until each row holds one item.
QSize FlowLayout::minimumSize() const {
  QSize size(0, 0);
  for (const QLayoutItem* item : Items) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  size += QSize(m.left() + m.right(), m.top() + m.bottom());
  return size;
}

int FlowLayout::Spacing(int Configured, QStyle::PixelMetric Metric, QLayoutItem* Item,
                        Qt::Orientation O) const {
  int space = Configured >= 0 ? Configured : SmartSpacing(Metric);
  // Spacers and nested layouts have no widget to ask for a style, so they get 0.
  if (space == -1) {
    QWidget* widget = Item->widget();
    QStyle* style = widget ? widget->style() : nullptr;
    space = style ? style->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton, O) : 0;
  }
  return space;
}

int FlowLayout::DoLayout(const QRect& Rect, bool TestOnly) const {
  int left, top, right, bottom;
  getContentsMargins(&left, &top, &right, &bottom);
  const QRect area = Rect.adjusted(+left, +top, -right, -bottom);
  int x = area.x();
  int y = area.y();
  int lineHeight = 0;
  for (QLayoutItem* item : Items) {
    const int spaceX = Spacing(HSpace, QStyle::PM_LayoutHorizontalSpacing, item, Qt::Horizontal);
    const int spaceY = Spacing(VSpace, QStyle::PM_LayoutVerticalSpacing, item, Qt::Vertical);
    const QSize hint = item->sizeHint();
    int nextX = x + hint.width() + spaceX;
    // With area x 0 to 99, items 40 wide and spacing 10, items start at 0 and 50; the third would
    // end at 140 and wraps. The trailing gap doesn't count. lineHeight is 0 at a row's start, so
    // an item wider than the area stays there instead of leaving an empty row.
    if (nextX - spaceX > area.right() && lineHeight > 0) {
      x = area.x();
      y = y + lineHeight + spaceY;
      nextX = x + hint.width() + spaceX;
      lineHeight = 0;
    }
    if (!TestOnly) item->setGeometry(QRect(QPoint(x, y), hint));
    x = nextX;
    lineHeight = qMax(lineHeight, hint.height());
  }
  // y already includes the top margin: margins of 5 and one row of 20 give 5 + 20 + 5 = 30.
  return y + lineHeight - Rect.y() + bottom;
}

int FlowLayout::SmartSpacing(QStyle::PixelMetric Metric) const {
  QObject* parent = this->parent();
  if (!parent) return -1;
  // A layout's parent is a widget or, when nested, another layout, which the cast below relies on.
  if (parent->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(parent);
    return widget->style()->pixelMetric(Metric, nullptr, widget);
  }
  return static_cast<QLayout*>(parent)->spacing();
}
