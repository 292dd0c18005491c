#include "backends/linux/linux_joystick.h"

#include <SDL.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>

#include "backends/linux/linux_evdev_states.h"
#include "backends/linux/linux_node_notices.h"
#include "platform/report_queue.h"

namespace pw {
namespace {

constexpr UINT kMaxJoysticks = 16;
constexpr UINT kMaxAxes = 6;
constexpr UINT kMaxButtons = 32;

// SDL keeps data of its own (the error text) for each thread that calls it, and frees it by
// itself only for threads it made: a polling worker, which ends with every stop or rescan,
// frees its own as it ends.
void FreeSdlDataAtThreadEnd() {
  struct Cleanup {
    ~Cleanup() { SDL_TLSCleanup(); }
  };
  thread_local Cleanup cleanup;
  (void)cleanup;
}

enum class Drained { Nothing, Input, Gone };

// One read of a non-blocking node: what came is of no interest, only that something did. Not
// until it is empty: a writer that keeps a pipe full would hold the worker here. What is left
// keeps the node readable, so it ends the next wait at once and no report is lost.
Drained Drain(int fd) {
  char buffer[1024];  // some forty input events
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) return Drained::Input;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Drained::Nothing;
    return Drained::Gone;  // unplugged (ENODEV), or a FIFO's last writer left
  }
}

// Bit i of an ioctl's bit array.
bool TestBit(const unsigned long* bits, unsigned i) {
  constexpr unsigned kBits = sizeof(unsigned long) * CHAR_BIT;
  return ((bits[i / kBits] >> (i % kBits)) & 1UL) != 0;
}

constexpr std::size_t Longs(unsigned bits) {
  return (bits + sizeof(unsigned long) * CHAR_BIT - 1) / (sizeof(unsigned long) * CHAR_BIT);
}

// What an evdev node tells of itself, as SDL asks it when it opens the device; false for a
// node that is no evdev node. hints: SDL's hints, copied in.
bool ReadCapabilities(int fd, const EvdevCapabilities& hints, EvdevCapabilities* caps) {
  int version = 0;
  unsigned long keys[Longs(KEY_CNT)] = {};
  unsigned long abs[Longs(ABS_CNT)] = {};
  unsigned long rel[Longs(REL_CNT)] = {};
  if (ioctl(fd, EVIOCGVERSION, &version) < 0 ||
      ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys) < 0 ||
      ioctl(fd, EVIOCGBIT(EV_ABS, sizeof abs), abs) < 0 ||
      ioctl(fd, EVIOCGBIT(EV_REL, sizeof rel), rel) < 0)
    return false;
  *caps = hints;
  caps->keys.reset();
  caps->abs.reset();
  for (unsigned i = 0; i < KEY_CNT; ++i) caps->keys[i] = TestBit(keys, i);
  for (unsigned i = 0; i < ABS_CNT; ++i) {
    if (!TestBit(abs, i)) continue;
    caps->abs[i] = ioctl(fd, EVIOCGABS(i), &caps->absinfo[i]) >= 0;
  }
  return true;
}

// The device's state now: its keys and every absolute value that counts.
bool ReadSnapshot(int fd, const EvdevCapabilities& caps, EvdevSnapshot* now) {
  unsigned long keys[Longs(KEY_CNT)] = {};
  if (ioctl(fd, EVIOCGKEY(sizeof keys), keys) < 0) return false;
  for (unsigned i = 0; i < KEY_CNT; ++i) now->keys[i] = TestBit(keys, i);
  for (unsigned i = 0; i < ABS_CNT; ++i) {
    now->abs[i] = 0;
    if (!caps.abs[i] && !(i >= ABS_HAT0X && i <= ABS_HAT3Y)) continue;
    input_absinfo info{};
    if (ioctl(fd, EVIOCGABS(i), &info) >= 0) now->abs[i] = info.value;
  }
  return true;
}

}  // namespace

struct LinuxJoystickDriver::Impl {
  // Its own lock: SDL may call the watch while `mutex` is held by the same thread.
  std::mutex changedMutex;
  std::function<void()> changed;
  int nodesFd = -1;

  static int Watch(void* userdata, SDL_Event* event) {
    if (event->type != SDL_JOYDEVICEADDED && event->type != SDL_JOYDEVICEREMOVED) return 0;
    auto* self = static_cast<Impl*>(userdata);
    std::lock_guard lock(self->changedMutex);
    if (self->changed) self->changed();
    return 0;
  }

