#include "backends/qt/qt_ui_backend.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "backends/qt/qt_code_page.h"
#include "backends/qt/qt_icon.h"
#include "backends/qt/qt_session.h"
#include "platform/code_page.h"
#include "platform/problem_report.h"
#include "ui/controls.h"
#include "ui/menus.h"

namespace pw {

namespace {

constexpr const char* kHighlightName = "padwise-highlight";

// What Later hands to the UI thread. Qt's event queue orders it too, but with locks the
// thread sanitizer cannot see, so what a call from another thread captured would read as a
// race there; this lock it sees. One queued call runs one piece, in order.
std::mutex gLaterMutex;
std::deque<std::function<void()>> gLater;

void RunLater() {
  std::function<void()> fn;
  {
    std::lock_guard lock(gLaterMutex);
    if (gLater.empty()) return;
    fn = std::move(gLater.front());
    gLater.pop_front();
  }
  fn();
}

// Runs fn on the thread of the QApplication once the current event is handled.
template <class F>
void Later(F fn) {
  {
    std::lock_guard lock(gLaterMutex);
    gLater.emplace_back(std::move(fn));
  }
  QMetaObject::invokeMethod(
      qApp, [] { RunLater(); }, Qt::QueuedConnection);
}

void Deliver(TForm& form, const std::function<void()>& action) {
  form.Application()->Deliver(action);
}

// The application whose loop runs. Qt's X11 plugin ends the process with exit() from inside
// the loop when the X server goes: no teardown follows, only the exit handlers.
std::atomic<TApplication*> gRunning{nullptr};

void EndRunningApplication() {
  if (TApplication* app = gRunning.exchange(nullptr)) app->ProcessEnds();
}

// Marks the backend as the one changing widgets, for as long as it lives.
class Applying {
 public:
  explicit Applying(bool& flag) : FFlag(flag), FWas(flag) { FFlag = true; }
  ~Applying() { FFlag = FWas; }
  Applying(const Applying&) = delete;
  Applying& operator=(const Applying&) = delete;

 private:
  bool& FFlag;
  bool FWas;
};

bool FixedSize(TFormBorderStyle style) {
  return style != TFormBorderStyle::bsSizeable && style != TFormBorderStyle::bsSizeToolWin;
}

// The window of a form. What the user does to it goes to the portable form: a typed
// character as WM_CHAR, the close box as WM_CLOSE, a move or resize as the form's bounds.
class FormWidget : public QWidget {
 public:
  FormWidget(TForm& form, const bool& applying) : FForm(form), FApplying(applying) {
    setAttribute(Qt::WA_QuitOnClose, false);
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // Only keys that produce a character reach the form, as WM_CHAR does on Windows: not
    // Delete (which X reports as DEL), not Alt or Super chords (those are system keys).
    const QString text = event->text();
    const bool chord = (event->modifiers() & (Qt::AltModifier | Qt::MetaModifier)) != 0;
    if (text.size() != 1 || chord || event->key() == Qt::Key_Delete) {
      QWidget::keyPressEvent(event);
      return;
    }
    const std::optional<unsigned char> byte = AnsiOfUnicode(text.at(0).unicode());
    if (!byte) {
      QWidget::keyPressEvent(event);
      return;
    }
    TForm& form = FForm;
    const WPARAM key = *byte;
    Deliver(form, [&form, key] { form.Perform(WM_CHAR, key, 0); });
  }

  void closeEvent(QCloseEvent* event) override {
    // The portable form decides: the main form ends the application, another one hides.
    event->ignore();
    TForm& form = FForm;
    Deliver(form, [&form] { form.Perform(WM_CLOSE, 0, 0); });
  }

  void moveEvent(QMoveEvent* event) override {
    QWidget::moveEvent(event);
    if (FApplying || !isVisible()) return;
    Applying echoing(FEchoing);
    if (FForm.Left() != x() || FForm.Top() != y()) FForm.SetLeftTop(x(), y());
  }

  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (FApplying || !isVisible()) return;
    // Width and height go one at a time: the first must not size the window back.
    Applying echoing(FEchoing);
    if (FForm.ClientWidth() != width()) FForm.SetClientWidth(width());
    if (FForm.ClientHeight() != height()) FForm.SetClientHeight(height());
  }

 public:
  // While the window tells its form where the user put it.
  bool Echoing() const { return FEchoing; }

 private:
  TForm& FForm;
  const bool& FApplying;
  bool FEchoing = false;
};

QString ButtonText(const std::string& caption) {
  // A speed button shows its caption as it is: '&' is a key a channel may type.
  return AnsiToQString(caption).replace(QLatin1Char('&'), QLatin1String("&&"));
}

}  // namespace

