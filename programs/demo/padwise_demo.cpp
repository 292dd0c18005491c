// padwise-demo: Padwise as it runs, with a virtual kit in place of the RMT-420. A game pad
// sits at joystick 1 and the kit at 3; the kit plays a short pattern, and the keystrokes,
// real ones through the keyboard of the running system, land in a text window of the
// demo's own, which holds the focus. It prints what arrived and ends with 0 when that is
// what the key table says the pattern types. The key table is a known one in a scratch
// configuration directory, so the user's own is never touched.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/PadwisePrj.h"
#include "app/PadwiseUnit.h"
#include "backends/linux/linux_key_store.h"
#include "backends/qt/qt_display.h"
#include "backends/qt/qt_program.h"
#include "backends/qt/qt_session.h"
#include "backends/sim/sim_joystick.h"
#include "programs/demo/qt_text_window.h"

namespace {

namespace fs = std::filesystem;
using pw::SimJoystickDriver;

// Channel n types slot n-1: capitals and '!' need Shift, slot 8 is a space.
constexpr char kKeySet[] = "Padwise 1!";
constexpr pw::UINT kGamePad = 0;  // joystick 1
constexpr pw::UINT kKit = 2;      // joystick 3
constexpr int kWaitMs = 5000;

// One beat: the pads that go down together.
using Beat = std::vector<int>;
const std::vector<Beat> kPattern = {
    {1}, {2}, {3}, {4},  {5},    {6},
    {7}, {8}, {9}, {10}, {3, 1},  // struck together: typed in channel order
    {8}, {4}};

std::string Expected() {
  std::string text;
  for (const Beat& beat : kPattern) {
    std::vector<int> sorted = beat;
    std::sort(sorted.begin(), sorted.end());
    for (int channel : sorted) text += kKeySet[channel - 1];
  }
  return text;
}

class Scratch {
 public:
  Scratch() {
    char name[] = "/tmp/padwise-demo.XXXXXX";
    if (mkdtemp(name) != nullptr) FRoot = name;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!FRoot.empty()) fs::remove_all(FRoot, ignored);
  }
  bool Made() const { return !FRoot.empty(); }
  std::string Dir(const char* name) const {
    const std::string dir = FRoot + "/" + name;
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms::owner_all);
    return dir;
  }

 private:
  std::string FRoot;
};

bool StoreKeySet(const std::string& file) {
  pw::LinuxKeyStore store(file);
  pw::KeyStore::Key key = 0;
  if (!store.OpenOrCreate(pw::RootKey::LocalMachine, "Software\\Padwise", key)) return false;
  const bool written = store.WriteString(key, "KeySet", kKeySet);
  store.Close(key);
  return written;
}

// Waits until the polling worker has read the kit twice more: once may have begun before
// the change, the second saw it.
bool Seen(SimJoystickDriver& joysticks) {
  const unsigned reads = joysticks.PosReads(kKit);
  return pw::QtSession::WaitUntil([&] { return joysticks.PosReads(kKit) >= reads + 2; }, kWaitMs);
}

// Gives the text window the keyboard focus and waits until it keeps it: a window manager
// may hand the focus to a window that appears meanwhile (without a tray, Padwise shows its
// own at start).
bool HoldFocus(pw::QtTextWindow& window) {
  for (int tries = 0; tries < 10; ++tries) {
    const bool got = pw::QtSession::WaitUntil(
        [&] {
          if (!window.HasFocus()) window.Show();
          return window.HasFocus();
        },
        kWaitMs);
    if (!got) return false;
    if (!pw::QtSession::WaitUntil([&] { return !window.HasFocus(); }, 300)) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto problem = pw::DisplayProblem()) {
    std::fprintf(stderr, "%s\n", problem->c_str());
    return 1;
  }
  Scratch scratch;
  if (!scratch.Made()) {
    std::fprintf(stderr, "padwise-demo: cannot make a scratch directory under /tmp.\n");
    return 1;
  }
  // Its own key table and rendezvous: a Padwise that runs already is neither found nor
  // changed.
  setenv("XDG_CONFIG_HOME", scratch.Dir("config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", scratch.Dir("run").c_str(), 1);
  if (!StoreKeySet(pw::LinuxKeyStore::DefaultFile())) {
    std::fprintf(stderr, "padwise-demo: cannot write its key table.\n");
    return 1;
  }

  SimJoystickDriver joysticks;
  joysticks.Plug(kGamePad, SimJoystickDriver::MakeCaps(12, 4));
  joysticks.Plug(kKit, SimJoystickDriver::KitCaps());

  pw::QtSession session(argc, argv);
  pw::QtProgram::Options options;
  options.joysticks = &joysticks;
  pw::QtProgram program(options);
  pw::QtTextWindow window("Padwise demo: the kit plays here");

  const std::string expected = Expected();
  std::string arrived;
  bool played = false;
  auto play = [&] {
    auto* form = dynamic_cast<pw::TPadwiseForm*>(program.MainForm());
    if (form != nullptr) {
      std::printf("Joysticks 1 to 10:");
      for (const std::string& item : form->ComboBox1->Items()) std::printf(" %s", item.c_str());
      std::printf("\n%s\n", form->Label2->Caption().c_str());
    }
    if (!HoldFocus(window)) {
      std::fprintf(stderr, "padwise-demo: its text window did not get the keyboard focus.\n");
    } else {
      played = true;
      for (const Beat& beat : kPattern) {
        for (int channel : beat) joysticks.PressButton(kKit, channel);
        Seen(joysticks);
        for (int channel : beat) joysticks.ReleaseButton(kKit, channel);
        Seen(joysticks);
      }
      pw::QtSession::WaitUntil([&] { return window.Text().size() >= expected.size(); }, kWaitMs);
      arrived = window.Text();
    }
    program.CloseMainForm();
  };
  pw::QtSession::WhenRunning(play);
  pw::PadwisePrj(program.platform());

  if (!played) return 1;
  std::printf("Key table:      \"%s\"\nThe kit played: \"%s\"\nExpected:       \"%s\"\n", kKeySet,
              arrived.c_str(), expected.c_str());
  if (arrived != expected) {
    std::printf("padwise-demo: what arrived differs from what the key table says.\n");
    return 1;
  }
  std::printf("padwise-demo: every hit typed its channel's key.\n");
  return 0;
}