  std::mutex mutex;
  bool started = false;
  std::string error;
  std::array<SDL_Joystick*, kMaxJoysticks> open{};
  // The SDL instance each number stands for, -1 when free. SDL renumbers its indices on
  // every removal; numbers here, as winmm's, stay put while their device is attached.
  std::array<SDL_JoystickID, kMaxJoysticks> instance = MakeFree();

  static std::array<SDL_JoystickID, kMaxJoysticks> MakeFree() {
    std::array<SDL_JoystickID, kMaxJoysticks> free;
    free.fill(-1);
    return free;
  }

  // Frees the numbers of devices that went and gives each new device the lowest free
  // number, new devices in SDL's order.
  void Renumber() {
    const int count = SDL_NumJoysticks();
    for (UINT n = 0; n < kMaxJoysticks; ++n) {
      if (instance[n] < 0) continue;
      bool attached = false;
      for (int i = 0; i < count && !attached; ++i)
        attached = SDL_JoystickGetDeviceInstanceID(i) == instance[n];
      if (attached) continue;
      if (open[n] != nullptr) SDL_JoystickClose(open[n]);
      open[n] = nullptr;
      instance[n] = -1;
    }
    for (int i = 0; i < count; ++i) {
      const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
      if (id < 0 || std::find(instance.begin(), instance.end(), id) != instance.end()) continue;
      const auto free = std::find(instance.begin(), instance.end(), -1);
      if (free == instance.end()) break;  // more than sixteen: the rest wait for a number
      *free = id;
    }
  }

  static int IndexOf(SDL_JoystickID id) {
    for (int i = 0, count = SDL_NumJoysticks(); i < count; ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == id) return i;
    return -1;
  }

  // What a wait on device n needs.
  struct Bell {
    // Changes whenever another device (or none) takes the number, or its test path changes:
    // a wait then opens the node afresh.
    std::atomic<std::uint64_t> generation{0};
    // Under the mutex: the device at this number and its node.
    SDL_JoystickID instance = -1;
    std::string node;
    std::string testPath;
  };
  std::array<Bell, kMaxJoysticks> bells;

  // With the mutex held, after every lookup of device n.
  void NoteDevice(UINT n, SDL_Joystick* joystick) {
    Bell& bell = bells[n];
    const SDL_JoystickID id = joystick != nullptr ? SDL_JoystickInstanceID(joystick) : -1;
    if (id == bell.instance) return;
    bell.instance = id;
    const char* node = joystick != nullptr ? SDL_JoystickPath(joystick) : nullptr;
    bell.node = node != nullptr ? node : "";
    bell.generation.fetch_add(1);
  }

  // Brings SDL's device list and states up to date and returns device n, opening it the
  // first time it is asked for. Null when there is none.
  SDL_Joystick* Device(UINT n) {
    FreeSdlDataAtThreadEnd();
    SDL_JoystickUpdate();
    // Device events only tell that the list changed; Renumber looks at the list itself.
    SDL_Event events[8];
    while (SDL_PeepEvents(events, 8, SDL_GETEVENT, SDL_JOYDEVICEADDED, SDL_JOYDEVICEREMOVED) > 0) {
    }
    Renumber();
    SDL_Joystick*& joystick = open[n];
    if (joystick != nullptr && !SDL_JoystickGetAttached(joystick)) {
      SDL_JoystickClose(joystick);
      joystick = nullptr;
    }
    if (joystick == nullptr && instance[n] >= 0) {
      const int index = IndexOf(instance[n]);
      if (index >= 0) joystick = SDL_JoystickOpen(index);
      if (joystick != nullptr)
        SDL_JoystickUpdate();  // a new handle's state comes with the next update
    }
    NoteDevice(n, joystick);
    return joystick;
  }
};

// One worker's wait: poll() on its own copy of the device's node and on an eventfd that Wake
// signals. On an evdev node the events are folded into the states SDL makes of them
// (LinuxEvdevStates), one a frame, and queued until the worker takes them (read until the
// node is empty or the queue full); any other node (a test's doorbell) is read a buffer at a
// time, each byte a report, and what one read leaves ends the next wait at once.
class LinuxJoystickDriver::NodeWait : public InputWait {
 public:
  explicit NodeWait(Impl& impl) : FImpl(impl), FWake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~NodeWait() override {
    Disarm();
    if (FWake >= 0) close(FWake);
  }
  NodeWait(const NodeWait&) = delete;
  NodeWait& operator=(const NodeWait&) = delete;

