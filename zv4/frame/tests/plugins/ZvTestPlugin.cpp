// A plug-in of Zv4 for the plug-in host's tests. It reaches Zv4 only through the host
// table: it prints, reads both records, opens a view and counts the notifications.
#include <QObject>
#include <QString>
#include <string>

#include "ZvPlugInterface.h"

namespace {
const ZvCommandDef kCommands[] = {
    {0x100, ".tp", "[%P]", "Test plug-in: report", nullptr},
    {0x101, ".tpview", "", "Test plug-in: open a view", nullptr},
    // Repeats the header of an existing group: the next command joins that group.
    {255, "b", "", "Breakpoints", nullptr},
    {0x102, "btp", "", "Test plug-in: breakpoint group member", nullptr},
};
}  // namespace

class ZvTestPlugin : public QObject, public Zv4PlugInterface {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID ZV4_PLUG_INTERFACE_ID)
  Q_INTERFACES(Zv4PlugInterface)

 public:
  void Info(QString& Description, QString& Version) override {
    Description = "Test plug-in";
    Version = "1.0";
  }
  void Commands(QList<const ZvCommandDef*>& List) override {
    for (const ZvCommandDef& c : kCommands) List.append(&c);
  }
  void Execute(int CommandId, const QList<QVariant>& Args) override {
    if (CommandId == 0x100) {
      const std::string word = Args.isEmpty() ? std::string("-") : Args[0].toString().toStdString();
      const std::string style = Host->Preferences->Style.toStdString();
      Host->ZvPrint("tp %s: polls=%u codes=%s cpu=%u flags=%X style=%s view=%X\n", word.c_str(), Polls, Codes.c_str(),
                    unsigned(Host->Config->Cpu), unsigned(Host->Config->DebugFlags), style.c_str(),
                    unsigned(Host->ReadTarget32(int32_t(Host->AddressSpace->CodeSpace), 0x20000000)));
    } else if (CommandId == 0x101) {
      if (!Host->ViewCreate(16, nullptr, nullptr)) {
        Host->ZvPrint("ViewCreate failed.\n");
        return;
      }
      Host->HostViewSetTitle("Plug-in view");
      Host->HostViewSetSize(40, 5, 1);
      Host->HostViewPrint("from the ");
      Host->HostViewPrint("plug-in");
      Host->HostViewNewLine();
      Host->HostViewSetId(0x7E57, 1, 2, 3);
    } else {
      Host->ZvPrint("btp\n");
    }
  }
  void Notify(int Code) override {
    if (Code == 0)
      ++Polls;
    else
      Codes += std::to_string(Code);
  }

 private:
  unsigned Polls = 0;
  std::string Codes;
};

#include "ZvTestPlugin.moc"
