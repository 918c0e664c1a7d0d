#pragma once
// The rows of the symbol browser: every item points at one object of a loaded database
// (not owned) and makes its children only when it is first expanded, so that an image with
// hundreds of thousands of symbols opens at once. The type items unfold any type down to its
// members, elements and parameters (DescribeType). GUI thread only.
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <cstdint>
#include <string>
#include <vector>

#include "Sdb.h"

// A tree whose items read its sort mode, and whose updates can be held while it fills.
class ZvSortedTree : public QTreeWidget {
 public:
  using QTreeWidget::QTreeWidget;
  int32_t SortMode = 0;   // 0 none, 1 by name, 2 by address
  int32_t HoldDepth = 0;  // nesting of BeginUpdate
  void BeginUpdate();
  void EndUpdate();

 protected:
  // Return on a symbol item while the browser completes a command: that symbol completes it.
  void keyPressEvent(QKeyEvent* Event) override;
};

// The base of every browser row (item type 1000).
class ZvLeafItem : public QTreeWidgetItem {
 public:
  ZvLeafItem();
  explicit ZvLeafItem(const QString& Text, const QString& ToolTip = QString());
  int32_t State = 0;  // 0 never expanded, 1 collapsed, 2 expanded

  bool operator<(const QTreeWidgetItem& Other) const override;
  virtual void RememberFile() {}
  virtual void Focus(bool) {}
  virtual void Collapse() { State = 1; }
  virtual void Expand() { State = 2; }

 protected:
  // The first expansion: State 2, children made by Fill inside an update hold of the tree,
  // then no expander when there are none.
  template <class F>
  void Populate(F Fill);
  ZvSortedTree* Tree() const { return dynamic_cast<ZvSortedTree*>(treeWidget()); }
  uint64_t Serial;  // creation order: the order of sort mode 0
  friend class ZvFileSymItem;
};

// ---- Images tab
class ZvImageItem : public ZvLeafItem {
 public:
  explicit ZvImageItem(SdbDatabase* Database);
  SdbDatabase* Object;
};

// A group item of an image or a module: "[...]" with an expander, children on first expand.
class ZvGroupItem : public ZvLeafItem {
 public:
  ZvGroupItem(const char* Text);
  void Expand() override;

 protected:
  virtual void Fill() = 0;
};

#define ZV_GROUP_ITEM(Name, ObjectType)                         \
  class Name : public ZvGroupItem {                             \
   public:                                                      \
    explicit Name(ObjectType* O);                               \
    ObjectType* Object;                                         \
                                                                \
   protected:                                                   \
    void Fill() override;                                       \
  };
ZV_GROUP_ITEM(ZvModulesItem, SdbDatabase)
ZV_GROUP_ITEM(ZvSourcesItem, SdbModule)
ZV_GROUP_ITEM(ZvCodesItem, SdbModule)
ZV_GROUP_ITEM(ZvSymbolsItem, SdbModule)
ZV_GROUP_ITEM(ZvXrefsItem, SdbModule)
ZV_GROUP_ITEM(ZvTypesNameItem, SdbDatabase)
ZV_GROUP_ITEM(ZvSymsAdrItem, SdbDatabase)
ZV_GROUP_ITEM(ZvSymsNameItem, SdbDatabase)
ZV_GROUP_ITEM(ZvSegmentsItem, SdbDatabase)
ZV_GROUP_ITEM(ZvXrefsAdrItem, SdbDatabase)
ZV_GROUP_ITEM(ZvCtxBlocksItem, SdbDatabase)
ZV_GROUP_ITEM(ZvCodeInfosItem, SdbDatabase)
ZV_GROUP_ITEM(ZvCodeRangesItem, SdbDatabase)
#undef ZV_GROUP_ITEM

class ZvModuleItem : public ZvLeafItem {
 public:
  explicit ZvModuleItem(SdbModule* Module);
  SdbModule* Object;
  void Expand() override;
};