  void Watch(UINT uJoyID) override {
    if (uJoyID < kMaxJoysticks) Arm(uJoyID);
  }

  bool TakeState(UINT uJoyID, JOYINFOEX* pji) override {
    if (uJoyID >= kMaxJoysticks || pji == nullptr) return false;
    ArmIfOther(uJoyID);
    if (FStates && ReadStates() == Drained::Gone) Lost();
    return FQueue.Pop(pji);
  }

  bool NewestState(UINT uJoyID, JOYINFOEX* pji) override {
    // SDL's read can be newer than the queue: a press it shows before the states that lead to
    // it would fire twice, once from the read and again after the queue's release.
    if (uJoyID != FDevice || pji == nullptr || !FQueue.Empty() || !FStates || FNode < 0 ||
        FResyncDue || FStates->Recovering())
      return false;
    CopyReportedState(FStates->State(), pji);
    return true;
  }

  Result Wait(UINT uJoyID, DWORD dwMilliseconds) override {
    if (uJoyID >= kMaxJoysticks || FWake < 0) return Result::Unable;
    const bool fresh = ArmIfOther(uJoyID);
    if (!FQueue.Empty()) return Result::Input;
    if (FNode < 0) return Result::Unable;
    // A copy opened now shows only what comes from now on: what came before it is in the
    // caller's last read or not, and only a read after this can tell. A wait with a limit has
    // that read after it anyway.
    const bool forever = dwMilliseconds == INFINITE;
    if (fresh && forever) return Result::Input;

    pollfd fds[2] = {{FNode, POLLIN, 0}, {FWake, POLLIN, 0}};
    const int timeout = forever ? -1 : static_cast<int>(std::min<DWORD>(dwMilliseconds, INT_MAX));
    int ready = poll(fds, 2, timeout);
    while (forever && ready < 0 && errno == EINTR) ready = poll(fds, 2, timeout);
    bool woken = false;
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      woken = read(FWake, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
      // Pairs with Wake's count: what the waking thread wrote before it is seen from here on.
      (void)FWakes.load(std::memory_order_acquire);
    }
    // A poll that timed out saw nothing; what comes after it wakes the next wait at once.
    Drained drained = Drained::Nothing;
    if (ready != 0) drained = FStates ? ReadStates() : Drain(FNode);
    if (drained == Drained::Gone || (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      Lost();
      return Result::Input;
    }
    if (drained == Drained::Input || !FQueue.Empty()) return Result::Input;
    return woken ? Result::Woken : Result::Time;
  }

  bool CanWait(UINT uJoyID) override {
    if (uJoyID >= kMaxJoysticks || FWake < 0) return false;
    if (uJoyID == FDevice && FImpl.bells[uJoyID].generation.load() == FGeneration)
      return FNode >= 0;
    std::lock_guard lock(FImpl.mutex);
    const Impl::Bell& bell = FImpl.bells[uJoyID];
    return bell.instance >= 0 && !(bell.node.empty() && bell.testPath.empty());
  }

  void Wake() override {
    FWakes.fetch_add(1, std::memory_order_release);
    const std::uint64_t one = 1;
    const ssize_t written = write(FWake, &one, sizeof one);
    (void)written;  // a full counter is a wake already
  }

 private:
  // Arms the wait for device n when it watches another, or another device took n's number;
  // true when it did.
  bool ArmIfOther(UINT n) {
    if (n == FDevice && FImpl.bells[n].generation.load() == FGeneration) return false;
    Arm(n);
    return true;
  }

  void Arm(UINT n) {
    Disarm();
    FDevice = n;
    char path[4096] = {};
    bool sdlNode = false;
    SdlCounts sdl;
    {
      std::lock_guard lock(FImpl.mutex);
      // Brings SDL's state of the device up to date, so that its record of each axis is the
      // one the folding starts from.
      SDL_Joystick* joystick = FImpl.started ? FImpl.Device(n) : nullptr;
      const Impl::Bell& bell = FImpl.bells[n];
      FGeneration = bell.generation.load();
      sdlNode = !bell.node.empty();
      const std::string& node = sdlNode ? bell.node : bell.testPath;
      if (bell.instance >= 0 && node.size() < sizeof path)
        std::memcpy(path, node.c_str(), node.size() + 1);
      if (joystick != nullptr && sdlNode) sdl = ReadSdl(joystick);
    }
    if (path[0] == '\0') return;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !(S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode))) {
      close(fd);
      return;
    }
    FNode = fd;
    // Only SDL's own node is folded, and only where the folding counts the buttons, axes and
    // hats as SDL did: elsewhere a report only ends the wait, and the worker reads SDL.
    if (!sdlNode || !sdl.open || !ReadCapabilities(fd, sdl.hints, &FCaps)) return;
    FStates.emplace(FCaps);
    EvdevSnapshot now;
    if (FStates->Buttons() != sdl.buttons || FStates->Axes() != sdl.axes ||
        FStates->Hats() != sdl.hats || !ReadSnapshot(fd, FCaps, &now)) {
      FStates.reset();
      return;
    }
    FStates->Start(now, sdl.records.data());
    FQueue.Clear(FStates->State());
  }

  void Disarm() {
    if (FNode >= 0) close(FNode);
    FNode = -1;
    FStates.reset();
    FResyncDue = false;
    FQueue.Clear();
  }

  // The node went away (unplugged): the states queued before stay to be taken.
  void Lost() {
    if (FNode >= 0) close(FNode);
    FNode = -1;
    FStates.reset();
  }

  struct SdlCounts {
    bool open = false;
    int buttons = 0;
    int axes = 0;
    int hats = 0;
    EvdevCapabilities hints;
    std::array<SdlAxisRecord, LinuxEvdevStates::kMaxAxes> records{};
  };

  // With the driver's lock held.
  static SdlCounts ReadSdl(SDL_Joystick* joystick) {
    SdlCounts sdl;
    sdl.open = true;
    sdl.buttons = SDL_JoystickNumButtons(joystick);
    sdl.axes = SDL_JoystickNumAxes(joystick);
    sdl.hats = SDL_JoystickNumHats(joystick);
    for (int i = 0; i < sdl.axes && i < LinuxEvdevStates::kMaxAxes; ++i) {
      SdlAxisRecord& record = sdl.records[static_cast<std::size_t>(i)];
      Sint16 initial = 0;
      record.hasInitial = SDL_JoystickGetAxisInitialState(joystick, i, &initial) == SDL_TRUE;
      record.initial = initial;
      record.value = SDL_JoystickGetAxis(joystick, i);
      // An axis away from where it began has moved past SDL's filter; one back there exactly
      // is taken as one that never left.
      record.sent = record.hasSecond = record.hasInitial && record.value != record.initial;
    }
    sdl.hints.digitalHats = SDL_GetHintBoolean(SDL_HINT_LINUX_DIGITAL_HATS, SDL_FALSE) == SDL_TRUE;
    sdl.hints.hatDeadzones = SDL_GetHintBoolean(SDL_HINT_LINUX_HAT_DEADZONES, SDL_TRUE) == SDL_TRUE;
    sdl.hints.axisDeadzones =
        SDL_GetHintBoolean(SDL_HINT_LINUX_JOYSTICK_DEADZONES, SDL_FALSE) == SDL_TRUE;
    return sdl;
  }

  // Reads the node until it is empty or the queue full, folding every event; a node left
  // with events past a full queue keeps them for the next read (the kernel's buffer).
  Drained ReadStates() {
    Drained result = Drained::Nothing;
    input_event events[32];
    while (FQueue.Size() < ReportQueue::kCapacity) {
      // At most one state an event, so what is read fits.
      const std::size_t room = std::min(std::size(events), ReportQueue::kCapacity - FQueue.Size());
      const ssize_t got = read(FNode, events, room * sizeof(input_event));
      if (got > 0) {
        result = Drained::Input;
        for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof(input_event); ++i)
          Fold(events[i]);
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (FResyncDue) Resync();
        return result;
      } else {
        return Drained::Gone;
      }
    }
    return result;
  }

  void Fold(const input_event& event) {
    switch (FStates->Feed(event)) {
      case LinuxEvdevStates::Step::State:
        FQueue.Push(FStates->State());
        break;
      case LinuxEvdevStates::Step::Resync:
        FResyncDue = true;
        break;
      case LinuxEvdevStates::Step::None:
        break;
    }
  }

  // After dropped events, once the node is read empty: the device's state now, as libevdev
  // reads it. Not at once: the frames the kernel kept after the loss are older than that
  // state and would take it back (a pad released in them pressed again), and a hit in them is
  // still read as a hit. EVIOCGKEY also drops the key events that came in between, which the
  // state holds.
  void Resync() {
    FResyncDue = false;
    EvdevSnapshot now;
    if (!ReadSnapshot(FNode, FCaps, &now)) return;
    FStates->Resync(now);
    FQueue.Push(FStates->State());
  }

  Impl& FImpl;
  const int FWake;
  std::atomic<std::uint64_t> FWakes{0};
  int FNode = -1;
  UINT FDevice = kMaxJoysticks;
  std::uint64_t FGeneration = 0;
  // Only the worker's thread touches these.
  EvdevCapabilities FCaps;
  std::optional<LinuxEvdevStates> FStates;  // set while an evdev node is folded
  bool FResyncDue = false;
  ReportQueue FQueue;
};

