// The symbol browser, its type descriptions, find bar and completion, the symbol chooser and
// the dump command, headless. The browser runs on the fixture ELF files, checked against
// gdb's "info functions", "info variables", "ptype" and "sizeof"; type descriptions and dumps
// run on databases built record by record (the dumps read the loaded image, space 14).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QToolButton>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTextDocument>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ZvConfig.h"
#include "FrameTestApp.h"

namespace {
// Runs during static initialisation, so the application exists before any test or fixture of this
// program starts. The platform is chosen first because Qt reads QT_QPA_PLATFORM when the
// application object is built.
const bool kBrowseTestApp = [] {
  // The last argument, 0, keeps a platform already set in the environment, so the tests can also
  // be run on a visible display.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  FrameTestApp();
  return true;
}();
}  // namespace

#include "BrowseItems.h"
#include "BrowseWindow.h"
#include "DumpCommands.h"
#include "OutputHarness.h"
#include "ProbeBinding.h"
#include "SymbolChooser.h"
#include "SdbInternal.h"
#include "TargetMemory.h"
#include "TempDir.h"
#include "WatchTable.h"
#include "ZvLongWork.h"
#include "ZvAddressExpr.h"
#include "ZvFocus.h"
#include "ZvPreferences.h"
#include "ShellOutput.h"

