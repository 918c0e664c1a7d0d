#pragma once
// Runs an action on the modal window as soon as one is shown: polled from the event loop
// that the modal run spins, so a test can drive a dialog that a button runs with exec().
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

inline void WhenModal(std::function<void(QWidget*)> Action) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, Action] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    Action(modal);
  });
  timer->start(5);
}