LinuxJoystickDriver::LinuxJoystickDriver() : FImpl(std::make_unique<Impl>()) {
  // SDL's SIGINT/SIGTERM handlers would turn the signals into events nobody reads, and the
  // program would no longer end on them.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  // Without udev SDL finds joysticks by a watch of /dev/input like ours (DeviceNodesFd), so a
  // wake on ours finds SDL knowing of the node; through udev it learnt of a node only once
  // udev's rules had run, later than the wake. SDL then classifies the nodes itself (as at its
  // first scan either way) and must read them.
  SDL_SetHintWithPriority("SDL_JOYSTICK_DISABLE_UDEV", "1", SDL_HINT_OVERRIDE);
  // Ours first: every notice SDL's watch gets, ours gets too.
  FImpl->nodesFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (FImpl->nodesFd >= 0 && inotify_add_watch(FImpl->nodesFd, "/dev/input", kNodeChanges) < 0) {
    close(FImpl->nodesFd);
    FImpl->nodesFd = -1;
  }
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
    FImpl->error = std::string("SDL: Failed to start the joystick subsystem: ") + SDL_GetError();
    if (FImpl->nodesFd >= 0) close(FImpl->nodesFd);
    FImpl->nodesFd = -1;
    return;
  }
  FImpl->started = true;
  SDL_AddEventWatch(&Impl::Watch, FImpl.get());
  // States are read directly; queued input events would only pile up.
  for (Uint32 type : {SDL_JOYAXISMOTION, SDL_JOYBALLMOTION, SDL_JOYHATMOTION, SDL_JOYBUTTONDOWN,
                      SDL_JOYBUTTONUP, SDL_JOYBATTERYUPDATED})
    SDL_EventState(type, SDL_IGNORE);
}

