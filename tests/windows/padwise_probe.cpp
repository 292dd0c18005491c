// padwise_probe: looks at and drives a running padwise.exe from outside, as the desktop
// shell and the user would. For run-all.sh and the tests in the test machine; one command per
// run, its answer on stdout (lines end with LF alone), exit status 0 when the command held.
//
//   session                      commands from stdin, one a line, their words separated by
//                                tabs; after each answer a line "= STATUS"; in the emulated
//                                test machine a Wine start costs seconds, a command of a
//                                running probe none
//   apps                         number of "TApplication" windows captioned "Padwise"
//   wait-app MS                  waits for the rendezvous window to exist
//   wait-gone MS                 waits for it to be gone
//   main                         the main window's handle (a "Padwise" window of another class)
//   visible                      1 when the main window is visible, else 0
//   wait-visible 0|1 MS          waits for the main window to be hidden / shown
//   tray LPARAM [WPARAM]         sends the tray callback message (1044) to the main window
//   char BYTE                    posts WM_CHAR with that byte to the main window
//   close                        posts WM_CLOSE to the main window
//   minimize-app                 minimises the application window (its task-bar button)
//   app-iconic                   1 when the application window is minimised, else 0
//   buttons                      the speed buttons, top to bottom, left to right: rect, text
//   button-rect I                screen rectangle "x y w h" of button I
//   wait-text KIND I TEXT MS     waits for button/label I to read TEXT
//   label I                      the text of label I (top to bottom); label 0 is the device
//                                label ("Drum Device" or "Can not find RMT-420 device!")
//   combo                        the device list as it stands: "visible=0|1 enabled=0|1
//                                index=N text=TEXT": its own visibility (as it shows once the
//                                window is shown), the selected entry (-1 for none), its text
//   combo-items                  the entries of the device list, one a line
//   wait-combo LINE MS           waits for combo to read LINE
//   combo-settext TEXT           sets the list's text from outside (a rescan fills it anew)
//   devicechange                 broadcasts WM_DEVICECHANGE, DBT_DEVNODES_CHANGED
//   devicechange arrival|removal sends the main window DBT_DEVICEARRIVAL or
//                                DBT_DEVICEREMOVECOMPLETE with a HID interface record
//   inputdevicechange arrival|removal
//                                posts the main window WM_INPUT_DEVICE_CHANGE (GIDC_ARRIVAL or
//                                GIDC_REMOVAL), as the system does for a raw-input registration
//   keysink MS_MAX               a window of its own in the foreground with the keyboard focus:
//                                prints "ready" once it has both, then a line a key message
//                                ("down VK SCAN", "up VK SCAN", "char CODE", decimal), and
//                                "lost-focus" once each time the foreground goes elsewhere (it
//                                takes it back); ends after MS_MAX ms, when its window is closed
//                                or on a line "quit" on stdin; 1 when it never was ready
//   keysink MS_MAX timed         the same, with "at T" after each key down: the system time it
//                                came, in microseconds since 1970 (GetSystemTimePreciseAsFileTime)
//   clock                        "QPC T": QueryPerformanceCounter and the system time as above,
//                                both in microseconds
//   read-presses MS              reads joystick 1 through winmm every millisecond for MS ms
//                                and prints "ready" at its first read, then "press" for every
//                                press of its button 1 it sees: what winmm's state shows of
//                                the hits to a reader that never waits for them
//   take-foreground MS           a window of its own that takes the foreground once, for MS ms
//   wait-foreground TITLE MS     waits for the foreground window to be captioned TITLE
//   close-title TITLE            posts WM_CLOSE to the top-level window captioned TITLE
//   wait-control TITLE TEXT MS   waits for a shown, enabled control reading TEXT (with its &)
//                                in the top-level window whose caption begins with TITLE
//   checked TITLE TEXT           1 when that control (a check box) is ticked, else 0
//   click TITLE TEXT             clicks that control (a button), as its parent hears a click
//   sendkeys TEXT                types TEXT with padwise's own sender (keybd_event) into the
//                                window that has the focus
//   rect                         the main window's screen rectangle "x y w h"
//   icon HWND                    1 when the tray holds the icon (HWND, 1034), else 0
//   wait-menu MS                 waits for an open menu; prints its rectangle
//   wait-error MS                waits for an error box captioned "Padwise"; prints its text
//   dismiss-error                presses OK on it
//   regget HKLM|HKCU PATH NAME   the value's type and bytes in hex
//   two-at-once EXE MS           starts two copies at once; 0 when exactly one keeps running
//                                (then both are closed)
//   raw-watch N                  has the joystick driver watch winmm's number N (1-based): its
//                                reports are parsed from here on; prints what they give
//                                ("buttons axes hat", each 0 or 1); 1 when none are parsed
//   raw-compare MS               waits for a state the watched device reported (at most MS
//                                ms), takes the newest, then reads winmm until it shows the
//                                same (at most MS ms): prints both, "parsed X Y Z R U V B P"
//                                and "winmm X Y Z R U V B P" (positions, button word, point
//                                of view); 0 when they are the same
//   raw-wakes                    with the watched device idle and nothing queued: a wait with
//                                a limit runs out, a Wake before a wait and one from another
//                                thread each end one wait (and no more); prints each result,
//                                0 when all are right
//   wait-joys LIST MS            waits until winmm lists exactly LIST under the numbers 1 to
//                                10: "16/6 10/6" is 16 buttons and 6 axes at 1, 10 and 6 at 2,
//                                "-" an empty number before a listed one, "" none; prints what
//                                it listed last
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backends/win32/win32_clock.h"
#include "backends/win32/win32_joystick.h"
#include "backends/win32/win32_keyboard.h"
#include "backends/win32/win32_messages.h"
#include "backends/win32/win32_window_manager.h"
#include "components/Sendkeys.h"
#include "platform/platform.h"

// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"
// clang-format off
#include <dbt.h>
// clang-format on

namespace {

constexpr UINT kTrayNotify = WM_USER + 20;
constexpr UINT kTrayIconId = WM_USER + 10;

std::string ClassOf(HWND hwnd) {
  char buffer[64] = {};
  GetClassNameA(hwnd, buffer, sizeof buffer);
  return buffer;
}

std::string Text(HWND hwnd) {
  char buffer[512] = {};
  // WM_GETTEXT is carried across processes for every class.
  SendMessageTimeoutA(hwnd, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer),
                      SMTO_ABORTIFHUNG, 2000, nullptr);
  return buffer;
}

struct Search {
  const char* caption;
  const char* className;
  bool wantClass;
  std::vector<HWND> found;
};

BOOL CALLBACK Match(HWND hwnd, LPARAM lp) {
  auto* s = reinterpret_cast<Search*>(lp);
  char text[256] = {};
  GetWindowTextA(hwnd, text, sizeof text);
  if (std::strcmp(text, s->caption) != 0) return TRUE;
  const bool sameClass = ClassOf(hwnd) == s->className;
  if (sameClass == s->wantClass) s->found.push_back(hwnd);
  return TRUE;
}

// Top-level windows with that caption, of that class (wantClass) or of any other.
std::vector<HWND> TopLevel(const char* caption, const char* className, bool wantClass) {
  Search search{caption, className, wantClass, {}};
  EnumWindows(&Match, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND MainWindow() {
  // The main window: captioned "Padwise", owned by the application window.
  for (HWND hwnd : TopLevel("Padwise", "TApplication", false))
    if (ClassOf(GetWindow(hwnd, GW_OWNER)) == "TApplication") return hwnd;
  return nullptr;
}

struct Child {
  HWND hwnd;
  RECT rect;
};

struct Collect {
  const char* className;
  std::vector<Child> found;
};

BOOL CALLBACK Gather(HWND hwnd, LPARAM lp) {
  auto* c = reinterpret_cast<Collect*>(lp);
  // By its own style: the window's labels read the same while it is hidden in the tray.
  const bool shown = (GetWindowLongA(hwnd, GWL_STYLE) & WS_VISIBLE) != 0;
  if (_stricmp(ClassOf(hwnd).c_str(), c->className) == 0 && shown) {
    RECT r;
    GetWindowRect(hwnd, &r);
    c->found.push_back({hwnd, r});
  }
  return TRUE;
}

// Children of one class that show with their window, top to bottom, then left to right.
std::vector<Child> Children(HWND parent, const char* className) {
  Collect collect{className, {}};
  EnumChildWindows(parent, &Gather, reinterpret_cast<LPARAM>(&collect));
  std::sort(collect.found.begin(), collect.found.end(), [](const Child& a, const Child& b) {
    return a.rect.top != b.rect.top ? a.rect.top < b.rect.top : a.rect.left < b.rect.left;
  });
  return collect.found;
}

struct FindControl {
  const char* text;
  HWND found;
};

BOOL CALLBACK MatchControl(HWND hwnd, LPARAM lp) {
  auto* f = reinterpret_cast<FindControl*>(lp);
  if (!IsWindowVisible(hwnd) || !IsWindowEnabled(hwnd) || Text(hwnd) != f->text) return TRUE;
  f->found = hwnd;
  return FALSE;
}

BOOL CALLBACK ShownControls(HWND hwnd, LPARAM) {
  if (IsWindowVisible(hwnd) && !Text(hwnd).empty())
    std::fprintf(stderr, "padwise_probe: shown: [%s]%s\n", Text(hwnd).c_str(),
                 IsWindowEnabled(hwnd) ? "" : " (disabled)");
  return TRUE;
}

BOOL CALLBACK MatchTitle(HWND hwnd, LPARAM lp) {
  auto* f = reinterpret_cast<FindControl*>(lp);
  char text[256] = {};
  GetWindowTextA(hwnd, text, sizeof text);
  if (!IsWindowVisible(hwnd) || std::strncmp(text, f->text, std::strlen(f->text)) != 0) return TRUE;
  f->found = hwnd;
  return FALSE;
}

// The shown top-level window whose caption begins with title: an installer's page adds to
// its window's caption.
HWND TopLevelTitled(const char* title) {
  FindControl find{title, nullptr};
  EnumWindows(&MatchTitle, reinterpret_cast<LPARAM>(&find));
  return find.found;
}

// A shown, enabled control reading text, at any depth of that window (an installer's page
// is a dialog inside it); nullptr if none.
HWND Control(const char* title, const char* text) {
  const HWND top = TopLevelTitled(title);
  if (top == nullptr) return nullptr;
  FindControl find{text, nullptr};
  EnumChildWindows(top, &MatchControl, reinterpret_cast<LPARAM>(&find));
  return find.found;
}

// Polls for a condition a bounded while.
template <class F>
bool WaitFor(DWORD ms, F condition) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (condition()) return true;
    if (GetTickCount() - start >= ms) return false;
    Sleep(50);
  }
}