namespace {
// Starts from the source folder given at build time instead of the working directory, which the
// Dump fixture changes while its tests run.
std::string Fixture(const char* Name) { return std::string(ZV_SOURCE_DIR) + "/zv4/sdb/fixtures/" + Name; }


// A print callback that drops what it is given. It is handed both to SdbLoadFile and to the record
// builder, to keep their messages out of the test output.
void Quiet(uint32_t, const void*) {}

std::string Text(QTreeWidgetItem* I) { return I->text(0).toStdString(); }
// The tip as it shows (names and paths from the files go in as escaped text).
std::string Tip(QTreeWidgetItem* I) {
  // Plain tips are returned as they are. A rich one, known by its opening "<p style=", is parsed
  // as HTML and read back as plain text, so escaped characters come out as the user sees them. A
  // check that markup was escaped therefore has to look at toolTip(0) itself.
  const QString tip = I->toolTip(0);
  if (!tip.startsWith("<p style=")) return tip.toStdString();
  QTextDocument shown;
  shown.setHtml(tip);
  return shown.toPlainText().toStdString();
}
// Direct children in tree order, with column 0 only. Hidden rows are included, and rows made on
// expansion appear only once the item was expanded.
std::vector<std::string> Children(QTreeWidgetItem* I) {
  std::vector<std::string> v;
  for (int i = 0; i < I->childCount(); ++i) v.push_back(Text(I->child(i)));
  return v;
}
template <class T>
void Walk(QTreeWidgetItem* I, std::vector<T*>* Out) {
  for (int i = 0; i < I->childCount(); ++i) {
    if (auto* t = dynamic_cast<T*>(I->child(i))) Out->push_back(t);
    Walk(I->child(i), Out);
  }
}

// ---------------------------------------------------------------------------------------
// Type descriptions, on a database built record by record

class BrowseTypes : public ::testing::Test {
 protected:
  // Records are added here without SdbLoadFile, whose arguments otherwise carry the load flags and
  // the print callback, so both are set on the builder by hand.
  void SetUp() override {
    SdbInit();
    g_SdbBuild.Flags = kSdbLoadCode | kSdbLoadSymbols;
    g_SdbBuild.Print = Quiet;
    Db = SdbNewDatabase();
  }
  void TearDown() override { SdbTerminate(); }
  // The number returned is what type and symbol records hold in place of the text. A record
  // without a name holds -1 there.
  int32_t Name(const char* T) { return SdbAddName(0, -1, 0, T, -1); }
  // Words are the record's raw words in order. The kinds with a variable tail need its length when
  // they are created: a structure has it in word 3, an enumeration or a function in word 2. So
  // {color, 2, 1, red, 5} is an enumeration of base type 2 with one element, the pair red and 5.
  // Words must reach at least as far as that count.
  SdbType* Type(int32_t Kind, std::vector<int32_t> Words) {
    SdbType* t = SdbNewType(Kind, Kind == kTypeEnum || Kind == kTypeStruct || Kind == kTypeFunction
                                      ? Words[Kind == kTypeStruct ? 3 : 2]
                                      : 0);
    // Copies all of Words whatever length was asked for above, so the count word must agree with
    // the number of words that follow it.
    for (size_t i = 0; i < Words.size(); ++i) t->W[i] = Words[i];
    return t;
  }
  SdbDatabase* Db = nullptr;
};

// Each row of the table becomes a fresh item that is described, compared and then expanded. The
// expected children are the texts one level down.
TEST_F(BrowseTypes, DescriptionsTextsAndChildren) {
  // Gives memory 3 a name, so records that refer to it print XDATA. Memory 7 gets none and shows
  // as "Mem=7".
  SdbMemInfo* mi = SdbAddMemInfo(3);
  SdbCopyText(mi->Name, sizeof mi->Name, "XDATA");
  const int32_t point = Name("point"), t = Name("T"), color = Name("color"), red = Name("red"), fn = Name("fn"),
                x = Name("x");
  // Eight bytes, kind 1 and two members, each given as offset, name and type: x at 0 with type 2
  // (int), and a nameless one at 4 with type 14 (float). Kind 2 gives a union in the table below,
  // and kind 9 an unknown one.
  SdbType* strukt = Type(kTypeStruct, {point, 8, 1, 2, 0, x, 2, 4, -1, 14});
  // The middle word is the total size. With 0 there the size is worked out from the elements: 10
  // floats of 4 bytes give 0x28=40. A size that is given wins, as in the row {2, 100, 5}, which
  // shows 100 although five ints take 20.
  SdbType* arr = Type(kTypeArray, {14, 0, 10});
  SdbType* darr = Type(kTypeArray, {15, 0, 3});
  // Record takes precedence over Index. An empty Text marks the reference row, whose text holds an
  // index known only at run time and is put together in the loop.
  struct Case {
    SdbType* Record;
    int32_t Index;  // when Record is null
    const char* Text;
    const char* Tip;
    std::vector<std::string> Children;
    bool Unfolds;
  } cases[] = {
      {nullptr, 2, "int", "", {}, false},
      {nullptr, 14, "float", "", {}, false},
      {nullptr, 4000, "No type information found for index 0xFA0=4000", "", {}, false},
      {Type(kTypeTypedef, {strukt->Index, t}), 0, "typedef T", "", {"struct point"}, true},
      {Type(kTypePointer, {strukt->Index, t, 0x301}), 0, "pointer T (3byte,24bits)", "", {"struct point"}, true},
      {Type(kTypePointer, {2, t, 0x30202}), 0, "pointer T (spaced,16bits,XDATA)", "", {"int"}, true},
      {Type(kTypePointer, {2, -1, 0x404}), 0, "pointer", "", {"int"}, true},
      {Type(kTypePointer, {2, -1, 0}), 0, "pointer", "", {"int"}, true},
      {arr, 0, "array[0xA=10]", "Total size=0x28=40", {"float"}, true},
      {darr, 0, "array[0x3=3]", "Total size=0x18=24", {"double"}, true},
      {Type(kTypeArray, {2, 100, 5}), 0, "array[0x5=5]", "Total size=0x64=100", {"int"}, true},
      {Type(kTypeEnum, {color, 2, 0}), 0, "enum color", "", {"Base type"}, true},
      {Type(kTypeEnum, {color, 2, 1, red, 5}), 0, "enum color", "", {"Base type", "1 elements"}, true},
      {strukt, 0, "struct point", "Total size=0x8=8", {"x", "{unnamed}"}, true},
      {Type(kTypeStruct, {-1, 4, 2, 0}), 0, "union ", "Total size=0x4=4", {}, true},
      {Type(kTypeStruct, {point, 4, 9, 0}), 0, "unknown@455 point", "Total size=0x4=4", {}, true},
      {Type(kTypeBitField, {3, 5, 3}), 0, "bitfield", "Bitcount=0x3=3\nDisplacement=0x5=5", {"unsigned int"}, true},
      {Type(kTypeFunction, {fn, 1, 0}), 0, "function fn", "", {"Return type"}, true},
      {Type(kTypeFunction, {fn, 2, 2, 2, 14}), 0, "function fn", "", {"Return type", "2 parameters"}, true},
      {Type(kTypeQualified, {3, 2, 0x3}), 0, "data attribute (XDATA) (const,volatile,)", "", {"int"}, true},
      {Type(kTypeQualified, {7, 2, 0}), 0, "data attribute (Mem=7) ", "", {"int"}, true},
      {Type(kTypeAttributed, {3, 2, 0x41000000 | 0x40000}), 0, "function attribute (XDATA) (interrupt,0x41000000)",
       "", {"int"}, true},
      {Type(kTypeReference, {2, -1}), 0, "", "", {}, false},
  };
  // the reference's text names its index
  std::string ref = std::to_string(0);
  for (Case& c : cases) {
    const int32_t index = c.Record ? c.Record->Index : c.Index;
    ZvTypeItem item(Db, index);
    DescribeType(&item, true);
    std::string want = c.Text;
    // The reference's record number depends on how many records were added before it, so the
    // expected text is built from the index instead of being written in the table.
    if (want.empty()) {
      char b[40];
      std::snprintf(b, sizeof b, "%X {type 0x18@579}", unsigned(index));
      want = b;
    }
    EXPECT_EQ(Text(&item), want) << index;
    EXPECT_EQ(Tip(&item), c.Tip) << want;
    // Checked before Expand, because the indicator has to announce children that the user has not
    // unfolded yet.
    EXPECT_EQ(item.childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator, c.Unfolds) << want;
    item.Expand();
    EXPECT_EQ(Children(&item), c.Children) << want;
  }
  // a struct's members: offsets as tooltips, a type item below each
  ZvTypeItem s(Db, strukt->Index);
  DescribeType(&s, true);
  s.Expand();
  ASSERT_EQ(s.childCount(), 2);
  EXPECT_EQ(Tip(s.child(1)), "Offset=0x4=4");
  EXPECT_EQ(Children(s.child(1)), std::vector<std::string>{"float"});
  // the elements of an enumeration
  ZvTypeItem e(Db, cases[12].Record->Index);
  // cases[12] is the enumeration with the single element red = 5, so a row inserted above it in
  // the table shifts this index. Child 0 is the base type and child 1 the group of elements.
  e.Expand();
  EXPECT_EQ(Children(e.child(1)), std::vector<std::string>{"red=0x5=5"});
}

TEST(BrowseTexts, AttributeFlags) {
  // Known bits print as names, lowest bit first, each followed by a comma: 0x80001 is 0x1 (const)
  // and 0x80000 (prototyped). Bits without a name follow in hex with no comma, as in
  // "(interrupt,0x41000000)" of the type table above, and no bits at all give an empty text.
  const std::pair<uint32_t, const char*> table[] = {
      {0, ""},
      {0x3, "(const,volatile,)"},
      {0xC, "(restrict,writeonly,)"},
      {0xFF0000, "(trap,monitor,interrupt,prototyped,varargs,MemberOfConstObject,MemberOfVolatileObject,Compressed,)"},
      {0x10, "(0x10)"},
      {0x80001, "(const,prototyped,)"},
  };
  for (auto [flags, text] : table) EXPECT_EQ(AttributeFlagsText(flags), text) << flags;
}

TEST_F(BrowseTypes, CodeRangesLineRowsAndSymbolItems) {
  // As large as the biggest block added below, so one buffer serves all four calls.
  std::vector<uint8_t> bytes(0x20, 0);
  // The blocks go in out of address order, and the two at 0x100 and 0x110 touch, so the result
  // shows both the sorting and the merging.
  SdbAddCode(1, 0x80000000, 4, bytes.data());
  SdbAddCode(1, 0x200, 0x10, bytes.data());
  SdbAddCode(1, 0x100, 0x10, bytes.data());
  SdbAddCode(1, 0x110, 0x20, bytes.data());
  // 0x100..0x10F and 0x110..0x12F join into one range of 0x30 bytes, while 0x200 stays apart
  // because of the gap before it. The total is 0x30 + 0x10 + 4 = 0x44, or 68.
  EXPECT_EQ(CodeRangeLines(Db), (std::vector<std::string>{"100..12F (30)", "200..20F (10)",
                                                          "80000000..80000003 (4)", "Total 44 (68 bytes)"}));
  // The cross references below name no module. The "main" in their tips comes from this one, the
  // module being built when they are added.
  SdbModule* m = SdbNewModule();
  SdbCopyText(m->Name, sizeof m->Name, "main");
  SdbSource* src = SdbAddSource();
  SdbCopyText(src->Path, sizeof src->Path, "C:\\fw\\src\\main.c");
  // The last four arguments are the start line and column and the end line and column. A range
  // within one line shortens to "12:3..9", while one that ends on another line is written in full
  // as "12:3-14:1".
  ZvXrefItem one(SdbAddXref(1, 1, 0x104, 0, 12, 3, 12, 9));
  ZvXrefItem two(SdbAddXref(14, 1, 0x108, 0, 12, 3, 14, 1));
  EXPECT_EQ(Text(&one), "104 main.c 12:3..9");
  EXPECT_EQ(Text(&two), "108 main.c 12:3-14:1");
  EXPECT_EQ(Tip(&two), "main\nC:\\fw\\src\\main.c\nFunc_begin");
  // A module name from the file planted with markup shows as the text it is.
  SdbCopyText(m->Name, sizeof m->Name, "<img src=x>");
  ZvXrefItem planted(SdbAddXref(14, 1, 0x108, 0, 12, 3, 14, 1));
  EXPECT_EQ(Tip(&planted), "<img src=x>\nC:\\fw\\src\\main.c\nFunc_begin");
  // Tip() turns escaped text back into what is shown, so the comparison above would not tell
  // escaped markup from a plain-text tip. The raw tooltip must not contain the tag at all.
  EXPECT_EQ(planted.toolTip(0).indexOf("<img"), -1) << planted.toolTip(0).toStdString();
  SdbCopyText(m->Name, sizeof m->Name, "main");
  // No size is set on the symbol. The range 2000..2003 (4) in its tip agrees with the four bytes
  // of its type, 14 (float).
  SdbSymbol* s = SdbAddSymbol(Name("counter"), 1, 0x2000, 14);
  s->Source = 0;
  s->Line = 7;
  s->Column = 1;
  s->EndLine = 7;
  s->EndColumn = 12;
  // The second argument of ZvSymbolItem puts the address before the name, as the rows sorted by
  // address need it.
  EXPECT_EQ(Text(std::make_unique<ZvSymbolItem>(s, false).get()), "counter 2000");
  ZvSymbolItem byAddress(s, true);
  EXPECT_EQ(Text(&byAddress), "2000 counter");
  EXPECT_EQ(Tip(&byAddress), "2000..2003 (4)\nC:\\fw\\src\\main.c 7:1-7:12");
  byAddress.Expand();
  EXPECT_EQ(Children(&byAddress), std::vector<std::string>{"float"});
  // A start of 0x100 and a length of 0x10 show as an inclusive end, 10F, followed by the length in
  // hex.
  SdbCodeInfo* ci = SdbAddCodeInfo(1, 0x100, 0x10, 1);
  EXPECT_EQ(Text(std::make_unique<ZvCodeInfoItem>(ci).get()), "100..10F:10 Code");
}

// ---------------------------------------------------------------------------------------
// The browser on a fixture ELF

class Browse : public ::testing::Test {
 protected:
  // The preferences and RememberedFile are globals that outlive a test. They are put back to known
  // values before the window is made, so that neither an option nor a remembered selection of an
  // earlier test shapes this tree.
  void SetUp() override {
    SdbInit();
    ZvPreferences.FileTreeFlags = kFileTreeFollowFocus;
    ZvPreferences.FileTreeSorting = 1;
    RememberedFile.clear();
    ASSERT_EQ(SdbLoadFile(Elf.c_str(), 0, 3, Quiet, 0, 0), 0);
    SdbEndLoad();
    Window = CreateBrowseWindow();
    // Gives the tree a viewport of known size, from which a later test takes an item's rectangle
    // to open the context menu there.
    Window->resize(400, 600);
    Window->Refresh();
  }
  // The window goes first, because its items point at symbol records that SdbTerminate ends.
  void TearDown() override {
    delete Window;
    SdbTerminate();
  }
  // Matches the text shown, not the path, and returns the first file in tree order, or null when
  // there is none. The result is good only until the tree is rebuilt.
  ZvFileItem* File(const char* Name) {
    std::vector<ZvFileItem*> files;
    Walk(Window->FileTree->invisibleRootItem(), &files);
    for (ZvFileItem* f : files)
      if (Text(f) == Name) return f;
    return nullptr;
  }
  // gdb's names per source file of "info functions" or "info variables"
  std::map<std::string, std::set<std::string>> GdbNames(const char* What) {
    // The names are keyed by file name without folder, so two files of the same name would share
    // one set. gdb's error output is dropped, and if it cannot run the map is simply empty, which
    // callers must check before relying on it.
    std::map<std::string, std::set<std::string>> names;
    std::istringstream in(ShellOutput("gdb-multiarch -batch -nx -ex '" + std::string(What) + "' " + Elf + " 2>/dev/null"));
    std::string line, file;
    while (std::getline(in, line)) {
      if (line.rfind("File ", 0) == 0) {
        // "File src/main.c:" loses the five characters of "File " and the closing colon, which
        // makes six. The next line then keeps what follows the last slash, or the whole text if
        // there is no slash.
        file = line.substr(5, line.size() - 6);
        file = file.substr(file.find_last_of('/') + 1);
      } else if (line.rfind("Non-debugging", 0) == 0) {
        // Symbols after this heading belong to no source file. An empty file name makes the branch
        // below skip them.
        file.clear();
      } else if (!file.empty() && line.find(';') != std::string::npos && line.find("(*") == std::string::npos) {
        // "12:\tint main(void);" or "static int error_total;": the name before "(" or "["
        std::string decl = line.substr(0, line.find_first_of("([;"));
        size_t end = decl.find_last_not_of(" ");
        // For "12:\tint main(void);" decl is "12:\tint main", end is the last n and start the
        // blank before main, which leaves "main". The star among the separators takes it off names
        // of pointer type. Without any separator start is npos, and start + 1 wraps to 0, so the
        // whole text is kept.
        size_t start = decl.find_last_of(" *\t", end);
        names[file].insert(decl.substr(start + 1, end - start));
      }
    }
    return names;
  }
  std::string Elf = Fixture("arm-gcc-c-dw4-O0.elf");
  ZvBrowseWindow* Window = nullptr;
};

TEST_F(Browse, FilesListTheFunctionsAndVariablesGdbListsPerFile) {
  EXPECT_EQ(Window->objectName(), "ZvBrowse");
  EXPECT_EQ(Window->windowTitle(), "Browse");
  EXPECT_EQ(Window->Tabs->tabText(0), "Files");
  EXPECT_EQ(Window->Tabs->tabText(1), "Images");
  const auto functions = GdbNames("info functions"), variables = GdbNames("info variables");
  // Without this check a missing gdb would give empty sets, and the loops over its names would
  // pass without comparing anything.
  ASSERT_TRUE(functions.count("main.c")) << "gdb-multiarch lists nothing";
  for (const char* name : {"main.c", "util.c", "startup.c"}) {
    ZvFileItem* file = File(name);
    ASSERT_TRUE(file) << name;
    // Selecting a file is what brings its symbols in as children, so this comes before they are
    // counted or read.
    Window->SelectItem(file);
    std::set<std::string> code, data;
    for (int i = 0; i < file->childCount(); ++i) {
      auto* s = dynamic_cast<ZvFileSymItem*>(file->child(i));
      ASSERT_TRUE(s);
      (s->Class == 32 ? code : data).insert(Text(s));
    }
    auto want = [](const std::map<std::string, std::set<std::string>>& M, const char* F) {
      auto it = M.find(F);
      return it == M.end() ? std::set<std::string>() : it->second;
    };
    // Checked in one direction: what gdb lists must be in the tree, but the tree may hold further
    // symbols that gdb does not list.
    for (const std::string& f : want(functions, name)) EXPECT_TRUE(code.count(f)) << name << ": " << f;
    for (const std::string& v : want(variables, name)) EXPECT_TRUE(data.count(v)) << name << ": " << v;
    // with Sort by Name: data first, then code, each by name
    int32_t lastClass = 0;
    QString lastText;
    for (int i = 0; i < file->childCount(); ++i) {
      auto* s = static_cast<ZvFileSymItem*>(file->child(i));
      // Texts are compared only between neighbours of the same class, since the names start over
      // where the class changes. The classes themselves must not decrease.
      if (s->Class == lastClass) {
        EXPECT_LE(lastText, s->text(0)) << name;
      }
      EXPECT_LE(lastClass, s->Class);
      lastClass = s->Class;
      lastText = s->text(0);
    }
  }
  // the Images tab: the image with its nine groups
  ASSERT_EQ(Window->ImageTree->topLevelItemCount(), 1);
  QTreeWidgetItem* image = Window->ImageTree->topLevelItem(0);
  EXPECT_EQ(Text(image), "arm-gcc-c-dw4-O0.elf");
  EXPECT_NE(Tip(image).find("\nELF/DWARF "), std::string::npos) << Tip(image);
  EXPECT_EQ(Children(image), (std::vector<std::string>{"[Modules]", "[Types by name]", "[Symbols by address]",
                                                       "[Symbols by name]", "[Segments]", "[Cross references]",
                                                       "[Context symbols]", "[Code info]", "[Code ranges]"}));
  QTreeWidgetItem* modules = image->child(0);
  modules->setExpanded(true);
  std::vector<std::string> names = Children(modules);
  EXPECT_NE(std::find(names.begin(), names.end(), "(global)"), names.end());
  // "(global)" and the three source files tested above make four.
  EXPECT_GE(names.size(), 4u);
  QTreeWidgetItem* ranges = image->child(8);
  ranges->setExpanded(true);
  // At least one range, and the total that closes the list.
  ASSERT_GE(ranges->childCount(), 2);
  EXPECT_EQ(Text(ranges->child(ranges->childCount() - 1)).rfind("Total ", 0), 0u);
  // the dock shows something when grabbed
  Window->show();
  EXPECT_FALSE(Window->grab().isNull());
}

TEST_F(Browse, TypesUnfoldAsGdbDescribesThem) {
  SdbSymbol* samples = SdbFindSymbolByName("samples", nullptr).Get<SdbSymbol>();
  ASSERT_TRUE(samples);
  ZvSymbolItem item(samples, false);
  item.Expand();
  ASSERT_EQ(item.childCount(), 1);
  auto* array = static_cast<ZvTypeItem*>(item.child(0));
  // Each qualifier row has its base type as a child, which Expand makes. The loop steps down until
  // the row is no longer a qualifier, so the test does not depend on how many the reader put
  // around the array.
  while (Text(array).rfind("data attribute", 0) == 0 && array->childCount() == 0) {  // the reader's qualifiers
    array->Expand();
    array = static_cast<ZvTypeItem*>(array->child(0));
  }
  EXPECT_EQ(Text(array), "array[0x4=4]");
  const std::string size = ShellOutput("gdb-multiarch -batch -nx -ex 'print sizeof(samples)' -ex 'print sizeof(struct sample)' " +
                               Elf + " 2>/dev/null");
  unsigned total = 0, one = 0;
  // A fresh gdb process numbers its printed values from $1, so the two sizes can be read by
  // position.
  ASSERT_EQ(std::sscanf(size.c_str(), "$1 = %u\n$2 = %u", &total, &one), 2) << size;
  char tip[64];
  std::snprintf(tip, sizeof tip, "Total size=0x%X=%u", total, total);
  EXPECT_EQ(Tip(array), tip);
  array->Expand();
  ASSERT_EQ(array->childCount(), 1);
  auto* typedef_ = static_cast<ZvTypeItem*>(array->child(0));
  EXPECT_EQ(Text(typedef_), "typedef sample_t");
  typedef_->Expand();
  auto* strukt = static_cast<ZvTypeItem*>(typedef_->child(0));
  EXPECT_EQ(Text(strukt), "struct sample");
  std::snprintf(tip, sizeof tip, "Total size=0x%X=%u", one, one);
  EXPECT_EQ(Tip(strukt), tip);
  strukt->Expand();
  std::vector<std::string> members = Children(strukt);
  std::istringstream ptype(ShellOutput("gdb-multiarch -batch -nx -ex 'ptype struct sample' " + Elf + " 2>/dev/null"));
  std::vector<std::string> gdbMembers;
  std::string line;
  while (std::getline(ptype, line)) {
    // The opening "type = struct sample {" and the closing brace have no semicolon and drop out
    // here. From a member line such as "    int data[4];" the cut at "[" and the last blank or
    // star leave "data".
    size_t semi = line.find(';');
    if (semi == std::string::npos) continue;
    std::string decl = line.substr(0, line.find_first_of("[;"));
    gdbMembers.push_back(decl.substr(decl.find_last_of(" *") + 1));
  }
  // Compares vectors, not sets, so the order of the members has to agree with gdb's as well.
  EXPECT_EQ(members, gdbMembers);
}

// An ELF database has no memory attributes: a C qualifier's row names the qualifier, as gdb
// does, and no memory number.
TEST_F(Browse, AQualifierOfAnElfDatabaseNamesTheQualifierAndNoMemory) {
  SdbSymbol* tick = SdbFindSymbolByName("tick_count", nullptr).Get<SdbSymbol>();
  ASSERT_TRUE(tick);
  const std::string whatis = ShellOutput("gdb-multiarch -batch -nx -ex 'whatis tick_count' " + Elf + " 2>/dev/null");
  // The prefix must be there before the comparison below cuts it off by its length. What remains
  // up to the line end is the name expected after "typedef ".
  ASSERT_EQ(whatis.rfind("type = volatile ", 0), 0u) << whatis;
  ZvSymbolItem item(tick, false);
  item.Expand();
  ASSERT_EQ(item.childCount(), 1);
  auto* qualifier = static_cast<ZvTypeItem*>(item.child(0));
  EXPECT_EQ(Text(qualifier), "data attribute (volatile,)");
  qualifier->Expand();
  ASSERT_EQ(qualifier->childCount(), 1);
  EXPECT_EQ(Text(qualifier->child(0)), "typedef " + whatis.substr(std::strlen("type = volatile "),
                                                                  whatis.find('\n') - std::strlen("type = volatile ")));
}

TEST_F(Browse, FindBarFindsFilesByPartAndSymbolsByPrefix) {
  ShowBrowseFind();
  EXPECT_FALSE(Window->FindBar->isHidden());
  EXPECT_FALSE(Window->Completing);
  Window->FindEdit->setText("IN.");  // part of main.c, any case
  // Called by hand because QLineEdit does not emit textEdited for a setText from code.
  Window->FindEdited("IN.");
  EXPECT_EQ(Window->FileTree->currentItem(), File("main.c"));
  Window->FindEdited("util_sc");  // no file: the start of a symbol name
  auto* current = dynamic_cast<ZvFileSymItem*>(Window->FileTree->currentItem());
  ASSERT_TRUE(current);
  EXPECT_EQ(Text(current), "util_scale");
  // A single match leaves nothing to step to.
  EXPECT_FALSE(Window->NextButton->isEnabled());
  for (QToolButton* b : {Window->PrevButton, Window->NextButton}) {
    EXPECT_TRUE(b->autoRaise()) << "flat, raised under the mouse";
    EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
  }
  Window->FindEdited("util_");  // several: Next and Previous step through them and wrap
  ASSERT_TRUE(Window->NextButton->isEnabled());
  const size_t n = BrowseFindState.Symbols.Symbols.size();
  ASSERT_GE(n, 4u);
  std::vector<std::string> seen;
  // Reads n + 1 texts, so the last is the first again after the wrap. FindNext has then run n + 1
  // times and the selection stands on match 1. With n = 4 the texts are 0, 1, 2, 3, 0, and the two
  // FindPrev calls below go to 0 and then back over the start to 3, which is seen[n - 1].
  for (size_t i = 0; i <= n; ++i) {
    seen.push_back(Text(Window->FileTree->currentItem()));
    Window->FindNext();
  }
  EXPECT_EQ(seen.front(), seen.back());
  // n different names among n + 1 texts: no match is skipped and none but the first comes twice.
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), n);
  Window->FindPrev();
  Window->FindPrev();
  EXPECT_EQ(Text(Window->FileTree->currentItem()), seen[n - 1]);
  Window->FindEdited("zzz_nothing");
  EXPECT_FALSE(Window->NextButton->isEnabled());
  // A search without a match shows as a light red field, besides the disabled buttons.
  EXPECT_EQ(Window->FindEdit->palette().color(QPalette::Active, QPalette::Base), QColor(Qt::red).lighter(150));
  Window->FindClose();
  EXPECT_TRUE(Window->FindBar->isHidden());
  // Closing the bar also drops the matches, so no stale symbol pointers stay in the find state.
  EXPECT_TRUE(BrowseFindState.Symbols.Symbols.empty());
}