LinuxJoystickDriver::~LinuxJoystickDriver() {
  if (!FImpl->started) return;
  SDL_DelEventWatch(&Impl::Watch, FImpl.get());
  if (FImpl->nodesFd >= 0) close(FImpl->nodesFd);
  for (SDL_Joystick* joystick : FImpl->open)
    if (joystick != nullptr) SDL_JoystickClose(joystick);
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

const std::string& LinuxJoystickDriver::Error() const {
  return FImpl->error;
}

void LinuxJoystickDriver::SetOnDevicesChanged(std::function<void()> changed) {
  std::lock_guard lock(FImpl->changedMutex);
  FImpl->changed = std::move(changed);
}

int LinuxJoystickDriver::DeviceNodesFd() const {
  return FImpl->nodesFd;
}

void LinuxJoystickDriver::Pump() {
  std::size_t noticed = 0;
  if (FImpl->nodesFd >= 0) {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = read(FImpl->nodesFd, buffer, sizeof buffer)) > 0;)
      noticed += static_cast<std::size_t>(got);
  }
  std::lock_guard lock(FImpl->mutex);
  if (!FImpl->started) return;
  // SDL's watch holds the same notices as ours, and each update reads one buffer of them.
  for (std::size_t n = SdlUpdatesToRead(noticed); n > 0; --n) SDL_JoystickUpdate();
}