void PrintRect(const RECT& r) {
  std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
}

int Fail(const char* what) {
  std::fprintf(stderr, "padwise_probe: %s\n", what);
  return 1;
}

// What winmm lists under the numbers 1 to 10, as wait-joys reads it.
std::string Joysticks() {
  std::vector<std::string> slots;
  for (UINT id = 0; id < 10; ++id) {
    JOYINFOEX info{};
    info.dwSize = sizeof info;
    info.dwFlags = JOY_RETURNALL;
    JOYCAPSA caps{};
    if (joyGetPosEx(id, &info) != JOYERR_NOERROR ||
        joyGetDevCapsA(id, &caps, sizeof caps) != JOYERR_NOERROR) {
      slots.emplace_back("-");
      continue;
    }
    slots.push_back(std::to_string(caps.wNumButtons) + "/" + std::to_string(caps.wNumAxes));
  }
  while (!slots.empty() && slots.back() == "-") slots.pop_back();
  std::string list;
  for (const std::string& slot : slots) list += (list.empty() ? "" : " ") + slot;
  return list;
}

// The driver's parsed reports beside winmm, for raw-watch and raw-compare.
struct RawRead {
  std::unique_ptr<pw::Win32JoystickDriver> driver;
  std::shared_ptr<pw::InputWait> wait;
  UINT id = 0;
};
RawRead gRaw;

std::string StateLine(const char* what, const pw::JOYINFOEX& j) {
  char line[160];
  std::snprintf(line, sizeof line, "%s %u %u %u %u %u %u %u %u", what, j.dwXpos, j.dwYpos, j.dwZpos,
                j.dwRpos, j.dwUpos, j.dwVpos, j.dwButtons, j.dwPOV);
  return line;
}

bool SameState(const pw::JOYINFOEX& a, const pw::JOYINFOEX& b) {
  return a.dwXpos == b.dwXpos && a.dwYpos == b.dwYpos && a.dwZpos == b.dwZpos &&
         a.dwRpos == b.dwRpos && a.dwUpos == b.dwUpos && a.dwVpos == b.dwVpos &&
         a.dwButtons == b.dwButtons && a.dwPOV == b.dwPOV;
}

int RawCompare(DWORD ms) {
  if (!gRaw.wait) return Fail("raw-compare before raw-watch");
  pw::JOYINFOEX parsed{};
  parsed.dwSize = sizeof parsed;
  parsed.dwFlags = JOY_RETURNALL;
  bool got = false;
  const DWORD start = GetTickCount();
  while (!got && GetTickCount() - start < ms) {
    if (gRaw.wait->TakeState(gRaw.id, &parsed)) {
      got = true;
    } else if (gRaw.wait->Wait(gRaw.id, 50) == pw::InputWait::Result::Unable) {
      Sleep(50);
    }
  }
  if (!got) return Fail("no state was queued");
  while (gRaw.wait->TakeState(gRaw.id, &parsed)) {
  }
  std::printf("%s\n", StateLine("parsed", parsed).c_str());
  pw::JOYINFOEX winmm{};
  const DWORD since = GetTickCount();
  bool same = false;
  do {
    winmm = pw::JOYINFOEX{};
    winmm.dwSize = sizeof winmm;
    winmm.dwFlags = JOY_RETURNALL;
    ::JOYINFOEX native{};
    native.dwSize = sizeof native;
    native.dwFlags = JOY_RETURNALL;
    if (joyGetPosEx(gRaw.id, &native) == JOYERR_NOERROR) std::memcpy(&winmm, &native, sizeof winmm);
    same = SameState(parsed, winmm);
    if (!same) Sleep(1);
  } while (!same && GetTickCount() - since < ms);
  std::printf("%s\n", StateLine("winmm", winmm).c_str());
  return same ? 0 : 1;
}

const char* ResultName(pw::InputWait::Result r) {
  switch (r) {
    case pw::InputWait::Result::Unable:
      return "Unable";
    case pw::InputWait::Result::Input:
      return "Input";
    case pw::InputWait::Result::Time:
      return "Time";
    case pw::InputWait::Result::Woken:
      return "Woken";
  }
  return "?";
}

DWORD WINAPI WakeRawWait(void*) {
  gRaw.wait->Wake();
  return 0;
}