// --- set-up -------------------------------------------------------------------------------

QtUiBackend::QtUiBackend() : FIcon(PadwiseIcon()) {
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(FIcon);
  if (pipe2(FWakePipe, O_NONBLOCK | O_CLOEXEC) == 0) {
    FWakeNotifier = new QSocketNotifier(FWakePipe[0], QSocketNotifier::Read);
    QObject::connect(FWakeNotifier, &QSocketNotifier::activated, FWakeNotifier,
                     [this] { DeliverWakes(); });
  }
}

QtUiBackend::~QtUiBackend() {
  for (auto& [component, widget] : FWidgets) delete widget.data();
  delete FWakeNotifier;
  for (int fd : FWakePipe)
    if (fd >= 0) close(fd);
}

// --- screen -------------------------------------------------------------------------------

int QtUiBackend::PixelsPerInch() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? static_cast<int>(std::lround(screen->logicalDotsPerInch())) : 96;
}

int QtUiBackend::ScreenWidth() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->geometry().width() : 0;
}

int QtUiBackend::ScreenHeight() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->geometry().height() : 0;
}

void QtUiBackend::FrameExtents(const TForm& form, int& extraWidth, int& extraHeight) {
  extraWidth = 0;
  extraHeight = 0;
  // Known once the window manager has framed the window; until then the client size alone.
  if (QWidget* widget = WidgetOf(form)) {
    extraWidth = widget->frameGeometry().width() - widget->width();
    extraHeight = widget->frameGeometry().height() - widget->height();
  }
}

// --- forms and controls ---------------------------------------------------------------------

TForm* QtUiBackend::FormFromHandle(HWND hWnd) const {
  return FHandles.Find(hWnd);
}

std::vector<TForm*> QtUiBackend::Forms() const {
  return FForms;
}

QWidget* QtUiBackend::WidgetOf(const TComponent& component) const {
  auto it = FWidgets.find(&component);
  return it == FWidgets.end() ? nullptr : it->second.data();
}

QIcon QtUiBackend::Icon(HICON icon) const {
  return icon == kApplicationIcon ? FIcon : QIcon();
}

void QtUiBackend::FormChanged(TForm& form, Change what) {
  if (what == Change::Created) {
    auto* widget = new FormWidget(form, FApplying);
    FWidgets[&form] = widget;
    FForms.push_back(&form);
    UpdateForm(form, *widget, Change::Created);
    return;
  }
  QWidget* widget = WidgetOf(form);
  if (what == Change::Destroyed) {
    FWidgets.erase(&form);
    FForms.erase(std::remove(FForms.begin(), FForms.end(), &form), FForms.end());
    FTrayMenus.erase(&form);
    FHandles.Forget(form);
    delete widget;
    return;
  }
  if (widget != nullptr) UpdateForm(form, *widget, what);
}

void QtUiBackend::ControlChanged(TControl& control, Change what) {
  if (what == Change::Created) {
    CreateWidget(control);
    return;
  }
  QWidget* widget = WidgetOf(control);
  if (what == Change::Destroyed) {
    FWidgets.erase(&control);
    delete widget;
    return;
  }
  if (widget != nullptr) UpdateControl(control, *widget, what);
}

void QtUiBackend::CreateWidget(TControl& control) {
  QWidget* parent = WidgetOf(*control.Form());
  if (parent == nullptr) return;
  ApplyFormFont(*control.Form());

  struct Maker final : ControlVisitor {
    QtUiBackend& ui;
    QWidget* parent;
    QWidget* made = nullptr;
    Maker(QtUiBackend& backend, QWidget* into) : ui(backend), parent(into) {}

    void Visit(TSpeedButton& button) override {
      auto* tool = new QToolButton(parent);
      tool->setCheckable(true);
      // Speed buttons never take the focus, so typed characters reach the form.
      tool->setFocusPolicy(Qt::NoFocus);
      tool->setToolButtonStyle(Qt::ToolButtonTextOnly);
      QObject::connect(tool, &QToolButton::clicked, tool, [&ui = ui, &button, tool] {
        Deliver(*button.Form(), [&button] { button.Click(); });
        // Qt toggled the button; the group's rule in the portable button says what is down.
        if (ui.WidgetOf(button) == tool) tool->setChecked(button.Down());
      });
      made = tool;
    }
    void Visit(TLabel& /*label*/) override {
      auto* label = new QLabel(parent);
      label->setTextFormat(Qt::PlainText);
      made = label;
    }
    void Visit(TComboBox& combo) override {
      auto* box = new QComboBox(parent);
      box->setEditable(combo.Style() != TComboBoxStyle::csDropDownList);
      QObject::connect(box, &QComboBox::activated, box, [&ui = ui, &combo](int index) {
        if (ui.FApplying) return;
        Deliver(*combo.Form(), [&combo, index] { combo.SetItemIndex(index); });
      });
      if (QLineEdit* edit = box->lineEdit()) {
        QObject::connect(
            edit, &QLineEdit::textEdited, box, [&ui = ui, &combo](const QString& text) {
              if (ui.FApplying) return;
              Deliver(*combo.Form(), [&combo, text] { combo.SetCaption(QStringToAnsi(text)); });
            });
      }
      made = box;
    }
  } maker(*this, parent);
  control.Accept(maker);
  FWidgets[&control] = maker.made;
  UpdateControl(control, *maker.made, Change::Created);
}

