#pragma once
// The numbered one-shot timers of a window (each killed when it fires), on Qt timers.
#include <QObject>
#include <QTimer>
#include <functional>
#include <map>

namespace lor {

class DialogTimers {
 public:
  DialogTimers(QObject* Owner, std::function<void(int)> Fire) : Owner(Owner), Fire(std::move(Fire)) {}
  void Start(int Id, int Ms) {
    QTimer*& t = Timers[Id];
    if (!t) {
      t = new QTimer(Owner);
      t->setSingleShot(true);
      QObject::connect(t, &QTimer::timeout, Owner, [this, Id] { Fire(Id); });
    }
    t->start(Ms);
  }
  void Kill(int Id) {
    auto it = Timers.find(Id);
    if (it != Timers.end()) it->second->stop();
  }

 private:
  QObject* Owner;
  std::function<void(int)> Fire;
  std::map<int, QTimer*> Timers;
};

}  // namespace lor
