// The watch window against the sample firmware on QEMU (both machines): globals, struct
// members, array elements, pointers, bit fields and an enumeration in each format, compared
// with gdb-multiarch on a second QEMU at the same stop (p/x, p/d, ptype /o); a value
// edited in the window changes the target; change marks show what changed since the last
// stop; a value in a register is written through the CPU module, not into memory.
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QTest>
#include <regex>

#include "FrameTestApp.h"
#include "LiveQemuTarget.h"
#include "WatchDelegate.h"
#include "WatchFormat.h"
#include "WatchItems.h"
#include "WatchTable.h"
#include "WatchWindow.h"
#include "ZvAddressExpr.h"
#include "ZvPrint.h"

namespace {

// The text without change marks, trimmed.
std::string Plain(const QString& Text) {
  std::string s;
  for (QChar c : Text)
    if (c.unicode() >= 0x20) s += char(c.unicode());
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  return s;
}

std::map<std::string, std::string> Markers(const std::string& Output) {
  std::map<std::string, std::string> m;
  std::regex line("@(\\w+) ([^\\n]*)");
  for (auto it = std::sregex_iterator(Output.begin(), Output.end(), line); it != std::sregex_iterator(); ++it)
    m[(*it)[1]] = (*it)[2];
  return m;
}

// The offsets of the top-level members that "ptype /o" prints, in order (nested members
// are indented further).
std::vector<uint32_t> Offsets(const std::string& Output, const std::string& After) {
  std::vector<uint32_t> v;
  const size_t from = Output.find(After);
  if (from == std::string::npos) return v;
  std::regex line("\\n/\\*\\s+(\\d+)\\s*\\|\\s*\\d+\\s*\\*/    (?! )");
  const std::string part = Output.substr(from);
  for (auto it = std::sregex_iterator(part.begin(), part.end(), line); it != std::sregex_iterator(); ++it)
    v.push_back(uint32_t(std::stoul((*it)[1])));
  return v;
}

class WatchQemu : public LiveQemuTarget {
 protected:
  void SetUp() override {
    FrameTestApp();
    LiveQemuTarget::SetUp();
    if (HasFatalFailure()) return;
    InstallAddressExprSeams();
    ClearWatchTable();
    ZvConfig.WatchLayout.Sorting = 0;
    CreateWatchWindow();
    WatchWindow->resize(900, 900);
  }
  void TearDown() override {
    delete WatchWindow;
    ClearWatchTable();
    LiveQemuTarget::TearDown();
  }
  ZvWatchItem* Top(int I) { return dynamic_cast<ZvWatchItem*>(WatchWindow->Tree->topLevelItem(I)); }
  ZvWatchItem* Child(QTreeWidgetItem* Item, const QString& Name) {
    for (int i = 0; i < Item->childCount(); ++i)
      if (auto* w = dynamic_cast<ZvWatchItem*>(Item->child(i)); w && w->Name == Name) return w;
    ADD_FAILURE() << "no child " << Name.toStdString();
    return nullptr;
  }
  std::string Value(QTreeWidgetItem* Item) { return Item ? Plain(Item->text(2)) : std::string("<none>"); }
  // The watch window shown and active, its keys going to it, as a user has it.
  void ShowActive() {
    WatchWindow->show();
    QApplication::setActiveWindow(WatchWindow);
    ASSERT_TRUE(QTest::qWaitForWindowActive(WatchWindow));
  }
  // The value editor of the top-level Row, opened as a user opens it: a click, then the
  // double click, as the window system gives them. Null when none opened.
  QWidget* OpenValueEditor(int Row) {
    auto* tree = WatchWindow->Tree;
    const QRect cell = tree->visualRect(tree->indexFromItem(Top(Row), 2));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    auto* delegate = qobject_cast<ZvWatchDelegate*>(tree->itemDelegate());
    return delegate ? delegate->OpenEditor() : nullptr;
  }
  // g_counter's int as if it lived in r0 (a register location as the locals of optimised
  // code have), an item of Tree; null when the symbol is not found.
  ZvWatchItem* CounterInR0(QTreeWidget& Tree) {
    SdbSymbol symbol{};
    if (ResolveSymbolName(&symbol, "g_counter", 2, nullptr, nullptr) != 2) return nullptr;
    auto* item = new ZvWatchItem(&Tree);
    item->SymbolRecord = symbol;
    item->Symbol = &item->SymbolRecord;
    item->Location = SdbLocation(kLocArmReg, 0);
    WatchSetType(item, uint32_t(symbol.Type));
    return item;
  }
};

const char* const kWatches[] = {
    "g_counter",          // 0
    "g_counter,d",        // 1
    "g_state",            // 2
    "g_state.point.y,d",  // 3
    "g_state.point.y",    // 4
    "g_state_ptr",        // 5
    "g_table_ptr,3",      // 6
    "g_flags",            // 7
    "g_fault_kind",       // 8
    "g_state.mode,b",     // 9
    "g_state.name",       // 10
    "g_last_square,u",    // 11
    "g_state.name,c",     // 12
};

// The shapes that the firmware leaves zero, written the same way on both sides.
const char kGdbScript[] = R"(break update_point
continue
set var g_flags.ready = 1
set var g_flags.level = 5
set var g_flags.kind = 9
set var g_flags.count = 0xABC
set var g_flags.spare = 6
set var g_state_ptr = &g_state
set var g_table_ptr = &g_square_table[4]
set var g_fault_kind = SAMPLE_FAULT_XN_CALL
printf "@counter %08X\n", g_counter
printf "@counterd %d\n", g_counter
printf "@total %08X\n", g_state.total
printf "@steps %04X\n", g_state.steps
printf "@mode %02X\n", g_state.mode
printf "@y %d\n", g_state.point.y
printf "@yx %08X\n", g_state.point.y
printf "@ptr %08X\n", g_state_ptr
printf "@ptrtotal %08X\n", g_state_ptr->total
printf "@t0 %08X\n", g_table_ptr[0]
printf "@t1 %08X\n", g_table_ptr[1]
printf "@t2 %08X\n", g_table_ptr[2]
printf "@ready %X\n", g_flags.ready
printf "@level %X\n", g_flags.level
printf "@kind %X\n", g_flags.kind
printf "@count %X\n", g_flags.count
printf "@spare %X\n", g_flags.spare
printf "@name4 %02X\n", g_state.name[4]
printf "@name %s\n", g_state.name
printf "@square %u\n", g_last_square
p g_fault_kind
p/t g_state.mode
ptype /o struct sample_state
)";