void QtUiBackend::ApplyFormFont(TForm& form) {
  QWidget* widget = WidgetOf(form);
  if (widget == nullptr) return;
  // The form's font height is in pixels of the running screen (negative: the character
  // height). The design's face is Windows' own; the desktop's sans face stands in for it.
  const int height = std::abs(form.Font().Height);
  QFont font = QApplication::font();
  if (height > 0) font.setPixelSize(height);
  if (widget->font() != font) widget->setFont(font);
}

void QtUiBackend::ApplyFormStyle(TForm& form, QWidget& widget) {
  Qt::WindowFlags flags = Qt::Window;
  switch (form.BorderStyle()) {
    case TFormBorderStyle::bsNone:
      flags |= Qt::FramelessWindowHint;
      break;
    case TFormBorderStyle::bsDialog:
      // A fixed frame whose caption bar has a close box and nothing else.
      flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
      break;
    case TFormBorderStyle::bsToolWindow:
    case TFormBorderStyle::bsSizeToolWin:
      flags = Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
      break;
    case TFormBorderStyle::bsSingle:
    case TFormBorderStyle::bsSizeable:
      flags |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
               Qt::WindowCloseButtonHint;
      break;
  }
  if (widget.windowFlags() == flags) return;
  const bool visible = widget.isVisible();
  widget.setWindowFlags(flags);  // hides a shown window
  if (visible) widget.show();
}

void QtUiBackend::UpdateForm(TForm& form, QWidget& widget, Change what) {
  const bool all = what == Change::Created;
  Applying applying(FApplying);
  if (all || what == Change::Caption) widget.setWindowTitle(AnsiToQString(form.Caption()));
  if (all || what == Change::Style) ApplyFormStyle(form, widget);
  const auto* own = dynamic_cast<const FormWidget*>(&widget);
  const bool echo = own != nullptr && own->Echoing();
  if (!echo && (all || what == Change::Style || what == Change::Bounds)) {
    const QSize client(std::max(0, form.ClientWidth()), std::max(0, form.ClientHeight()));
    if (FixedSize(form.BorderStyle())) {
      widget.setFixedSize(client);
    } else {
      widget.setMinimumSize(0, 0);
      widget.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
      widget.resize(client);
    }
    if (widget.pos() != QPoint(form.Left(), form.Top())) widget.move(form.Left(), form.Top());
  }
  if (what == Change::Visible) {
    if (form.Visible()) {
      ApplyFormFont(form);
      widget.show();
    } else {
      widget.hide();
    }
  }
}

