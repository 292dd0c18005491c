/*
 * Keeps a form application running without a display, by holding in memory what a screen would
 * show and what the message loop still has to do. Posted actions and quits wait in FQueue and
 * woken forms in FWoken, both under FMutex, until Run or ProcessMessages takes them on the UI
 * thread and passes them through Act. Views, handles, the live forms and the open popup have no
 * lock, so they belong to the UI thread. FormChanged and ControlChanged keep the views current;
 * the simulated user's methods skip the queue and go straight to the form's application.
 */
#include "backends/sim/headless_ui.h"

#include <algorithm>

#include "ui/controls.h"
#include "ui/menus.h"

namespace pw {

void HeadlessUi::SetScreenSize(int width, int height) {
  FScreenWidth = width;
  FScreenHeight = height;
}

void HeadlessUi::SetFrameExtents(int extraWidth, int extraHeight) {
  FExtraWidth = extraWidth;
  FExtraHeight = extraHeight;
}

// --- the queue ----------------------------------------------------------------------------

void HeadlessUi::Post(std::function<void()> action) {
  {
    std::lock_guard lock(FMutex);
    FQueue.push_back(Item{false, std::move(action)});
  }
  FCond.notify_one();
}

// A message whose handle no longer belongs to a form when its turn comes is dropped silently.
void HeadlessUi::PostTo(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The window is looked up when the message is handled, as a posted message would be.
  Post([this, hWnd, msg, wParam, lParam] {
    if (TForm* form = FormFromHandle(hWnd)) form->Perform(msg, wParam, lParam);
  });
}

// Quit takes its place in the queue like an action: with A, quit, B queued, Run handles A and
// returns, and B stays queued.
void HeadlessUi::Quit() {
  {
    std::lock_guard lock(FMutex);
    FQueue.push_back(Item{true, {}});
  }
  FCond.notify_one();
}

void HeadlessUi::Wake(TForm& form) {
  // Counted before the lock is taken: a waiter in WaitForWakes tests the count while holding
  // FMutex, so it either sees the new value or is already waiting when the notification comes.
  FWakes.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard lock(FMutex);
    // Wakes of one form merge until they are delivered: three calls before the next DeliverWakes
    // add 3 to FWakes but lead to one WakeUp.
    if (std::find(FWoken.begin(), FWoken.end(), &form) == FWoken.end()) {
      auto free = std::find(FWoken.begin(), FWoken.end(), nullptr);
      if (free != FWoken.end()) *free = &form;
    }
  }
  // A test may wait for the wake beside a loop that waits for its items.
  FCond.notify_all();
}

// The count runs over the object's whole life and is not reset by delivery, so a test that wants
// one more wake passes Wakes() + 1, read before it triggers the wake.
bool HeadlessUi::WaitForWakes(std::uint64_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(FMutex);
  return FCond.wait_for(lock, limit, [this, count] { return Wakes() >= count; });
}

bool HeadlessUi::DeliverWakes() {
  std::array<TForm*, 8> woken{};
  {
    std::lock_guard lock(FMutex);
    // Taking the whole batch leaves FWoken empty and the lock free while WakeUp runs, so a form
    // may wake itself or another there; that wake belongs to the next batch.
    woken.swap(FWoken);
  }
  bool any = false;
  for (TForm* form : woken) {
    if (form == nullptr) continue;
    // Set even for a form that has gone since; ProcessMessages then merely makes one more pass.
    any = true;
    // Checked here, on the UI thread: a form destroyed meanwhile has left FForms.
    if (std::find(FForms.begin(), FForms.end(), form) != FForms.end())
      Act([form] { form->WakeUp(); });
  }
  return any;
}

bool HeadlessUi::Next(Item& item, bool wait) {
  std::unique_lock lock(FMutex);
  if (wait) {
    // A wake ends the wait as well as an item does, so even with wait set this can return false,
    // and the caller must deliver wakes before it waits again.
    FCond.wait(lock, [this] {
      return !FQueue.empty() || std::find_if(FWoken.begin(), FWoken.end(),
                                             [](TForm* f) { return f != nullptr; }) != FWoken.end();
    });
  }
  if (FQueue.empty()) return false;
  item = std::move(FQueue.front());
  FQueue.pop_front();
  return true;
}

// FApp is null before the first form or Run, and again once the last form is destroyed; an action
// still queued then runs directly, and what it raises reaches the caller.
void HeadlessUi::Act(const std::function<void()>& action) {
  if (FApp != nullptr)
    FApp->Deliver(action);
  else
    action();
}