int RawWakes() {
  if (!gRaw.wait) return Fail("raw-wakes before raw-watch");
  using R = pw::InputWait::Result;
  int wrong = 0;
  const auto expect = [&](const char* what, R got, R want) {
    std::printf("%s: %s\n", what, ResultName(got));
    if (got != want) ++wrong;
  };
  expect("a limit of 30 ms", gRaw.wait->Wait(gRaw.id, 30), R::Time);
  gRaw.wait->Wake();
  expect("woken before", gRaw.wait->Wait(gRaw.id, INFINITE), R::Woken);
  expect("after that wake", gRaw.wait->Wait(gRaw.id, 30), R::Time);
  // Before the wait or during it, whichever the thread's start makes it: one wait ends.
  const HANDLE waker = CreateThread(nullptr, 0, &WakeRawWait, nullptr, 0, nullptr);
  if (waker == nullptr) return Fail("cannot start a thread");
  expect("woken by another thread", gRaw.wait->Wait(gRaw.id, INFINITE), R::Woken);
  WaitForSingleObject(waker, INFINITE);
  CloseHandle(waker);
  expect("after that wake", gRaw.wait->Wait(gRaw.id, 30), R::Time);
  return wrong == 0 ? 0 : 1;
}

HWND ErrorBox() {
  for (HWND hwnd : TopLevel("Padwise", "#32770", true))
    if (IsWindowVisible(hwnd)) return hwnd;
  return nullptr;
}

// --- the device list ------------------------------------------------------------------------

BOOL CALLBACK FindCombo(HWND hwnd, LPARAM lp) {
  if (_stricmp(ClassOf(hwnd).c_str(), "ComboBox") != 0) return TRUE;
  *reinterpret_cast<HWND*>(lp) = hwnd;
  return FALSE;
}

// The main window's combo box, shown or not.
HWND ComboOf(HWND main) {
  HWND combo = nullptr;
  EnumChildWindows(main, &FindCombo, reinterpret_cast<LPARAM>(&combo));
  return combo;
}

// Sent with a time limit: a window that hangs or goes away answers fallback.
LRESULT Ask(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, LRESULT fallback) {
  DWORD_PTR result = 0;
  if (SendMessageTimeoutA(hwnd, msg, wp, lp, SMTO_ABORTIFHUNG, 2000, &result) == 0) return fallback;
  return static_cast<LRESULT>(result);
}

std::string ComboLine(HWND combo) {
  const bool visible = (GetWindowLongA(combo, GWL_STYLE) & WS_VISIBLE) != 0;
  const LRESULT index = Ask(combo, CB_GETCURSEL, 0, 0, CB_ERR);
  char line[600];
  std::snprintf(line, sizeof line, "visible=%d enabled=%d index=%ld text=%s", visible ? 1 : 0,
                IsWindowEnabled(combo) ? 1 : 0, static_cast<long>(index < 0 ? -1 : index),
                Text(combo).c_str());
  return line;
}

// CB_GETLBTEXT is carried across processes with a buffer of CB_GETLBTEXTLEN's size. Under
// Wine its ANSI form brings back the first character alone; the UTF-16 form brings the whole
// entry, turned into the ANSI code page here.
std::vector<std::string> ComboItems(HWND combo) {
  std::vector<std::string> items;
  const auto askW = [combo](UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(combo, msg, wp, lp, SMTO_ABORTIFHUNG, 2000, &result) == 0)
      return CB_ERR;
    return static_cast<LRESULT>(result);
  };
  const LRESULT count = askW(CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    const LRESULT length = askW(CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
    if (length < 0) break;  // the list changed meanwhile
    std::wstring wide(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT got =
        askW(CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(wide.data()));
    if (got < 0) break;
    wide.resize(std::min<std::size_t>(static_cast<std::size_t>(got), wide.size() - 1));
    std::string item(wide.size() * 2 + 1, '\0');
    const int bytes =
        WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), item.data(),
                            static_cast<int>(item.size()), nullptr, nullptr);
    item.resize(static_cast<std::size_t>(std::max(bytes, 0)));
    items.push_back(item);
  }
  return items;
}

// --- the key sink ---------------------------------------------------------------------------

constexpr char kSinkClass[] = "PadwiseKeySink";
constexpr UINT kSinkCheck = WM_APP + 1;
constexpr UINT kSinkFresh = WM_APP + 2;