void QtUiBackend::UpdateControl(TControl& control, QWidget& widget, Change what) {
  const bool all = what == Change::Created;
  Applying applying(FApplying);
  if (all || what == Change::Caption) {
    if (auto* tool = qobject_cast<QToolButton*>(&widget)) {
      tool->setText(ButtonText(control.Caption()));
    } else if (auto* text = qobject_cast<QLabel*>(&widget)) {
      text->setText(AnsiToQString(control.Caption()));
    } else if (auto* box = qobject_cast<QComboBox*>(&widget); box != nullptr && box->isEditable()) {
      box->setEditText(AnsiToQString(control.Caption()));
    }
  }
  // What only some kinds have: a button's state, a combo box's list.
  struct Kinds final : ControlChangeVisitor {
    QWidget& widget;
    Kinds(QWidget& w, Change change) : ControlChangeVisitor(change), widget(w) {}

    void Visit(TSpeedButton& button) override {
      if (Changed(Change::Down)) qobject_cast<QToolButton*>(&widget)->setChecked(button.Down());
    }
    void Visit(TLabel& /*label*/) override {}
    void Visit(TComboBox& combo) override {
      auto* box = qobject_cast<QComboBox*>(&widget);
      if (Changed(Change::Items)) {
        box->setEditable(combo.Style() != TComboBoxStyle::csDropDownList);
        box->clear();
        for (const std::string& item : combo.Items()) box->addItem(AnsiToQString(item));
      }
      if (Changed(Change::Items) || Changed(Change::ItemIndex)) {
        box->setCurrentIndex(combo.ItemIndex());
        // With nothing selected, the box keeps showing its own text.
        if (box->isEditable()) box->setEditText(AnsiToQString(combo.Caption()));
      }
    }
  } kinds(widget, what);
  control.Accept(kinds);
  const bool autoSize = control.AutoSize();
  if (all || what == Change::Bounds || what == Change::Style ||
      (autoSize && what == Change::Caption)) {
    int width = control.Width();
    int height = control.Height();
    if (autoSize) {
      // An auto-sized label is as large as its text.
      const QSize hint = widget.sizeHint();
      width = hint.width();
      height = std::max(height, hint.height());
    }
    widget.setGeometry(control.Left(), control.Top(), std::max(0, width), std::max(0, height));
  }
  if (all || what == Change::Enabled) widget.setEnabled(control.Enabled());
  if (all || what == Change::Visible) widget.setVisible(control.Visible());
}

HWND QtUiBackend::FormHandle(TForm& form) {
  return FHandles.Of(form);
}

void QtUiBackend::RestoreForm(TForm& form) {
  QWidget* widget = WidgetOf(form);
  if (widget == nullptr) return;
  if (widget->isMinimized()) widget->showNormal();
  widget->raise();
  widget->activateWindow();
  if (widget->focusWidget() == nullptr) widget->setFocus(Qt::ActiveWindowFocusReason);
}

void QtUiBackend::BringToFront(TForm& form) {
  RestoreForm(form);
}

void QtUiBackend::DefaultHandler(TForm& /*form*/, TMessage& /*message*/) {}

bool QtUiBackend::VisibleFormMinimized() const {
  for (TForm* form : FForms) {
    QWidget* widget = WidgetOf(*form);
    if (form->Visible() && widget != nullptr && widget->isMinimized()) return true;
  }
  return false;
}

bool QtUiBackend::RestoreVisibleForms() {
  bool any = false;
  for (TForm* form : Forms()) {
    if (!form->Visible()) continue;
    RestoreForm(*form);
    any = true;
  }
  return any;
}

void QtUiBackend::PostToForm(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Later([this, hWnd, msg, wParam, lParam] {
    TForm* form = FormFromHandle(hWnd);
    if (form == nullptr) return;
    Deliver(*form, [form, msg, wParam, lParam] { form->Perform(msg, wParam, lParam); });
  });
}

void QtUiBackend::PostShow(HWND hWnd) {
  Later([this, hWnd] {
    TForm* form = FormFromHandle(hWnd);
    if (form == nullptr) return;
    Deliver(*form, [form] { form->Show(); });
  });
}

TPopupMenu* QtUiBackend::TrayMenu(HWND hWnd) const {
  auto it = FTrayMenus.find(FormFromHandle(hWnd));
  return it == FTrayMenus.end() ? nullptr : it->second;
}

void QtUiBackend::PostTrayMenuClick(HWND hWnd, std::size_t index) {
  Later([this, hWnd, index] {
    TForm* form = FormFromHandle(hWnd);
    TPopupMenu* menu = TrayMenu(hWnd);
    if (form == nullptr || menu == nullptr || index >= menu->Items().size()) return;
    TMenuItem* item = menu->Items()[index];
    Deliver(*form, [item] { item->Click(); });
  });
}

void QtUiBackend::SetTrayMenu(TForm& form, TPopupMenu* menu) {
  if (menu == nullptr)
    FTrayMenus.erase(&form);
  else
    FTrayMenus[&form] = menu;
}

// --- the application --------------------------------------------------------------------------

void QtUiBackend::ApplyApplicationTitle(const std::string& title) {
  QGuiApplication::setApplicationDisplayName(AnsiToQString(title));
}

void QtUiBackend::Run(TApplication& app) {
  // A Quit that came before the loop ends this run at once.
  if (FQuit->requested.exchange(false)) return;
  // Exit handlers run in the reverse order of their registration, among the statics'
  // destructors: registered here, it runs before what was made before the loop goes.
  static const bool hooked = std::atexit(EndRunningApplication) == 0;
  (void)hooked;
  FQuit->running = true;
  gRunning.store(&app);
  QApplication::exec();
  gRunning.store(nullptr);
  FQuit->running = false;
}

