// Helpers for tests that run a QApplication on a private X server (with-xvfb.sh).
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>

#include "backends/qt/qt_session.h"

namespace pw::test {

// Handles Qt events until condition holds or the time is up; whether it held.
inline bool WaitUntil(const std::function<bool()>& condition, int milliseconds = 5000) {
  return QtSession::WaitUntil(condition, milliseconds);
}

// Acts on what a nested loop (a menu, a message box) opens: polls find until it returns
// non-null, then calls act with it. If nothing shows up in time, closes whatever popup or
// dialog is open, so that the loop waiting for it ends and the test fails instead of
// hanging.
template <class T>
void WhenShown(std::function<T*()> find, std::function<void(T*)> act, int milliseconds = 5000) {
  auto* timer = new QTimer;
  auto* clock = new QElapsedTimer;
  clock->start();
  QObject::connect(timer, &QTimer::timeout, [timer, clock, find, act, milliseconds] {
    if (T* found = find()) {
      timer->stop();
      timer->deleteLater();
      delete clock;
      act(found);
      return;
    }
    if (clock->elapsed() > milliseconds) {
      timer->stop();
      timer->deleteLater();
      delete clock;
      if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    }
  });
  timer->start(10);
}

}  // namespace pw::test
