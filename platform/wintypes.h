// Windows' own types, records and constants, laid out as Windows lays them out, so the
// portable code reads exactly like the calls it is written against. Everything lives in
// namespace pw so the Windows backend can include <windows.h> beside it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pw {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using BOOL = std::int32_t;
using SHORT = std::int16_t;
using LONG = std::int32_t;
using MMRESULT = std::uint32_t;
using ULONG_PTR = std::uintptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using HWND = std::uintptr_t;  // opaque; 0 is "no window"
using HICON = std::uintptr_t;

// --- multimedia joystick interface -------------------------------------------------------

struct JOYINFOEX {
  // The caller sets this to sizeof(JOYINFOEX), 52, before joyGetPosEx, which uses it to recognise
  // the record.
  DWORD dwSize;
  // Chooses which of the members below the call fills in; the others are not to be relied on.
  DWORD dwFlags;
  DWORD dwXpos;
  DWORD dwYpos;
  DWORD dwZpos;
  DWORD dwRpos;
  DWORD dwUpos;
  DWORD dwVpos;
  // One bit per button, button n at bit n-1: buttons 1 and 3 held together read as 5.
  DWORD dwButtons;
  DWORD dwButtonNumber;
  // Hundredths of a degree clockwise from forward, so 9000 is right; JOY_POVCENTERED when the hat
  // is released.
  DWORD dwPOV;
  DWORD dwReserved1;
  DWORD dwReserved2;
};

struct JOYCAPSA {
  WORD wMid;
  WORD wPid;
  char szPname[32];
  UINT wXmin;
  UINT wXmax;
  UINT wYmin;
  UINT wYmax;
  UINT wZmin;
  UINT wZmax;
  UINT wNumButtons;
  UINT wPeriodMin;
  UINT wPeriodMax;
  UINT wRmin;
  UINT wRmax;
  UINT wUmin;
  UINT wUmax;
  UINT wVmin;
  UINT wVmax;
  UINT wCaps;
  UINT wMaxAxes;
  UINT wNumAxes;
  UINT wMaxButtons;
  char szRegKey[32];
  char szOEMVxD[260];
};

// Thirteen DWORDs of 4 bytes make 52. The driver fills the record by offset, so a member added,
// dropped or reordered must stop the build here.
static_assert(sizeof(JOYINFOEX) == 52);
static_assert(offsetof(JOYINFOEX, dwXpos) == 8);
static_assert(offsetof(JOYINFOEX, dwVpos) == 28);
static_assert(offsetof(JOYINFOEX, dwButtons) == 32);
static_assert(offsetof(JOYINFOEX, dwPOV) == 40);

// The two WORDs and the 32-byte name put wXmin at 36; nineteen UINTs end at 112, szRegKey at 144
// and szOEMVxD at 404.
static_assert(sizeof(JOYCAPSA) == 404);
static_assert(offsetof(JOYCAPSA, wXmin) == 36);
static_assert(offsetof(JOYCAPSA, wZmax) == 56);
static_assert(offsetof(JOYCAPSA, wNumButtons) == 60);
static_assert(offsetof(JOYCAPSA, wRmin) == 72);
static_assert(offsetof(JOYCAPSA, wVmax) == 92);
static_assert(offsetof(JOYCAPSA, wCaps) == 96);
static_assert(offsetof(JOYCAPSA, wNumAxes) == 104);
static_assert(offsetof(JOYCAPSA, szOEMVxD) == 144);

// Eight request bits together: the six axes, the hat and the buttons.
inline constexpr DWORD JOY_RETURNALL = 0xFF;
inline constexpr MMRESULT JOYERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT JOYERR_PARMS = 165;
inline constexpr MMRESULT JOYERR_UNPLUGGED = 167;
// The capability bits combine in wCaps: Z axis and hat give 1 + 16 = 17. X and Y have no bit,
// since they are always taken to be present.
inline constexpr UINT JOYCAPS_HASZ = 1;
inline constexpr UINT JOYCAPS_HASR = 2;
inline constexpr UINT JOYCAPS_HASU = 4;
inline constexpr UINT JOYCAPS_HASV = 8;
inline constexpr UINT JOYCAPS_HASPOV = 16;
inline constexpr UINT JOYCAPS_POV4DIR = 32;
inline constexpr UINT JOYCAPS_POVCTS = 64;
// Only the low 16 bits are set in a 32-bit value, so it does not equal a DWORD of -1.
inline constexpr DWORD JOY_POVCENTERED = 0xFFFF;

