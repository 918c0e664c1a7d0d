// The locals window's choices without a target: which records of a scope block stand for
// the variables at a PC, and the saved expansions with their limits.
#include <QTreeWidget>
#include <cstdlib>

#include <gtest/gtest.h>

#include "ContextLocals.h"
#include "ContextWindow.h"
#include "FrameTestApp.h"
#include "ZvConfig.h"
#include "ZvWatchItem.h"

namespace {

const bool kContextLocalsTestApp = [] {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  FrameTestApp();
  return true;
}();

// A block built by hand: records chained in order, names by number.
struct Block {
  std::vector<std::unique_ptr<SdbCtxSym>> Records;
  SdbCtxBlock B{};
  void Add(int32_t Name, uint32_t Start, uint32_t Extent, uint32_t Loc = 0) {
    auto R = std::make_unique<SdbCtxSym>();
    R->CodeKind = 1;
    R->Start = Start;
    R->LocKind = kLocAddress;
    R->LocValue = Loc ? Loc : 0x20000000 + Start;
    R->Name = Name;
    R->Type = 0;
    R->Extent = Extent;
    R->Next = nullptr;
    if (!Records.empty()) Records.back()->Next = R.get();
    else B.FirstSym = R.get();
    Records.push_back(std::move(R));
  }
};

std::vector<uint32_t> Starts(const std::vector<SdbCtxSym*>& Records) {
  std::vector<uint32_t> Out;
  for (const SdbCtxSym* R : Records) Out.push_back(R->Start);
  return Out;
}

TEST(ContextLocals, LiveRangesMinimalAndNestedBlocks) {
  // One variable (name 7) live from 0x100 and from 0x200; another (8) in one range.
  Block Outer;
  Outer.Add(7, 0x100, 0x100);
  Outer.Add(7, 0x200, 0x100);
  Outer.Add(8, 0x90, 0x20);
  Block Inner;
  Inner.Add(9, 0x140, 0x40);
  Outer.B.FirstChild = &Inner.B;
  const struct {
    uint32_t Pc;
    bool Minimal;
    std::vector<uint32_t> Shown;
  } Cases[] = {
      {0x150, false, {0x100, 0x90, 0x140}},
      {0x250, false, {0x200, 0x90, 0x140}},
      {0x80, false, {0x100, 0x90, 0x140}},
      // Minimal: the block's own records whose range holds the PC; no nested blocks.
      {0x150, true, {0x100}},
      {0x2FF, true, {0x200}},
      {0x300, true, {}},
      {0xA0, true, {0x90}},
  };
  for (const auto& K : Cases)
    EXPECT_EQ(Starts(ContextBlockLocals(&Outer.B, 1, K.Pc, K.Minimal)), K.Shown) << std::hex << K.Pc << " " << K.Minimal;
  // Another code space, or no extent: nothing in Minimal.
  EXPECT_TRUE(ContextBlockLocals(&Outer.B, 2, 0x150, true).empty());
  Block Empty;
  Empty.Add(3, 0x100, 0);
  EXPECT_TRUE(ContextBlockLocals(&Empty.B, 1, 0x100, true).empty());
  EXPECT_TRUE(ContextBlockLocals(nullptr, 1, 0x100, false).empty());
}

TEST(ContextLocals, ExpansionListKeepsTheNewestTwentyOnce) {
  QStringList L;
  RecordContextExpansion(L, "a", "");
  RecordContextExpansion(L, "a.b", "a");
  EXPECT_EQ(L, QStringList({"a.b"}));
  RecordContextExpansion(L, "c", "");
  RecordContextExpansion(L, "", "a.b");
  EXPECT_EQ(L, QStringList({"c"}));
  for (int i = 0; i < 25; ++i) RecordContextExpansion(L, QString("v%1").arg(i), "");
  ASSERT_EQ(L.size(), kContextExpansions);
  EXPECT_EQ(L.first(), "v5") << "the oldest go";
  L = QStringList({"x", "y", "x"});
  RecordContextExpansion(L, "z", "");
  EXPECT_EQ(L, QStringList({"x", "y", "z"}));
}

TEST(ContextLocals, PathsPastTheLimitsAreNeverRestored) {
  const QString Name255(255, 'n'), Name256(256, 'n');
  const struct {
    QString Path;
    QStringList Names;
  } Cases[] = {
      {"s.a.b", {"s", "a", "b"}},
      {"s.a.b.c.d.e.f", {"s", "a", "b", "c", "d"}},  // at most five items
      {Name255 + ".m", {Name255, "m"}},
      {Name256 + ".m", {}},                          // a name over 255
      {"s." + QString(255, 'm'), {"s", QString(255, 'm')}},
      {"s." + QString(127, 'm') + "." + QString(127, 'm'), {"s", QString(127, 'm'), QString(127, 'm')}},
      {"s." + QString(128, 'm') + "." + QString(127, 'm'), {}},
      {"s." + QString(256, 'm'), {}},                // over 255 after the first dot
      {QString(200, 'a') + "." + QString(200, 'b') + "." + QString(200, 'c'), {}},
      {"", {}},
  };
  for (const auto& K : Cases) EXPECT_EQ(ContextRestoreNames(K.Path), K.Names) << K.Path.left(40).toStdString();
  QString Long;
  for (int i = 0; i < 6; ++i) Long += QString(180, 'a' + i) + (i < 5 ? "." : "");
  EXPECT_GT(Long.size(), kContextPathChars);
  EXPECT_FALSE(ContextPathUsable(Long));
}

TEST(ContextLocals, PathOfExpandedItems) {
  QTreeWidget Tree;
  auto Item = [](QTreeWidgetItem* Parent, const char* Name) {
    auto* W = new ZvWatchItem(Parent);
    W->Name = Name;
    return W;
  };
  auto* S = new ZvWatchItem(&Tree);
  S->Name = "s";
  ZvWatchItem* A = Item(S, "a");
  Item(S, "b");
  ZvWatchItem* C = Item(A, "c");
  Item(C, "d");
  EXPECT_EQ(ContextExpandPath(S), "");
  S->setExpanded(true);
  EXPECT_EQ(ContextExpandPath(S), "s");
  A->setExpanded(true);
  EXPECT_EQ(ContextExpandPath(S), "s.a");
  C->setExpanded(true);
  EXPECT_EQ(ContextExpandPath(S), "s.a.c");
  // A plain tree item is no watch item: it records nothing.
  auto* Plain = new QTreeWidgetItem(&Tree);
  Plain->setExpanded(true);
  EXPECT_EQ(ContextExpandPath(Plain), "");
}

TEST(ContextLocals, WindowRecordsAndRestoresExpansions) {
  ZvConfig.ContextExp.clear();
  ZvContextWindow W;
  W.show();
  auto* S = new ZvWatchItem(W.Tree);
  S->Name = "s";
  auto* A = new ZvWatchItem(S);
  A->Name = "a";
  new ZvWatchItem(A);
  S->setExpanded(true);
  A->setExpanded(true);
  EXPECT_EQ(ZvConfig.ContextExp, QStringList({"s.a"}));
  A->setExpanded(false);
  EXPECT_EQ(ZvConfig.ContextExp, QStringList({"s"}));
  A->setExpanded(true);
  S->setExpanded(false);
  EXPECT_TRUE(ZvConfig.ContextExp.isEmpty());
  // Restored as far as the names are found; a path past the limits expands nothing.
  W.Tree->collapseAll();
  ZvConfig.ContextExp = QStringList({"s.a", QString(300, 'q')});
  W.RestoreExpansions();
  EXPECT_TRUE(S->isExpanded());
  EXPECT_TRUE(A->isExpanded());
  EXPECT_EQ(ZvConfig.ContextExp, QStringList({"s.a", QString(300, 'q')})) << "restoring records nothing";
  ZvConfig.ContextExp.clear();
}

}  // namespace
