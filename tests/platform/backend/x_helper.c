/* What the desktop test needs of an X server that xdotool does not do:
 *   x_helper close <window>   asks the window to close as a window manager's
 *                             close box does (WM_DELETE_WINDOW);
 *   x_helper steal-focus      maps a window of its own, gives it the keyboard
 *                             focus for a second, then exits;
 *   x_helper popups           prints "X Y WIDTH HEIGHT" of every mapped
 *                             override-redirect window (open popup menus),
 *                             one a line, bottom-most first;
 *   x_helper icons <window>   prints "WIDTHxHEIGHT OPAQUE" of each image of
 *                             the window's icon (_NET_WM_ICON), OPAQUE being
 *                             how many of its pixels have alpha 255. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "x_helper: cannot open the display\n");
        return 2;
    }
    if (argc == 3 && strcmp(argv[1], "close") == 0) {
        Window window = (Window)strtoul(argv[2], NULL, 0);
        XEvent event;
        memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XSync(display, False);
    } else if (argc == 2 && strcmp(argv[1], "steal-focus") == 0) {
        Window window =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 50, 0, 0, 0);
        XSelectInput(display, window, ExposureMask);
        XMapWindow(display, window);
        XEvent event;
        XWindowEvent(display, window, ExposureMask, &event);
        XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
        XSync(display, False);
        sleep(1);
        XDestroyWindow(display, window);
        XSync(display, False);
    } else if (argc == 2 && strcmp(argv[1], "popups") == 0) {
        Window root = 0, parent = 0, *children = NULL;
        unsigned int count = 0;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i) {
                XWindowAttributes a;
                if (XGetWindowAttributes(display, children[i], &a) && a.override_redirect &&
                    a.map_state == IsViewable && a.width > 1 && a.height > 1)
                    printf("%d %d %d %d\n", a.x, a.y, a.width, a.height);
            }
            if (children)
                XFree(children);
        }
    } else if (argc == 3 && strcmp(argv[1], "icons") == 0) {
        Window window = (Window)strtoul(argv[2], NULL, 0);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = NULL;
        if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0,
                               1L << 20, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success &&
            data && format == 32) {
            /* 32-bit properties come as longs: width, height, then the ARGB pixels. */
            const unsigned long* v = (const unsigned long*)data;
            unsigned long i = 0;
            while (i + 2 <= count) {
                unsigned long w = v[i], h = v[i + 1], opaque = 0;
                if (w == 0 || h == 0 || w * h > count - i - 2)
                    break;
                for (unsigned long k = 0; k < w * h; ++k)
                    if (((v[i + 2 + k] >> 24) & 0xFF) == 0xFF)
                        ++opaque;
                printf("%lux%lu %lu\n", w, h, opaque);
                i += 2 + w * h;
            }
        }
        if (data)
            XFree(data);
    } else {
        fprintf(stderr, "usage: x_helper close <window> | x_helper steal-focus | x_helper popups | "
                        "x_helper icons <window>\n");
        XCloseDisplay(display);
        return 2;
    }
    XCloseDisplay(display);
    return 0;
}
