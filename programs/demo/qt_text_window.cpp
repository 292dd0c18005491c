/*
 * Wraps a top-level QPlainTextEdit whose focus can be requested and checked, and whose typed text
 * can be read back.
 */
#include "programs/demo/qt_text_window.h"

#include <QApplication>
#include <QPlainTextEdit>

namespace pw {

struct QtTextWindow::Impl {
  QPlainTextEdit edit;
};

QtTextWindow::QtTextWindow(const std::string& title) : FImpl(std::make_unique<Impl>()) {
  FImpl->edit.setWindowTitle(QString::fromStdString(title));
  FImpl->edit.resize(480, 160);
  // Leaves this window out when Qt decides whether the last window has closed, so it does not keep
  // the application running.
  FImpl->edit.setAttribute(Qt::WA_QuitOnClose, false);
}

QtTextWindow::~QtTextWindow() = default;

void QtTextWindow::Show() {
  FImpl->edit.show();
  FImpl->edit.raise();
  // Activation is only a request that the window manager may delay or refuse, so callers must ask
  // HasFocus afterwards.
  FImpl->edit.activateWindow();
  FImpl->edit.setFocus(Qt::ActiveWindowFocusReason);
}

bool QtTextWindow::HasFocus() const {
  return FImpl->edit.isActiveWindow() && FImpl->edit.hasFocus();
}

std::string QtTextWindow::Text() const {
  return FImpl->edit.toPlainText().toStdString();
}

}  // namespace pw
