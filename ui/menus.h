// A popup menu and its items.
#pragma once

#include <string>
#include <vector>

#include "platform/component.h"
#include "ui/controls.h"

namespace pw {

class TApplication;
class TForm;

class TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* owner) : TComponent(owner) {}
  const std::string& Caption() const { return FCaption; }
  void SetCaption(std::string caption) { FCaption = std::move(caption); }
  TNotifyEvent OnClick;
  void Click() {
    if (OnClick) OnClick(this);
  }

 private:
  std::string FCaption;
};

class TPopupMenu : public TComponent {
 public:
  // owner is the form the menu belongs to.
  explicit TPopupMenu(TForm* owner);
  // Items are owned by the menu.
  TMenuItem* AddItem(std::string caption, std::string name);
  const std::vector<TMenuItem*>& Items() const { return FItems; }
  TForm* Form() const { return FForm; }
  // Opens the menu with its top left corner at x, y (screen coordinates).
  void Popup(int x, int y);

 private:
  TForm* FForm;
  std::vector<TMenuItem*> FItems;
};

}  // namespace pw
