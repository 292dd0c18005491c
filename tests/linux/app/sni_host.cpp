// A StatusNotifierItem host for tests and for trying the tray by hand, on a session bus of
// the test's own (dbus-run-session, or dbus-daemon --session --fork). Every line it prints
// is plain words a shell script can grep; every wait is bounded.
//
//   padwise_sni_host serve [--no-watcher] [--no-notifications]
//       org.kde.StatusNotifierWatcher with a host registered (as a desktop's panel has) and
//       org.freedesktop.Notifications, until killed. Prints "ready" once it owns its names,
//       then "registered ITEM", "unregistered ITEM" and, for each Notify,
//       "notify SUMMARY: BODY" (a newline in the body written as \n).
//
// The commands below are the client side: they speak only to the watcher and the items, so
// they also work against another watcher (waybar's, KDE's). ITEM is an entry of the
// watcher's list, "SERVICE/PATH" (a bare SERVICE means SERVICE/StatusNotifierItem).
//
//   padwise_sni_host items                      "item ITEM ID" for each registered item
//                                               (ID: its Id, Qt's application name)
//   padwise_sni_host wait-item SECONDS [ID]     waits for an item (of that Id); prints
//                                               "item ITEM ID"
//   padwise_sni_host wait-no-item SECONDS       waits until no item is registered
//   padwise_sni_host props ITEM                 "id ID", "title T", "tooltip T",
//                                               "menu PATH", "icon-pixmaps N" (N: the
//                                               pixmaps it carries)
//   padwise_sni_host activate ITEM              Activate(0, 0)
//   padwise_sni_host context-menu ITEM          ContextMenu(0, 0)
//   padwise_sni_host menu ITEM                  the menu's top level, as a host fetches it
//                                               (AboutToShow, GetLayout): "entry ID LABEL"
//   padwise_sni_host click ITEM LABEL           Event(ID, "clicked") on the entry LABEL;
//                                               prints "clicked ID LABEL"
//   padwise_sni_host notifications              what the serving host recorded: "notify ..."
//
// Exit code: 0 done, 1 failed or timed out (a line on stderr says why), 2 usage.
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QRegularExpression>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/lib/test_support.h"

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
// Where the serving host answers for what it recorded.
const QString kRecordService = QStringLiteral("org.padwise.SniHost");
const QString kRecordPath = QStringLiteral("/org/padwise/SniHost");
const QString kRecordInterface = QStringLiteral("org.padwise.SniHost");
constexpr int kCallMilliseconds = 5000;

void Say(const QString& line) {
  std::printf("%s\n", line.toLocal8Bit().constData());
  std::fflush(stdout);
}

int Fail(const QString& why) {
  std::fprintf(stderr, "padwise_sni_host: %s\n", why.toLocal8Bit().constData());
  return 1;
}

QString OneLine(QString text) {
  return text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
      .replace(QLatin1Char('\n'), QStringLiteral("\\n"));
}

// --- the serving side -----------------------------------------------------------------------

class Watcher : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
  Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)

 public:
  explicit Watcher(QDBusConnection bus)
      : FBus(bus),
        FOwners(new QDBusServiceWatcher(QString(), bus, QDBusServiceWatcher::WatchForUnregistration,
                                        this)) {
    connect(FOwners, &QDBusServiceWatcher::serviceUnregistered, this, &Watcher::OwnerGone);
  }
  QStringList RegisteredStatusNotifierItems() const { return FItems; }
  bool IsStatusNotifierHostRegistered() const { return true; }  // this program is one
  int ProtocolVersion() const { return 0; }

 public Q_SLOTS:
  void RegisterStatusNotifierItem(const QString& serviceOrPath) {
    // A bare object path (libappindicator's way) belongs to the caller's connection.
    const QString sender = message().service();
    const bool path = serviceOrPath.startsWith(QLatin1Char('/'));
    const QString service = path ? sender : serviceOrPath;
    const QString item = service + (path ? serviceOrPath : kItemPath);
    if (FItems.contains(item)) return;
    FItems.append(item);
    FOwners->addWatchedService(service);
    // The name may have gone before it was watched.
    if (!FBus.interface()->isServiceRegistered(service).value()) {
      OwnerGone(service);
      return;
    }
    Say(QStringLiteral("registered ") + item);
    Q_EMIT StatusNotifierItemRegistered(item);
  }
  void RegisterStatusNotifierHost(const QString& /*service*/) {
    Q_EMIT StatusNotifierHostRegistered();
  }

 Q_SIGNALS:
  void StatusNotifierItemRegistered(const QString& item);
  void StatusNotifierItemUnregistered(const QString& item);
  void StatusNotifierHostRegistered();

 private:
  void OwnerGone(const QString& service) {
    for (qsizetype i = FItems.size() - 1; i >= 0; --i) {
      const QString item = FItems[i];
      if (item.section(QLatin1Char('/'), 0, 0) != service) continue;
      FItems.removeAt(i);
      Say(QStringLiteral("unregistered ") + item);
      Q_EMIT StatusNotifierItemUnregistered(item);
    }
    FOwners->removeWatchedService(service);
  }

  QDBusConnection FBus;
  QDBusServiceWatcher* FOwners;
  QStringList FItems;
};

class Notifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  QStringList Recorded() const { return FRecorded; }

 public Q_SLOTS:
  uint Notify(const QString& /*appName*/, uint replacesId, const QString& /*appIcon*/,
              const QString& summary, const QString& body, const QStringList& /*actions*/,
              const QVariantMap& /*hints*/, int /*expireTimeout*/) {
    const QString line =
        QStringLiteral("notify ") + OneLine(summary) + QStringLiteral(": ") + OneLine(body);
    FRecorded.append(line);
    Say(line);
    return replacesId != 0 ? replacesId : ++FLastId;
  }
  QStringList GetCapabilities() { return {QStringLiteral("body")}; }
  QString GetServerInformation(QString& vendor, QString& version, QString& protocolVersion) {
    vendor = QStringLiteral("Padwise tests");
    version = QStringLiteral("1");
    protocolVersion = QStringLiteral("1.2");
    return QStringLiteral("padwise_sni_host");
  }
  void CloseNotification(uint id) { Q_EMIT NotificationClosed(id, 3); }

 Q_SIGNALS:
  void NotificationClosed(uint id, uint reason);
  void ActionInvoked(uint id, const QString& action);

 private:
  QStringList FRecorded;
  uint FLastId = 0;
};

class Record : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.padwise.SniHost")

 public:
  explicit Record(const Notifications* notifications) : FNotifications(notifications) {}

 public Q_SLOTS:
  QStringList Notifications() const {
    return FNotifications != nullptr ? FNotifications->Recorded() : QStringList();
  }

 private:
  const ::Notifications* FNotifications;
};

int Serve(QCoreApplication& app, bool watcher, bool notifications) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return Fail(QStringLiteral("no session bus"));
  constexpr auto kExport = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                           QDBusConnection::ExportAllProperties;
  Watcher watcherObject(bus);
  Notifications notificationsObject;
  Record record(notifications ? &notificationsObject : nullptr);
  const auto own = [&bus](const QString& service) {
    return bus.interface()
               ->registerService(service, QDBusConnectionInterface::DontQueueService,
                                 QDBusConnectionInterface::DontAllowReplacement)
               .value() == QDBusConnectionInterface::ServiceRegistered;
  };
  if (watcher) {
    if (!bus.registerObject(kWatcherPath, &watcherObject, kExport))
      return Fail(QStringLiteral("could not export the watcher"));
    if (!own(kWatcherService)) return Fail(kWatcherService + QStringLiteral(" has another owner"));
    own(QStringLiteral("org.kde.StatusNotifierHost-%1").arg(getpid()));
  }
  if (notifications) {
    if (!bus.registerObject(kNotificationsPath, &notificationsObject, kExport))
      return Fail(QStringLiteral("could not export the notifications"));
    if (!own(kNotificationsService))
      return Fail(kNotificationsService + QStringLiteral(" has another owner"));
  }
  if (!bus.registerObject(kRecordPath, &record, kExport) || !own(kRecordService))
    return Fail(QStringLiteral("could not export what it records"));
  Say(QStringLiteral("ready"));
  return app.exec();
}