TEST_F(Browse, TabCompletesTheCommandThroughTheBrowser) {
  OutputHarness out;
  // InstallComponents put the browser's answer to Tab in place; the browser is this one
  ASSERT_EQ(BrowseWindow, Window);
  // Puts the line in the command field, presses Tab, lets the pending events run and returns what
  // the field holds then. The text may be unchanged if the completion is still open in the
  // browser.
  auto tab = [&](const QString& Line) {
    out.Window->CommandCombo->setEditText(Line);
    out.Window->tabPressed();
    out.Settle();
    return out.Window->CommandCombo->currentText().toStdString();
  };
  EXPECT_EQ(tab("w util_sc"), "w util_scale") << "unique: completed at once";
  EXPECT_TRUE(Window->FindBar->isHidden());
  EXPECT_EQ(tab("w util_"), "w util_") << "several: the bar stays open";
  EXPECT_FALSE(Window->FindBar->isHidden());
  EXPECT_TRUE(Window->NextButton->isEnabled());
  Window->FindNext();
  const std::string second = Text(Window->FileTree->currentItem());
  // Return on the symbol item in the tree completes with that one
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  // sendEvent delivers at once and does not take ownership, so the key event can live on the
  // stack.
  QCoreApplication::sendEvent(Window->FileTree, &enter);
  out.Settle();
  EXPECT_EQ(out.Window->CommandCombo->currentText().toStdString(), "w " + second);
  EXPECT_TRUE(Window->FindBar->isHidden());
  // typed in the bar during a completion: a unique match waits for Return, which takes it
  EXPECT_EQ(tab("w util_"), "w util_");
  Window->FindEdit->setText("util_ch");
  Window->FindEdited("util_ch");
  EXPECT_FALSE(Window->FindBar->isHidden());
  Window->returnPressed();
  out.Settle();
  EXPECT_EQ(out.Window->CommandCombo->currentText().toStdString(), "w util_checksum");
  // Completion applies to an argument after a command word, so a line without a blank comes back
  // unchanged and the bar is not opened.
  EXPECT_EQ(tab("util"), "util") << "no blank: nothing happens";
  EXPECT_TRUE(Window->FindBar->isHidden());
}

