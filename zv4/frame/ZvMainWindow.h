#pragma once
// The main window as start-up and shut-down use it: the multiple-document area, the
// output dock, the poll timer and the boost timer, and the dispatcher of the events
// that other threads post. Menus, actions and the status bar join it later.
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QSystemTrayIcon>
#include <QTimer>
#include <deque>
#include <string>

class ZvCustomEvent;

// The output lines held while symbols are replaced, and the SDI error lines held with
// them. GUI-thread data.
struct HeldOutputQueues {
  std::deque<std::string> HeldLines;
  std::deque<std::string> HeldSdiLines;
};
extern HeldOutputQueues HeldOutput;

// Runs the action of one event code (1001..1033) in the GUI thread; returns whether the
// code has an action (the event is then accepted). A wait condition attached to the
// event is woken in every case.
bool DispatchZvEvent(ZvCustomEvent* Event);

class ZvMainWindow : public QMainWindow {
  Q_OBJECT
 public:
  ZvMainWindow();
  ~ZvMainWindow() override;

  QMdiArea* MdiArea;
  QLabel* MessageLabel;
  QSystemTrayIcon* TrayIcon = nullptr;
  QTimer* SdiErrorTimer;
  QTimer* BoostTimer;

  // The step actions' one-second boost of the poll loop.
  void StartBoost();
  // Restart: the preferences' restart marker and RestartRequested are set and the
  // window closes (ResetLayout also drops the saved window layout).
  void RequestRestart(bool ResetLayout = false);

 public slots:
  void PostInit();
  void StartupCmd();
  void BoostTimeout();
  void SdiErrorTimeout();
  void TrayIconActivated(QSystemTrayIcon::ActivationReason Reason);

 protected:
  void closeEvent(QCloseEvent* Event) override;
  void changeEvent(QEvent* Event) override;
  void customEvent(QEvent* Event) override;

 private:
  void InitTrayIcon();
};

// The one main window, or null.
extern ZvMainWindow* MainWindow;
