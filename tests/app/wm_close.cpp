// wm_close WINDOW: asks an X window to close the way a window manager does when its close button
// is pressed, by sending the window the WM_DELETE_WINDOW message of the WM_PROTOCOLS protocol.
// The real-window test uses it on a server that runs no window manager.
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

xcb_atom_t atom(xcb_connection_t *connection, const char *name) {
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name);
  xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  if (!reply)
    return XCB_ATOM_NONE;
  const xcb_atom_t found = reply->atom;
  std::free(reply);
  return found;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "usage: wm_close WINDOW\n";
    return 2;
  }
  const auto window = xcb_window_t(std::stoul(argv[1], nullptr, 0));
  xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) {
    std::cerr << "wm_close: cannot connect to the X server\n";
    return 1;
  }
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = atom(connection, "WM_PROTOCOLS");
  message.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
  message.data.data32[1] = XCB_CURRENT_TIME;
  const xcb_void_cookie_t sent = xcb_send_event_checked(
      connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
  xcb_generic_error_t *error = xcb_request_check(connection, sent);
  xcb_disconnect(connection);
  if (error) {
    std::cerr << "wm_close: no window " << argv[1] << "\n";
    std::free(error);
    return 1;
  }
  return 0;
}
