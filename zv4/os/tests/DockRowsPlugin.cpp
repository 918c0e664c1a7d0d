// A plug-in for the tests of Zv4 started on a crash dump: ".rows DOCK" brings the dock of
// that object name to the front and prints what it shows in the output window, one line
// per tree row ("  cell  cell ...") or, for the register window, its lines four a row.
#include <QAction>
#include <QCoreApplication>
#include <QDockWidget>
#include <QFrame>
#include <QMainWindow>
#include <QMdiArea>
#include <QTreeWidget>
#include <cstdio>
#include <string>

#include "ZvPlugInterface.h"

namespace {
const ZvCommandDef kCommands[] = {{0x300, ".rows", "%P", "Test: print a dock's rows", nullptr},
                                  {0x301, ".words", "%P", "Test: print 16 words of target memory", nullptr}};

std::string Plain(const QString& Text) {
  std::string out = Text.toStdString();
  std::string kept;
  for (char c : out)
    if (!(c >= 0x15 && c <= 0x19)) kept += c;
  return kept;
}
}  // namespace

class DockRowsPlugin : public QObject, public Zv4PlugInterface {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "Zv4.Test.DockRows")
  Q_INTERFACES(Zv4PlugInterface)

 public:
  void Info(QString& Description, QString& Version) override {
    Description = "Test: a dock's rows in the output window";
    Version = "1.0";
  }
  void Commands(QList<const ZvCommandDef*>& List) override {
    for (const ZvCommandDef& c : kCommands) List.append(&c);
  }
  void Notify(int) override {}
  void Execute(int Id, const QList<QVariant>& Args) override {
    const QString name = Args.value(0).toString();
    if (Id == 0x301) {
      // The target's memory as the debugger reads it (a dump's, in crash-dump mode).
      const uint32_t at = name.toUInt(nullptr, 16);
      std::string line;
      for (uint32_t i = 0; i < 16; ++i) {
        char word[16];
        std::snprintf(word, sizeof word, " %08X", Host->ReadTarget32(int32_t(Host->AddressSpace->CodeSpace), at + 4 * i));
        line += word;
      }
      Host->ZvPrint("[words %08X]%s\n", at, line.c_str());
      return;
    }
    auto* window = Host->MdiArea ? qobject_cast<QMainWindow*>(Host->MdiArea->window()) : nullptr;
    // Script lines reach plug-ins in lower case: the dock's name is matched without case.
    QDockWidget* dock = nullptr;
    if (window)
      for (QDockWidget* d : window->findChildren<QDockWidget*>())
        if (d->objectName().compare(name, Qt::CaseInsensitive) == 0) dock = d;
    if (!dock) {
      Host->ZvPrint("[%s] none\n", name.toStdString().c_str());
      return;
    }
    dock->show();
    dock->raise();
    // A dock that shares a tab refreshes only while in front: now, laid out without the
    // event loop (which would let the script type its next line into this command), as
    // Clear Change Marks refreshes the windows that show.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (QAction* refresh = window->findChild<QAction*>("actionClear_Change_Marks")) refresh->trigger();
    Host->ZvPrint("[%s]\n", dock->objectName().toStdString().c_str());
    if (auto* tree = dock->findChild<QTreeWidget*>()) {
      for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        std::string line = " ";
        for (int c = 0; c < tree->columnCount(); ++c) line += " " + Plain(tree->topLevelItem(i)->text(c));
        Host->ZvPrint("%s\n", line.c_str());
      }
      return;
    }
    for (QWidget* line : dock->findChildren<QFrame*>())
      if (!line->accessibleName().isEmpty() && !line->isHidden())
        Host->ZvPrint("  %s\n", Plain(line->accessibleName()).c_str());
  }
};

#include "DockRowsPlugin.moc"
