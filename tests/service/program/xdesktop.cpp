// A stand-in for the parts of an X desktop that Korvane meets, for tests under Xvfb.
//   xdesktop tray            owns the system tray selection like a panel's tray host; prints "ready", then
//                            "dock <window>" for each icon that asks to be docked; ends on SIGTERM.
//   xdesktop viewable NAME   prints 1 when a top-level window titled NAME is mapped and viewable, else 0.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <xcb/xcb.h>

namespace
{

// only_if_exists is 0, so the atom is created when absent; XCB_ATOM_NONE comes back only when the
// server gives no reply, and the unique_ptr frees the reply.
xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    const auto cookie = xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name);
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Reads up to 1024 32-bit units (4 KiB) of _NET_WM_NAME as UTF8_STRING; a missing property, or one
// of another type, returns no data and so yields an empty string.
std::string windowName(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t utf8Name, xcb_atom_t utf8)
{
    const auto cookie = xcb_get_property(connection, 0, window, utf8Name, utf8, 0, 1024);
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (!reply || xcb_get_property_value_length(reply.get()) <= 0) {
        return {};
    }
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
        std::size_t(xcb_get_property_value_length(reply.get())));
}

// Checks only direct children of the root, so a window reparented into a frame would not be found;
// the exit code is always 0, and the answer is what goes to stdout.
int viewable(xcb_connection_t* connection, xcb_screen_t* screen, const std::string& name)
{
    const xcb_atom_t utf8Name = atom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(connection, "UTF8_STRING");
    const std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr), &std::free);
    bool shown = false;
    if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            if (windowName(connection, children[i], utf8Name, utf8) != name) {
                continue;
            }
            const std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
                xcb_get_window_attributes_reply(
                    connection, xcb_get_window_attributes(connection, children[i]), nullptr),
                &std::free);
            // Several windows may share the title, and one viewable match is enough to print 1.
            shown = shown || (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE);
        }
    }
    std::printf("%d\n", shown ? 1 : 0);
    return 0;
}

// Takes the tray selection for this screen with a 1x1 window that is never mapped, announces it,
// then blocks on events until the connection closes.
int tray(xcb_connection_t* connection, xcb_screen_t* screen, int screenNumber)
{
    // For example, screen 0 gives _NET_SYSTEM_TRAY_S0.
    const std::string selectionName = "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber);
    const xcb_atom_t selection = atom(connection, selectionName.c_str());
    const xcb_atom_t manager = atom(connection, "MANAGER");
    const xcb_atom_t opcode = atom(connection, "_NET_SYSTEM_TRAY_OPCODE");

    const xcb_window_t owner = xcb_generate_id(connection);
    xcb_create_window(connection,
        XCB_COPY_FROM_PARENT,
        owner,
        screen->root,
        0,
        0,
        1,
        1,
        0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT,
        screen->root_visual,
        0,
        nullptr);
    // The owner is set before the announcement, since clients that receive MANAGER look up who
    // owns the selection.
    xcb_set_selection_owner(connection, owner, selection, XCB_CURRENT_TIME);

    // Tells the clients that a tray is there, as the freedesktop system tray protocol asks.
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = screen->root;
    event.type = manager;
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = selection;
    event.data.data32[2] = owner;
    // Sent to the root with the StructureNotify mask, where tray clients listen for the MANAGER
    // message.
    xcb_send_event(connection, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
    std::printf("ready\n");
    std::fflush(stdout);

    while (xcb_generic_event_t* received = xcb_wait_for_event(connection)) {
        // The high bit of response_type marks events sent with SendEvent, which is how dock
        // requests arrive, so it is masked off.
        if ((received->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<xcb_client_message_event_t*>(received);
            if (message->type == opcode && message->data.data32[1] == 0) { // SYSTEM_TRAY_REQUEST_DOCK
                std::printf("dock %u\n", message->data.data32[2]);
                std::fflush(stdout);
            }
        }
        // xcb_wait_for_event allocates each event with malloc; the loop ends when it returns null
        // because the connection broke, for example when Xvfb stops.
        std::free(received);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: xdesktop tray | viewable NAME\n");
        return 2;
    }
    int screenNumber = 0;
    // A null display name makes xcb use DISPLAY, which the tests point at the private Xvfb, and
    // fills screenNumber from it.
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns a connection object even on failure, so the failure shows only through
    // xcb_connection_has_error.
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "xdesktop: no X display\n");
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps the roots iterator to the screen that DISPLAY names; :91.0, for example, stays at the
    // first screen.
    for (int i = 0; i < screenNumber; ++i) {
        xcb_screen_next(&screens);
    }
    const std::string mode = argv[1];
    // An unknown mode, or viewable without a name, keeps the usage exit code 2.
    int result = 2;
    if (mode == "tray") {
        result = tray(connection, screens.data, screenNumber);
    } else if (mode == "viewable" && argc > 2) {
        result = viewable(connection, screens.data, argv[2]);
    }
    xcb_disconnect(connection);
    return result;
}