TEST_F(Browse, FocusSelectsTheSymbolAndOptionsRebuild) {
  SdbSymbol* fn = SdbFindSymbolByName("util_magic", nullptr).Get<SdbSymbol>();
  ASSERT_TRUE(fn);
  // One notification object is reused and changed field by field below, so each step keeps the
  // fields set before it. The Selected and Double checks with Follow Focus off still carry the
  // Debug sender.
  ZvFocus f;
  f.Sender = FocusSender::Source;
  f.Type = FocusType::Selected;
  f.Symbol = fn;
  BrowseNotifyFocus(&f);
  auto* current = dynamic_cast<ZvFileSymItem*>(Window->FileTree->currentItem());
  ASSERT_TRUE(current);
  EXPECT_EQ(current->Object, fn);
  // the browser's own notifications and a PC while running are not followed
  Window->FileTree->setCurrentItem(nullptr);
  f.Sender = FocusSender::Browser;
  BrowseNotifyFocus(&f);
  f.Sender = FocusSender::Debug;
  f.Type = FocusType::Pc;
  f.Running = 1;
  BrowseNotifyFocus(&f);
  EXPECT_EQ(Window->FileTree->currentItem(), nullptr);
  // with Follow Focus off a Selected is ignored and a Double still followed
  Window->FollowFocus(false);
  f.Type = FocusType::Selected;
  BrowseNotifyFocus(&f);
  EXPECT_EQ(Window->FileTree->currentItem(), nullptr);
  f.Type = FocusType::Double;
  BrowseNotifyFocus(&f);
  // The pointer taken above is still good because nothing has rebuilt the tree since. After
  // ShowRootItems the items are looked up again through FindFileItem.
  EXPECT_EQ(Window->FileTree->currentItem(), current);
  // Show Root Items keeps the image at the top
  Window->ShowRootItems(true);
  ASSERT_EQ(Window->FileTree->topLevelItemCount(), 1);
  EXPECT_TRUE(dynamic_cast<ZvFileImageItem*>(Window->FileTree->topLevelItem(0)));
  EXPECT_TRUE(Window->FindFileItem(fn->Module));
  Window->ShowRootItems(false);
  EXPECT_FALSE(dynamic_cast<ZvFileImageItem*>(Window->FileTree->topLevelItem(0)));
  EXPECT_TRUE(Window->FindFileItem(fn->Module));
  // the context menu enables by the symbol's class
  Window->SelectItem(Window->FindSymbolChild(Window->FindFileItem(fn->Module), fn));
  QRect r = Window->FileTree->visualItemRect(Window->FileTree->currentItem());
  Window->FileTree_customContextMenuRequested(r.center());
  Window->FileMenu->hide();
  // util_magic is a function: it can take a breakpoint but is not something to watch.
  EXPECT_TRUE(Window->ToggleBreakpointAction->isEnabled());
  EXPECT_FALSE(Window->AddWatchAction->isEnabled());
  // Add Watch on a data symbol: the watch table gets its qualified name
  SdbSymbol* ticks = SdbFindSymbolByName("tick_count", nullptr).Get<SdbSymbol>();
  ASSERT_TRUE(ticks);
  Window->SelectItem(Window->FindSymbolChild(Window->FindFileItem(ticks->Module), ticks));
  Window->Addwatch(false);
  ASSERT_FALSE(ListWatchTexts().empty());
  EXPECT_EQ(ListWatchTexts().back(), QualifiedSymbolName(ticks));
  EXPECT_NE(ListWatchTexts().back().find("tick_count"), std::string::npos);
}