// One line, out at once: the reader is a script waiting for it.
// QueryPerformanceCounter in microseconds.
unsigned long long CounterMicroseconds() {
  LARGE_INTEGER frequency{}, now{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  const auto f = static_cast<unsigned long long>(frequency.QuadPart);
  const auto n = static_cast<unsigned long long>(now.QuadPart);
  return n / f * 1000000ULL + n % f * 1000000ULL / f;
}

// The system time in microseconds since 1970, as precise as the system keeps it: under Wine
// the machine's CLOCK_REALTIME. GetSystemTimePreciseAsFileTime is Windows 8's; before it, the
// plain one.
unsigned long long SystemMicroseconds() {
  using Precise = void(WINAPI*)(FILETIME*);
  static const auto precise = reinterpret_cast<Precise>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
  FILETIME now{};
  if (precise != nullptr)
    precise(&now);
  else
    GetSystemTimeAsFileTime(&now);
  const unsigned long long ticks =
      (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return ticks / 10 - 11644473600000000ULL;  // 100 ns since 1601 to microseconds since 1970
}

// Whether the key sink stamps its key downs.
bool gTimedSink = false;

void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

unsigned ScanOf(LPARAM lp) {
  return static_cast<unsigned>((lp >> 16) & 0xFF);
}

LRESULT CALLBACK SinkProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    // Taken here, all of them: DefWindowProc would open the system menu on Alt or F10.
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (gTimedSink)
        Say("down %u %u at %llu\n", static_cast<unsigned>(wp), ScanOf(lp), SystemMicroseconds());
      else
        Say("down %u %u\n", static_cast<unsigned>(wp), ScanOf(lp));
      return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      Say("up %u %u\n", static_cast<unsigned>(wp), ScanOf(lp));
      return 0;
    case WM_CHAR:
      Say("char %u\n", static_cast<unsigned>(wp & 0xFF));
      return 0;
    case WM_SYSCHAR:
      return 0;
    case WM_ACTIVATE:
      // Looked at at once rather than at the next round.
      if (LOWORD(wp) == WA_INACTIVE) PostMessageA(hwnd, kSinkCheck, 0, 0);
      break;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

bool HasKeyboard(HWND hwnd) {
  return GetForegroundWindow() == hwnd && GetFocus() == hwnd;
}

void TakeKeyboard(HWND hwnd) {
  if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  // Windows lets a thread take the foreground from the one that holds it when their input is
  // joined for the moment.
  const DWORD self = GetCurrentThreadId();
  const DWORD holder = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
  const bool joined = holder != 0 && holder != self && AttachThreadInput(self, holder, TRUE);
  BringWindowToTop(hwnd);
  SetForegroundWindow(hwnd);
  // Wine hands the X server the input focus only when the thread's focus changes, and stamps
  // the request with the time of the last message taken: a stale one loses to the window
  // that took the focus. So the focus goes away and comes back after a fresh message.
  SetFocus(nullptr);
  PostMessageA(hwnd, kSinkFresh, 0, 0);
  MSG fresh;
  PeekMessageA(&fresh, hwnd, kSinkFresh, kSinkFresh, PM_REMOVE);
  SetFocus(hwnd);
  if (joined) AttachThreadInput(self, holder, FALSE);
}

// Reads stdin for a line "quit"; closes the window when it comes. Raw reads, not the C
// library's: a read blocked in the library would hold a lock that the program's exit takes.
DWORD WINAPI WatchStdin(void* window) {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  std::string line;
  char c;
  DWORD got = 0;
  while (in != nullptr && in != INVALID_HANDLE_VALUE && ReadFile(in, &c, 1, &got, nullptr) &&
         got == 1) {
    if (c != '\n') {
      if (c != '\r') line += c;
      continue;
    }
    if (line == "quit") {
      PostMessageA(static_cast<HWND>(window), WM_CLOSE, 0, 0);
      return 0;
    }
    line.clear();
  }
  return 0;
}

// A window that takes the foreground once, as a program the user starts does when it shows
// its window, and stays for ms.
int TakeForeground(DWORD ms) {
  HWND hwnd =
      CreateWindowExA(0, "STATIC", "Padwise other window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 120,
                      120, 240, 120, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  if (hwnd == nullptr) return Fail("cannot make a window");
  const DWORD start = GetTickCount();
  for (DWORD elapsed = 0; elapsed < ms; elapsed = GetTickCount() - start) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - elapsed, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  DestroyWindow(hwnd);
  return 0;
}

int KeySink(DWORD limit) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = &SinkProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kSinkClass;
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowExA(0, kSinkClass, "Padwise key sink", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                              60, 60, 360, 160, nullptr, nullptr, wc.hInstance, nullptr);
  if (hwnd == nullptr) return Fail("cannot make the key sink's window");
  UpdateWindow(hwnd);
  if (HANDLE reader = CreateThread(nullptr, 0, &WatchStdin, hwnd, 0, nullptr)) CloseHandle(reader);

  const DWORD start = GetTickCount();
  bool ready = false;
  bool away = false;
  for (;;) {
    // Messages first: handling them has Wine send the X server what the last round asked of
    // it (the input focus), so that "ready" comes after the X side has it too.
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= limit) break;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<DWORD>(limit - elapsed, 50), QS_ALLINPUT);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT)
        return ready ? 0 : Fail("the window was closed before it had the keyboard");
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (HasKeyboard(hwnd)) {
      if (!ready) Say("ready\n");
      ready = true;
      away = false;
    } else {
      if (ready && !away) Say("lost-focus\n");
      away = ready;
      TakeKeyboard(hwnd);
    }
  }
  DestroyWindow(hwnd);
  return ready ? 0 : Fail("the window never had the foreground and the keyboard focus");
}

}  // namespace

static int Run(int argc, char** argv);

// The commands of a session, each run as the probe would run it alone.
static int Session() {
  char line[4096];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::vector<std::string> words{"padwise_probe"};
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = text.find('\t', start);
      words.push_back(
          text.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (words.size() == 2 && words[1] == "quit") break;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int status = Run(static_cast<int>(words.size()), argv.data());
    std::printf("= %d\n", status);
    std::fflush(stdout);
    std::fflush(stderr);
  }
  return 0;
}

int main(int argc, char** argv) {
  // LF alone: a script reads the lines as they come, with nothing in between to strip CR.
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc == 2 && std::strcmp(argv[1], "session") == 0) return Session();
  return Run(argc, argv);
}

