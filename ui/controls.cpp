/*
 * Keeps the state of a form's controls and reports changes to the UI backend, which is reached
 * through the owning form. A setter that reports stores the new value first, so the control is
 * already up to date when the backend is called. Changes made before Announce are stored silently.
 * The form must outlive its controls, because even their destructors report through it.
 */
#include "ui/controls.h"

#include "ui/forms.h"
#include "ui/ui_backend.h"

namespace pw {

TControl::TControl(TForm* owner) : TComponent(owner), FForm(owner) {}

TControl::~TControl() {
  // The derived part is already destroyed here, so the backend can use the reference only as a
  // plain TControl.
  if (FAnnounced) FForm->Backend().ControlChanged(*this, Change::Destroyed);
}

void TControl::Announce() {
  FAnnounced = true;
  FForm->Backend().ControlChanged(*this, Change::Created);
}

void TControl::Changed(enum Change what) {
  if (FAnnounced) FForm->Backend().ControlChanged(*this, what);
}

void TControl::SetCaption(std::string caption) {
  if (caption == FCaption) return;
  FCaption = std::move(caption);
  Changed(Change::Caption);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  FLeft = left;
  FTop = top;
  FWidth = width;
  FHeight = height;
  Changed(Change::Bounds);
}

void TControl::SetDesignedBounds(int left, int top, int width, int height) {
  SetBounds(FForm->Scale(left), FForm->Scale(top), FForm->Scale(width), FForm->Scale(height));
}

void TControl::SetVisible(bool visible) {
  if (visible == FVisible) return;
  FVisible = visible;
  Changed(Change::Visible);
}

void TControl::SetEnabled(bool enabled) {
  if (enabled == FEnabled) return;
  FEnabled = enabled;
  Changed(Change::Enabled);
}

TSpeedButton::TSpeedButton(TForm* owner) : TControl(owner) {
  Announce();
}

void TSpeedButton::SetDown(bool down) {
  if (FGroupIndex == 0) down = false;  // an ungrouped speed button never stays down
  if (down == FDown) return;
  if (down) {
    // The button that was down is released and reported before this one goes down, so the backend
    // is not told of two at once.
    for (int i = 0; i < Form()->ComponentCount(); ++i) {
      auto* other = dynamic_cast<TSpeedButton*>(Form()->Components(i));
      if (other != nullptr && other != this && other->FGroupIndex == FGroupIndex && other->FDown) {
        other->FDown = false;
        other->Changed(Change::Down);
      }
    }
  }
  FDown = down;
  Changed(Change::Down);
}

void TSpeedButton::Click() {
  if (FGroupIndex != 0) {
    // A grouped button that is already down stays down unless FAllowAllUp is set; OnClick fires
    // either way.
    if (!FDown)
      SetDown(true);
    else if (FAllowAllUp)
      SetDown(false);
  }
  if (OnClick) OnClick(this);
}

TLabel::TLabel(TForm* owner) : TControl(owner) {
  Announce();
}

void TLabel::SetAutoSize(bool autoSize) {
  if (autoSize == FAutoSize) return;
  FAutoSize = autoSize;
  Changed(Change::Style);
}

TComboBox::TComboBox(TForm* owner) : TControl(owner) {
  Announce();
}

void TComboBox::ClearItems() {
  FItems.clear();
  FItemIndex = -1;
  Changed(Change::Items);
}

void TComboBox::AddItem(std::string item) {
  FItems.push_back(std::move(item));
  Changed(Change::Items);
}

void TComboBox::SetItemIndex(int index) {
  // With three items, 3 or -5 becomes -1, and the caption then keeps its former text.
  if (index < -1 || index >= static_cast<int>(FItems.size())) index = -1;
  FItemIndex = index;
  if (index >= 0) SetCaption(FItems[static_cast<std::size_t>(index)]);
  Changed(Change::ItemIndex);
}

}  // namespace pw