// The Files arrangement on a database built record by record: folders by case, the
// collapse of lone roots, the lookups through it, large files and the symbol order.
class BrowseArrangement : public BrowseTypes {
 protected:
  // Three files under one common root: two folders that differ only in case, and symbol counts of
  // 999 and 1000, on either side of the limit at which a file stops filling itself on selection.
  // Loading ends before the window is made and refreshed.
  void SetUp() override {
    BrowseTypes::SetUp();
    ZvPreferences.FileTreeFlags = kFileTreeFollowFocus;
    ZvPreferences.FileTreeSorting = 1;
    RememberedFile.clear();
    SdbCopyText(Db->Path, sizeof Db->Path, "/zz/fw.elf");
    A = File("/zz/fw/Src/a.c", 3);
    B = File("/zz/fw/src/b.c", 999);
    C = File("/zz/fw/inc/c.c", 1000);
    SdbEndLoad();
    Window = CreateBrowseWindow();
    Window->Refresh();
  }
  void TearDown() override {
    delete Window;
    BrowseTypes::TearDown();
  }
  // Builds one module with a single source, which MainSource 0 refers to. The base name must be
  // one letter and ".c".
  SdbModule* File(const char* Path, int Symbols) {
    SdbModule* m = SdbNewModule();
    SdbCopyText(m->Name, sizeof m->Name, Path);
    SdbCopyText(SdbAddSource()->Path, sizeof(SdbSource::Path), Path);
    m->MainSource = 0;
    for (int i = 0; i < Symbols; ++i) {
      char n[32];
      // The third character from the end is the letter before ".c", so symbol 7 of
      // "/zz/fw/src/b.c" is b0007. The leading zeros make name order the same as index order.
      std::snprintf(n, sizeof n, "%c%04d", Path[std::strlen(Path) - 3], i);
      // Symbols stand four bytes apart from 0x1000, so b0007 is at 0x101C. The files overlap in
      // their addresses, which does no harm to lookups by module and record.
      SdbAddSymbol(Name(n), 1, 0x1000 + uint32_t(i) * 4, 2);
    }
    SdbEndModule();
    return m;
  }
  std::vector<std::string> Top() {
    std::vector<std::string> v;
    for (int i = 0; i < Window->FileTree->topLevelItemCount(); ++i) v.push_back(Text(Window->FileTree->topLevelItem(i)));
    return v;
  }
  SdbModule *A, *B, *C;
  ZvBrowseWindow* Window = nullptr;
};

