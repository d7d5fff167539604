// The tests' own connection to the display that a started executable opens its windows on.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <sys/types.h>

// The test's own connection to the display the executable opens its window on.
class XDisplayConnection {
public:
    // The window may be replaced while it opens (the framework makes a new one for a changed
    // style), so requests about a window that is gone are expected: they are ignored.
    XDisplayConnection() : display(XOpenDisplay(nullptr)) { XSetErrorHandler(ignoreErrors); }
    ~XDisplayConnection()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
    XDisplayConnection(const XDisplayConnection&) = delete;
    XDisplayConnection& operator=(const XDisplayConnection&) = delete;

    bool isOpen() const { return display != nullptr; }

    // The viewable top-level window of process `pid`, or 0.
    Window windowOf(pid_t pid)
    {
        const auto all = windowsOf(pid);
        return all.empty() ? 0 : all.front();
    }

    // The names (titles) of the viewable top-level windows of process `pid`.
    std::vector<std::string> windowNamesOf(pid_t pid)
    {
        std::vector<std::string> names;
        for (const Window window : windowsOf(pid)) {
            // The framework writes titles as UTF-8 text, which XFetchName does not return.
            XTextProperty name {};
            if (XGetWMName(display, window, &name) != 0 && name.value != nullptr) {
                names.emplace_back(reinterpret_cast<const char*>(name.value), name.nitems);
                XFree(name.value);
            }
        }
        return names;
    }

    // The viewable top-level windows of process `pid`.
    std::vector<Window> windowsOf(pid_t pid)
    {
        const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        std::vector<Window> found;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
            return found;
        for (unsigned int i = 0; i < count; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data)
                    == Success
                && data != nullptr) {
                XWindowAttributes attributes {};
                if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid
                    && XGetWindowAttributes(display, children[i], &attributes) != 0
                    && attributes.map_state == IsViewable)
                    found.push_back(children[i]);
                XFree(data);
            }
        }
        if (children != nullptr)
            XFree(children);
        return found;
    }

    // Whether the top 60 rows of `window` show painted text (the menu bar's names, the wordmark).
    bool showsAFrame(Window window)
    {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.width < 1)
            return false;
        const int rows = std::min(60, attributes.height);
        XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(rows), AllPlanes, ZPixmap);
        if (image == nullptr)
            return false;
        int bright = 0;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < attributes.width; ++x) {
                const auto pixel = XGetPixel(image, x, y);
                if (((pixel >> 16) & 0xff) > 160 && ((pixel >> 8) & 0xff) > 160 && (pixel & 0xff) > 160)
                    ++bright;
            }
        XDestroyImage(image);
        return bright >= 40;
    }

    // A left click at (x, y) of `window`, as the pointer would make it.
    void click(Window window, int x, int y)
    {
        Window child = 0;
        int rootX = 0, rootY = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
        XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        // The pointer leaves the window's controls alone afterwards.
        XTestFakeMotionEvent(display, -1, rootX, std::max(0, rootY - 400), CurrentTime);
        XFlush(display);
    }

    Window size(Window window, int& width, int& height)
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes(display, window, &attributes);
        width = attributes.width;
        height = attributes.height;
        return window;
    }

private:
    static int ignoreErrors(::Display*, XErrorEvent*) { return 0; }

    ::Display* display;
};

