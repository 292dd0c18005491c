// Controls of a form: speed buttons, labels, a combo box.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/component.h"

namespace pw {

class TComboBox;
class TForm;
class TLabel;
class TSpeedButton;
class UiBackend;
enum class Change;

// What a backend does with each kind of control: a kind added here is one every backend must
// handle, where a chain of casts would pass it over.
class ControlVisitor {
 public:
  virtual ~ControlVisitor() = default;
  virtual void Visit(TSpeedButton& button) = 0;
  virtual void Visit(TLabel& label) = 0;
  virtual void Visit(TComboBox& combo) = 0;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// A visible control placed on a form. Bounds are pixels of the running screen.
class TControl : public TComponent {
 public:
  // owner is the form the control sits on.
  explicit TControl(TForm* owner);
  ~TControl() override;

  TForm* Form() const { return FForm; }

  const std::string& Caption() const { return FCaption; }
  void SetCaption(std::string caption);

  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  void SetBounds(int left, int top, int width, int height);
  void SetWidth(int width) { SetBounds(FLeft, FTop, width, FHeight); }
  // Bounds as designed at 120 pixels per inch, scaled to the screen.
  void SetDesignedBounds(int left, int top, int width, int height);

  bool Visible() const { return FVisible; }
  void SetVisible(bool visible);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool enabled);
  // Whether the control is as large as its text (labels only).
  virtual bool AutoSize() const { return false; }

  // Not from a constructor below the last or from the destructor: the kind is not whole then.
  virtual void Accept(ControlVisitor& visitor) = 0;

 protected:
  void Changed(Change what);
  void Announce();  // tells the backend that the control exists; the last constructor calls it

 private:
  TForm* FForm;
  std::string FCaption;
  int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
  bool FVisible = true;
  bool FEnabled = true;
  bool FAnnounced = false;
};

class TSpeedButton : public TControl {
 public:
  explicit TSpeedButton(TForm* owner);

  bool Down() const { return FDown; }
  // Putting a grouped button down releases the others of its group on the same form.
  void SetDown(bool down);
  int GroupIndex() const { return FGroupIndex; }
  void SetGroupIndex(int index) { FGroupIndex = index; }
  bool AllowAllUp() const { return FAllowAllUp; }
  void SetAllowAllUp(bool allow) { FAllowAllUp = allow; }

  TNotifyEvent OnClick;
  // A click by the user: the group rules, then OnClick.
  void Click();

  void Accept(ControlVisitor& visitor) override { visitor.Visit(*this); }

 private:
  bool FDown = false;
  int FGroupIndex = 0;
  bool FAllowAllUp = false;
};

class TLabel : public TControl {
 public:
  explicit TLabel(TForm* owner);
  bool AutoSize() const override { return FAutoSize; }
  void SetAutoSize(bool autoSize);
  void Accept(ControlVisitor& visitor) override { visitor.Visit(*this); }

 private:
  bool FAutoSize = true;
};

enum class TComboBoxStyle { csDropDown, csSimple, csDropDownList };

// The text of a combo box is its Caption.
class TComboBox : public TControl {
 public:
  explicit TComboBox(TForm* owner);

  const std::vector<std::string>& Items() const { return FItems; }
  void ClearItems();
  void AddItem(std::string item);
  int ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int index);  // -1 selects nothing; the text follows the selection
  TComboBoxStyle Style() const { return FStyle; }
  void SetStyle(TComboBoxStyle style) { FStyle = style; }
  int ItemHeight() const { return FItemHeight; }
  void SetItemHeight(int height) { FItemHeight = height; }
  int TabOrder() const { return FTabOrder; }
  void SetTabOrder(int order) { FTabOrder = order; }
  void Accept(ControlVisitor& visitor) override { visitor.Visit(*this); }

 private:
  std::vector<std::string> FItems;
  int FItemIndex = -1;
  TComboBoxStyle FStyle = TComboBoxStyle::csDropDown;
  int FItemHeight = 16;
  int FTabOrder = 0;
};

}  // namespace pw
