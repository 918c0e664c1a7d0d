// Outside text in the output window's HTML: a symbol of an ELF file named like a link is
// shown as the text it is, never as a link, when a fault report names it. (Every kind of
// markup the escape covers is in the base layer's own test.)
#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <fstream>
#include <set>

#include "CortexSwdFixture.h"
#include "FrameTestApp.h"
#include "ZvOutputWindow.h"

namespace {
struct OutputHtmlWidgetsFirst : ::testing::Environment {
  void SetUp() override { FrameTestApp(); }
};
const auto* const kOutputHtmlEnvironment = ::testing::AddGlobalTestEnvironment(new OutputHtmlWidgetsFirst);

constexpr const char* kPlanted = "<a href=//x>x";

// Every link target in the document.
std::set<std::string> Links(const QTextDocument* Document) {
  std::set<std::string> links;
  for (QTextBlock b = Document->begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isAnchor()) links.insert(it.fragment().charFormat().anchorHref().toStdString());
  return links;
}

class OutputHtmlTest : public CortexSwdTest {};

TEST_F(OutputHtmlTest, ASymbolNamedLikeALinkIsShownAsText) {
  // The sample firmware with its faulting function renamed in place, in the symbol table
  // and in the debug information alike: a name of the same length that opens a link.
  TempDir work;
  const std::string elf = work.File("planted.elf");
  std::string bytes = TempDir::Read(SampleElf());
  const std::string original = "trigger_fault";
  ASSERT_EQ(std::string(kPlanted).size(), original.size());
  size_t renamed = 0;
  for (size_t at = bytes.find(original); at != std::string::npos; at = bytes.find(original, at)) {
    bytes.replace(at, original.size(), kPlanted);
    ++renamed;
  }
  ASSERT_GE(renamed, 2u);
  {
    std::ofstream out(elf, std::ios::binary);
    out << bytes;
  }
  StartSample(true, {}, elf);
  ConnectCortex();
  ResetTarget(kResetDebug, false);
  PollRunState(nullptr, 1);
  Events.Clear();
  CpuRunControl(kRunGo);
  bool stopped = false;
  for (int i = 0; i < 500 && !stopped; ++i) {
    PollRunState(nullptr, 0);
    stopped = !CpuHooks.CpuRunning;
  }
  ASSERT_TRUE(stopped);

  // What was printed goes into the output window as the main window hands it over.
  ZvOutputWindow window;
  for (const RecordedEvent& e : Events.Take())
    if (e.Code == kZvPrintText || e.Code == kZvPrintHtml)
      window.AppendText(QString::fromStdString(e.Text), e.Code == kZvPrintHtml);
  const QString shown = window.OutputText->toPlainText();
  EXPECT_TRUE(shown.contains(QString("HardFault exception from 23A=") + kPlanted + "+0x16"))
      << shown.toStdString();
  EXPECT_EQ(Links(window.OutputText->document()), (std::set<std::string>{"Zv4:NotifyFocus:23A"}));
}
}  // namespace
