#pragma once
// The "Software Update" window: a thin Qt shell around UpdateSession, and the one place
// through which the transport's events reach it (posted to the window's thread).
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <map>
#include <memory>

#include "DialogTimers.h"
#include "UpdateSession.h"

namespace lor {

class UpdateDialog : public QDialog, public UpdateView {
 public:
  UpdateDialog(QWidget* Parent, UpdateLog& Log, const std::string& Transport, const std::string& DevicePath,
               const char* File);
  ~UpdateDialog() override;
  UpdateSession& Session() { return *Logic; }

  // UpdateView
  void SetText(int Item, const std::string& Text) override;
  void Enable(int Item, bool On) override;
  std::string FileField() override;
  void SetFileField(const std::string& Text) override;
  void SetProgressRange(uint64_t Total) override;
  void SetProgressPosition(uint64_t Position) override;
  void StartTimer(int Id, int Ms) override;
  void KillTimer(int Id) override;
  void PostCommand(int Item) override;
  void EndDialog() override;
  void ErrorBox(uint32_t Code, const std::string& Caption) override;
  bool Unattended() const override;
  uint64_t NowMs() const override;
  LorCallback Callback() override;

  QWidget* Item(int Id) const;

 protected:
  void showEvent(QShowEvent* Event) override;
  void reject() override;  // Esc
  void closeEvent(QCloseEvent* Event) override;

 private:
  static int32_t TransportEvent(int32_t Event, int32_t Param);
  std::unique_ptr<UpdateSession> Logic;
  std::map<int, QWidget*> Items;
  DialogTimers Timers{this, [this](int Id) { Logic->Timer(Id); }};
  QLineEdit* File = nullptr;
  QProgressBar* Bar = nullptr;
  unsigned Shift = 0;  // the bar's values are bytes >> Shift (a bar holds int only)
  bool Started = false, Closing = false;
};

}  // namespace lor