TEST_F(BrowseArrangement, FoldersCollapseAndLookupsFindTheFiles) {
  EXPECT_EQ(Top(), (std::vector<std::string>{"Src", "inc"})) << "one folder for Src and src, named as met first";
  EXPECT_EQ(Children(Window->FileTree->topLevelItem(0)), (std::vector<std::string>{"a.c", "b.c"}));
  for (SdbModule* m : {A, B, C}) EXPECT_TRUE(Window->FindFileItem(m)) << m->Name;
  Window->CaseSensitive(true);
  // Now that case counts, src is a folder of its own and b.c moves there from Src.
  EXPECT_EQ(Top(), (std::vector<std::string>{"Src", "inc", "src"}));
  for (SdbModule* m : {A, B, C}) EXPECT_TRUE(Window->FindFileItem(m)) << m->Name;
  Window->ShowRootItems(true);
  EXPECT_EQ(Top(), std::vector<std::string>{"fw.elf"});
  for (SdbModule* m : {A, B, C}) EXPECT_TRUE(Window->FindFileItem(m)) << m->Name;
  // a focused symbol selects its item through the folders
  SdbSymbol* b7 = static_cast<SdbSymbol*>(B->SymIdx.At(7));
  // The image argument is null, so the item has to be found from the symbol alone.
  Window->ShowItem(nullptr, b7);
  auto* current = dynamic_cast<ZvFileSymItem*>(Window->FileTree->currentItem());
  ASSERT_TRUE(current);
  EXPECT_EQ(current->Object, b7);
  // the remembered file is selected again after a rebuild
  static_cast<ZvFileItem*>(current->parent())->RememberFile();
  // Refresh makes new items, so the check below goes by the text of the current item and not by
  // the pointer held before.
  Window->Refresh();
  ASSERT_TRUE(Window->FileTree->currentItem());
  EXPECT_EQ(Text(Window->FileTree->currentItem()), "b.c");
}

TEST_F(BrowseArrangement, FilesOfAThousandSymbolsWaitForADoubleClick) {
  ZvFileItem* b = Window->FindFileItem(B);
  ZvFileItem* c = Window->FindFileItem(C);
  ASSERT_TRUE(b && c);
  EXPECT_EQ(Tip(c), "1000 symbols");
  // 999 symbols are still listed on selection. With 1000 the same call adds none, and the tip
  // gives the number instead.
  Window->SelectItem(b);
  EXPECT_EQ(b->childCount(), 999);
  Window->SelectItem(c);
  EXPECT_EQ(c->childCount(), 0);
  EXPECT_FALSE(Window->FindSymbolChild(c, static_cast<SdbSymbol*>(C->SymIdx.At(0))));
  c->setExpanded(false);
  // The argument true stands for the double click. With it the selection that left the file empty
  // above ends with all 1000 rows.
  c->Focus(true);
  Window->SelectItem(c);
  EXPECT_EQ(c->childCount(), 1000);
  EXPECT_TRUE(Window->FindSymbolChild(c, static_cast<SdbSymbol*>(C->SymIdx.At(999))));
}

TEST_F(BrowseArrangement, SymbolsSortByClassThenNameOrAddress) {
  // Replaces the database the fixture built. From here on A, B and C are no longer to be used, and
  // the window shows the new records after its Refresh below.
  SdbTerminate();
  SdbInit();
  Db = SdbNewDatabase();
  SdbModule* m = SdbNewModule();
  SdbCopyText(SdbAddSource()->Path, sizeof(SdbSource::Path), "/zz/one.c");
  m->MainSource = 0;
  // The type alone decides the class here: 2 is data, 1 is a function and so code, and 0 is
  // neither.
  SdbAddSymbol(Name("x"), 1, 0x200, 2);     // data
  SdbAddSymbol(Name("main"), 1, 0x100, 1);  // code
  SdbAddSymbol(Name("a"), 1, 0x300, 1);     // code
  SdbAddSymbol(Name("zz"), 1, 0x400, 0);    // neither
  SdbAddSymbol(Name("?cc"), 1, 0x500, 2);   // a compiler symbol
  SdbEndLoad();
  Window->Refresh();
  ZvFileItem* file = Window->FindFileItem(m);
  ASSERT_TRUE(file);
  Window->SelectItem(file);
  // Neither comes first, then data, then code, with names in order within each class; "?" sorts
  // before "x". The compiler symbol is still a child, although it is hidden.
  EXPECT_EQ(Children(file), (std::vector<std::string>{"zz", "?cc", "x", "a", "main"}));
  EXPECT_TRUE(file->child(1)->isHidden());
  Window->ShowCompilerSymbols(true);
  EXPECT_FALSE(file->child(1)->isHidden());
  Window->AddressSorting(true);
  // The class still counts before the address: zz at 0x400 stays first, then x (0x200) before ?cc
  // (0x500), and main (0x100) before a (0x300).
  EXPECT_EQ(Children(file), (std::vector<std::string>{"zz", "x", "?cc", "main", "a"}));
  // a mode chosen while a rebuild holds the tree reaches it at the rebuild's end
  Window->FileTree->BeginUpdate();
  Window->NameSorting(true);
  // Mode 1 sorts by name and 2 by address. While the tree is held, the mode chosen before stays in
  // force.
  EXPECT_EQ(Window->FileTree->SortMode, 2);
  Window->FileTree->EndUpdate();
  Window->Refresh();
  EXPECT_EQ(Window->FileTree->SortMode, 1);
  // the context menu over a folder keeps the state of the one before
  file = Window->FindFileItem(m);
  Window->SelectItem(file);
  // Back in name order the children are zz, ?cc, x, so x is at index 2. In address order ?cc would
  // stand there.
  Window->SelectItem(file->child(2));  // x, data
  Window->FileTree_customContextMenuRequested(Window->FileTree->visualItemRect(file->child(2)).center());
  Window->FileMenu->hide();
  EXPECT_FALSE(Window->ToggleBreakpointAction->isEnabled());
  EXPECT_TRUE(Window->AddWatchAction->isEnabled());
  Window->FileTree_customContextMenuRequested(QPoint(-5, -5));
  Window->FileMenu->hide();
  EXPECT_FALSE(Window->ToggleBreakpointAction->isEnabled());
}

TEST_F(BrowseTypes, WindowsPathsSplitAtEitherSeparatorWithoutTheirDrive) {
  // With root items shown the folder chain is kept from the top, so the check for drive names sees
  // all of it.
  ZvPreferences.FileTreeFlags = kFileTreeRootItems;
  SdbCopyText(Db->Path, sizeof Db->Path, "/zz/fw.elf");
  // The two paths differ in separator and in case but mean the same folder, so both files must end
  // up under one parent.
  for (const char* path : {"C:\\Work\\FW\\src\\a.c", "c:/work/fw/src/b.c"}) {
    SdbModule* m = SdbNewModule();
    SdbCopyText(SdbAddSource()->Path, sizeof(SdbSource::Path), path);
    m->MainSource = 0;
    SdbEndModule();
  }
  SdbEndLoad();
  ZvBrowseWindow* window = CreateBrowseWindow();
  window->Refresh();
  std::vector<ZvDirItem*> dirs;
  Walk(window->FileTree->invisibleRootItem(), &dirs);
  std::vector<ZvFileItem*> files;
  Walk(window->FileTree->invisibleRootItem(), &files);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]->parent(), files[1]->parent());
  std::vector<std::string> chain;
  // Walks up from the file and inserts each folder at the front, which gives the chain from the
  // outermost inwards. It stops at the first item that is no folder, or at null above the top
  // level.
  for (QTreeWidgetItem* p = files[0]->parent(); dynamic_cast<ZvDirItem*>(p); p = p->parent()) chain.insert(chain.begin(), Text(p));
  // The comparison below counts back three from the end, so there must be that many folders. The
  // names expected are in the spelling of the path met first.
  ASSERT_GE(chain.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(chain.end() - 3, chain.end()), (std::vector<std::string>{"Work", "FW", "src"}));
  for (ZvDirItem* d : dirs) EXPECT_NE(Text(d).back(), ':') << "no drive among the folders";
  // Deleted before the fixture's TearDown ends the database its items refer to.
  delete window;
}