TEST_P(WatchQemu, WatchesShowWhatGdbShows) {
  StopAt("update_point");
  const uint32_t flags = Address("g_flags");
  ASSERT_TRUE(WriteTarget8(1, flags, 0x9B));        // ready 1, level 5, kind 9
  ASSERT_TRUE(WriteTarget16(1, flags + 2, 0x6ABC));  // count 0xABC, spare 6
  ASSERT_TRUE(WriteTarget32(1, Address("g_state_ptr"), Address("g_state")));
  ASSERT_TRUE(WriteTarget32(1, Address("g_table_ptr"), Address("g_square_table") + 16));
  ASSERT_TRUE(WriteTarget8(1, Address("g_fault_kind"), 2));
  for (const char* w : kWatches) AddWatch(w, 1);
  ASSERT_EQ(WatchTable.Count, int(std::size(kWatches)));
  for (int i = 0; i < WatchTable.Count; ++i) EXPECT_EQ(WatchTable.Entries[i].Result, 2) << kWatches[i];
  RefreshWatchTree(1);
  for (int i : {2, 5, 6, 7, 10}) Top(i)->setExpanded(true);
  RefreshWatchTree(1);

  const std::string Gdb = RunGdbOnSecondQemu(kGdbScript);
  const auto G = Markers(Gdb);
  ASSERT_TRUE(G.count("counter")) << Gdb;

  EXPECT_EQ(Value(Top(0)), G.at("counter"));
  EXPECT_EQ(Value(Top(1)), G.at("counterd"));
  EXPECT_EQ(Value(Child(Top(2), "total")), G.at("total"));
  EXPECT_EQ(Value(Child(Top(2), "steps")), G.at("steps"));
  EXPECT_EQ(Value(Child(Top(2), "mode")), G.at("mode"));
  EXPECT_EQ(Value(Top(3)), G.at("y"));
  EXPECT_EQ(Value(Top(4)), G.at("yx"));
  // The pointer shows its value and the symbol it points to; below it the struct.
  EXPECT_EQ(Value(Top(5)), G.at("ptr") + " (g_state)");
  EXPECT_EQ(Value(Child(Top(5), "total")), G.at("ptrtotal"));
  // A pointer that points at no symbol: its value alone, no empty brackets.
  ASSERT_TRUE(WriteTarget32(1, Address("g_state_ptr"), 0x01988697));
  RefreshWatchTree(0);
  EXPECT_EQ(Value(Top(5)), "01988697");
  ASSERT_TRUE(WriteTarget32(1, Address("g_state_ptr"), Address("g_state")));
  RefreshWatchTree(0);
  EXPECT_EQ(Value(Child(Top(6), "[0]")), G.at("t0"));
  EXPECT_EQ(Value(Child(Top(6), "[1]")), G.at("t1"));
  EXPECT_EQ(Value(Child(Top(6), "[2]")), G.at("t2"));
  // Bit fields: the picture ends with the field's value.
  for (const char* field : {"ready", "level", "kind", "count", "spare"}) {
    const std::string v = Value(Child(Top(7), field));
    const std::string want = G.at(field);
    ASSERT_GE(v.size(), want.size());
    EXPECT_EQ(v.substr(v.size() - want.size()), want) << field << ": " << v;
    EXPECT_EQ(v[v.size() - want.size() - 1], ' ') << field;
  }
  EXPECT_NE(Gdb.find("= " + Value(Top(8))), std::string::npos) << Value(Top(8)) << "\n" << Gdb;
  // Binary: the bits of the byte as gdb prints them (without leading zeros).
  std::string bits;
  for (char c : Value(Top(9)))
    if (c == '0' || c == '1') bits += c;
  const std::smatch m = [&] {
    std::smatch r;
    std::regex_search(Gdb, r, std::regex("\\$\\d+ = ([01]+)\\n"));
    return r;
  }();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(bits.substr(bits.find('1')), m[1].str());
  // A char array is a string, also in the hex format and whatever sign the compiler gives
  // a plain char (unsigned here); expanded, its elements.
  EXPECT_EQ(Value(Child(Top(2), "name")), "\"" + G.at("name") + "\"");
  EXPECT_EQ(Value(Top(12)), "\"" + G.at("name") + "\"");
  EXPECT_EQ(Value(Top(10)), "array[11]");
  EXPECT_EQ(Value(Child(Top(10), "[4]")), G.at("name4"));
  EXPECT_EQ(Value(Top(11)), G.at("square"));

  // Layout: each member's address is the struct's plus gdb's offset.
  const auto O = Offsets(Gdb, "type = struct sample_state");
  ASSERT_EQ(O.size(), 5u) << Gdb;
  ASSERT_EQ(Top(2)->childCount(), 5) << "no padding in struct sample_state";
  const uint32_t base = Address("g_state");
  for (size_t i = 0; i < O.size(); ++i) {
    auto* member = dynamic_cast<ZvWatchItem*>(Top(2)->child(int(i)));
    ASSERT_TRUE(member);
    EXPECT_EQ(member->AddressText.toStdString(), QString::asprintf("%08X", base + O[i]).toStdString())
        << member->Name.toStdString();
  }

  // The window shows sensible rows when grabbed headless.
  WatchWindow->show();
  QApplication::processEvents();
  const QImage shot = WatchWindow->grab().toImage();
  EXPECT_FALSE(shot.isNull());
  QString dump;
  for (int i = 0; i < WatchWindow->Tree->topLevelItemCount(); ++i) TreeItemToText(dump, 0, Top(i));
  EXPECT_TRUE(dump.contains("g_state_ptr")) << dump.toStdString();
}