// The time-out of a wait that has none (Sleep's, WaitForSingleObject's).
inline constexpr DWORD INFINITE = 0xFFFFFFFF;

// --- keyboard synthesis -------------------------------------------------------------------

inline constexpr DWORD KEYEVENTF_EXTENDEDKEY = 1;
// Without this bit the event is a key press. Releasing an extended key needs both bits, 1 + 2 = 3.
inline constexpr DWORD KEYEVENTF_KEYUP = 2;
inline constexpr UINT MAPVK_VK_TO_VSC = 0;

// Virtual-key codes, not characters. Letters and digits need no constants, as their codes equal
// the ASCII capitals and digits.
inline constexpr BYTE VK_BACK = 8;
inline constexpr BYTE VK_TAB = 9;
inline constexpr BYTE VK_RETURN = 13;
inline constexpr BYTE VK_SHIFT = 16;
inline constexpr BYTE VK_CONTROL = 17;
inline constexpr BYTE VK_MENU = 18;
inline constexpr BYTE VK_ESCAPE = 27;
inline constexpr BYTE VK_SPACE = 32;
inline constexpr BYTE VK_PRIOR = 33;
inline constexpr BYTE VK_NEXT = 34;
inline constexpr BYTE VK_END = 35;
inline constexpr BYTE VK_HOME = 36;
inline constexpr BYTE VK_LEFT = 37;
inline constexpr BYTE VK_UP = 38;
inline constexpr BYTE VK_RIGHT = 39;
inline constexpr BYTE VK_DOWN = 40;
inline constexpr BYTE VK_INSERT = 45;
inline constexpr BYTE VK_DELETE = 46;
// F1 to F12 are consecutive, so F5 is 112 + 4 = 116.
inline constexpr BYTE VK_F1 = 112;
inline constexpr BYTE VK_F12 = 123;

// --- windows and messages -----------------------------------------------------------------

struct POINT {
  // Signed, because a monitor left of or above the primary one has negative screen coordinates.
  LONG x;
  LONG y;
};

// The message record handed to a form's Dispatch.
struct TMessage {
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
  LRESULT Result;
};

inline constexpr UINT WM_NULL = 0;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;  // 515
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;    // 516
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_DEVICECHANGE = 0x0219;
// Arrives as the WParam of WM_DEVICECHANGE and does not say which device came or went.
inline constexpr WPARAM DBT_DEVNODES_CHANGED = 0x0007;
// Messages from here up to 0x7FFF are free for a window class's private use; lower numbers belong
// to the system.
inline constexpr UINT WM_USER = 0x0400;

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;
// Brings a minimised window back to its former size and place.
inline constexpr int SW_RESTORE = 9;

inline constexpr UINT MB_OK = 0;
inline constexpr UINT MB_ICONSTOP = 0x10;

// --- notification area ----------------------------------------------------------------------

// The first, 88-byte form of the record (88 bytes where handles are 32-bit).
struct NOTIFYICONDATAA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  // The terminating null counts, so a tip holds at most 63 bytes of text.
  char szTip[64];
};
// With 4-byte handles, six 4-byte members and the 64-byte tip make 88. With 8-byte handles, wider
// members and padding make the record larger, so the check passes without comparing.
static_assert(sizeof(void*) != 4 || sizeof(NOTIFYICONDATAA) == 88);

inline constexpr DWORD NIM_ADD = 0;
inline constexpr DWORD NIM_MODIFY = 1;
inline constexpr DWORD NIM_DELETE = 2;
// The NIF bits go in uFlags and tell the shell which members are valid; all three together are 7.
inline constexpr UINT NIF_MESSAGE = 1;
inline constexpr UINT NIF_ICON = 2;
inline constexpr UINT NIF_TIP = 4;
inline constexpr DWORD NOTIFYICONDATAA_V1_SIZE = 88;

}  // namespace pw
