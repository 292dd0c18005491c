#include "app/PadwiseUnit.h"

#include <array>
#include <charconv>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "app/KeySetCodec.h"
#include "platform/joystick.h"
#include "platform/notify_area.h"
#include "platform/window_manager.h"
#include "ui/registry.h"
#include "ui/ui_backend.h"

namespace pw {

namespace {

// --- the form description, as designed at 120 pixels per inch ----------------------------

struct FormRow {
  const char* caption;
  int left, top, width, height;
};
constexpr FormRow kForm{kProductName, 375, 124, 696, 480};

template <class T>
using Field = T* TPadwiseForm::*;
using ClickHandler = void (TPadwiseForm::*)(TObject*);

struct ControlRow {
  const char* name;
  std::variant<Field<TSpeedButton>, Field<TLabel>, Field<TComboBox>> field;
  int left, top, width, height;
  const char* caption;
  int tag;
  int groupIndex;
  bool allowAllUp;
  ClickHandler onClick;
};

// In the order of creation.
const ControlRow kControls[] = {
    {"ChannelBtn1", &TPadwiseForm::ChannelBtn1, 8, 48, 25, 25, "", 1, 1, true, nullptr},
    {"ChannelBtn2", &TPadwiseForm::ChannelBtn2, 40, 48, 25, 25, "", 2, 1, true, nullptr},
    {"ChannelBtn3", &TPadwiseForm::ChannelBtn3, 72, 48, 25, 25, "", 3, 1, true, nullptr},
    {"ChannelBtn4", &TPadwiseForm::ChannelBtn4, 104, 48, 25, 25, "", 4, 1, true, nullptr},
    {"ChannelBtn5", &TPadwiseForm::ChannelBtn5, 136, 48, 25, 25, "", 5, 1, true, nullptr},
    {"ChannelBtn6", &TPadwiseForm::ChannelBtn6, 168, 48, 25, 25, "", 1, 1, true, nullptr},
    {"ChannelBtn7", &TPadwiseForm::ChannelBtn7, 200, 48, 25, 25, "", 2, 1, true, nullptr},
    {"ChannelBtn8", &TPadwiseForm::ChannelBtn8, 232, 48, 25, 25, "", 3, 1, true, nullptr},
    {"ChannelBtn9", &TPadwiseForm::ChannelBtn9, 264, 48, 25, 25, "", 4, 1, true, nullptr},
    {"ChannelBtn10", &TPadwiseForm::ChannelBtn10, 296, 48, 25, 25, "", 5, 1, true, nullptr},
    {"OKBtn", &TPadwiseForm::OKBtn, 224, 96, 100, 25, "OK", 0, 0, false, &TPadwiseForm::OKBtnClick},
    {"ExitBtn", &TPadwiseForm::ExitBtn, 120, 96, 100, 25, "Exit", 0, 0, false,
     &TPadwiseForm::ExitBtnClick},
    {"Label1", &TPadwiseForm::Label1, 8, 80, 41, 16, "Label1", 0, 0, false, nullptr},
    {"Label2", &TPadwiseForm::Label2, 8, 8, 78, 16, "Drum Device", 0, 0, false, nullptr},
    {"ComboBox1", &TPadwiseForm::ComboBox1, 144, 8, 169, 24, "ComboBox1", 0, 0, false, nullptr},
};
constexpr int kComboItemHeight = 16;
constexpr int kComboTabOrder = 0;

struct MenuRow {
  const char* name;
  Field<TMenuItem> field;
  const char* caption;
  ClickHandler onClick;
};
const MenuRow kMenu[] = {
    {"N1", &TPadwiseForm::N1, "Adjust", &TPadwiseForm::N1Click},
    {"N2", &TPadwiseForm::N2, "Close", &TPadwiseForm::N2Click},
};

constexpr Field<TSpeedButton> kChannelBtns[10] = {
    &TPadwiseForm::ChannelBtn1,  &TPadwiseForm::ChannelBtn2, &TPadwiseForm::ChannelBtn3,
    &TPadwiseForm::ChannelBtn4,  &TPadwiseForm::ChannelBtn5, &TPadwiseForm::ChannelBtn6,
    &TPadwiseForm::ChannelBtn7,  &TPadwiseForm::ChannelBtn8, &TPadwiseForm::ChannelBtn9,
    &TPadwiseForm::ChannelBtn10,
};

// --- the stored key table -------------------------------------------------------------------

constexpr const char* kKeyPath = "Software\\Padwise";
constexpr const char* kKeySetValue = "KeySet";
// Channels left unassigned before an assigned one (KeySetCodec.h).
constexpr const char* kKeyGapsValue = "KeyGaps";

// The kit: the joystick with exactly these capabilities among the first ten.
constexpr int kLastJoystickTried = 10;
constexpr int kKitButtons = 16;
constexpr int kKitAxes = 6;
constexpr const char* kKitName = "RMT-420";
// How long a hit lights its channel button in the shown window.
constexpr int kHitHighlightMs = 150;

std::string KeyCaption(std::uint8_t c) {
  return c == 0 ? std::string() : std::string(1, static_cast<char>(c));
}

}  // namespace

// --- construction and teardown --------------------------------------------------------------

TPadwiseForm::TPadwiseForm(TApplication* owner)
    : TForm(owner), FPlatform(owner->GetPlatform()), FSaves([this] { Backend().Wake(*this); }) {
  LoadFormDescription();
  Label1->SetCaption("");
  Label1->SetAutoSize(false);
  Label1->SetWidth(200);
}

TPadwiseForm::~TPadwiseForm() {
  // The worker's events reach Sendkeys1 and the key table; it has to end before they go.
  delete Jstick1;
  Jstick1 = nullptr;
  // A log-off ends the loop without the close: a save under way still lands and is told.
  WaitForSaves();
  ShowSaveFailures();
}

void TPadwiseForm::LoadFormDescription() {
  SetCaption(kForm.caption);
  SetClientWidth(Scale(kForm.width));
  SetClientHeight(Scale(kForm.height));
  SetLeftTop(Scale(kForm.left), Scale(kForm.top));
  Font() = TFont{"MS Sans Serif", Scale(-13), 1};
  OnCreate = [this](TObject* Sender) { FormCreate(Sender); };
  OnClose = [this](TObject* Sender, TCloseAction& Action) { FormClose(Sender, Action); };
  OnCloseQuery = [this](TObject* Sender, bool& CanClose) { FormCloseQuery(Sender, CanClose); };
  OnKeyPress = [this](TObject* Sender, char& Key) { FormKeyPress(Sender, Key); };
  OnShow = [this](TObject* Sender) { FormShow(Sender); };
  OnHide = [this](TObject* Sender) { FormHide(Sender); };

  for (const ControlRow& row : kControls) {
    std::visit(
        [this, &row](auto field) {
          using T = std::remove_pointer_t<std::remove_reference_t<decltype(this->*field)>>;
          T* control = new T(this);
          this->*field = control;
          control->SetName(row.name);
          control->SetTag(row.tag);
          control->SetDesignedBounds(row.left, row.top, row.width, row.height);
          control->SetCaption(row.caption);
          if constexpr (std::is_same_v<T, TSpeedButton>) {
            control->SetGroupIndex(row.groupIndex);
            control->SetAllowAllUp(row.allowAllUp);
            if (ClickHandler handler = row.onClick)
              control->OnClick = [this, handler](TObject* Sender) { (this->*handler)(Sender); };
          }
          if constexpr (std::is_same_v<T, TComboBox>) {
            control->SetStyle(TComboBoxStyle::csDropDown);
            control->SetItemHeight(Scale(kComboItemHeight));
            control->SetTabOrder(kComboTabOrder);
          }
        },
        row.field);
  }

  PopupMenu1 = new TPopupMenu(this);
  PopupMenu1->SetName("PopupMenu1");
  for (const MenuRow& row : kMenu) {
    TMenuItem* item = PopupMenu1->AddItem(row.caption, row.name);
    this->*row.field = item;
    ClickHandler handler = row.onClick;
    item->OnClick = [this, handler](TObject* Sender) { (this->*handler)(Sender); };
  }

  Jstick1 = new TJstick(this, FPlatform);
  Jstick1->SetName("Jstick1");
  Jstick1->OnButton = [this](TObject* Sender, std::int32_t ButtonID, bool ButtonDown) {
    Jstick1Button(Sender, ButtonID, ButtonDown);
  };

  Sendkeys1 = new TSendkeys(this, FPlatform);
  Sendkeys1->SetName("Sendkeys1");
}

TSpeedButton* TPadwiseForm::ChannelBtn(int n) const {
  return this->*kChannelBtns[static_cast<std::size_t>(n - 1)];
}

std::uint8_t TPadwiseForm::ChannelKey(int n) const {
  return KeyValue[static_cast<std::size_t>(n - 1)].load(std::memory_order_relaxed);
}

// --- start-up -------------------------------------------------------------------------------

void TPadwiseForm::FormCreate(TObject* /*Sender*/) {
  SetBorderStyle(TFormBorderStyle::bsDialog);
  // The OK button in the bottom right corner, 10 pixels from either edge.
  SetClientWidth(OKBtn->Left() + OKBtn->Width() + 10);
  SetClientHeight(OKBtn->Top() + OKBtn->Height() + 10);
  SetPosition(TPosition::poScreenCenter);

  Backend().SetTrayMenu(*this, PopupMenu1);
  TrayData = TrayRecord(NIF_MESSAGE | NIF_ICON | NIF_TIP, Application()->Icon());
  FPlatform.notify->Shell_NotifyIconA(NIM_ADD, &TrayData);

  DiscoverKit(0);
  LoadKeySet();
}

void TPadwiseForm::DiscoverKit(std::int32_t polled) {
  DeviceFound = false;
  ComboBox1->ClearItems();
  for (int n = 1; n <= kLastJoystickTried; ++n) {
    Jstick1->SetJoystickID(n);
    if (!Jstick1->IsPresent()) {
      ComboBox1->AddItem("None");
      continue;
    }
    const std::int32_t buttons = Jstick1->NumButtons();
    const std::int32_t axes = Jstick1->NumAxes();
    if (buttons == kKitButtons && axes == kKitAxes) {
      ComboBox1->AddItem(kKitName);
      ComboBox1->SetItemIndex(n - 1);
      DeviceFound = true;
    } else {
      ComboBox1->AddItem("Joystick" + std::to_string(n));
    }
  }
  if (DeviceFound) {
    Jstick1->SetJoystickID(ComboBox1->ItemIndex() + 1);
    // A kit found where it was polled keeps its held worker and with it the pads held down;
    // one just found gets a new worker.
    if (Jstick1->JoystickID() != polled) Jstick1->StopPolling();
    Jstick1->SetEnablePolling(true);
    Label2->SetCaption("Drum Device");
  } else {
    Jstick1->StopPolling();
    Label2->SetCaption("Can not find RMT-420 device!");
  }
  ComboBox1->SetVisible(DeviceFound);
  ComboBox1->SetEnabled(false);
}

void TPadwiseForm::DevicesChanged() {
  // The queries share the component's buffers with the worker: it has to be held first.
  const std::int32_t polled = Jstick1->EnablePolling() ? Jstick1->JoystickID() : 0;
  Jstick1->HoldPolling();
  // winmm answers from the device list it read before, until it is told to read it again.
  FPlatform.joysticks->joyConfigChanged(0);
  DiscoverKit(polled);
}

// --- the key table --------------------------------------------------------------------------

void TPadwiseForm::LoadKeySet() {
  std::array<std::uint8_t, 10> table{};
  bool gapsDamaged = false;
  {
    TRegistry Registry(*FPlatform.store);
    Registry.SetRootKey(RootKey::LocalMachine);
    if (Registry.OpenKey(kKeyPath)) {
      // A KeySet of the wrong type raises here, before any slot changes.
      const std::string keys = Registry.ReadString(kKeySetValue);
      // KeyGaps only refines KeySet: a damaged one must not cost the whole table.
      std::string gaps;
      try {
        gaps = Registry.ReadString(kKeyGapsValue);
      } catch (const ERegistryException&) {
        gapsDamaged = true;
      }
      table = DecodeKeySet(keys, gaps);
    } else {
      for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(0x31 + i);
    }
  }
  for (std::size_t i = 0; i < table.size(); ++i)
    KeyValue[i].store(table[i], std::memory_order_relaxed);
  ShowKeyValues();
  if (gapsDamaged)
    Application()->ShowException(ERegistryException(
        "Invalid data type for '" + std::string(kKeyGapsValue) +
        "'. Padwise loaded the keys without it, so a channel that was left unassigned may "
        "hold a space: choose Adjust, check the keys and press OK to store them again."));
}

void TPadwiseForm::SaveKeySet() {
  KeyTable table{};
  for (std::size_t i = 0; i < table.size(); ++i)
    table[i] = KeyValue[i].load(std::memory_order_relaxed);
  FSaves.Post([&store = *FPlatform.store, stored = EncodeKeySet(table)] {
    TRegistry Registry(store);
    Registry.SetRootKey(RootKey::LocalMachine);
    // A key that did not open makes the write raise, as a failed write does: the user
    // pressed OK and must learn that nothing was stored.
    Registry.OpenKey(kKeyPath);
    Registry.WriteString(kKeySetValue, stored.keySet);
    // Written even when empty, so gaps of an earlier save never apply to this one.
    Registry.WriteString(kKeyGapsValue, stored.keyGaps);
  });
}

void TPadwiseForm::ShowSaveFailures() {
  // As the click that asked for the save would have shown it.
  for (const std::exception_ptr& failure : FSaves.TakeFailures()) {
    try {
      std::rethrow_exception(failure);
    } catch (...) {
      Application()->HandleException(this);
    }
  }
}

void TPadwiseForm::ShowKeyValues() {
  for (int n = 1; n <= 10; ++n) ChannelBtn(n)->SetCaption(KeyCaption(ChannelKey(n)));
}

// --- pad hits -------------------------------------------------------------------------------

void TPadwiseForm::Jstick1Button(TObject* /*Sender*/, std::int32_t ButtonID, bool ButtonDown) {
  if (!ButtonDown) return;
  // The kit's buttons past the ten channels have no slot and type nothing.
  if (ButtonID < 1 || ButtonID > 10) return;
  const std::uint8_t c =
      KeyValue[static_cast<std::size_t>(ButtonID - 1)].load(std::memory_order_relaxed);
  const char key = c != 0 ? static_cast<char>(c) : ' ';
  Sendkeys1->SendKeys(std::string_view(&key, 1));
  if (FLiveView.load(std::memory_order_acquire)) {
    const std::uint32_t bit = std::uint32_t{1} << (ButtonID - 1);
    if (FHitChannels.fetch_or(bit, std::memory_order_acq_rel) == 0) Backend().Wake(*this);
  }
}

void TPadwiseForm::WakeUp() {
  ShowSaveFailures();
  const std::uint32_t hits = FHitChannels.exchange(0, std::memory_order_acq_rel);
  if (!Visible()) return;
  for (int n = 1; n <= 10; ++n)
    if ((hits & (std::uint32_t{1} << (n - 1))) != 0)
      Backend().Highlight(*ChannelBtn(n), kHitHighlightMs);
}

// --- the tray -------------------------------------------------------------------------------

void TPadwiseForm::Dispatch(TMessage& Message) {
  if (Message.Msg == WM_TRAYNOTIFY) {
    TrayNotify(Message);
    return;
  }
  if (Message.Msg == WM_DEVICECHANGE && Message.WParam == DBT_DEVNODES_CHANGED) {
    DevicesChanged();
    Message.Result = 1;  // TRUE: the notice was taken
    return;
  }
  TForm::Dispatch(Message);
}

void TPadwiseForm::TrayNotify(TMessage& Message) {
  if (Message.LParam == WM_LBUTTONDBLCLK) {
    Show();
  } else if (Message.LParam == WM_RBUTTONDOWN) {
    FPlatform.windows->GetCursorPos(&CursorPos);
    PopupMenu1->Popup(CursorPos.x, CursorPos.y);
  }
  TForm::Dispatch(Message);
}

void TPadwiseForm::FormShow(TObject* /*Sender*/) {
  FLiveView.store(true, std::memory_order_release);
}

void TPadwiseForm::FormHide(TObject* /*Sender*/) {
  FLiveView.store(false, std::memory_order_release);
}

void TPadwiseForm::N1Click(TObject* /*Sender*/) {
  Show();
}

void TPadwiseForm::N2Click(TObject* /*Sender*/) {
  Close();
}

void TPadwiseForm::FormClose(TObject* /*Sender*/, TCloseAction& /*Action*/) {
  // The end waits for a save under way, and its failure is shown before the icon goes.
  WaitForSaves();
  ShowSaveFailures();
  TrayData = TrayRecord(0, 0);
  FPlatform.notify->Shell_NotifyIconA(NIM_DELETE, &TrayData);
}

NOTIFYICONDATAA TPadwiseForm::TrayRecord(UINT flags, HICON icon) {
  NOTIFYICONDATAA record{};
  record.cbSize = NOTIFYICONDATAA_V1_SIZE;
  record.hWnd = Handle();
  record.uID = TRAY_ICON_ID;
  record.uFlags = flags;
  record.uCallbackMessage = WM_TRAYNOTIFY;
  record.hIcon = icon;
  std::strncpy(record.szTip, kProductName, sizeof record.szTip - 1);
  return record;
}

void TPadwiseForm::FormCloseQuery(TObject* /*Sender*/, bool& /*CanClose*/) {}

// --- key assignment -------------------------------------------------------------------------

void TPadwiseForm::FormKeyPress(TObject* /*Sender*/, char& Key) {
  Label1->SetCaption("Error! Please set again!");
  int channel = 0;
  for (int n = 1; n <= 10 && channel == 0; ++n)
    if (ChannelBtn(n)->Down()) channel = n;
  if (channel == 0) return;
  const auto c = static_cast<std::uint8_t>(Key);
  if (IsKeyUsed(c)) return;
  KeyValue[static_cast<std::size_t>(channel - 1)].store(c, std::memory_order_relaxed);
  ChannelBtn(channel)->SetCaption(KeyCaption(c));
  Label1->SetCaption("You set key value = " +
                     std::to_string(static_cast<int>(static_cast<std::int8_t>(c))));
}

void TPadwiseForm::OKBtnClick(TObject* /*Sender*/) {
  Hide();
  SaveKeySet();
}

void TPadwiseForm::ExitBtnClick(TObject* /*Sender*/) {
  Close();
}

bool TPadwiseForm::IsKeyUsed(std::uint8_t c) {
  bool used = false;
  for (const auto& slot : KeyValue)
    if (slot.load(std::memory_order_relaxed) == c) used = true;
  if (used) FPlatform.windows->MessageBeep(MB_OK);
  return used;
}

}  // namespace pw