TEST_P(WatchQemu, EditsReachTheTargetAndMarksShowWhatChangedSinceTheLastStop) {
  StopAt("update_point");
  AddWatch("g_counter", 1);
  AddWatch("g_state", 1);
  AddWatch("g_last_square", 1);
  RefreshWatchTree(1);
  Top(1)->setExpanded(true);
  ZvWatchItem* steps = Child(Top(1), "steps");
  ASSERT_TRUE(steps);

  // In place: the delegate's editor on g_counter's value cell, the Write button.
  auto* delegate = qobject_cast<ZvWatchDelegate*>(WatchWindow->Tree->itemDelegate());
  ASSERT_TRUE(delegate);
  const QModelIndex cell = WatchWindow->Tree->indexFromItem(Top(0), 2);
  EXPECT_EQ(delegate->createEditor(WatchWindow->Tree->viewport(), QStyleOptionViewItem(),
                                   WatchWindow->Tree->indexFromItem(Top(0), 0)),
            nullptr);
  QWidget* editor = delegate->createEditor(WatchWindow->Tree->viewport(), QStyleOptionViewItem(), cell);
  ASSERT_TRUE(editor);
  auto* spin = editor->findChild<ZvHexSpinBox*>();
  ASSERT_TRUE(spin);
  EXPECT_EQ(uint32_t(spin->value()), ReadTarget32(1, Address("g_counter")));
  spin->setValue(double(0x1234));
  editor->findChild<QPushButton*>("WriteButton")->click();
  EXPECT_EQ(ReadTarget32(1, Address("g_counter")), 0x1234u);
  delete editor;
  // A struct member (16 bits) through the same write.
  ASSERT_TRUE(WriteWatchItemValue(steps, 0xABCD));
  EXPECT_EQ(ReadTarget16(1, Address("g_state") + 12), 0xABCDu);

  // The next stop: what the firmware changed is marked, what it left is not.
  RefreshWatchTree(1);
  EXPECT_FALSE(Top(0)->text(2).contains(QChar(0x15)));
  BreakOn("accumulate");
  Go();  // the next step: g_counter and steps moved on
  RefreshWatchTree(0);
  EXPECT_TRUE(Top(0)->text(2).contains(QChar(0x15))) << Plain(Top(0)->text(2));
  EXPECT_EQ(Plain(Top(0)->text(2)), "00001235");
  EXPECT_TRUE(Child(Top(1), "steps")->text(2).contains(QChar(0x15)));
  EXPECT_FALSE(Child(Top(1), "mode")->text(2).contains(QChar(0x15)));
  // Poll code 1 (a new stop's baseline) clears them.
  WatchPollCallback(nullptr, 1);
  EXPECT_FALSE(Top(0)->text(2).contains(QChar(0x15)));
}