MMRESULT LinuxJoystickDriver::joyGetPosEx(UINT uJoyID, JOYINFOEX* pji) {
  if (pji == nullptr || pji->dwSize != sizeof(JOYINFOEX) || uJoyID >= kMaxJoysticks)
    return JOYERR_PARMS;
  std::lock_guard lock(FImpl->mutex);
  if (!FImpl->started) return MMSYSERR_NODRIVER;
  SDL_Joystick* joystick = FImpl->Device(uJoyID);
  if (joystick == nullptr) return JOYERR_UNPLUGGED;

  DWORD* axes[kMaxAxes] = {&pji->dwXpos, &pji->dwYpos, &pji->dwZpos,
                           &pji->dwRpos, &pji->dwUpos, &pji->dwVpos};
  const int num_axes = SDL_JoystickNumAxes(joystick);
  for (int i = 0; i < static_cast<int>(kMaxAxes); ++i)
    *axes[i] = i < num_axes ? ScaledAxis(SDL_JoystickGetAxis(joystick, i)) : 0;

  const int num_buttons = std::min(SDL_JoystickNumButtons(joystick), static_cast<int>(kMaxButtons));
  DWORD buttons = 0;
  DWORD pressed = 0;
  for (int i = 0; i < num_buttons; ++i) {
    if (SDL_JoystickGetButton(joystick, i) == 0) continue;
    buttons |= DWORD{1} << i;
    ++pressed;
  }
  pji->dwButtons = buttons;
  pji->dwButtonNumber = pressed;
  pji->dwPOV = SDL_JoystickNumHats(joystick) > 0 ? kPovOfHat[SDL_JoystickGetHat(joystick, 0) & 0xF]
                                                 : JOY_POVCENTERED;
  return JOYERR_NOERROR;
}

std::shared_ptr<InputWait> LinuxJoystickDriver::MakeInputWait() {
  return std::make_shared<NodeWait>(*FImpl);
}

void LinuxJoystickDriver::SetDoorbellPath(UINT uJoyID, const std::string& path) {
  if (uJoyID >= kMaxJoysticks) return;
  std::lock_guard lock(FImpl->mutex);
  FImpl->bells[uJoyID].testPath = path;
  FImpl->bells[uJoyID].generation.fetch_add(1);
}

MMRESULT LinuxJoystickDriver::joyGetDevCapsA(UINT uJoyID, JOYCAPSA* pjc, UINT cbjc) {
  if (pjc == nullptr || cbjc != sizeof(JOYCAPSA) || uJoyID >= kMaxJoysticks) return JOYERR_PARMS;
  std::lock_guard lock(FImpl->mutex);
  if (!FImpl->started) return MMSYSERR_NODRIVER;
  SDL_Joystick* joystick = FImpl->Device(uJoyID);
  if (joystick == nullptr) return JOYERR_UNPLUGGED;

  JOYCAPSA caps{};
  caps.wMid = SDL_JoystickGetVendor(joystick);
  caps.wPid = SDL_JoystickGetProduct(joystick);
  if (const char* name = SDL_JoystickName(joystick))
    std::strncpy(caps.szPname, name, sizeof caps.szPname - 1);
  for (UINT* max : {&caps.wXmax, &caps.wYmax, &caps.wZmax, &caps.wRmax, &caps.wUmax, &caps.wVmax})
    *max = 65535;
  const UINT num_axes = static_cast<UINT>(std::clamp(SDL_JoystickNumAxes(joystick), 0, 6));
  caps.wNumAxes = num_axes;
  caps.wMaxAxes = kMaxAxes;
  caps.wNumButtons = static_cast<UINT>(
      std::clamp(SDL_JoystickNumButtons(joystick), 0, static_cast<int>(kMaxButtons)));
  caps.wMaxButtons = kMaxButtons;
  if (num_axes >= 3) caps.wCaps |= JOYCAPS_HASZ;
  if (num_axes >= 4) caps.wCaps |= JOYCAPS_HASR;
  if (num_axes >= 5) caps.wCaps |= JOYCAPS_HASU;
  if (num_axes >= 6) caps.wCaps |= JOYCAPS_HASV;
  if (SDL_JoystickNumHats(joystick) > 0) caps.wCaps |= JOYCAPS_HASPOV;
  *pjc = caps;
  return JOYERR_NOERROR;
}

}  // namespace pw
