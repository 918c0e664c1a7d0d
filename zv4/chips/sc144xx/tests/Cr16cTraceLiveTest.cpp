// "8t" on a virtual SC14441 (the SDI+ model behind MirkApi.so): the trace view reads the
// trace registers through the loaded program's symbols and the buffer below 0xA000, fills
// its tree and writes "CR16C_trace.txt" in the working folder, again at each Space key.
// The program's symbols are a small database whose register names lie on words of the
// part's memory that the test fills.
#include "Sc144xxViewHarness.h"  // first: the application object

#include <QApplication>
#include <QKeyEvent>
#include <unistd.h>

#include "Faults.h"
#include "PlantedNames.h"
#include "PvProtocol.h"
#include "Sc144xxFixture.h"
#include "Sdb.h"
#include "TempDir.h"
#include "ZvCommandTable.h"
#include "ZvConfig.h"
#include "ZvTreeForm.h"

namespace {

constexpr uint32_t kRegs = 0x9000;    // where the program's register names lie, a word each
constexpr uint32_t kBuffer = 0x9F00;  // 256 bytes below 0xA000 (no cache)
constexpr uint32_t kCacheCtrl = 0x9010;  // CACHE_CTRL_REG's word, after the trace registers
const char* const kTraceRegs[] = {"TRACE_CTRL_REG",   "TRACE_STATUS_REG", "TRACE_START0_REG",
                                  "TRACE_LEN0_REG",   "TRACE_START1_REG", "TRACE_LEN1_REG"};

class Cr16cTraceLive : public Sc144xxTest {
 protected:
  void SetUp() override {
    Sc144xxTest::SetUp();
    Views = std::make_unique<sc144xxtest::ViewArea>();
    ResetCommandTable();
    BuildCommandTable();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    Home = cwd;
    ASSERT_EQ(chdir(Work.Path().c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(Home.c_str()), 0);
    Views.reset();
    ResetCommandTable();
    SdbTerminate();
    Sc144xxTest::TearDown();
  }
  // The program's symbols: the trace registers but Missing, each on its own word; with Cache
  // CACHE_CTRL_REG after them.
  void LoadSymbols(const std::string& Missing = "", bool Cache = false) {
    SdbTerminate();
    SdbInit();
    g_SdbBuild.Print = [](uint32_t, const void*) {};
    SdbNewDatabase();
    SdbNewModule();
    uint32_t at = kRegs;
    for (const char* name : kTraceRegs) {
      if (name != Missing) SdbAddSymbol(SdbAddName(0, -1, 0, name, -1), 1, at, 0);
      at += 2;
    }
    if (Cache) SdbAddSymbol(SdbAddName(0, -1, 0, "CACHE_CTRL_REG", -1), 1, kCacheCtrl, 0);
    SdbEndModule();
    SdbEndLoad();
    CodeSpace = 1;
  }
  // A 256-byte trace: the writer at record 2, range 0 over 0x0400..0x07FF, PC records.
  void FillTrace() {
    const uint16_t regs[] = {0x0002, 0x0002, 0x0001, 0x0001, 0x0000, 0x0000};
    for (size_t i = 0; i < std::size(regs); ++i) Sc144xxWrite16(kRegs + 2 * uint32_t(i), regs[i]);
    for (uint32_t i = 0; i < 64; ++i) {
      const uint32_t record = 0x10000000u | ((0x2000u + 4 * i) << 4) | 3;  // pc, count 3
      Sc144xxWrite16(kBuffer + 4 * i, uint16_t(record));
      Sc144xxWrite16(kBuffer + 4 * i + 2, uint16_t(record >> 16));
    }
  }
  static ZvTreeForm* TraceForm() {
    for (QWidget* w : QApplication::allWidgets())
      if (auto* form = qobject_cast<ZvTreeForm*>(w)) return form;
    return nullptr;
  }
  // The view's decode key, as the user presses it.
  static void PressSpace(ZvTreeForm* Form) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QCoreApplication::sendEvent(Form->Tree, &press);
  }

