// TPadwiseForm: the main window. It owns the tray icon, finds the drum kit, holds the key
// table and types a pad's character; shown, it is the key assignment window.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "app/SaveQueue.h"
#include "components/Jstick.h"
#include "components/Sendkeys.h"
#include "platform/platform.h"
#include "platform/wintypes.h"
#include "ui/controls.h"
#include "ui/forms.h"
#include "ui/menus.h"

namespace pw {

inline constexpr char kProductName[] = "Padwise";
inline constexpr UINT WM_TRAYNOTIFY = WM_USER + 20;  // the tray icon's callback message
inline constexpr UINT TRAY_ICON_ID = WM_USER + 10;

class TPadwiseForm : public TForm {
 public:
  // owner is the application object; the platform is taken from it.
  explicit TPadwiseForm(TApplication* owner);
  // Stops the polling worker before anything its events reach goes.
  ~TPadwiseForm() override;

  void Dispatch(TMessage& Message) override;

  // Event handlers.
  void FormCreate(TObject* Sender);
  void N1Click(TObject* Sender);
  void N2Click(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void FormCloseQuery(TObject* Sender, bool& CanClose);
  void OKBtnClick(TObject* Sender);
  void ExitBtnClick(TObject* Sender);
  // Runs on the polling worker.
  void Jstick1Button(TObject* Sender, std::int32_t ButtonID, bool ButtonDown);
  void FormKeyPress(TObject* Sender, char& Key);
  void FormShow(TObject* Sender);
  void FormHide(TObject* Sender);
  // The system's joysticks changed: holds polling, has the driver read its device list again,
  // looks again as at start, polls the kit (with the held worker where it stayed).
  void DevicesChanged();
  // Lights the buttons of the channels hit since the last time.
  void WakeUp() override;
  // The last table OK stored reaches the disk before the process goes; a failure then has
  // nobody to be told to.
  void ProcessEnds() override { WaitForSaves(); }

  // Components, created from the form description.
  TPopupMenu* PopupMenu1 = nullptr;
  TMenuItem* N1 = nullptr;
  TMenuItem* N2 = nullptr;
  TJstick* Jstick1 = nullptr;
  TSendkeys* Sendkeys1 = nullptr;
  TSpeedButton* ChannelBtn1 = nullptr;
  TSpeedButton* ChannelBtn2 = nullptr;
  TSpeedButton* ChannelBtn3 = nullptr;
  TSpeedButton* ChannelBtn4 = nullptr;
  TSpeedButton* ChannelBtn5 = nullptr;
  TSpeedButton* ChannelBtn6 = nullptr;
  TSpeedButton* ChannelBtn7 = nullptr;
  TSpeedButton* ChannelBtn8 = nullptr;
  TSpeedButton* ChannelBtn9 = nullptr;
  TSpeedButton* ChannelBtn10 = nullptr;
  TSpeedButton* OKBtn = nullptr;
  TComboBox* ComboBox1 = nullptr;
  TSpeedButton* ExitBtn = nullptr;
  TLabel* Label1 = nullptr;
  TLabel* Label2 = nullptr;

  void LoadKeySet();
  // Hands the table as it is now to the save queue, in place of a save still waiting; a
  // failure reaches the error box from WakeUp, or from the close that waits for it.
  void SaveKeySet();
  // Returns once the saves asked for have run; their failures are then shown by the next
  // WakeUp, or ShowSaveFailures.
  void WaitForSaves() { FSaves.WaitForSaves(); }
  void ShowSaveFailures();
  void ShowKeyValues();
  // True when a slot holds c; then it beeps.
  bool IsKeyUsed(std::uint8_t c);
  void TrayNotify(TMessage& Message);

  // Channel n (1 to 10): its button and the character of its slot, 0 when unassigned.
  TSpeedButton* ChannelBtn(int n) const;
  std::uint8_t ChannelKey(int n) const;
  const NOTIFYICONDATAA& Tray() const { return TrayData; }

 private:
  void LoadFormDescription();
  // polled: the number the held worker polls, 0 for none.
  void DiscoverKit(std::int32_t polled);
  // The tray icon's record: the window and number that name the icon, with what it shows.
  NOTIFYICONDATAA TrayRecord(UINT flags, HICON icon);

  Platform FPlatform;
  NOTIFYICONDATAA TrayData{};
  POINT CursorPos{};
  // Written on the UI thread, read by the pad hit handler on the worker.
  std::array<std::atomic<std::uint8_t>, 10> KeyValue{};
  bool DeviceFound = false;
  // Set while the window is shown: the worker then hands each hit over in FHitChannels,
  // bit n-1 for channel n, and wakes the UI thread when the set was empty.
  std::atomic<bool> FLiveView{false};
  std::atomic<std::uint32_t> FHitChannels{0};
  // Last: it ends, running what is left, before anything a save reaches goes.
  SaveQueue FSaves;
};

}  // namespace pw
