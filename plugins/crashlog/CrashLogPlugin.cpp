// ZvCrashLog: the crash-log plug-in. A Qt plug-in whose metadata names "Zv4.CrashLog";
// its root object implements the debugger's plug-in interface and adds ".cat" (the
// "Crash Analysis Tool" window) and ".catf" (log file in, analysis file out; also what
// the remote-control crash-log request runs).
#include <QMdiSubWindow>
#include <QObject>

#include "CrashLogWindow.h"
#include "ZvPlugInterface.h"

namespace {
enum : uint32_t { kCat = 0x100, kCatFiles = 0x101 };

const ZvCommandDef kCommands[] = {
    {kCat, ".cat", "", "Crash Analysis Tool", nullptr},
    {kCatFiles, ".catf", "%P %P", "CAT using files.", nullptr},
    {0, "", "", "", nullptr},
};
}  // namespace

class CrashLogPlugin : public QObject, public Zv4PlugInterface {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "Zv4.CrashLog")
  Q_INTERFACES(Zv4PlugInterface)

 public:
  void Info(QString& Name, QString& Build) override {
    Name = "Zv4 Crash Log plugin";
    Build += QString("%1, %2").arg(__DATE__).arg(__TIME__).simplified();
  }
  void Commands(QList<const ZvCommandDef*>& List) override {
    for (const ZvCommandDef* c = kCommands; c->Id != 0; ++c) List.append(c);
  }
  void Execute(int CommandId, const QList<QVariant>& Args) override {
    if (CommandId != kCat && CommandId != kCatFiles) return;
    if (CrashLogWindow) {
      QWidget* shown = CrashLogWindow->SubWindow ? static_cast<QWidget*>(CrashLogWindow->SubWindow) : CrashLogWindow;
      shown->show();
      shown->activateWindow();
      shown->raise();
    } else {
      CrashLogWindow = new ZvCrashLogWindow(Host);
    }
    if (CommandId == kCatFiles)
      CrashLogWindow->AnalyseFiles(Args.value(0).toString(), Args.value(1).toString());
  }
  void Notify(int) override {}
};

#include "CrashLogPlugin.moc"
