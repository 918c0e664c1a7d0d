#pragma once
// The scope's window: the chart with the four traces and its markers, the pages of
// controls (trigger, horizontal, options, cursors, one per channel), the Run button and
// the status bar. Thin: every control calls one operation of the ScopeEngine, and the
// engine tells the window (ScopeView) what to show.
#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <functional>

#include "Acquisition.h"

namespace scope {

class KandrisServer;

// Chart colours of the four channels: lime, red, yellow, fuchsia.
QColor ChannelColour(unsigned Ch);

// Two arrow buttons that report a step up or down.
class UpDown : public QWidget {
  Q_OBJECT
 public:
  explicit UpDown(Qt::Orientation Orientation, QWidget* Parent = nullptr);
  void SetOrientation(Qt::Orientation Orientation);
 signals:
  void Stepped(bool Up);

 private:
  QToolButton *Up, *Down;
};

class ScopeChart : public QWidget {
  Q_OBJECT
 public:
  ScopeChart(ScopeEngine* Engine, QWidget* Parent = nullptr);
  QPointF Map(ChartPoint P) const;
  QSize sizeHint() const override { return {454, 252}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  ScopeEngine* Engine;
};

class ScopeWindow : public QMainWindow, public ScopeView {
  Q_OBJECT
 public:
  static constexpr int kDrainEvent = 1000 + 10;       // QEvent::User + 10
  static constexpr int kDisconnectEvent = 1000 + 11;  // QEvent::User + 11

  explicit ScopeWindow(ScopeEngine* Engine, QWidget* Parent = nullptr);
  ~ScopeWindow() override;
  // Before the first show: the window has no parent and no saved place, so it goes to the
  // middle of the screen's free area (not onto the screen's origin, over other windows'
  // menus); a window larger than that area starts at its top left.
  void PlaceOnScreen(const QRect& Available);
  // The server whose clients keep the window open (may be null); a client that sets the
  // scope running brings the window to the front.
  void SetServer(KandrisServer* S);
  // Posts a drain request to the window; safe from any thread.
  void PostDrain();
  // Shown, restored when minimised, raised over the other windows and activated: what the
  // client's "Kandris..." asks of a scope already running behind its own window.
  void BringToFront();

  ScopeChart* Chart() const { return ChartView; }
  QTabWidget* Pages() const { return PageControl; }
  QPushButton* RunButton() const { return Run; }
  QLabel* StatusPanel(int i) const { return Panels[i]; }
  // The status update of the 1-second timer.
  void UpdateStatus();

  // ScopeView
  void ShowRunning(bool Running) override;
  void ShowTriggerState() override;
  void ShowTrigger() override;
  void ShowTimeBase() override;
  void ShowChannel(unsigned Ch) override;
  void ShowCursors() override;
  void ShowDisplay() override;
  void ShowProgress() override;
  void ShowSourceName(unsigned Ch) override;
  void ShowClientName() override;
  void Repaint() override;

 protected:
  void customEvent(QEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  struct ChannelPage {
    QButtonGroup* Coupling;
    QLabel *ValDiv, *Position, *Source;
    UpDown *ValDivStep, *PositionStep;
    QPushButton *Fit, *Center, *Off;
    QWidget* Page;
  };
  QWidget* BuildTriggerPage();
  QWidget* BuildHorizontalPage();
  QWidget* BuildOptionsPage();
  QWidget* BuildCursorPage();
  QWidget* BuildChannelPage(unsigned Ch);
  QButtonGroup* Buttons(QWidget* Parent, QLayout* Layout, const QStringList& Texts, std::function<void(int)> Clicked);
  // A titled value with its up-down in a column of its own; answers the column.
  QVBoxLayout* Stepper(QWidget* Page, QHBoxLayout* Row, const QString& Title, QLabel** Value, UpDown** Step,
                       bool Hint, std::function<void(bool)> Stepped);
  uint64_t Factor() const;

  ScopeEngine* Engine;
  KandrisServer* Server = nullptr;
  ScopeChart* ChartView;
  QTabWidget* PageControl;
  QPushButton* Run;
  QLabel* Panels[4];
  QTimer StatusTimer;
  bool Overflowing = false;

  QButtonGroup *Slope, *Mode, *Source, *DisplayMode, *CursorModeButtons, *CursorSource;
  QLineEdit* LevelEdit;
  QLabel *SecDivLabel, *HorPosLabel;
  QCheckBox *GridBox, *ProgressBox;
  QLabel *CursorLabels[2], *DeltaLabel, *FrequencyLabel;
  UpDown* CursorSteps[2];
  ChannelPage Channels[kChannels];
};

}  // namespace scope