// ---------------------------------------------------------------------------------------
// The symbol chooser

TEST(SymbolChooser, OkKeepsTheChosenCandidateCancelKeepsAll) {
  // No fixture here, so the test starts and ends the symbol database itself.
  SdbInit();
  g_SdbBuild.Flags = 3;
  SdbDatabase* one = SdbNewDatabase();
  SdbCopyText(one->Path, sizeof one->Path, "/x/boot.elf");
  SdbSymbol* a = SdbAddSymbol(SdbAddName(0, -1, 0, "init", -1), 1, 0x100, 0);
  // Symbols go to the database created last, so the second "init" belongs to app.elf.
  SdbDatabase* two = SdbNewDatabase();
  SdbCopyText(two->Path, sizeof two->Path, "/x/app.elf");
  SdbSymbol* b = SdbAddSymbol(SdbAddName(0, -1, 0, "init", -1), 1, 0x8000, 0);
  SdbSymbolList list;
  list.Symbols = {a, b};
  list.Ambiguous = true;
  // Static, so that the lambda below can fill it without capturing anything. It outlives the test
  // and is therefore cleared before use.
  static std::vector<std::vector<std::string>> rows;
  rows.clear();
  // Answers in place of a user: it receives the dialog, records the rows and ends it.
  SelectSymbolAnswer = [](ZvSelectWindow* D) {
    for (int i = 0; i < D->List->topLevelItemCount(); ++i) {
      QTreeWidgetItem* r = D->List->topLevelItem(i);
      rows.push_back({Text(r), r->text(1).toStdString(), r->text(2).toStdString(), r->text(3).toStdString()});
    }
    EXPECT_EQ(D->windowTitle(), "Select symbol...");
    EXPECT_EQ(D->List->currentItem(), D->List->topLevelItem(0));
    // Takes the second row, since the first is selected already and accepting it would not show
    // that the choice is honoured.
    D->List->setCurrentItem(D->List->topLevelItem(1));
    D->accept();
  };
  EXPECT_EQ(SelectSymbolDialog(&list), 2);
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"init", "100", "boot.elf", "(global)"},
                                                         {"init", "8000", "app.elf", "(global)"}}));
  ASSERT_EQ(list.Symbols.size(), 1u);
  EXPECT_EQ(list.Symbols[0], b);
  EXPECT_TRUE(list.Unique);
  EXPECT_FALSE(list.Ambiguous);
  // OK has cut the list down to the chosen symbol and changed both flags, so all three are put
  // back before Cancel is tried.
  list.Symbols = {a, b};
  list.Unique = false;
  list.Ambiguous = true;
  SelectSymbolAnswer = [](ZvSelectWindow* D) { D->reject(); };
  EXPECT_EQ(SelectSymbolDialog(&list), 1);
  EXPECT_EQ(list.Symbols.size(), 2u);
  EXPECT_TRUE(list.Ambiguous);
  // The hook is global, and a later chooser must not be answered by this test's lambda.
  SelectSymbolAnswer = nullptr;
  // Deferred deletions wait for an event loop, which does not run here. Sending them now destroys
  // any dialog still waiting for its deletion while the symbols exist.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  SdbTerminate();
}

// ---------------------------------------------------------------------------------------
// The dump command, on the loaded image (space 14)

