// Desktop notifications over a private session bus with a notification service of the test's
// own: what the Notify calls carry, how a click comes back, and the log when the service is gone.
#include "platform/DBusDesktopNotifier.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QVariantMap>

#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using fotello::DBusDesktopNotifier;
using fotello::test::LogCapture;

namespace {

// org.freedesktop.Notifications as far as the notifier uses it: records each Notify and answers
// with ids from 1.
class FakeNotificationService : public QDBusVirtualObject {
 public:
  // One recorded Notify call, taken from argument positions 0 and 3 to 7 of its eight arguments;
  // positions 1 and 2 are not kept.
  struct Call {
    QString appName, summary, body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout;
  };
  std::vector<Call> calls;

  QString introspect(const QString&) const override { return {}; }
  // Returns false for any other member or a different argument count, so the bus answers those
  // calls with an error instead of the fake.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != "Notify") return false;
    const QList<QVariant> a = message.arguments();
    if (a.size() != 8) return false;
    calls.push_back({a[0].toString(), a[3].toString(), a[4].toString(), a[5].toStringList(),
                     qdbus_cast<QVariantMap>(a[6]), a[7].toInt()});
    // The reply id is the number of calls so far, so the first notification gets id 1 and the
    // second id 2; the click signals below rely on those ids.
    connection.send(message.createReply(QVariant::fromValue(uint(calls.size()))));
    return true;
  }
};

class DBusDesktopNotifierTest : public ::testing::Test {
 protected:
  // One QCoreApplication serves the whole suite. Qt needs argc and argv to stay valid as long as
  // it exists, hence the static members below.
  static void SetUpTestSuite() { app_ = new QCoreApplication(argc_, argv_); }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }

  void SetUp() override {
    // The bus socket sits in the test's temporary folder, so each test gets its own bus and never
    // touches the user's session bus.
    address_ = "unix:path=" + dir_.file("bus");
    daemon_ = std::make_unique<fotello::test::ChildProcess>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address",
                                 "--address=" + address_},
        std::map<std::string, std::string>{});
    // The daemon prints its address once it accepts connections; its socket file exists a moment
    // before that, and a connection made then is refused.
    ASSERT_TRUE(daemon_->waitForOutput(address_, 5s)) << daemon_->output();
    // Two named connections make the fake service and the notifier separate peers on the bus, so a
    // Notify really travels through the daemon.
    server_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QString::fromStdString(address_), "server"));
    client_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QString::fromStdString(address_), "client"));
    ASSERT_TRUE(server_->isConnected() && client_->isConnected());
  }
  // Dropping the objects is not enough: Qt keeps a named connection until disconnectFromBus.
  // Without that call, the next test's connectToBus with the same name would get back the
  // connection to the previous test's bus.
  void TearDown() override {
    client_.reset();
    server_.reset();
    QDBusConnection::disconnectFromBus("client");
    QDBusConnection::disconnectFromBus("server");
  }

  // The object path and the well-known service name must both be registered before the notifier
  // can find and call the fake.
  void startService() {
    ASSERT_TRUE(server_->registerVirtualObject(DBusDesktopNotifier::kPath, &service_));
    ASSERT_TRUE(server_->registerService(DBusDesktopNotifier::kService));
  }

  // Pumps the Qt event loop in slices of up to 20 ms until pred holds, returning false on timeout.
  // With a predicate that is always false, it just runs the loop for the given time.
  static bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5s) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
      if (timer.elapsed() > timeout.count()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }

  static inline int argc_ = 1;
  static inline char name_[] = "agent_tests";
  static inline char* argv_[] = {name_, nullptr};
  static inline QCoreApplication* app_ = nullptr;

  fotello::test::TempDir dir_;
  std::string address_;
  std::unique_ptr<fotello::test::ChildProcess> daemon_;
  std::unique_ptr<QDBusConnection> server_, client_;
  FakeNotificationService service_;
};

