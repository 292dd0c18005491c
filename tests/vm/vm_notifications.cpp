// A notification server that records: on the session bus it owns
// org.freedesktop.Notifications, answers as a desktop's server does, and prints one line per
// call, so that a script sees what reached the person and how often.
//
//   padwise_vm_notifications
//
//   ready                       once it owns the name
//   notify SUMMARY<TAB>BODY     each Notify call, the body's new lines as \n
//
// waybar, the tray host of the test machine's Wayland session, serves no notifications.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";

// The flush matters when stdout is a pipe: the C library would then hold lines back in its buffer,
// and a script waiting for one would not see it until the buffer filled.
void Say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

class Recorder : public QDBusVirtualObject {
 public:
  // This text only answers introspection. Calls are dispatched by the string comparisons in
  // handleMessage, so a method added or changed there has to be changed here by hand too.
  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.freedesktop.Notifications\">"
        "<method name=\"Notify\"><arg type=\"s\" direction=\"in\"/>"
        "<arg type=\"u\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
        "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
        "<arg type=\"as\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/>"
        "<arg type=\"i\" direction=\"in\"/><arg type=\"u\" direction=\"out\"/></method>"
        "<method name=\"CloseNotification\"><arg type=\"u\" direction=\"in\"/></method>"
        "<method name=\"GetCapabilities\"><arg type=\"as\" direction=\"out\"/></method>"
        "<method name=\"GetServerInformation\"><arg type=\"s\" direction=\"out\"/>"
        "<arg type=\"s\" direction=\"out\"/><arg type=\"s\" direction=\"out\"/>"
        "<arg type=\"s\" direction=\"out\"/></method>"
        "<signal name=\"NotificationClosed\"><arg type=\"u\"/><arg type=\"u\"/></signal>"
        "<signal name=\"ActionInvoked\"><arg type=\"u\"/><arg type=\"s\"/></signal>"
        "</interface>");
  }

  // Returning false makes Qt answer the caller with a D-Bus error; returning true promises that a
  // reply has been sent from here. A Notify without exactly eight arguments matches no branch and
  // ends in that error.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QLatin1String(kService)) return false;
    const QString member = message.member();
    const QList<QVariant> args = message.arguments();
    QDBusMessage reply;
    if (member == QLatin1String("Notify") && args.size() == 8) {
      QString body = args[4].toString();
      body.replace(QLatin1Char('\n'), QLatin1String("\\n"));
      // Both values go into one arg() call, so they are filled in together: a summary such as
      // "50%2" is printed as it stands. With chained calls its %2 would be replaced by the body.
      Say(QStringLiteral("notify %1\t%2").arg(args[3].toString(), body));
      // The increment comes first, so the ids run 1, 2, 3, and 0 is not the first one given out.
      // The uint type gives the reply the D-Bus type "u" that introspect declares.
      reply = message.createReply(QVariant::fromValue(++FLast));
    } else if (member == QLatin1String("GetCapabilities")) {
      reply = message.createReply(QStringList{QStringLiteral("body")});
    } else if (member == QLatin1String("GetServerInformation")) {
      // A QList<QVariant> becomes one reply argument per element, here four strings, whereas the
      // QStringList above travels as a single array argument.
      reply = message.createReply(QList<QVariant>{QStringLiteral("padwise_vm_notifications"),
                                                  QStringLiteral("Padwise"), QStringLiteral("1"),
                                                  QStringLiteral("1.2")});
    } else if (member == QLatin1String("CloseNotification")) {
      reply = message.createReply();
    } else {
      return false;
    }
    connection.send(reply);
    return true;
  }

 private:
  uint FLast = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    Say(QStringLiteral("error: no session bus: ") + bus.lastError().message());
    return 1;
  }
  Recorder recorder;
  // The object is registered before the name is claimed, so a client that sees the name appear
  // already finds something answering at the path.
  if (!bus.registerVirtualObject(QLatin1String(kPath), &recorder)) {
    Say(QStringLiteral("error: cannot register ") + QLatin1String(kPath));
    return 1;
  }
  // This fails when another notification server already owns the name.
  if (!bus.registerService(QLatin1String(kService))) {
    Say(QStringLiteral("error: cannot own ") + QLatin1String(kService) + QStringLiteral(": ") +
        bus.lastError().message());
    return 1;
  }
  Say(QStringLiteral("ready"));
  return app.exec();
}
