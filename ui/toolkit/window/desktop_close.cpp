/*
 * Hands a window's close request to that window even while a modal window has Qt's input.
 * RouteDesktopClose resolves two X11 atoms and creates a filter that sees native events before Qt
 * processes them. Client messages that match the atoms and the window's id become a queued
 * close(); other events pass through untouched.
 */
#include "ui/toolkit/window/desktop_close.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#ifdef ZELVO_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

namespace zelvo::ui {
namespace {

#ifdef ZELVO_HAVE_XCB
// Waits for a round trip to the X server. A failed request yields XCB_ATOM_NONE, and the reply is
// freed here because xcb hands its ownership to the caller.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : XCB_ATOM_NONE;
  std::free(reply);
  return atom;
}

// Watches the X11 events for WM_DELETE_WINDOW sent to its window.
class CDesktopCloseFilter : public QObject, public QAbstractNativeEventFilter {
 public:
  // As a QObject child of the window, the filter is destroyed with it, and the destructor then
  // unregisters it from the application.
  CDesktopCloseFilter(QWidget* window, xcb_atom_t protocols, xcb_atom_t deleteWindow)
      : QObject(window), window_(window), protocols_(protocols), delete_(deleteWindow) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~CDesktopCloseFilter() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t" || window_ == nullptr || !window_->testAttribute(Qt::WA_WState_Created))
      return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client, so it is masked off: 161 & 0x7f gives 33,
    // XCB_CLIENT_MESSAGE.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
    if (client->format != 32 || client->type != protocols_ || client->data.data32[0] != delete_ ||
        client->window != xcb_window_t(window_->internalWinId()))
      return false;
    // Not blocked: Qt delivers it as usual.
    const QWindow* modal = QGuiApplication::modalWindow();
    if (modal == nullptr || modal == window_->windowHandle()) return false;
    // Queued so that close() runs from the event loop and not inside the native filter; the
    // captured QPointer covers a window deleted meanwhile.
    QMetaObject::invokeMethod(
        window_, [window = window_] { if (window) window->close(); }, Qt::QueuedConnection);
    return true;
  }

 private:
  QPointer<QWidget> window_;
  xcb_atom_t protocols_;
  xcb_atom_t delete_;
};
#endif

}  // namespace

void RouteDesktopClose(QWidget* window) {
#ifdef ZELVO_HAVE_XCB
  // The interface is null when Qt runs on a platform other than X11, and then no filter is
  // installed.
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (window == nullptr || x11 == nullptr || x11->connection() == nullptr) return;
  xcb_connection_t* connection = x11->connection();
  new CDesktopCloseFilter(window, Atom(connection, "WM_PROTOCOLS"), Atom(connection, "WM_DELETE_WINDOW"));
#else
  (void)window;
#endif
}

}  // namespace zelvo::ui