void HeadlessUi::Run(TApplication& app) {
  FApp = &app;
  for (;;) {
    // A quit met by a ProcessMessages inside a handler ends this loop too.
    if (FQuitSeen) break;
    DeliverWakes();
    Item item;
    if (!Next(item, false)) {
      // OnIdle may post or wake, so the queue is tried again afterwards, this time waiting. It is
      // called anew on each round that finds the queue empty, also after a mere wake.
      if (OnIdle) OnIdle();
      if (!Next(item, true)) continue;  // only woken
    }
    if (item.quit) break;
    Act(item.action);
  }
  // Cleared so that a later Run starts afresh. A quit taken by ProcessMessages outside a loop
  // makes the next Run return before it handles anything.
  FQuitSeen = false;
}

// Returns only when a pass finds neither a wake nor an item. A quit does not stop it: the flag is
// left for Run, and the items behind the quit are still handled here.
void HeadlessUi::ProcessMessages() {
  Item item;
  for (;;) {
    const bool woken = DeliverWakes();
    if (!Next(item, false)) {
      if (!woken) break;
      continue;
    }
    if (item.quit)
      FQuitSeen = true;
    else
      Act(item.action);
  }
}

void HeadlessUi::Highlight(TSpeedButton& button, int milliseconds) {
  View& view = FViews[&button];
  ++view.highlights;
  view.highlightMs = milliseconds;
}

// --- the user -----------------------------------------------------------------------------

bool HeadlessUi::Click(TSpeedButton& button) {
  TForm* form = button.Form();
  if (!form->Visible() || !button.Visible() || !button.Enabled()) return false;
  form->Application()->Deliver([&button] { button.Click(); });
  return true;
}

bool HeadlessUi::Type(TForm& form, char key) {
  if (!form.Visible()) return false;
  // Through unsigned char, since a plain char may be signed: the byte 0xE4 must arrive as 228, not
  // as a negative number widened to WPARAM.
  form.Application()->Deliver(
      [&form, key] { form.Perform(WM_CHAR, static_cast<unsigned char>(key), 0); });
  return true;
}

bool HeadlessUi::PressCloseBox(TForm& form) {
  if (!form.Visible()) return false;
  form.Application()->Deliver([&form] { form.Perform(WM_CLOSE, 0, 0); });
  return true;
}

bool HeadlessUi::ChooseMenuItem(std::string_view caption) {
  // The menu is remembered and closed before the click, so a popup that the item's handler opens
  // stays open. Of several items with the same caption the first is taken.
  TPopupMenu* menu = FOpenPopup;
  DismissPopup();
  if (menu == nullptr) return false;
  for (TMenuItem* item : menu->Items()) {
    if (item->Caption() == caption) {
      menu->Form()->Application()->Deliver([item] { item->Click(); });
      return true;
    }
  }
  return false;
}

void HeadlessUi::DismissPopup() {
  FOpenPopup = nullptr;
  FOpenPopupForm = nullptr;
}

LRESULT HeadlessUi::Send(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  TForm* form = FormFromHandle(hWnd);
  if (form == nullptr) return 0;
  // Stays 0 if the handler raises before Perform returns. The action writes to this local by
  // reference, so it has to run before Send returns.
  LRESULT result = 0;
  form->Application()->Deliver(
      [form, msg, wParam, lParam, &result] { result = form->Perform(msg, wParam, lParam); });
  return result;
}

// --- what there is to see -------------------------------------------------------------------

const HeadlessUi::View* HeadlessUi::ViewOf(const TComponent& component) const {
  auto it = FViews.find(&component);
  return it == FViews.end() ? nullptr : &it->second;
}

TForm* HeadlessUi::FormFromHandle(HWND hWnd) const {
  return FHandles.Find(hWnd);
}

TForm* HeadlessUi::MainForm() const {
  return FApp != nullptr ? FApp->MainForm() : nullptr;
}

int HeadlessUi::FrontCount(const TForm& form) const {
  auto it = FFrontCounts.find(&form);
  return it == FFrontCounts.end() ? 0 : it->second;
}

// These getters return copies made under the lock, so a test thread can go through them while the
// UI thread adds more.
std::vector<HeadlessUi::ErrorBox> HeadlessUi::Errors() const {
  std::lock_guard lock(FMutex);
  return FErrors;
}

std::vector<HeadlessUi::PopupRecord> HeadlessUi::Popups() const {
  std::lock_guard lock(FMutex);
  return FPopups;
}

std::vector<HeadlessUi::DefaultMessage> HeadlessUi::DefaultHandled() const {
  std::lock_guard lock(FMutex);
  return FDefaultHandled;
}

std::string HeadlessUi::ApplicationTitle() const {
  std::lock_guard lock(FMutex);
  return FTitle;
}

// --- UiBackend ------------------------------------------------------------------------------

void HeadlessUi::FrameExtents(const TForm& form, int& extraWidth, int& extraHeight) {
  // With the default extents a framed form gets 8 and 30, and one with bsNone gets 0 and 0.
  const bool framed = form.BorderStyle() != TFormBorderStyle::bsNone;
  extraWidth = framed ? FExtraWidth : 0;
  extraHeight = framed ? FExtraHeight : 0;
}