class ZvTypeNameItem : public ZvLeafItem {
 public:
  ZvTypeNameItem(SdbDatabase* Database, SdbTypeNameEntry* Entry);
  SdbDatabase* Object;
  SdbTypeNameEntry* Entry;
  void Expand() override;
};

class ZvSymbolItem : public ZvLeafItem {
 public:
  ZvSymbolItem(SdbSymbol* Symbol, bool LocationFirst);
  SdbSymbol* Object;
  void Expand() override;
  void Focus(bool Double) override;
};

class ZvSegmentItem : public ZvLeafItem {
 public:
  explicit ZvSegmentItem(SdbSegment* Segment);
  SdbSegment* Object;
  void Expand() override;
};

class ZvXrefItem : public ZvLeafItem {
 public:
  explicit ZvXrefItem(SdbXref* Xref);
  SdbXref* Object;
  void Expand() override;
  void Focus(bool Double) override;
};

class ZvCtxBlockItem : public ZvLeafItem {
 public:
  explicit ZvCtxBlockItem(SdbCtxBlock* Block);
  SdbCtxBlock* Object;
  void Expand() override;
  void Focus(bool Double) override;
};

class ZvCtxSymItem : public ZvLeafItem {
 public:
  explicit ZvCtxSymItem(SdbCtxSym* Symbol);
  SdbCtxSym* Object;
  void Expand() override;
  void Focus(bool Double) override;
};

class ZvCodeInfoItem : public ZvLeafItem {
 public:
  explicit ZvCodeInfoItem(SdbCodeInfo* Info);
  SdbCodeInfo* Object;
  void Expand() override;
  void Focus(bool Double) override;
};

// ---- Files tab
class ZvFileImageItem : public ZvLeafItem {
 public:
  explicit ZvFileImageItem(SdbDatabase* Database);
  SdbDatabase* Object;
};

class ZvDirItem : public ZvLeafItem {
 public:
  explicit ZvDirItem(const QString& Name);
  void Expand() override;
  void Collapse() override;
};

class ZvFileItem : public ZvLeafItem {
 public:
  ZvFileItem(SdbModule* Module, const QString& Text);
  SdbModule* Object;
  uint8_t Populate = 0;  // symbols are added on expansion (below 1000, or after a double click)
  void Expand() override;
  void Focus(bool Double) override;
  void RememberFile() override;
};

class ZvFileSymItem : public ZvLeafItem {
 public:
  explicit ZvFileSymItem(SdbSymbol* Symbol);
  SdbSymbol* Object;
  uint8_t Compiler = 0;  // the name begins with "?"
  int32_t Class = 0;     // SdbSymbolClass
  bool operator<(const QTreeWidgetItem& Other) const override;
  void Focus(bool Double) override;
};

// ---- types
class ZvTypeItem : public ZvLeafItem {
 public:
  ZvTypeItem(SdbDatabase* Database, int32_t TypeIndex);
  SdbDatabase* Object;
  int32_t TypeIndex;
  void Expand() override;
};

// Describe: sets the item's text (and tooltip) and its expander; else adds its children.
void DescribeType(ZvTypeItem* Item, bool Describe);
// "(const,volatile,)" and so on; empty for 0.
std::string AttributeFlagsText(uint32_t Flags);

// The plain location text of (Kind, Value).
std::string LocationText(int32_t Kind, uint32_t Value);

// Code ranges of a database: its code chunks sorted by kind and address, adjoining ones of
// one kind merged; the lines "%s..%s (%X)" and the total "Total %X (%s)".
std::vector<std::string> CodeRangeLines(SdbDatabase* Database);

// The main-source path of the file item that was focused last.
extern std::string RememberedFile;

// Options of the Files tree that the items read (ZvPreferences.FileTreeFlags).
enum : uint32_t {
  kFileTreeFollowFocus = 0x1,
  kFileTreeCompilerSymbols = 0x2,
  kFileTreeRootItems = 0x4,
  kFileTreeCaseSensitive = 0x8,
};
// Shows or hides the compiler symbols ("?...") below Item; does not descend into symbols.
void SetCompilerSymbolsVisible(QTreeWidgetItem* Item, bool Show);
