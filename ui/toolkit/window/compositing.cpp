/*
 * Answers whether see-through windows can be used on the running Qt platform. On X11 it asks the
 * server who owns the compositing selection of the screen; elsewhere the platform name decides. A
 * build without XCB answers no on X11, which makes CSkinWindow cut its corners with a mask.
 */
#include "ui/toolkit/window/compositing.h"

#include <QGuiApplication>

#ifdef ZELVO_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#include <string>
#endif

namespace zelvo::ui {
namespace {

#ifdef ZELVO_HAVE_XCB
// A compositing manager owns the selection "_NET_WM_CM_S<screen>".
bool X11CompositorRunning() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return false;
  xcb_connection_t* connection = x11->connection();
  int screen = 0;
  if (const char* display = std::getenv("DISPLAY")) {
    const std::string text(display);
    // The dot must follow the last colon: ":0.1" gives screen 1, while in "my.host:0" the dot
    // belongs to the host and the screen stays 0.
    if (const auto dot = text.rfind('.'); dot != std::string::npos && dot > text.rfind(':'))
      screen = std::atoi(text.c_str() + dot + 1);
  }
  const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  // The atom is created if absent, so a server without a compositor is told by the missing owner.
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, name.size(), name.c_str()), nullptr);
  if (atom == nullptr) return false;
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
  const bool running = owner != nullptr && owner->owner != XCB_NONE;
  free(owner);
  free(atom);
  return running;
}
#endif

}  // namespace

bool CompositingActive() {
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("xcb")) {
#ifdef ZELVO_HAVE_XCB
    return X11CompositorRunning();
#else
    return false;
#endif
  }
  return platform != QLatin1String("linuxfb") && platform != QLatin1String("vnc");
}

}  // namespace zelvo::ui