class Dump : public BrowseTypes {
 protected:
  // The dump command writes to names relative to the working directory, so the test moves into a
  // folder of its own. The old directory and the Box setting are kept for TearDown.
  void SetUp() override {
    BrowseTypes::SetUp();
    ZvConfig.MaxAddress = 0xFFFFFFFF;  // a 32-bit target: sizes are bounded by its space
    SavedBox = ZvConfig.Box;
    Start = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(Folder.Path()));
  }
  void TearDown() override {
    ZvConfig.Box = SavedBox;
    // Leaves the temporary folder before the member that owns it is destroyed.
    QDir::setCurrent(Start);
    BrowseTypes::TearDown();
  }
  // Opened in binary, so the "\r" of the tree files stays in the text. A file that does not exist
  // reads as an empty string.
  std::string Read(const std::string& Name) {
    std::ifstream f(Folder.Path() + "/" + Name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // The parameter Name hides the member function of that name, hence this->. A Size of 0 is for
  // symbols whose extent is left to their type.
  SdbSymbol* Symbol(const char* Name, uint32_t Value, int32_t Type, uint32_t Size = 0) {
    SdbSymbol* s = SdbAddSymbol(this->Name(Name), kSpaceImage, Value, Type);
    s->Size = Size;
    return s;
  }
  TempDir Folder;
  QString Start;
  uint32_t SavedBox = 0;
};

TEST_F(Dump, MemoryLinesAreLabelledBySymbol) {
  std::vector<uint8_t> bytes(0x100);
  // Each byte equals its offset from 0x1000, so the expected lines can be checked against their
  // addresses by eye.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
  SdbAddCode(kSpaceImage, 0x1000, 0x100, bytes.data());
  // buf covers 0x1000..0x1027 and tail 0x1040..0x1043. The bytes between them belong to no symbol.
  Symbol("buf", 0x1000, 0, 40);
  Symbol("tail", 0x1040, 0, 4);
  SdbEndLoad();
  OutputHarness out;
  InstallAddressExprSeams();  // the loaded image's bytes for space 14
  // The probe library configured (as by default) and no probe open: the image is dumped
  // all the same, the target's memory is not.
  ZvConfig.Box = kProbeMirk;
  ProbeOpen = false;
  DumpSymbolToFile(1, 0x1000, 40);
  EXPECT_EQ(out.Take(), "Cannot access ICE: No probe is open.\n");
  DumpSymbolToFile(kSpaceImage, 0x1000, 40);
  EXPECT_EQ(out.Take(), "Dumping 40 bytes to memdump.txt\nDone.\n");
  // The label column is 25 wide: "buf" and 22 blanks here, "buf+0x20" and 17 or "tail" and 21
  // below.
  const std::string pad = std::string(22, ' ');
  EXPECT_EQ(Read("memdump.txt"),
            "buf" + pad + " SDB:1000: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n"
            "buf" + pad + " SDB:1010: 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F \n"
            "buf" + pad + " SDB:1020: 20 21 22 23 24 25 26 27 \n");
  // from inside buf across the gap to tail: a new line at each symbol
  DumpSymbolToFile(kSpaceImage, 0x1020, 0x24);
  // 0x24 bytes from 0x1020 reach 0x1043: 8 left in buf, 24 in the gap as 16 and 8, and 4 in tail.
  // The gap's rows count from 0x1028, where buf ends, and are not aligned to 16.
  EXPECT_EQ(Read("memdump.txt"),
            "buf+0x20" + std::string(17, ' ') + " SDB:1020: 20 21 22 23 24 25 26 27 \n" +
                std::string(25, ' ') + " SDB:1028: 28 29 2A 2B 2C 2D 2E 2F 30 31 32 33 34 35 36 37 \n" +
                std::string(25, ' ') + " SDB:1038: 38 39 3A 3B 3C 3D 3E 3F \n" +
                "tail" + std::string(21, ' ') + " SDB:1040: 40 41 42 43 \n");
  // A size of 0 asks for the symbol at the address itself. 0x1002 lies inside buf but no symbol
  // starts there, so nothing is dumped. The text taken next also holds the messages of the 36-byte
  // dump before.
  DumpSymbolToFile(kSpaceImage, 0x1002, 0);
  EXPECT_EQ(out.Take(), "Dumping 36 bytes to memdump.txt\nDone.\nSymbol at SDB:1002 not found.\n");
}

TEST_F(Dump, TreeFollowsMembersElementsAndPointers) {
  const int32_t next = Name("next"), flink = Name("Flink"), count = Name("count"), f = Name("f"), bits = Name("bits"),
                items = Name("items"), none = -1;
  // The pointer needs the node's index and the node needs the pointer's, so the pointer is made
  // first and its base type filled in once the node exists.
  SdbType* ptr = Type(kTypePointer, {0, -1, 0});  // base patched below
  SdbType* arr = Type(kTypeArray, {8, 0, 2});     // two shorts, no total size
  // Displacement 2 and 3 bits, which the tree prints as {bits:3@2}.
  SdbType* bf = Type(kTypeBitField, {3, 2, 3});
  SdbType* un = Type(kTypeStruct, {-1, 4, 2, 1, 0, count, 10});
  // 24 bytes and seven members, each an offset, a name and a type. The bit field and the nameless
  // union share offset 20, and f has type 14, for which the dump prints an error line in place of
  // a member and then goes on.
  SdbType* node = Type(kTypeStruct, {Name("node"), 24, 1, 7, 0, next, ptr->Index, 4, flink, ptr->Index, 8, count, 8,
                                     12, f, 14, 16, items, arr->Index, 20, bits, bf->Index, 20, none, un->Index});
  ptr->W[0] = node->Index;
  std::vector<uint8_t> bytes(24, 0);
  bytes[0] = 0x00, bytes[1] = 0x20;  // next points at the node itself (0x2000, little-endian)
  // Flink holds the same address as next, yet the expected tree shows it as a bare {ptr} line: the
  // walk does not go through it.
  bytes[4] = 0x00, bytes[5] = 0x20;
  SdbAddCode(kSpaceImage, 0x2000, 24, bytes.data());
  // The name has path characters in it. The symbol keeps them inside the tree, while the file
  // becomes _etc_head.tree: the leading dots are dropped and each slash turns into an underscore.
  Symbol("../etc/head", 0x2000, node->Index);
  SdbEndLoad();
  OutputHarness out;
  InstallAddressExprSeams();
  DumpSymbolToFile(kSpaceImage, 0x2000, 0);
  const std::string printed = out.Take();
  EXPECT_EQ(printed.rfind("Dumping to _etc_head.tree\nError: {type 0xE} f\n", 0), 0u) << printed;
  EXPECT_EQ(printed.substr(printed.size() - 6), "Done.\n");
  const std::string tree = Read("_etc_head.tree");
  std::istringstream in(tree);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  ASSERT_GE(lines.size(), 10u) << tree;
  // Lines in the file end in "\r\n". getline removes the "\n", so the "\r" is still part of each
  // line compared here.
  EXPECT_EQ(lines[0], "../etc/head (RAM)\r");
  EXPECT_EQ(lines[1], "\t../etc/head [002000..002017] {struct}\r");
  EXPECT_EQ(lines[2], "\t\tnext [002000..002003] {ptr}\r");
  // The structure a pointer leads to is listed one level deeper under the pointer's own name. As
  // next points back to its node, this repeats until the depth limit ends it.
  EXPECT_EQ(lines[3], "\t\t\tnext [002000..002017] {struct}\r");
  // the chain through next goes down to level 10, then the recursion line
  EXPECT_NE(tree.find("\r\nError: Recursion overflow\r\n"), std::string::npos);
  EXPECT_NE(tree.find("\t\tFlink [002004..002007] {ptr}\r\n\t\tcount [002008..002009] {short}\r\n"
                      "Error: {type 0xE} f\r\n\t\titems [002010..002013] {array[2]}\r\n"
                      "\t\t\tElement 0 [002010..002011] {short}\r\n\t\t\tElement 1 [002012..002013] {short}\r\n"
                      "\t\tbits [002014..002014] {bits:3@2}\r\n\t\tunion [002014..002017] {struct}\r\n"
                      "\t\t\tcount [002014..002017] {long}\r\n"),
            std::string::npos)
      << tree;
}

// The tree of an array of a hundred million elements is long work: a stop request (as
// SIGTERM makes it) ends the walk, and the line says the file holds only a part.
TEST_F(Dump, AStopRequestEndsTheTreeOfAHugeArray) {
  SdbType* arr = Type(kTypeArray, {8, 0, 100000000});  // shorts, no total size
  Symbol("huge", 0x4000, arr->Index);
  SdbEndLoad();
  OutputHarness out;
  InstallAddressExprSeams();
  {
    const ZvBusyScope busy("df");
    // The timer is set before the dump but can fire only when events are processed, so the request
    // arrives in the middle of the walk.
    QTimer::singleShot(0, [] { ZvRequestStop(); });  // runs when the walk lets events run
    DumpSymbolToFile(kSpaceImage, 0x4000, 0);
  }
  EXPECT_EQ(out.Take(), "Dumping to huge.tree\nStopped: huge.tree holds only the part dumped before the stop.\n");
  const std::string tree = Read("huge.tree");
  // 100,000,000 shorts take 200,000,000 = 0xBEBC200 bytes, so the last one is at 0x4000 +
  // 0xBEBC200 - 1 = 0xBEC01FF. The array's own line is written before the stop takes effect.
  EXPECT_EQ(tree.rfind("huge (RAM)\r\n\thuge [004000..BEC01FF] {array[100000000]}\r\n", 0), 0u) << tree.substr(0, 200);
  EXPECT_LT(tree.size(), 1000000u) << "a hundred million element lines are not written";
}

// A watch text's expression (up to its options after ',') is read whole: nothing of it is
// left over to make it a watch of another place.
TEST_F(Dump, WatchTextsAreReadWhole) {
  SdbType* arr = Type(kTypeArray, {8, 0, 4});
  Symbol("buf", 0x1000, arr->Index);
  SdbEndLoad();
  InstallAddressExprSeams();
  // Result 2 means the text was read as an address and 0 that it was refused. An empty Error
  // leaves the message unchecked, so "buf;8" and "0x" are tested for the refusal alone.
  const struct {
    const char* Text;
    int32_t Result;
    const char* Error;
  } cases[] = {
      {"buf", 2, ""},
      {"buf+2", 2, ""},
      {"buf 8", 0, "Address 'buf 8': cannot read ' 8'"},
      {"buf;8", 0, ""},
      {"buf+0x", 0, "Invalid hex offset: 'buf+0x'"},
      {"0x", 0, ""},
  };
  for (const auto& c : cases) {
    ZvWatchEntry entry;
    std::snprintf(entry.Text, sizeof entry.Text, "%s", c.Text);
    ParseWatch(&entry, 0);
    EXPECT_EQ(entry.Result, c.Result) << c.Text;
    if (*c.Error) EXPECT_STREQ(entry.ErrorText, c.Error) << c.Text;
  }
}

TEST(DumpNames, TreeFileNamesStayInTheWorkingFolder) {
  // Leading dots go first, then "/", "\" and ":" become "_": "../../x" turns into "/../x" and then
  // "_.._x". If nothing is left the name is "symbol", and a long name is cut to 100 characters
  // before ".tree" is added.
  const std::pair<std::string, std::string> table[] = {
      {"buf", "buf.tree"},           {"../../x", "_.._x.tree"},      {"a/b\\c:d", "a_b_c_d.tree"},
      {"...", "symbol.tree"},        {"", "symbol.tree"},          {".hidden", "hidden.tree"},
      {std::string(300, 'n'), std::string(100, 'n') + ".tree"},
  };
  for (auto& [name, file] : table) EXPECT_EQ(TreeFileName(name.c_str()), file) << name;
}
}  // namespace
