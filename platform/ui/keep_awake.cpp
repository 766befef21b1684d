/*
 * Inhibits the desktop's screen saver through a blocking D-Bus call and resets the X server's idle
 * timer on request. The cookie returned by Inhibit is the whole state: while it is present the
 * screen is held, and UnInhibit hands it back. One replaceable instance serves the process,
 * created when it is first asked for.
 */
#include "platform/ui/keep_awake.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>
#include <cstdint>
#include <optional>

#if defined(K_HAVE_XCB)
#include <xcb/xcb.h>
#endif

namespace ui {

namespace {

constexpr const char* kScreenSaverService = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
// The longest that one call may block the calling thread.
constexpr int kCallTimeoutMs = 200;

class DesktopKeepAwake final : public KeepAwakeService {
 public:
  // Nothing is called at exit: the bus drops a client's inhibitions when it disconnects.
  ~DesktopKeepAwake() override = default;

  bool hold(bool on) override {
    // Already in the wanted state: no call is made, so repeated holds do not stack up and one
    // release ends them.
    if (on == cookie_.has_value()) return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QString::fromLatin1(kScreenSaverService);
    // Asked of the bus first, so a desktop without the service never makes the window wait.
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(service)) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(service, QString::fromLatin1(kScreenSaverPath), service,
                                                       on ? QStringLiteral("Inhibit") : QStringLiteral("UnInhibit"));
    if (on) call << QCoreApplication::applicationName() << QStringLiteral("Live video");
    else call << *cookie_;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    // A release does not look at the reply: once the call has been made the cookie is forgotten.
    if (!on) {
      cookie_.reset();
      return true;
    }
    // An error or a timeout leaves the cookie unset, so a later hold(true) tries again.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    cookie_ = reply.arguments().front().toUInt();
    return true;
  }

  void reset_idle() override {
#if defined(K_HAVE_XCB)
    if (auto* x = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
      if (xcb_connection_t* c = x->connection()) {
        xcb_force_screen_saver(c, XCB_SCREEN_SAVER_RESET);
        // Requests are buffered by xcb; without the flush the reset could wait until something
        // else is sent.
        xcb_flush(c);
      }
#endif
  }

 private:
  std::optional<std::uint32_t> cookie_;
};

std::shared_ptr<KeepAwakeService>& current() {
  static std::shared_ptr<KeepAwakeService> s = std::make_shared<DesktopKeepAwake>();
  return s;
}

}  // namespace

KeepAwakeService& keep_awake_service() { return *current(); }

// Null installs a new desktop service, so the slot is never empty and keep_awake_service() can
// dereference it. The new one starts without a cookie; a hold taken through the old one stays with
// the returned object.
std::shared_ptr<KeepAwakeService> set_keep_awake_service(std::shared_ptr<KeepAwakeService> s) {
  std::shared_ptr<KeepAwakeService> old = current();
  current() = s ? std::move(s) : std::make_shared<DesktopKeepAwake>();
  return old;
}

}  // namespace ui
