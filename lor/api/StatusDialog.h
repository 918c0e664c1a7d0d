/*
 * Lets StatusSession drive a Qt dialog: the session writes rows, sets timers and starts the
 * updater through the StatusView overrides, while the dialog hands show, close, timer and
 * transport events back to it.
 */
#pragma once
// The "Version Info" window: a thin Qt shell around StatusSession.
#include <QDialog>
#include <QTreeWidget>
#include <map>
#include <memory>

#include "DialogTimers.h"
#include "StatusSession.h"

namespace lor {

class StatusDialog : public QDialog, public StatusView {
 public:
  explicit StatusDialog(const std::string& Transport);
  ~StatusDialog() override;
  StatusSession& Session() { return *Logic; }
  QTreeWidget* List() const { return Rows; }

  void SetCell(int Row, int Column, const std::string& Text) override;
  void DeleteRows() override;
  void StartTimer(int Id, int Ms) override;
  void KillTimer(int Id) override;
  void StartUpdater(const std::string& Transport) override;
  LorCallback Callback() override;

 protected:
  void showEvent(QShowEvent* Event) override;
  void done(int Result) override;

 private:
  static int32_t TransportEvent(int32_t Event, int32_t Param);
  std::unique_ptr<StatusSession> Logic;
  QTreeWidget* Rows = nullptr;
  // Logic is looked up when a timer fires, not when this member is built, at which point it is
  // still null.
  DialogTimers Timers{this, [this](int Id) { Logic->Timer(Id); }};
  bool Started = false;
};

}  // namespace lor
