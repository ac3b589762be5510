/* What the desktop test needs of an X server that xdotool does not do:
 *   x_helper close <window>   asks the window to close as a window manager's
 *                             close box does (WM_DELETE_WINDOW);
 *   x_helper steal-focus      maps a window of its own, gives it the keyboard
 *                             focus for a second, then exits. */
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
        Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 50, 0,
                                            0, 0);
        XSelectInput(display, window, ExposureMask);
        XMapWindow(display, window);
        XEvent event;
        XWindowEvent(display, window, ExposureMask, &event);
        XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
        XSync(display, False);
        sleep(1);
        XDestroyWindow(display, window);
        XSync(display, False);
    } else {
        fprintf(stderr, "usage: x_helper close <window> | x_helper steal-focus\n");
        XCloseDisplay(display);
        return 2;
    }
    XCloseDisplay(display);
    return 0;
}