  std::unique_ptr<sc144xxtest::ViewArea> Views;
  TempDir Work;
  std::string Home;
};

// The view decodes into the tree and the file; a program without one of the trace registers
// leaves both as they were and says which name it misses, also at the Space key.
TEST_F(Cr16cTraceLive, DecodesIntoTheTreeAndTheFileAndKeepsThemWithoutTheRegisters) {
  StartChip(441);
  LoadSymbols();
  FillTrace();
  Events.Clear();
  ExecuteCommandLine("8t");
  ZvTreeForm* form = TraceForm();
  ASSERT_NE(form, nullptr) << Events.Printed();
  EXPECT_EQ(Events.Printed(), ">8t\n");
  EXPECT_EQ(form->Tree->topLevelItemCount(), 64);
  const std::string written = TempDir::Read(Work.File("CR16C_trace.txt"));
  EXPECT_EQ(written.substr(0, 13), "CR16C+ trace ") << written;
  EXPECT_NE(written.find("\r\nTrace range 0 400..7FF\r\n"), std::string::npos) << written;
  EXPECT_NE(written.find("pc   adr=00002008 count=3"), std::string::npos) << written;

  ASSERT_EQ(unlink(Work.File("CR16C_trace.txt").c_str()), 0);
  for (const char* missing : {"TRACE_STATUS_REG", "TRACE_CTRL_REG", "TRACE_LEN1_REG"}) {
    SCOPED_TRACE(missing);
    LoadSymbols(missing);
    Events.Clear();
    PressSpace(form);
    EXPECT_EQ(Events.Printed(), std::string("Symbol \"") + missing + "\" not found.\n");
    EXPECT_NE(access(Work.File("CR16C_trace.txt").c_str(), F_OK), 0) << "nothing written";
    EXPECT_EQ(form->Tree->topLevelItemCount(), 64);
  }
  LoadSymbols();
  PressSpace(form);
  EXPECT_EQ(TempDir::Read(Work.File("CR16C_trace.txt")), written);
}

// A trace whose control word, registers or records could not be read (the read's reply came
// without data) is neither shown nor kept: one line says so, the tree shows no record, and
// "CR16C_trace.txt" is not written; a control word that could not be read opens no view (the
// trace's size is not known). The next read that works shows and keeps the trace again.
TEST_F(Cr16cTraceLive, ATraceThatCouldNotBeReadIsNeitherShownNorKept) {
  StartChip(441);
  LoadSymbols();
  FillTrace();
  const std::string file = Work.File("CR16C_trace.txt");
  const std::string unread = "Error: the trace could not be read from the target.\n";
  auto FailRead = [&](uint32_t After) {
    pvsim::Fault f;
    f.Kind = pvsim::FaultKind::EmptyReply;
    f.Command = kPvCmdSdiReadMem;
    f.After = After;
    Probes[0]->Faults().Add(f);
    return Probes[0]->Faults().Hits(pvsim::FaultKind::EmptyReply);
  };
  uint32_t hits = FailRead(0);
  Events.Clear();
  ExecuteCommandLine("8t");
  EXPECT_EQ(Probes[0]->Faults().Hits(pvsim::FaultKind::EmptyReply), hits + 1);
  EXPECT_EQ(Events.Printed(), ">8t\n" + unread);
  EXPECT_EQ(TraceForm(), nullptr);
  EXPECT_NE(access(file.c_str(), F_OK), 0) << "nothing written";
  Probes[0]->Faults().Clear();

  ExecuteCommandLine("8t");
  ZvTreeForm* form = TraceForm();
  ASSERT_NE(form, nullptr) << Events.Printed();
  ASSERT_EQ(form->Tree->topLevelItemCount(), 64);
  const std::string written = TempDir::Read(file);
  ASSERT_EQ(unlink(file.c_str()), 0);
  const struct {
    const char* Name;
    uint32_t After;  // the reads let through first
  } cases[] = {{"TRACE_CTRL_REG", 0}, {"TRACE_LEN1_REG", 5}, {"the records", 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    hits = FailRead(c.After);
    Events.Clear();
    PressSpace(form);
    EXPECT_EQ(Probes[0]->Faults().Hits(pvsim::FaultKind::EmptyReply), hits + 1);
    EXPECT_EQ(Events.Printed(), unread);
    EXPECT_EQ(form->Tree->topLevelItemCount(), 0) << "nothing shown as read";
    EXPECT_NE(access(file.c_str(), F_OK), 0) << "nothing written";
    Probes[0]->Faults().Clear();
  }
  PressSpace(form);
  EXPECT_EQ(form->Tree->topLevelItemCount(), 64);
  EXPECT_EQ(TempDir::Read(file), written);
}

// The cache view ("8a") shows a record it could not read as not read, never as a value; the
// next refresh that reads shows the records.
TEST_F(Cr16cTraceLive, CacheRecordsThatCouldNotBeReadAreShownAsNotRead) {
  StartChip(441);
  LoadSymbols("", true);
  Sc144xxWrite16(kCacheCtrl, 0x0004);  // 512 bytes of records at 9E00, lines below 4000
  Sc144xxWrite16(0x9E04, 0x0123);      // record 2, not valid
  pvsim::Fault f;
  f.Kind = pvsim::FaultKind::EmptyReply;
  f.Command = kPvCmdSdiReadMem;
  f.After = 1;  // CACHE_CTRL_REG is read, the records are not
  f.Times = -1;
  Probes[0]->Faults().Add(f);
  ExecuteCommandLine("8a 4000 4096");
  ZvViewForm* view = Views->Only();
  ASSERT_NE(view, nullptr) << Events.Printed();
  EXPECT_GE(Probes[0]->Faults().Hits(pvsim::FaultKind::EmptyReply), 1u);
  EXPECT_EQ(sc144xxtest::ViewArea::Line(view, 2), "9E00  [????]  3000 (not read)");
  EXPECT_EQ(sc144xxtest::ViewArea::Line(view, 4), "9E04  [????]  3020 (not read)");
  EXPECT_EQ(sc144xxtest::ViewArea::Line(view, 257), "9FFE  [????]  3FF0 (not read)");
  Probes[0]->Faults().Clear();
  ExecuteCommandLine("8a 4000 4096");
  EXPECT_EQ(sc144xxtest::ViewArea::Line(view, 4), "9E04  [0123]  3020 91820 (not valid)");
}

// "CR16C_trace.txt" in the table of planted names: written in the working folder at each
// Space key of the trace view, never through a link, a pipe or another name's file.
TEST_F(Cr16cTraceLive, PlantedNamesTheTraceText) {
  StartChip(441);
  LoadSymbols();
  FillTrace();
  ExecuteCommandLine("8t");
  ZvTreeForm* form = TraceForm();
  ASSERT_NE(form, nullptr) << Events.Printed();
  planted::ExpectNoWriteThroughPlantedNames({{"the CR16C trace text", "CR16C_trace.txt", [&](const std::string& Folder) {
                                                EXPECT_EQ(chdir(Folder.c_str()), 0);
                                                Events.Clear();
                                                PressSpace(form);
                                                EXPECT_EQ(chdir(Work.Path().c_str()), 0);
                                                EXPECT_EQ(form->Tree->topLevelItemCount(), 64);
                                                return Events.Printed();
                                              }}});
}

}  // namespace
