#pragma once
// What the trees of values (locals, watches) show while the target cannot be reached: every
// row keeps its name and address, and its value column holds the text of the missing target
// (TargetStaleText, zv4/targetaccess) in place of what was read before. When the target
// answers again, the rows get their texts back until the next read writes new ones.
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include "WatchTable.h"
#include "ZvWatchItem.h"

// The role under which a row keeps its value text while the stale text stands in for it.
constexpr int kStaleValueRole = Qt::UserRole + 0x5A;

// Text: the stale text, or null to give the rows their texts back. A watch that names no
// symbol is never read: its row keeps its message.
inline void MarkValuesStale(QTreeWidgetItem* Item, int Column, const char* Text) {
  auto* w = dynamic_cast<ZvWatchItem*>(Item);
  const QVariant kept = Item->data(Column, kStaleValueRole);
  const bool neverRead = w && w->Entry && w->Entry->Result != 2;
  if (Text && !neverRead) {
    if (!kept.isValid()) Item->setData(Column, kStaleValueRole, w ? w->ValueText : Item->text(Column));
    if (w) w->ValueText = QString::fromLatin1(Text);
    Item->setText(Column, QString::fromLatin1(Text));
  } else if (!Text && kept.isValid()) {
    if (w) w->ValueText = kept.toString();
    Item->setText(Column, w ? w->ValueText : kept.toString());
    Item->setData(Column, kStaleValueRole, QVariant());
  }
  for (int i = 0; i < Item->childCount(); ++i) MarkValuesStale(Item->child(i), Column, Text);
}

inline void MarkValuesStale(QTreeWidget* Tree, int Column, const char* Text) {
  for (int i = 0; i < Tree->topLevelItemCount(); ++i) MarkValuesStale(Tree->topLevelItem(i), Column, Text);
}
