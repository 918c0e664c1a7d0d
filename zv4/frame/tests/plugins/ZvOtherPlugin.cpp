// A Qt plug-in of another interface: the host reports it and does not keep it.
#include <QObject>
#include <QtPlugin>

class ZvOtherInterface {
 public:
  virtual ~ZvOtherInterface() = default;
  virtual int Answer() = 0;
};
Q_DECLARE_INTERFACE(ZvOtherInterface, "Zv4.Other/1.0")

class ZvOtherPlugin : public QObject, public ZvOtherInterface {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "Zv4.Other/1.0")
  Q_INTERFACES(ZvOtherInterface)

 public:
  int Answer() override { return 42; }
};

#include "ZvOtherPlugin.moc"