void QtUiBackend::Quit() {
  // exit rather than quit: Qt's quit first asks every window to close, and a form's close
  // box is the portable form's to decide.
  FQuit->requested.store(true);
  Later([quit = FQuit] {
    for (const QPointer<QWidget>& box : quit->boxes)
      if (auto* dialog = qobject_cast<QDialog*>(box.data())) dialog->reject();
    if (quit->running && quit->requested.exchange(false)) QCoreApplication::exit(0);
  });
}

void QtUiBackend::ProcessMessages() {
  if (OnQtUiThread()) QCoreApplication::processEvents();
}

void QtUiBackend::Popup(TPopupMenu& menu, int x, int y) {
  TForm* form = menu.Form();
  QMenu popup;
  std::vector<QAction*> actions;
  for (const TMenuItem* item : menu.Items())
    actions.push_back(popup.addAction(AnsiToQString(item->Caption())));
  QAction* chosen = popup.exec(QPoint(x, y));
  if (chosen == nullptr) return;
  // The form, and so its menu, may have gone while the menu was open.
  if (std::find(FForms.begin(), FForms.end(), form) == FForms.end()) return;
  const auto index =
      static_cast<std::size_t>(std::find(actions.begin(), actions.end(), chosen) - actions.begin());
  if (index >= menu.Items().size()) return;
  TMenuItem* item = menu.Items()[index];
  Deliver(*form, [item] { item->Click(); });
}

// --- live hits ---------------------------------------------------------------------------------

void QtUiBackend::Wake(TForm& form) {
  if (FWakePipe[1] < 0) return;
  TForm* address = &form;
  // A full pipe holds thousands of wakes not yet seen; one more adds nothing.
  [[maybe_unused]] const ssize_t written = write(FWakePipe[1], &address, sizeof address);
}

void QtUiBackend::DeliverWakes() {
  TForm* woken[64];
  for (;;) {
    const ssize_t got = read(FWakePipe[0], woken, sizeof woken);
    if (got <= 0) return;
    // Writes of one pointer are atomic, so reads come in whole pointers.
    for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof(TForm*); ++i) {
      TForm* form = woken[i];
      // A form destroyed since its wake has left FForms.
      if (std::find(FForms.begin(), FForms.end(), form) == FForms.end()) continue;
      Deliver(*form, [form] { form->WakeUp(); });
    }
  }
}

QWidget* QtUiBackend::HighlightOf(const TSpeedButton& button) const {
  QWidget* tool = WidgetOf(button);
  if (tool == nullptr) return nullptr;
  auto* overlay = tool->findChild<QWidget*>(kHighlightName, Qt::FindDirectChildrenOnly);
  return overlay != nullptr && overlay->isVisible() ? overlay : nullptr;
}

void QtUiBackend::Highlight(TSpeedButton& button, int milliseconds) {
  QWidget* tool = WidgetOf(button);
  if (tool == nullptr) return;
  auto* overlay = tool->findChild<QWidget*>(kHighlightName, Qt::FindDirectChildrenOnly);
  if (overlay == nullptr) {
    // A translucent plate over the button: the button below keeps its checked look, and
    // clicks go through to it.
    overlay = new QWidget(tool);
    overlay->setObjectName(kHighlightName);
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    overlay->setAttribute(Qt::WA_StyledBackground);
    overlay->setStyleSheet(
        "background-color: rgba(255, 140, 0, 150); border: 2px solid rgb(230, 90, 0);");
    auto* timer = new QTimer(overlay);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, overlay, &QWidget::hide);
  }
  overlay->setGeometry(tool->rect());
  overlay->show();
  overlay->raise();
  // A second hit while lit keeps it lit for the whole time again.
  overlay->findChild<QTimer*>()->start(milliseconds);
}

void QtUiBackend::ShowError(const std::string& caption, const std::string& message) {
  const QString title = MessageToQString(caption);
  const QString text = MessageToQString(message);
  auto show = [quit = FQuit, title, text] {
    // Ending already (a log-off during start): nobody is there to read a box.
    if (quit->requested) {
      ProblemReport::ToStderr("Padwise: " + text.toLocal8Bit().toStdString());
      return;
    }
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
    quit->boxes.emplace_back(&box);
    box.exec();
    std::erase_if(quit->boxes, [&box](const QPointer<QWidget>& b) { return !b || b == &box; });
  };
  if (OnQtUiThread())
    show();
  else
    Later(show);
}

}  // namespace pw
