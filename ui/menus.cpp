/*
 * Keeps a form's popup items in the order they were added and leaves showing them to that form's
 * backend.
 */
#include "ui/menus.h"

#include "ui/forms.h"
#include "ui/ui_backend.h"

namespace pw {

TPopupMenu::TPopupMenu(TForm* owner) : TComponent(owner), FForm(owner) {}

TMenuItem* TPopupMenu::AddItem(std::string caption, std::string name) {
  auto* item = new TMenuItem(this);
  item->SetCaption(std::move(caption));
  item->SetName(std::move(name));
  FItems.push_back(item);
  return item;
}

void TPopupMenu::Popup(int x, int y) {
  FForm->Backend().Popup(*this, x, y);
}

}  // namespace pw