// --- the client side ------------------------------------------------------------------------

struct Item {
  QString service;
  QString path;
};

// A bus name and an object path as D-Bus writes them: libdbus aborts on any other.
bool ValidItem(const QString& text) {
  static const QRegularExpression form(
      QStringLiteral("^(:[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)+|[A-Za-z_-][A-Za-z0-9_-]*(\\.[A-Za-z_-]["
                     "A-Za-z0-9_-]*)+)"
                     "(/|(/[A-Za-z0-9_]+)+)?$"));
  return text.size() <= 255 + 1024 && form.match(text).hasMatch();
}

Item ParseItem(const QString& text) {
  const qsizetype slash = text.indexOf(QLatin1Char('/'));
  if (slash < 0) return {text, kItemPath};
  return {text.left(slash), text.mid(slash)};
}

// What the call answered, or an invalid message with the error in *error.
QDBusMessage Call(const QDBusMessage& call, QString* error) {
  const QDBusMessage reply =
      QDBusConnection::sessionBus().call(call, QDBus::Block, kCallMilliseconds);
  if (reply.type() == QDBusMessage::ReplyMessage) return reply;
  *error = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
  return QDBusMessage();
}

// A property's value, unwrapped from its variant; invalid with *error set on failure.
QVariant Property(const QString& service, const QString& path, const QString& interface,
                  const QString& name, QString* error) {
  QDBusMessage get = QDBusMessage::createMethodCall(
      service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << interface << name;
  const QDBusMessage reply = Call(get, error);
  if (reply.arguments().isEmpty()) return {};
  return reply.arguments().at(0).value<QDBusVariant>().variant();
}

QString IdOf(const QString& entry) {
  const Item item = ParseItem(entry);
  QString error;
  return Property(item.service, item.path, kItemInterface, QStringLiteral("Id"), &error).toString();
}

bool Items(QStringList* items, QString* error) {
  const QVariant value = Property(kWatcherService, kWatcherPath, kWatcherService,
                                  QStringLiteral("RegisteredStatusNotifierItems"), error);
  if (!value.isValid()) return false;
  *items = value.toStringList();
  return true;
}

using pw::test::WaitFor;

// The pixmaps of an a(iiay).
int PixmapCount(const QDBusArgument& argument) {
  int count = 0;
  argument.beginArray();
  while (!argument.atEnd()) {
    int width = 0;
    int height = 0;
    QByteArray bytes;
    argument.beginStructure();
    argument >> width >> height >> bytes;
    argument.endStructure();
    if (width > 0 && height > 0 && bytes.size() == qsizetype{4} * width * height) ++count;
  }
  argument.endArray();
  return count;
}

// The tool tip's title, of an (sa(iiay)ss).
QString ToolTipTitle(const QDBusArgument& argument) {
  QString iconName;
  QString title;
  QString text;
  argument.beginStructure();
  argument >> iconName;
  PixmapCount(argument);
  argument >> title >> text;
  argument.endStructure();
  return title;
}

int Props(const Item& item) {
  QString error;
  const auto get = [&](const char* name) {
    return Property(item.service, item.path, kItemInterface, QString::fromLatin1(name), &error);
  };
  const QVariant id = get("Id");
  if (!id.isValid()) return Fail(QStringLiteral("Id: ") + error);
  Say(QStringLiteral("id ") + id.toString());
  const QVariant title = get("Title");
  if (!title.isValid()) return Fail(QStringLiteral("Title: ") + error);
  Say(QStringLiteral("title ") + title.toString());
  const QVariant tip = get("ToolTip");
  if (!tip.isValid()) return Fail(QStringLiteral("ToolTip: ") + error);
  Say(QStringLiteral("tooltip ") + ToolTipTitle(tip.value<QDBusArgument>()));
  const QVariant menu = get("Menu");
  if (!menu.isValid()) return Fail(QStringLiteral("Menu: ") + error);
  Say(QStringLiteral("menu ") + menu.value<QDBusObjectPath>().path());
  const QVariant pixmaps = get("IconPixmap");
  if (!pixmaps.isValid()) return Fail(QStringLiteral("IconPixmap: ") + error);
  Say(QStringLiteral("icon-pixmaps %1").arg(PixmapCount(pixmaps.value<QDBusArgument>())));
  return 0;
}

int CallItem(const Item& item, const char* method) {
  QDBusMessage call = QDBusMessage::createMethodCall(item.service, item.path, kItemInterface,
                                                     QLatin1String(method));
  call << 0 << 0;
  QString error;
  if (Call(call, &error).type() != QDBusMessage::ReplyMessage)
    return Fail(QLatin1String(method) + QStringLiteral(": ") + error);
  return 0;
}

struct Entry {
  int id = 0;
  QString label;
};

// The children of the layout's root, an (ia{sv}av); hidden ones and separators left out.
QList<Entry> TopLevel(const QDBusArgument& layout) {
  QList<Entry> entries;
  int rootId = 0;
  QVariantMap rootProperties;
  layout.beginStructure();
  layout >> rootId >> rootProperties;
  layout.beginArray();
  while (!layout.atEnd()) {
    QDBusVariant child;
    layout >> child;
    const QDBusArgument node = child.variant().value<QDBusArgument>();
    Entry entry;
    QVariantMap properties;
    node.beginStructure();
    node >> entry.id >> properties;
    node.endStructure();  // its own children are not asked for
    if (properties.value(QStringLiteral("visible"), true).toBool() == false) continue;
    if (properties.value(QStringLiteral("type")).toString() == QStringLiteral("separator"))
      continue;
    // A mnemonic is an underscore before its letter; a doubled one is an underscore.
    QString label = properties.value(QStringLiteral("label")).toString();
    label.replace(QStringLiteral("__"), QStringLiteral("\x01"));
    label.remove(QLatin1Char('_'));
    label.replace(QStringLiteral("\x01"), QStringLiteral("_"));
    entry.label = label;
    entries.append(entry);
  }
  layout.endArray();
  layout.endStructure();
  return entries;
}

bool MenuOf(const Item& item, QList<Entry>* entries, QString* error) {
  const QVariant menu =
      Property(item.service, item.path, kItemInterface, QStringLiteral("Menu"), error);
  if (!menu.isValid()) return false;
  const QString path = menu.value<QDBusObjectPath>().path();
  QDBusMessage show = QDBusMessage::createMethodCall(item.service, path, kMenuInterface,
                                                     QStringLiteral("AboutToShow"));
  show << 0;
  QString ignored;
  Call(show, &ignored);  // optional in the protocol; a host asks and goes on either way
  QDBusMessage get = QDBusMessage::createMethodCall(item.service, path, kMenuInterface,
                                                    QStringLiteral("GetLayout"));
  get << 0 << 1 << QStringList();
  const QDBusMessage reply = Call(get, error);
  if (reply.arguments().size() < 2) {
    if (error->isEmpty()) *error = QStringLiteral("GetLayout answered no layout");
    *error = path + QStringLiteral(": ") + *error;
    return false;
  }
  *entries = TopLevel(reply.arguments().at(1).value<QDBusArgument>());
  return true;
}

int Menu(const Item& item) {
  QList<Entry> entries;
  QString error;
  if (!MenuOf(item, &entries, &error)) return Fail(QStringLiteral("menu: ") + error);
  for (const Entry& entry : entries) Say(QStringLiteral("entry %1 ").arg(entry.id) + entry.label);
  return 0;
}

int Click(const Item& item, const QString& label) {
  QList<Entry> entries;
  QString error;
  if (!MenuOf(item, &entries, &error)) return Fail(QStringLiteral("menu: ") + error);
  const QVariant menu =
      Property(item.service, item.path, kItemInterface, QStringLiteral("Menu"), &error);
  for (const Entry& entry : entries) {
    if (entry.label != label) continue;
    QDBusMessage event =
        QDBusMessage::createMethodCall(item.service, menu.value<QDBusObjectPath>().path(),
                                       kMenuInterface, QStringLiteral("Event"));
    event << entry.id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    if (Call(event, &error).type() != QDBusMessage::ReplyMessage)
      return Fail(QStringLiteral("Event: ") + error);
    Say(QStringLiteral("clicked %1 ").arg(entry.id) + label);
    return 0;
  }
  return Fail(QStringLiteral("the menu has no entry ") + label);
}

int Notified() {
  QString error;
  const QDBusMessage reply =
      Call(QDBusMessage::createMethodCall(kRecordService, kRecordPath, kRecordInterface,
                                          QStringLiteral("Notifications")),
           &error);
  if (reply.arguments().isEmpty()) return Fail(QStringLiteral("notifications: ") + error);
  for (const QString& line : reply.arguments().at(0).toStringList()) Say(line);
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: padwise_sni_host serve [--no-watcher] [--no-notifications]\n"
               "       padwise_sni_host items | notifications\n"
               "       padwise_sni_host wait-item SECONDS [ID] | wait-no-item SECONDS\n"
               "       padwise_sni_host props|activate|context-menu|menu ITEM\n"
               "       padwise_sni_host click ITEM LABEL\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (args.isEmpty()) return Usage();
  const QString command = args.at(0);
  if (command == QStringLiteral("serve")) {
    bool watcher = true;
    bool notifications = true;
    for (const QString& option : args.mid(1)) {
      if (option == QStringLiteral("--no-watcher"))
        watcher = false;
      else if (option == QStringLiteral("--no-notifications"))
        notifications = false;
      else
        return Usage();
    }
    return Serve(app, watcher, notifications);
  }
  const bool itemCommand = command == QStringLiteral("props") ||
                           command == QStringLiteral("activate") ||
                           command == QStringLiteral("context-menu") ||
                           command == QStringLiteral("menu") || command == QStringLiteral("click");
  if (itemCommand && (args.size() < 2 || !ValidItem(args.at(1)))) return Usage();
  const QStringList others = {QStringLiteral("items"), QStringLiteral("notifications"),
                              QStringLiteral("wait-item"), QStringLiteral("wait-no-item")};
  if (!itemCommand && !others.contains(command)) return Usage();
  if (!QDBusConnection::sessionBus().isConnected()) return Fail(QStringLiteral("no session bus"));
  if (command == QStringLiteral("items") && args.size() == 1) {
    QStringList items;
    QString error;
    if (!Items(&items, &error)) return Fail(QStringLiteral("items: ") + error);
    for (const QString& item : items) Say(QStringLiteral("item ") + item + ' ' + IdOf(item));
    return 0;
  }
  if (command == QStringLiteral("notifications") && args.size() == 1) return Notified();
  const bool waitItem = command == QStringLiteral("wait-item");
  if ((waitItem && (args.size() == 2 || args.size() == 3)) ||
      (command == QStringLiteral("wait-no-item") && args.size() == 2)) {
    const QString id = args.size() == 3 ? args.at(2) : QString();
    QStringList items;
    QString found;
    QString error;
    // A watcher that is not there yet has no items; an item whose Id cannot be read, gone
    // or not yet exported, is not the one.
    const bool met = WaitFor(args.at(1).toDouble(), [&] {
      items.clear();
      Items(&items, &error);
      if (!waitItem) return items.isEmpty();
      for (const QString& item : items) {
        const QString itemId = IdOf(item);
        if (itemId.isEmpty() || (!id.isEmpty() && itemId != id)) continue;
        found = QStringLiteral("item ") + item + ' ' + itemId;
        return true;
      }
      return false;
    });
    if (!met)
      return Fail(waitItem ? QStringLiteral("no item registered") +
                                 (error.isEmpty() ? QString() : QStringLiteral(": ") + error)
                           : QStringLiteral("an item stayed: ") + items.join(QLatin1Char(' ')));
    if (waitItem) Say(found);
    return 0;
  }
  if (args.size() < 2) return Usage();
  const Item item = ParseItem(args.at(1));
  if (command == QStringLiteral("props") && args.size() == 2) return Props(item);
  if (command == QStringLiteral("activate") && args.size() == 2) return CallItem(item, "Activate");
  if (command == QStringLiteral("context-menu") && args.size() == 2)
    return CallItem(item, "ContextMenu");
  if (command == QStringLiteral("menu") && args.size() == 2) return Menu(item);
  if (command == QStringLiteral("click") && args.size() == 3) return Click(item, args.at(2));
  return Usage();
}

#include "sni_host.moc"