// The editor as a user meets it: a double click on the value cell opens it with the keyboard
// in its spin box, the value selected, so typed digits replace it at once and Enter writes
// them; Escape closes a second editor without writing.
TEST_P(WatchQemu, TypedDigitsReachTheEditorWithoutAClickAndEnterWritesThem) {
  StopAt("update_point");
  AddWatch("g_counter", 1);
  RefreshWatchTree(1);
  ShowActive();
  auto* delegate = qobject_cast<ZvWatchDelegate*>(WatchWindow->Tree->itemDelegate());
  ASSERT_TRUE(delegate);
  QWidget* editor = OpenValueEditor(0);
  ASSERT_TRUE(editor);
  auto* spin = editor->findChild<ZvHexSpinBox*>();
  ASSERT_TRUE(spin);
  QWidget* typing = QApplication::focusWidget();
  ASSERT_TRUE(typing);
  EXPECT_TRUE(typing == spin || spin->isAncestorOf(typing)) << "the keys go to " << typing->metaObject()->className();
  QTest::keyClicks(typing, "BEEF");
  RefreshWatchTree(0);  // a poll round while the user types keeps what was typed
  QTest::keyClick(typing, Qt::Key_Return);
  ASSERT_TRUE(RunEventsUntil([&] { return delegate->OpenEditor() == nullptr; })) << "Enter closes the editor";
  EXPECT_EQ(ReadTarget32(1, Address("g_counter")), 0xBEEFu);

  editor = OpenValueEditor(0);
  ASSERT_TRUE(editor);
  QTest::keyClicks(QApplication::focusWidget(), "123");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  ASSERT_TRUE(RunEventsUntil([&] { return delegate->OpenEditor() == nullptr; })) << "Escape closes the editor";
  EXPECT_EQ(ReadTarget32(1, Address("g_counter")), 0xBEEFu) << "Escape writes nothing";
}

