#pragma once
// The Advanced page's option table and what its editors store, as plain functions the
// tree and the tests share, and the delegate that gives each row its editor.
#include <QString>
#include <QStyledItemDelegate>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ZvRegistry.h"

enum class PropertyEditor { Check, List, Text };

struct PropertyRow {
  uint32_t Id;
  const char* Group;
  const char* Caption;
  PropertyEditor Editor;
  std::vector<const char*> Values;  // list rows
  const char* Tooltip;
};

// The crystal frequency stored for a "Crystal" text that is 0 or no number: 20.736 MHz, the
// crystal the SC14xxx MIPS reset set-up then computes its clocks from (a fresh Zv4.ini keeps
// the record's own default until the row is edited).
constexpr uint32_t kDefaultCrystalHz = 20736000;

const PropertyRow* PropertyRows(size_t* Count);
const PropertyRow* FindPropertyRow(uint32_t Id);
// The current list entry of a list row (-1 for other rows), the text shown for a list or
// text row, and the state of a check-box row.
int PropertyListIndex(uint32_t Id);
QString PropertyValueText(uint32_t Id);
bool PropertyChecked(uint32_t Id);
// A check-box row changed (id 3: the finished text comes back through here as well).
void ApplyPropertyCheck(uint32_t Id, bool On, const QString& Text);
// A list row's chosen index, or a text row's text (Index -1), stored.
void ApplyPropertyValue(uint32_t Id, int Index, const QString& Text);
// Runs with the new value when the setting Debug/OwiClock is applied (the SC14xxx chip
// support switches the OWI clock to match).
extern ZvHookList<uint32_t> OwiClockApplied;

class ZvPropTreeDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  ~ZvPropTreeDelegate() override;
  QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
  void setEditorData(QWidget* Editor, const QModelIndex& Index) const override;
  void setModelData(QWidget* Editor, QAbstractItemModel* Model, const QModelIndex& Index) const override;
  void updateEditorGeometry(QWidget* Editor, const QStyleOptionViewItem& Option,
                            const QModelIndex& Index) const override;
};