static int Run(int argc, char** argv) {
  if (argc < 2) return Fail("no command");
  const std::string command = argv[1];
  const auto arg = [argc, argv](int i) -> const char* { return i < argc ? argv[i] : "0"; };
  const auto number = [&arg](int i) { return std::strtol(arg(i), nullptr, 0); };

  if (command == "read-presses") {
    const DWORD limit = static_cast<DWORD>(number(2));
    const DWORD start = GetTickCount();
    DWORD last = 0;
    bool reading = false;
    timeBeginPeriod(1);
    while (GetTickCount() - start < limit) {
      JOYINFOEX info{};
      info.dwSize = sizeof info;
      info.dwFlags = JOY_RETURNALL;
      if (joyGetPosEx(0, &info) != JOYERR_NOERROR) {
        Sleep(1);
        continue;
      }
      if (!reading) Say("ready\n");
      reading = true;
      if ((info.dwButtons & 1) != 0 && (last & 1) == 0) Say("press\n");
      last = info.dwButtons;
      Sleep(1);
    }
    timeEndPeriod(1);
    return 0;
  }
  if (command == "raw-watch") {
    if (!gRaw.driver) gRaw.driver = std::make_unique<pw::Win32JoystickDriver>();
    gRaw.id = static_cast<UINT>(number(2) - 1);
    gRaw.wait = gRaw.driver->MakeInputWait();
    gRaw.wait->Watch(gRaw.id);
    const pw::Win32JoystickDriver::ReportShape shape = gRaw.driver->ShapeOf(gRaw.id);
    std::printf("%d %d %d\n", shape.buttons, shape.axes, shape.hat);
    return shape.buttons ? 0 : 1;
  }
  if (command == "raw-compare") return RawCompare(static_cast<DWORD>(number(2)));
  if (command == "raw-wakes") return RawWakes();
  if (command == "wait-joys") {
    const std::string wanted = arg(2);
    std::string last;
    const bool ok = WaitFor(number(3), [&] { return (last = Joysticks()) == wanted; });
    std::printf("%s\n", last.c_str());
    return ok ? 0 : 1;
  }
  if (command == "apps") {
    std::printf("%zu\n", TopLevel("Padwise", "TApplication", true).size());
    return 0;
  }
  if (command == "wait-app")
    return WaitFor(number(2), [] { return FindWindowA("TApplication", "Padwise") != nullptr; })
               ? 0
               : Fail("no running copy");
  if (command == "wait-gone")
    return WaitFor(number(2), [] { return FindWindowA("TApplication", "Padwise") == nullptr; })
               ? 0
               : Fail("the copy still runs");

  if (command == "keysink") {
    gTimedSink = argc > 3 && std::string(argv[3]) == "timed";
    return KeySink(static_cast<DWORD>(number(2)));
  }
  if (command == "clock") {
    const unsigned long long counter = CounterMicroseconds();
    std::printf("%llu %llu\n", counter, SystemMicroseconds());
    return 0;
  }
  if (command == "take-foreground") return TakeForeground(static_cast<DWORD>(number(2)));
  if (command == "wait-foreground") {
    std::string last;
    const bool ok = WaitFor(number(3), [&] {
      char text[256] = {};
      GetWindowTextA(GetForegroundWindow(), text, sizeof text);
      last = text;
      return last == arg(2);
    });
    if (!ok) {
      std::fprintf(stderr, "padwise_probe: the foreground window is [%s]\n", last.c_str());
      return 1;
    }
    return 0;
  }
  if (command == "close-title") {
    const HWND window = FindWindowA(nullptr, arg(2));
    return window != nullptr && PostMessageA(window, WM_CLOSE, 0, 0) ? 0 : Fail("no such window");
  }
  if (command == "wait-control") {
    if (WaitFor(number(4), [&] { return Control(arg(2), arg(3)) != nullptr; })) return 0;
    // What the page shows instead, for the failure's message.
    if (const HWND top = TopLevelTitled(arg(2))) EnumChildWindows(top, &ShownControls, 0);
    return Fail("no such control");
  }
  if (command == "checked") {
    const HWND box = Control(arg(2), arg(3));
    if (box == nullptr) return Fail("no such control");
    DWORD_PTR state = 0;
    SendMessageTimeoutA(box, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 2000, &state);
    std::printf("%d\n", state == BST_CHECKED ? 1 : 0);
    return 0;
  }
  if (command == "click") {
    // Posted to the parent as the button's own click sends it: a dialog that ends on it
    // (Finish) cannot hold the probe.
    const HWND button = Control(arg(2), arg(3));
    if (button == nullptr) return Fail("no such control");
    const WPARAM id = static_cast<WPARAM>(GetDlgCtrlID(button));
    return PostMessageA(GetParent(button), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                        reinterpret_cast<LPARAM>(button))
               ? 0
               : Fail("cannot post the click");
  }
  if (command == "sendkeys") {
    pw::Win32KeyboardDriver keyboard;
    pw::Win32Clock clock;
    pw::Win32MessagePump messages;
    pw::Win32WindowManager windows;
    const pw::Platform platform{
        .keyboard = &keyboard, .clock = &clock, .messages = &messages, .windows = &windows};
    pw::TSendkeys sender(nullptr, platform);
    sender.SendKeys(arg(2));
    return 0;
  }

  if (command == "regget") {
    const HKEY root = std::strcmp(arg(2), "HKCU") == 0 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, arg(3), 0, KEY_READ, &key) != ERROR_SUCCESS) return Fail("no key");
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, arg(4), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
      return Fail("no value");
    std::string data(size, '\0');
    RegQueryValueExA(key, arg(4), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    RegCloseKey(key);
    std::printf("%lu", type);
    for (DWORD i = 0; i < size; ++i) std::printf(" %02x", static_cast<unsigned char>(data[i]));
    std::printf("\n");
    return 0;
  }

  if (command == "icon") {
    // Modifying an icon succeeds exactly when the notification area holds it.
    NOTIFYICONDATAA data{};
    data.cbSize = NOTIFYICONDATAA_V1_SIZE;
    data.hWnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(number(2)));
    data.uID = kTrayIconId;
    std::printf("%d\n", Shell_NotifyIconA(NIM_MODIFY, &data) ? 1 : 0);
    return 0;
  }

  if (command == "wait-menu") {
    HWND menu = nullptr;
    if (!WaitFor(number(2), [&menu] {
          menu = FindWindowA("#32768", nullptr);
          return menu != nullptr && IsWindowVisible(menu);
        }))
      return Fail("no menu opened");
    RECT r;
    GetWindowRect(menu, &r);
    PrintRect(r);
    return 0;
  }
  if (command == "wait-error") {
    HWND box = nullptr;
    if (!WaitFor(number(2), [&box] { return (box = ErrorBox()) != nullptr; }))
      return Fail("no error box");
    for (const Child& c : Children(box, "Static"))
      if (!Text(c.hwnd).empty()) std::printf("%s\n", Text(c.hwnd).c_str());
    return 0;
  }
  if (command == "dismiss-error") {
    HWND box = ErrorBox();
    if (box == nullptr) return Fail("no error box");
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    return 0;
  }

  if (command == "two-at-once") {
    // Both made suspended and resumed back to back, so that they look for a running copy
    // within moments of each other.
    const std::string line = std::string("\"") + arg(2) + "\"";
    const DWORD limit = static_cast<DWORD>(number(3));
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started[2]{};
    HANDLE copies[2] = {};
    for (int i = 0; i < 2; ++i) {
      std::vector<char> commandLine(line.begin(), line.end());
      commandLine.push_back('\0');
      if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                          nullptr, nullptr, &startup, &started[i]))
        return Fail("cannot start padwise.exe");
      copies[i] = started[i].hProcess;
    }
    for (const PROCESS_INFORMATION& p : started) ResumeThread(p.hThread);
    const DWORD first = WaitForMultipleObjects(2, copies, FALSE, limit);
    int result = 0;
    if (first != WAIT_OBJECT_0 && first != WAIT_OBJECT_0 + 1) {
      result = Fail("both copies keep running");
    } else {
      const DWORD gone = first - WAIT_OBJECT_0;
      DWORD code = 1;
      GetExitCodeProcess(copies[gone], &code);
      if (code != 0)
        result = Fail("the copy that gave way ended with an error");
      else if (!WaitFor(limit, [] { return MainWindow() != nullptr; }))
        result = Fail("the other copy did not come up");
      else if (WaitForSingleObject(copies[1 - gone], 0) != WAIT_TIMEOUT)
        result = Fail("neither copy kept running");
      else if (TopLevel("Padwise", "TApplication", true).size() != 1)
        result = Fail("more than one rendezvous window");
    }
    // The close path for what runs; a copy that does not take it is ended outright.
    for (HWND hwnd : TopLevel("Padwise", "TApplication", false))
      if (ClassOf(GetWindow(hwnd, GW_OWNER)) == "TApplication") PostMessageA(hwnd, WM_CLOSE, 0, 0);
    if (WaitForMultipleObjects(2, copies, TRUE, limit) != WAIT_OBJECT_0) {
      result = Fail("a copy did not end on WM_CLOSE");
      for (HANDLE copy : copies) TerminateProcess(copy, 1);
      WaitForMultipleObjects(2, copies, TRUE, limit);
    }
    for (const PROCESS_INFORMATION& p : started) {
      CloseHandle(p.hThread);
      CloseHandle(p.hProcess);
    }
    return result;
  }

  const HWND main = MainWindow();
  if (main == nullptr) return Fail("no main window");
  if (command == "main") {
    std::printf("%lu\n", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(main)));
    return 0;
  }
  if (command == "visible") {
    std::printf("%d\n", IsWindowVisible(main) ? 1 : 0);
    return 0;
  }
  if (command == "wait-visible") {
    const bool wanted = number(2) != 0;
    return WaitFor(number(3), [main, wanted] { return (IsWindowVisible(main) != 0) == wanted; })
               ? 0
               : Fail("the main window did not change");
  }
  if (command == "rect") {
    RECT r;
    GetWindowRect(main, &r);
    PrintRect(r);
    return 0;
  }
  if (command == "tray") {
    const auto wp = static_cast<WPARAM>(argc > 3 ? number(3) : kTrayIconId);
    const auto lp = static_cast<LPARAM>(number(2));
    // Sent, so that it has been handled on return; the menu's stays open, so it is posted.
    if (lp == WM_RBUTTONDOWN) {
      PostMessageA(main, kTrayNotify, wp, lp);
      return 0;
    }
    return SendMessageTimeoutA(main, kTrayNotify, wp, lp, SMTO_ABORTIFHUNG, 5000, nullptr) != 0
               ? 0
               : Fail("the main window did not answer");
  }
  if (command == "devicechange" && argc < 3) {
    // As the system tells every top-level window that a device came or went.
    DWORD_PTR result = 0;
    return SendMessageTimeoutA(HWND_BROADCAST, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0,
                               SMTO_ABORTIFHUNG, 5000, &result) != 0
               ? 0
               : Fail("the broadcast was not answered");
  }
  if (command == "devicechange") {
    // A HID device interface, as a window registered for them hears of it. The record is
    // carried across processes, so it has to be whole.
    const bool arrival = std::strcmp(arg(2), "arrival") == 0;
    DEV_BROADCAST_DEVICEINTERFACE_A record{};
    record.dbcc_size = sizeof record;
    record.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    record.dbcc_classguid = {
        0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    DWORD_PTR result = 0;
    return SendMessageTimeoutA(
               main, WM_DEVICECHANGE, arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
               reinterpret_cast<LPARAM>(&record), SMTO_ABORTIFHUNG, 5000, &result) != 0
               ? 0
               : Fail("the main window did not answer");
  }
  if (command == "inputdevicechange") {
    const WPARAM what = std::strcmp(arg(2), "arrival") == 0 ? GIDC_ARRIVAL : GIDC_REMOVAL;
    return PostMessageA(main, WM_INPUT_DEVICE_CHANGE, what, 0) ? 0 : Fail("not posted");
  }
  const auto combo = [main] { return ComboOf(main); };
  if (command == "combo" || command == "combo-items" || command == "combo-settext") {
    const HWND box = combo();
    if (box == nullptr) return Fail("no device list");
    if (command == "combo") {
      std::printf("%s\n", ComboLine(box).c_str());
    } else if (command == "combo-items") {
      for (const std::string& item : ComboItems(box)) std::printf("%s\n", item.c_str());
    } else if (Ask(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(arg(2)), FALSE) == FALSE) {
      return Fail("the device list did not take the text");
    }
    return 0;
  }
  if (command == "wait-combo") {
    const std::string wanted = arg(2);
    std::string last;
    const bool ok = WaitFor(number(3), [&] {
      const HWND box = combo();
      last = box != nullptr ? ComboLine(box) : "(no device list)";
      return last == wanted;
    });
    if (!ok) {
      std::fprintf(stderr, "padwise_probe: reads [%s], not [%s]\n", last.c_str(), wanted.c_str());
      return 1;
    }
    return 0;
  }
  if (command == "char") {
    PostMessageA(main, WM_CHAR, static_cast<WPARAM>(number(2) & 0xFF), 1);
    return 0;
  }
  if (command == "close") {
    PostMessageA(main, WM_CLOSE, 0, 0);
    return 0;
  }
  if (command == "minimize-app") {
    ShowWindow(FindWindowA("TApplication", "Padwise"), SW_MINIMIZE);
    return 0;
  }
  if (command == "app-iconic") {
    std::printf("%d\n", IsIconic(FindWindowA("TApplication", "Padwise")) ? 1 : 0);
    return 0;
  }
  if (command == "buttons") {
    for (const Child& c : Children(main, "TSpeedButton")) {
      std::printf("%ld %ld %ld %ld ", c.rect.left, c.rect.top, c.rect.right - c.rect.left,
                  c.rect.bottom - c.rect.top);
      std::printf("[%s]\n", Text(c.hwnd).c_str());
    }
    return 0;
  }
  const auto child = [main, &number](const char* className) -> HWND {
    const std::vector<Child> all = Children(main, className);
    const long i = number(2);
    return i >= 0 && static_cast<std::size_t>(i) < all.size() ? all[i].hwnd : nullptr;
  };
  if (command == "button-rect") {
    HWND button = child("TSpeedButton");
    if (button == nullptr) return Fail("no such button");
    RECT r;
    GetWindowRect(button, &r);
    PrintRect(r);
    return 0;
  }
  if (command == "label") {
    HWND label = child("Static");
    if (label == nullptr) return Fail("no such label");
    std::printf("%s\n", Text(label).c_str());
    return 0;
  }
  if (command == "wait-text") {
    const char* kind = std::strcmp(arg(2), "label") == 0 ? "Static" : "TSpeedButton";
    const std::string wanted = arg(4);
    const long index = number(3);
    std::string last;
    const bool ok = WaitFor(number(5), [&] {
      const std::vector<Child> all = Children(main, kind);
      if (index < 0 || static_cast<std::size_t>(index) >= all.size()) return false;
      last = Text(all[index].hwnd);
      return last == wanted;
    });
    if (!ok) {
      std::fprintf(stderr, "padwise_probe: reads [%s], not [%s]\n", last.c_str(), wanted.c_str());
      return 1;
    }
    return 0;
  }
  return Fail("unknown command");
}