// What the editor writes is what was typed or nothing: a text that reads as no hexadecimal
// number the value can hold (an x that is no "0x", more digits than 32 bits, more than a bit
// field's width) stays as typed, Enter and Write refuse it in one line and leave the bytes as
// they were; a number within the field's range with its "0x" is written as typed.
TEST_P(WatchQemu, TextThatReadsAsNoNumberTheValueHoldsWritesNothing) {
  StopAt("update_point");
  AddWatch("g_counter", 1);
  AddWatch("g_flags.level", 1);  // 3 bits
  AddWatch("g_flags.count", 1);  // 12 bits
  RefreshWatchTree(1);
  ShowActive();
  auto* delegate = qobject_cast<ZvWatchDelegate*>(WatchWindow->Tree->itemDelegate());
  ASSERT_TRUE(delegate);
  ScopedPrintCapture out;
  // The bytes of both variables, as the target holds them.
  auto bytes = [&] {
    std::vector<uint32_t> words;
    for (const char* name : {"g_counter", "g_flags"}) words.push_back(ReadTarget32(1, Address(name)));
    return words;
  };
  struct Case {
    int Row;
    const char* Typed;
    bool ByButton;
    const char* Said;
  };
  const Case refused[] = {
      {0, "1x2", false, "\"1x2\" is no hexadecimal number from 0 to FFFFFFFF; g_counter is not written."},
      {0, "2x", true, "\"2x\" is no hexadecimal number from 0 to FFFFFFFF"},
      {0, "123456789", false, "\"123456789\" is no hexadecimal number from 0 to FFFFFFFF"},
      {0, "0x0x1", false, "\"0x0x1\" is no hexadecimal"},
      {1, "9", false, "\"9\" is no hexadecimal number from 0 to 7; "},
      {2, "1234", true, "\"1234\" is no hexadecimal number from 0 to FFF"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.Typed);
    const std::vector<uint32_t> held = bytes();
    out.Clear();
    QWidget* editor = OpenValueEditor(c.Row);
    ASSERT_TRUE(editor);
    auto* spin = editor->findChild<ZvHexSpinBox*>();
    ASSERT_TRUE(spin);
    QTest::keyClicks(QApplication::focusWidget(), c.Typed);
    EXPECT_EQ(spin->text().toStdString(), std::string("0x") + c.Typed) << "the text stays as typed";
    if (c.ByButton) {
      editor->findChild<QPushButton*>("WriteButton")->click();
      EXPECT_EQ(spin->text().toStdString(), std::string("0x") + c.Typed) << "a refused write keeps the text";
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    } else {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }
    ASSERT_TRUE(RunEventsUntil([&] { return delegate->OpenEditor() == nullptr; }));
    EXPECT_EQ(bytes(), held) << "nothing written";
    const std::string printed = out.Text();
    EXPECT_NE(printed.find(c.Said), std::string::npos) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  }
  // A key no number has is not taken; a number in range, with its "0x", is written.
  ASSERT_TRUE(OpenValueEditor(1));
  QTest::keyClicks(QApplication::focusWidget(), "g0x5");
  EXPECT_EQ(delegate->OpenEditor()->findChild<ZvHexSpinBox*>()->text(), "0x0x5");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(RunEventsUntil([&] { return delegate->OpenEditor() == nullptr; }));
  // level: bits 1 to 3 of the first byte (sample.h).
  const uint32_t written = ReadTarget32(1, Address("g_flags"));
  EXPECT_EQ((written >> 1) & 7, 5u);
  // The one write every value editor goes through holds the same range.
  EXPECT_FALSE(WriteWatchItemValue(Top(1), 9));
  EXPECT_FALSE(WriteWatchItemValue(Top(2), 0x1234));
  EXPECT_EQ(ReadTarget32(1, Address("g_flags")), written);
}

TEST_P(WatchQemu, AValueInARegisterIsWrittenThroughTheCpuModule) {
  StopAt("update_point");
  QTreeWidget tree;
  ZvWatchItem* item = CounterInR0(tree);
  ASSERT_TRUE(item);
  ReadWatchValue(item, 1);
  const uint32_t flash0 = ReadTarget32(1, 0);
  ASSERT_TRUE(WriteWatchItemValue(item, 0xCAFE));
  EXPECT_EQ(CpuHooks.CpuReadRegister(0), 0xCAFEu);
  EXPECT_EQ(ReadTarget32(1, 0), flash0) << "memory at the register's number is left alone";
  ReadWatchValue(item, 0);
  EXPECT_EQ(Plain(item->ValueText), "0000CAFE");
  // A stack slot offers no editor.
  item->Location = SdbLocation(kLocStack, 8);
  WatchEditRange range{};
  EXPECT_FALSE(WatchEditRangeOf(item, &range));
  EXPECT_FALSE(WriteWatchItemValue(item, 1));
}

// A bit field in a register goes into the register with its other bits as the core holds
// them when it is written, read then: not as the watch last showed them.
TEST_P(WatchQemu, ABitFieldInARegisterKeepsTheBitsTheRegisterHoldsNow) {
  StopAt("update_point");
  QTreeWidget tree;
  ZvWatchItem* item = CounterInR0(tree);
  ASSERT_TRUE(item);
  CpuHooks.CpuWriteRegister(0, 0x11111111);
  ReadWatchValue(item, 1);
  ASSERT_EQ(Plain(item->ValueText), "11111111");
  // Bits 8..11 of the word, as a field of four bits at offset 8 (its record as a debug file
  // gives it: bit count, offset, base type).
  const int32_t field[5] = {kSdbFirstUserType, kTypeBitField, 4, 8, item->Symbol->Type};
  item->Type = const_cast<SdbType*>(reinterpret_cast<const SdbType*>(field));
  CpuHooks.CpuWriteRegister(0, 0x22222222);  // the core moved on since the watch looked
  ASSERT_TRUE(WriteWatchItemValue(item, 0xA));
  EXPECT_EQ(CpuHooks.CpuReadRegister(0), 0x22222A22u);
}

INSTANTIATE_TEST_SUITE_P(Machines, WatchQemu, testing::Values("microbit", "lm3s6965evb"));

}  // namespace
