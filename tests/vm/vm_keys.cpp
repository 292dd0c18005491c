// Prints the key events of Padwise's uinput keyboard with the kernel's timestamps, found by
// its name (or NAME), one line each, until the device goes:
//
//   padwise_vm_keys [--wait SECONDS] [NAME]     "ready /dev/input/eventN", then
//                                                "SECONDS KEY_A 1" ... and "gone"
//   padwise_vm_keys --x11                        the key events the X server on $DISPLAY
//                                                processes (XRecord), "ready x11" once the
//                                                server records, then "x11 KEY_A 1" ...,
//                                                each followed by "x11-time server MS read MS"
//   padwise_vm_keys --xtest CODE                 a press and a release of key CODE (KEY_1 is 2)
//                                                through XTest, flushed as Padwise's XTest path
//                                                does; then it stays connected, silent, until
//                                                it is ended
//
// Exits 1 when no such device shows within the wait (default 20 s).
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <libevdev/libevdev.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "backends/linux/linux_uinput_devices.h"

namespace {

void KeyLine(const char* prefix, unsigned code, int value) {
  const char* name = libevdev_event_code_get_name(EV_KEY, code);
  if (name != nullptr)
    std::printf("%s %s %d\n", prefix, name, value);
  else
    std::printf("%s KEY_%u %d\n", prefix, code, value);
  std::fflush(stdout);
}

void OnRecord(XPointer /*closure*/, XRecordInterceptData* data) {
  // The server sends this once it records: a key before it would go unseen.
  if (data->category == XRecordStartOfData) {
    std::printf("ready x11\n");
    std::fflush(stdout);
  } else if (data->category == XRecordFromServer && data->data_len > 0) {
    const auto* event = reinterpret_cast<const xEvent*>(data->data);
    const int type = event->u.u.type & 0x7f;
    if (type == KeyPress || type == KeyRelease) {
      KeyLine("x11", static_cast<unsigned>(event->u.u.detail) - 8, type == KeyPress ? 1 : 0);
      // The server's time of the key beside the time it came here (both CLOCK_MONOTONIC, in
      // ms): a key sent on time but read late shows as the difference.
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      std::printf("x11-time server %u read %lld\n",
                  static_cast<unsigned>(event->u.keyButtonPointer.time),
                  static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
      std::fflush(stdout);
    }
  }
  XRecordFreeData(data);
}

int RecordX11() {
  Display* control = XOpenDisplay(nullptr);
  Display* data = XOpenDisplay(nullptr);
  if (control == nullptr || data == nullptr) {
    std::fprintf(stderr, "padwise_vm_keys: cannot open the display\n");
    return 1;
  }
  int major = 0;
  int minor = 0;
  if (!XRecordQueryVersion(control, &major, &minor)) {
    std::fprintf(stderr, "padwise_vm_keys: the display has no RECORD extension\n");
    return 1;
  }
  XRecordRange* range = XRecordAllocRange();
  range->device_events.first = KeyPress;
  range->device_events.last = KeyRelease;
  XRecordClientSpec clients = XRecordAllClients;
  XRecordContext context = XRecordCreateContext(control, 0, &clients, 1, &range, 1);
  XSync(control, False);
  if (!XRecordEnableContextAsync(data, context, OnRecord, nullptr)) {
    std::fprintf(stderr, "padwise_vm_keys: cannot record\n");
    return 1;
  }
  // The server holds a recorded device event until its next flush, which only another
  // client's request brings: a lone XTest release (the last key of a hit) stayed there for
  // as long as nothing else spoke to the server. A round trip of our own while idle is such
  // a request.
  constexpr int kPokeMs = 50;
  for (;;) {
    XRecordProcessReplies(data);
    pollfd p{ConnectionNumber(data), POLLIN, 0};
    const int ready = poll(&p, 1, kPokeMs);
    if (ready < 0 && errno != EINTR) return 1;
    if (ready == 0) XSync(control, False);
  }
}

// A client whose keys are its last word to the server: what a recorder must see unaided.
int SendXTest(unsigned code) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "padwise_vm_keys: cannot open the display\n");
    return 1;
  }
  XTestFakeKeyEvent(display, code + 8, True, CurrentTime);
  XFlush(display);
  XTestFakeKeyEvent(display, code + 8, False, CurrentTime);
  XFlush(display);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = pw::vm::kPadwiseKeyboardName;
  int wait = 20;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--x11") return RecordX11();
    if (arg == "--xtest" && i + 1 < argc)
      return SendXTest(static_cast<unsigned>(std::atoi(argv[i + 1])));
    if (arg == "--wait" && i + 1 < argc)
      wait = std::atoi(argv[++i]);
    else
      name = arg;
  }
  const std::string node = pw::vm::EventReader::FindByName(name, std::chrono::seconds(wait));
  if (node.empty()) {
    std::fprintf(stderr, "padwise_vm_keys: no input device named \"%s\" within %d s\n",
                 name.c_str(), wait);
    return 1;
  }
  pw::vm::EventReader reader(node);
  if (!reader.Ready()) {
    std::fprintf(stderr, "padwise_vm_keys: %s\n", reader.Error().c_str());
    return 1;
  }
  std::printf("ready %s\n", node.c_str());
  std::fflush(stdout);
  char stamp[32];
  for (;;) {
    const auto event = reader.Next(std::chrono::hours(1));
    if (!event) {
      if (reader.Gone()) break;
      continue;
    }
    if (event->type != EV_KEY) continue;
    std::snprintf(stamp, sizeof stamp, "%.6f", pw::vm::Seconds(*event));
    KeyLine(stamp, event->code, event->value);
  }
  std::printf("gone\n");
  return 0;
}