// Created fills in every field; any other change touches only its own, so a Caption change leaves
// the bounds as they were last told.
void HeadlessUi::Show(View& view, Change what, const std::string& caption, bool visible,
                      const std::array<int, 4>& bounds) {
  const bool all = what == Change::Created;
  if (all || what == Change::Caption) view.caption = caption;
  if (all || what == Change::Bounds) {
    view.left = bounds[0];
    view.top = bounds[1];
    view.width = bounds[2];
    view.height = bounds[3];
  }
  if (all || what == Change::Visible) view.visible = visible;
}

void HeadlessUi::FormChanged(TForm& form, Change what) {
  if (what == Change::Destroyed) {
    FViews.erase(&form);
    FFrontCounts.erase(&form);
    FHandles.Forget(form);
    // The open menu is used through its form, so it must not stay open once that form is gone.
    if (FOpenPopupForm == &form) DismissPopup();
    auto live = std::find(FForms.begin(), FForms.end(), &form);
    if (live != FForms.end()) {
      {
        // FWoken is written by other threads too, hence the lock here, while FForms needs none.
        // Emptying the slot also makes room for another form's wake.
        std::lock_guard lock(FMutex);
        for (TForm*& woken : FWoken)
          if (woken == &form) woken = nullptr;
      }
      FForms.erase(live);
      // The application goes with its last form.
      if (FForms.empty()) FApp = nullptr;
    }
    return;
  }
  if (what == Change::Created) {
    FForms.push_back(&form);
    FApp = form.Application();
  }
  View& view = FViews[&form];
  // A form's size is its client area.
  Show(view, what, form.Caption(), form.Visible(),
       {form.Left(), form.Top(), form.ClientWidth(), form.ClientHeight()});
  if (what == Change::Created || what == Change::Style) view.borderStyle = form.BorderStyle();
}

void HeadlessUi::ControlChanged(TControl& control, Change what) {
  if (what == Change::Destroyed) {
    FViews.erase(&control);
    return;
  }
  View& view = FViews[&control];
  Show(view, what, control.Caption(), control.Visible(),
       {control.Left(), control.Top(), control.Width(), control.Height()});
  if (what == Change::Created || what == Change::Enabled) view.enabled = control.Enabled();

  // What only some kinds have.
  struct Kinds final : ControlChangeVisitor {
    View& view;
    Kinds(View& v, Change change) : ControlChangeVisitor(change), view(v) {}

    void Visit(TSpeedButton& button) override {
      if (Changed(Change::Down)) view.down = button.Down();
    }
    void Visit(TLabel& label) override {
      if (Changed(Change::Style)) view.autoSize = label.AutoSize();
    }
    void Visit(TComboBox& combo) override {
      if (Changed(Change::Items)) view.items = combo.Items();
      // Read again when the items change too, so the recorded index always goes with the recorded
      // list.
      if (Changed(Change::Items) || Changed(Change::ItemIndex)) view.itemIndex = combo.ItemIndex();
    }
  } kinds(view, what);
  control.Accept(kinds);
}

HWND HeadlessUi::FormHandle(TForm& form) {
  return FHandles.Of(form);
}

void HeadlessUi::BringToFront(TForm& form) {
  ++FFrontCounts[&form];
}

void HeadlessUi::DefaultHandler(TForm& form, TMessage& message) {
  // HandleAllocated is asked first, so a form without a handle is recorded with 0 instead of being
  // asked for one.
  const HWND hWnd = form.HandleAllocated() ? form.Handle() : 0;
  std::lock_guard lock(FMutex);
  FDefaultHandled.push_back(DefaultMessage{hWnd, message});
}

void HeadlessUi::ApplyApplicationTitle(const std::string& title) {
  std::lock_guard lock(FMutex);
  FTitle = title;
}

void HeadlessUi::Popup(TPopupMenu& menu, int x, int y) {
  // The captions are copied now, so the record stays readable after the menu has gone. Popup does
  // not wait for a choice: the menu stays open until ChooseMenuItem, DismissPopup, another Popup
  // or the end of its form.
  PopupRecord record{&menu, {}, x, y};
  for (const TMenuItem* item : menu.Items()) record.items.push_back(item->Caption());
  {
    std::lock_guard lock(FMutex);
    FPopups.push_back(std::move(record));
  }
  FOpenPopup = &menu;
  FOpenPopupForm = menu.Form();
}

void HeadlessUi::ShowError(const std::string& caption, const std::string& message) {
  std::lock_guard lock(FMutex);
  FErrors.push_back(ErrorBox{caption, message});
}

}  // namespace pw