TEST_F(DBusDesktopNotifierTest, NotificationsCarryTheirTextsAndStickinessAndAClickComesBack) {
  startService();
  // The notifier talks through the client connection, while the fake answers on the server
  // connection.
  DBusDesktopNotifier notifier(*client_);
  EXPECT_TRUE(DBusDesktopNotifier::hasService(*client_));
  std::vector<std::string> clicks;
  notifier.setClickHandler([&](const std::string& context) { clicks.push_back(context); });
  notifier.registerApplication("Fotello Agent", {"CatalogingDidEnd", "AccessWasDenied"}, {"CatalogingDidEnd"});

  // The fourth field is false and no context is given, so this notification expires normally and
  // offers no action.
  notifier.notify({"CatalogingDidEnd", "Cataloging complete", "Finished cataloging photos in /p", false, std::nullopt});
  notifier.notify({"AccessWasDenied", "Access denied", "Access to Den was denied. Click to open Fotello.", true,
                   std::string("accessDenied")});
  // Notify calls are asynchronous, so the test waits until the fake has recorded both.
  ASSERT_TRUE(waitFor([&] { return service_.calls.size() == 2; }));
  const auto& plain = service_.calls[0];
  EXPECT_EQ(plain.appName, "Fotello Agent");
  EXPECT_EQ(plain.summary, "Cataloging complete");
  EXPECT_EQ(plain.body, "Finished cataloging photos in /p");
  EXPECT_TRUE(plain.actions.isEmpty());
  // -1 leaves the expiry to the notification server, while the sticky one below sends 0.
  EXPECT_EQ(plain.expireTimeout, -1);
  EXPECT_EQ(plain.hints.value("x-fotello-name").toString(), "CatalogingDidEnd");
  const auto& sticky = service_.calls[1];
  EXPECT_EQ(sticky.summary, "Access denied");
  EXPECT_EQ(sticky.expireTimeout, 0) << "sticky: never expires";
  EXPECT_EQ(sticky.actions.value(0), "default");

  // Let the answers (ids 1 and 2) arrive, then click both: only the one with a context reports.
  QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  // Sends a "default" click for each id the fake handed out.
  for (uint id : {1u, 2u}) {
    QDBusMessage click = QDBusMessage::createSignal(DBusDesktopNotifier::kPath, DBusDesktopNotifier::kService,
                                                    "ActionInvoked");
    click << id << QString("default");
    server_->send(click);
  }
  ASSERT_TRUE(waitFor([&] { return !clicks.empty(); }));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  // The extra pass lets a wrong second click arrive before the check, so a notification without a
  // context that did report would be caught.
  EXPECT_EQ(clicks, std::vector<std::string>{"accessDenied"});

  // Once closed, a late click on it is not reported.
  QDBusMessage closed = QDBusMessage::createSignal(DBusDesktopNotifier::kPath, DBusDesktopNotifier::kService,
                                                   "NotificationClosed");
  // The signal carries the notification's id (2) and a close reason.
  closed << 2u << 2u;
  server_->send(closed);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  QDBusMessage late = QDBusMessage::createSignal(DBusDesktopNotifier::kPath, DBusDesktopNotifier::kService,
                                                 "ActionInvoked");
  late << 2u << QString("default");
  server_->send(late);
  // Gives a wrongly reported late click 200 ms to arrive before the count is checked.
  waitFor([] { return false; }, 200ms);
  EXPECT_EQ(clicks.size(), 1u);
}

TEST_F(DBusDesktopNotifierTest, WithoutTheServiceNotificationsGoToTheLog) {
  DBusDesktopNotifier notifier(*client_);
  // No service was started in this test, so nothing owns the notification name on the private bus.
  EXPECT_FALSE(DBusDesktopNotifier::hasService(*client_));
  LogCapture log(loomkit::Log::kInfo);
  notifier.notify({"BundleWasDeleted", "Fotello Agent exited", "Fotello application was deleted", false, std::nullopt});
  EXPECT_TRUE(log.contains("notification BundleWasDeleted: Fotello Agent exited"));
  // Runs the loop for a short time in case a Notify was sent anyway.
  waitFor([] { return false; }, 100ms);
  EXPECT_TRUE(service_.calls.empty());
}

}  // namespace
