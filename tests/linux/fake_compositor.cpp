/*
 * Runs a Wayland server on its own thread and lets a test drive it from another. A test call
 * becomes a task that Do stores under the mutex; an eventfd then wakes the event loop, and FServe
 * runs the task, flushes the clients and reports completion. Client requests arrive through the
 * same loop, where handlers record seats and keyboards in State and raise counters a test can wait
 * on. State carries no lock, so other threads may touch it just before the thread starts and after
 * Stop has joined it.
 */
#include "tests/linux/fake_compositor.h"

#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-server-core.h>
#include <wayland-server-protocol.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace pw {

PrivateRuntimeDir::PrivateRuntimeDir() {
  if (const char* old = std::getenv("XDG_RUNTIME_DIR")) {
    FOld = old;
    FHadOld = true;
  }
  // mkdtemp overwrites the X's in place, so this must be a writable array. On failure FPath stays
  // empty and the environment is left alone, which the destructor relies on.
  char path[] = "/tmp/padwise-wayland-XXXXXX";
  if (mkdtemp(path) == nullptr) return;
  FPath = path;
  setenv("XDG_RUNTIME_DIR", path, 1);
}

PrivateRuntimeDir::~PrivateRuntimeDir() {
  if (FPath.empty()) return;
  // The error_code overload reports a failed removal without throwing out of a destructor.
  std::error_code code;
  std::filesystem::remove_all(FPath, code);
  if (FHadOld)
    setenv("XDG_RUNTIME_DIR", FOld.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

struct FakeCompositor::State {
  wl_display* display = nullptr;
  wl_global* seat_global = nullptr;
  std::vector<wl_global*> removed_seats;
  wl_event_source* wake_source = nullptr;
  int wake = -1;
  bool stopping = false;
  bool has_keyboard = false;
  std::string keymap;
  KeymapForm form = KeymapForm::Withheld;
  std::vector<wl_resource*> seats;
  std::vector<wl_resource*> keyboards;
  std::function<void()> keyboard_bound;
  std::function<void()> seat_bound;
  std::uint32_t serial = 0;

  void SendKeymap(wl_resource* keyboard) const;
  void SendCapabilities(wl_resource* seat) const {
    wl_seat_send_capabilities(seat, has_keyboard ? WL_SEAT_CAPABILITY_KEYBOARD : 0);
  }
};

namespace {

using State = FakeCompositor::State;

// Runs from the destroy handlers, so the lists hold no pointer to a freed resource, whether the
// client released it or its connection ended.
void Forget(std::vector<wl_resource*>& list, wl_resource* resource) {
  list.erase(std::remove(list.begin(), list.end(), resource), list.end());
}

void DestroyResource(wl_client*, wl_resource* resource) {
  wl_resource_destroy(resource);
}

const struct wl_keyboard_interface kKeyboard = {DestroyResource};
// The first entry takes set_cursor and ignores it; the second is the release request.
const struct wl_pointer_interface kPointer = {
    [](wl_client*, wl_resource*, std::uint32_t, wl_resource*, std::int32_t, std::int32_t) {},
    DestroyResource};
const struct wl_touch_interface kTouch = {DestroyResource};

void GetKeyboard(wl_client* client, wl_resource* seat, std::uint32_t id) {
  auto& state = *static_cast<State*>(wl_resource_get_user_data(seat));
  wl_resource* keyboard =
      wl_resource_create(client, &wl_keyboard_interface, wl_resource_get_version(seat), id);
  if (keyboard == nullptr) return wl_client_post_no_memory(client);
  // The handler is installed before the keyboard is listed, so whatever later destroys the
  // resource also takes it off the list.
  wl_resource_set_implementation(keyboard, &kKeyboard, &state, [](wl_resource* resource) {
    Forget(static_cast<State*>(wl_resource_get_user_data(resource))->keyboards, resource);
  });
  state.keyboards.push_back(keyboard);
  state.SendKeymap(keyboard);
  // In the client's socket before the test hears of the keyboard.
  wl_client_flush(client);
  if (state.keyboard_bound) state.keyboard_bound();
}

void GetPointer(wl_client* client, wl_resource* seat, std::uint32_t id) {
  wl_resource* pointer =
      wl_resource_create(client, &wl_pointer_interface, wl_resource_get_version(seat), id);
  if (pointer == nullptr) return wl_client_post_no_memory(client);
  wl_resource_set_implementation(pointer, &kPointer, nullptr, nullptr);
}

void GetTouch(wl_client* client, wl_resource* seat, std::uint32_t id) {
  wl_resource* touch =
      wl_resource_create(client, &wl_touch_interface, wl_resource_get_version(seat), id);
  if (touch == nullptr) return wl_client_post_no_memory(client);
  wl_resource_set_implementation(touch, &kTouch, nullptr, nullptr);
}

// The order is that of the protocol's requests. The three getters share one signature, so the
// compiler would not notice two of them swapped.
const struct wl_seat_interface kSeat = {GetPointer, GetKeyboard, GetTouch, DestroyResource};

void BindSeat(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
  auto& state = *static_cast<State*>(data);
  wl_resource* seat = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
  if (seat == nullptr) return wl_client_post_no_memory(client);
  wl_resource_set_implementation(seat, &kSeat, &state, [](wl_resource* resource) {
    Forget(static_cast<State*>(wl_resource_get_user_data(resource))->seats, resource);
  });
  state.seats.push_back(seat);
  state.SendCapabilities(seat);
  if (version >= WL_SEAT_NAME_SINCE_VERSION) wl_seat_send_name(seat, "seat0");
  if (state.seat_bound) state.seat_bound();
}

int Wake(int fd, std::uint32_t /*mask*/, void* data) {
  std::uint64_t count = 0;
  // Reading resets the eventfd's counter; unread, it would stay readable and the loop would spin.
  // The data pointer is the compositor's FServe.
  if (read(fd, &count, sizeof count) < 0) return 0;
  (*static_cast<std::function<void()>*>(data))();
  return 0;
}

}  // namespace

void State::SendKeymap(wl_resource* keyboard) const {
  if (form == KeymapForm::Withheld) return;
  const int fd = memfd_create("keymap", MFD_CLOEXEC);
  if (fd < 0) return;
  std::uint32_t size = 0;
  // NotXkb skips this and sends an empty file with size 0. For a 1000-character keymap, Xkb
  // announces 1001 bytes; Oversized announces 1001 + 65536 = 66537 while the file still holds
  // 1001.
  if (form != KeymapForm::NotXkb) {
    // With its NUL, as compositors send it.
    size = static_cast<std::uint32_t>(keymap.size() + 1);
    if (write(fd, keymap.c_str(), size) != static_cast<ssize_t>(size)) size = 0;
    if (form == KeymapForm::Oversized) size += 1 << 16;
  }
  wl_keyboard_send_keymap(keyboard,
                          form == KeymapForm::NotXkb ? WL_KEYBOARD_KEYMAP_FORMAT_NO_KEYMAP
                                                     : WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1,
                          fd, size);
  close(fd);  // the event carries a copy
}

FakeCompositor::FakeCompositor(bool seat, bool keyboard) : FState(std::make_unique<State>()) {
  State& state = *FState;
  state.has_keyboard = keyboard;
  state.keyboard_bound = [this] {
    std::lock_guard lock(FMutex);
    ++FKeyboardsBound;
    FChanged.notify_all();
  };
  state.seat_bound = [this] {
    std::lock_guard lock(FMutex);
    ++FSeatsBound;
  };
  // An early return here or below leaves FThread unstarted, and Do then returns without running
  // its task. FDir is already built by now, so the socket is created inside the private directory.
  if (FDir.Path().empty()) return;
  state.display = wl_display_create();
  if (state.display == nullptr) return;
  if (const char* socket = wl_display_add_socket_auto(state.display)) FSocket = socket;
  if (seat)
    state.seat_global = wl_global_create(state.display, &wl_seat_interface, 5, &state, BindSeat);
  FServe = [this] {
    std::function<void()> task;
    {
      std::lock_guard lock(FMutex);
      // The task is taken under the lock but run without it, so threads in WaitForKeyboards or
      // SeatsBound are not held up. A moved-from std::function has an unspecified value, hence the
      // explicit reset.
      task = std::move(FTask);
      FTask = nullptr;
    }
    if (task) task();
    // Flushing comes before FTaskDone is set; otherwise Do could return with events still in the
    // server's buffers.
    wl_display_flush_clients(FState->display);
    std::lock_guard lock(FMutex);
    FTaskDone = true;
    FChanged.notify_all();
  };
  state.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state.wake >= 0)
    state.wake_source = wl_event_loop_add_fd(wl_display_get_event_loop(state.display), state.wake,
                                             WL_EVENT_READABLE, Wake, &FServe);
  if (FSocket.empty() || state.wake_source == nullptr) return;
  FThread = std::thread([this] { Serve(); });
}

FakeCompositor::~FakeCompositor() {
  // Stop writes to the eventfd to end the thread, so the descriptor is closed after it.
  Stop();
  if (FState->wake >= 0) close(FState->wake);
}

void FakeCompositor::Serve() {
  wl_event_loop* loop = wl_display_get_event_loop(FState->display);
  while (!FState->stopping) {
    // Events queued while handling client requests go out here, before the loop blocks without a
    // timeout.
    wl_display_flush_clients(FState->display);
    wl_event_loop_dispatch(loop, -1);
  }
}

void FakeCompositor::Do(const std::function<void()>& task) {
  if (!FThread.joinable()) return;
  std::unique_lock lock(FMutex);
  // There is room for one task, so calls must not overlap. The mutex is held until the wait
  // releases it, so FServe cannot finish before this thread waits. Because the call blocks, tasks
  // may capture the caller's locals by reference.
  FTask = task;
  FTaskDone = false;
  const std::uint64_t one = 1;
  if (write(FState->wake, &one, sizeof one) != sizeof one) return;
  FChanged.wait(lock, [this] { return FTaskDone; });
}

void FakeCompositor::SetKeymap(const std::string& text, KeymapForm form) {
  Do([this, &text, form] {
    // Both fields are stored before sending, because SendKeymap reads them; with Withheld the loop
    // sends nothing.
    FState->keymap = text;
    FState->form = form;
    for (wl_resource* keyboard : FState->keyboards) FState->SendKeymap(keyboard);
  });
}

void FakeCompositor::SetKeyboard(bool keyboard) {
  Do([this, keyboard] {
    FState->has_keyboard = keyboard;
    for (wl_resource* seat : FState->seats) FState->SendCapabilities(seat);
  });
}

void FakeCompositor::SendGroup(std::uint32_t group) {
  Do([this, group] {
    for (wl_resource* keyboard : FState->keyboards)
      wl_keyboard_send_modifiers(keyboard, ++FState->serial, 0, 0, 0, group);
  });
}

void FakeCompositor::ReplaceSeat() {
  Do([this] {
    State& state = *FState;
    if (state.seat_global != nullptr) {
      // Removal tells clients the global is gone but does not free it; the pointer is kept so that
      // Stop can destroy it. Without an earlier seat, this simply offers the first one.
      wl_global_remove(state.seat_global);
      state.removed_seats.push_back(state.seat_global);
    }
    state.seat_global = wl_global_create(state.display, &wl_seat_interface, 5, &state, BindSeat);
  });
}

void FakeCompositor::DropClients() {
  // Destroying a client destroys its resources, and their handlers empty the seat and keyboard
  // lists.
  Do([this] { wl_display_destroy_clients(FState->display); });
}

int FakeCompositor::SeatObjects() {
  // Stays -1 when no server thread is running, which sets that apart from a count of 0.
  int count = -1;
  Do([this, &count] { count = static_cast<int>(FState->seats.size()); });
  return count;
}

int FakeCompositor::KeyboardObjects() {
  int count = -1;
  Do([this, &count] { count = static_cast<int>(FState->keyboards.size()); });
  return count;
}

void FakeCompositor::Stop() {
  State& state = *FState;
  if (FThread.joinable()) {
    // The flag is set on the server's thread, so it needs no atomic, and the wake-up gets the loop
    // out of its endless wait to see it.
    Do([&state] { state.stopping = true; });
    FThread.join();
  }
  if (state.display == nullptr) return;
  // Clients go first, while State can still serve their destroy handlers; the event source and
  // globals follow, since they belong to the display destroyed last. The null display makes a
  // second Stop harmless.
  wl_display_destroy_clients(state.display);
  if (state.wake_source != nullptr) wl_event_source_remove(state.wake_source);
  if (state.seat_global != nullptr) wl_global_destroy(state.seat_global);
  for (wl_global* removed : state.removed_seats) wl_global_destroy(removed);
  state.removed_seats.clear();
  wl_display_destroy(state.display);
  state.display = nullptr;
}

bool FakeCompositor::WaitForKeyboards(int count) {
  std::unique_lock lock(FMutex);
  // The count is of keyboards asked for since the start, not those still alive, so a released
  // keyboard still counts. The result is false on timeout.
  return FChanged.wait_for(lock, std::chrono::seconds(10),
                           [this, count] { return FKeyboardsBound >= count; });
}

int FakeCompositor::SeatsBound() {
  std::lock_guard lock(FMutex);
  return FSeatsBound;
}

std::string KeymapText(const char* layout) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (context == nullptr) return {};
  // Names left null fall back to xkbcommon's defaults. A failure at any step yields an empty
  // string.
  xkb_rule_names names{};
  names.layout = layout;
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  std::string text;
  if (keymap != nullptr) {
    char* chars = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (chars != nullptr) text = chars;
    // The string was allocated for the caller, who must free it; free accepts null.
    std::free(chars);
  }
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  return text;
}

}  // namespace pw
