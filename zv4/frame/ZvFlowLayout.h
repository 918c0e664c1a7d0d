#pragma once
// A layout that places its widgets left to right and starts a new row when the next one
// would pass the right edge, like words of a paragraph. Its height follows from the
// width it gets. The register dock lays out its register boxes with it.
#include <QLayout>
#include <QList>
#include <QRect>
#include <QStyle>

class FlowLayout : public QLayout {
 public:
  // Margin goes on all four sides (negative: the style's); a negative spacing means that
  // the style decides.
  explicit FlowLayout(QWidget* Parent, int Margin = -1, int HSpacing = -1, int VSpacing = -1);
  explicit FlowLayout(int Margin = -1, int HSpacing = -1, int VSpacing = -1);
  ~FlowLayout() override;

  QSize sizeHint() const override;
  QSize minimumSize() const override;
  Qt::Orientations expandingDirections() const override;
  void setGeometry(const QRect& Rect) override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int Width) const override;
  void addItem(QLayoutItem* Item) override;
  QLayoutItem* itemAt(int Index) const override;
  QLayoutItem* takeAt(int Index) override;
  int count() const override;

  int horizontalSpacing() const;
  int verticalSpacing() const;

 private:
  // Places the items in Rect (or only measures with TestOnly); returns the height used.
  int DoLayout(const QRect& Rect, bool TestOnly) const;
  int SmartSpacing(QStyle::PixelMetric Metric) const;
  int Spacing(int Configured, QStyle::PixelMetric Metric, QLayoutItem* Item, Qt::Orientation O) const;

  QList<QLayoutItem*> Items;
  int HSpace;
  int VSpace;
};
