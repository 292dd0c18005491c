// A Wayland compositor inside the test's process (libwayland-server): a seat, with or without
// a keyboard, whose keyboards get the keymap and the layout group the test gives. It serves
// on a thread of its own, on a socket in a private XDG_RUNTIME_DIR; each call is carried out
// on that thread, and what it sends is in the clients' sockets when the call returns.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace pw {

// A directory of its own as XDG_RUNTIME_DIR, where libwayland puts and looks for sockets;
// the former value comes back at the end.
class PrivateRuntimeDir {
 public:
  PrivateRuntimeDir();
  ~PrivateRuntimeDir();
  PrivateRuntimeDir(const PrivateRuntimeDir&) = delete;
  PrivateRuntimeDir& operator=(const PrivateRuntimeDir&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
  std::string FOld;
  bool FHadOld = false;
};

// How the keymap reaches a keyboard.
enum class KeymapForm {
  Xkb,        // as compositors send it: the text and its NUL in a memfd
  NotXkb,     // the "no keymap" format
  Oversized,  // a size larger than the file
  Withheld,   // never sent
};

class FakeCompositor {
 public:
  // A seat, with a keyboard when keyboard is set; no seat at all when seat is not.
  FakeCompositor(bool seat, bool keyboard);
  ~FakeCompositor();
  FakeCompositor(const FakeCompositor&) = delete;
  FakeCompositor& operator=(const FakeCompositor&) = delete;

  // The WAYLAND_DISPLAY value; empty when the compositor could not start.
  const std::string& Socket() const { return FSocket; }

  // The keymap of the keyboards bound from now on, sent at once to those already bound.
  void SetKeymap(const std::string& text, KeymapForm form = KeymapForm::Xkb);
  // The seat gains or loses its keyboard.
  void SetKeyboard(bool keyboard);
  // A modifiers event with this group to every keyboard bound.
  void SendGroup(std::uint32_t group);
  // The seat's global is withdrawn and a new one offered, as when a compositor makes its
  // seat anew; the old one stays bindable until the end, as libwayland keeps removed globals.
  void ReplaceSeat();
  // Every client's connection is closed, as a compositor drops a client whose events pile
  // up; the compositor goes on serving.
  void DropClients();
  // The seat and keyboard objects clients hold now.
  int SeatObjects();
  int KeyboardObjects();
  // The compositor ends: every client's connection closes.
  void Stop();
  // Waits up to 10 s until clients have asked for count keyboards in all.
  bool WaitForKeyboards(int count);
  // The seats clients have bound in all.
  int SeatsBound();

  struct State;  // the server's objects, used on its thread only

 private:
  // Runs task on the server's thread and flushes what it sent to the clients.
  void Do(const std::function<void()>& task);
  void Serve();

  PrivateRuntimeDir FDir;
  std::unique_ptr<State> FState;
  std::string FSocket;
  std::thread FThread;
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::function<void()> FTask;   // handed to the server's thread
  std::function<void()> FServe;  // what the server's thread does when woken
  bool FTaskDone = false;
  int FKeyboardsBound = 0;
  int FSeatsBound = 0;
};

// The text of the keymap xkbcommon compiles from these layout names, as a compositor sends it.
std::string KeymapText(const char* layout);

}  // namespace pw
