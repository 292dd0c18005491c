// padwise_probe: looks at and drives a running padwise.exe from outside, as the desktop
// shell and the user would. For run-all.sh; one command per run, its answer on stdout, exit
// status 0 when the command held.
//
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
//   label I                      the text of label I (top to bottom)
//   rect                         the main window's screen rectangle "x y w h"
//   icon HWND                    1 when the tray holds the icon (HWND, 1034), else 0
//   wait-menu MS                 waits for an open menu; prints its rectangle
//   wait-error MS                waits for an error box captioned "Padwise"; prints its text
//   dismiss-error                presses OK on it
//   regget HKLM|HKCU PATH NAME   the value's type and bytes in hex
//   two-at-once EXE MS           starts two copies at once; 0 when exactly one keeps running
//                                (then both are closed)
//   wait-joys LIST MS            waits until winmm lists exactly LIST under the numbers 1 to
//                                10: "16/6 10/6" is 16 buttons and 6 axes at 1, 10 and 6 at 2,
//                                "-" an empty number before a listed one, "" none; prints what
//                                it listed last
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Last: windows.h turns the names of the seam's constants into macros.
#include "backends/win32/win32_native.h"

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
  if (_stricmp(ClassOf(hwnd).c_str(), c->className) == 0 && IsWindowVisible(hwnd)) {
    RECT r;
    GetWindowRect(hwnd, &r);
    c->found.push_back({hwnd, r});
  }
  return TRUE;
}

// Visible children of one class, top to bottom, then left to right.
std::vector<Child> Children(HWND parent, const char* className) {
  Collect collect{className, {}};
  EnumChildWindows(parent, &Gather, reinterpret_cast<LPARAM>(&collect));
  std::sort(collect.found.begin(), collect.found.end(), [](const Child& a, const Child& b) {
    return a.rect.top != b.rect.top ? a.rect.top < b.rect.top : a.rect.left < b.rect.left;
  });
  return collect.found;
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

HWND ErrorBox() {
  for (HWND hwnd : TopLevel("Padwise", "#32770", true))
    if (IsWindowVisible(hwnd)) return hwnd;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Fail("no command");
  const std::string command = argv[1];
  const auto arg = [argc, argv](int i) -> const char* { return i < argc ? argv[i] : "0"; };
  const auto number = [&arg](int i) { return std::strtol(arg(i), nullptr, 0); };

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
  if (command == "devicechange") {
    // As the system tells every top-level window that a device came or went.
    DWORD_PTR result = 0;
    return SendMessageTimeoutA(HWND_BROADCAST, WM_DEVICECHANGE, 0x0007 /* DBT_DEVNODES_CHANGED */,
                               0, SMTO_ABORTIFHUNG, 5000, &result) != 0
               ? 0
               : Fail("the broadcast was not answered");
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
