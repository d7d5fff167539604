/*
 * Reads the pixels of a component's area back from the X server into a JUCE RGB image. The area is
 * first mapped into the native window's own component, whose handle XGetImage then reads from, and
 * the result is unpacked pixel by pixel. Each call opens its own display connection, and a failed
 * step gives a null image.
 */
#include "screen_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace uitest {

juce::Image onScreen(juce::Component& c, juce::Rectangle<int> area)
{
    auto* peer = c.getPeer();
    if (peer == nullptr || !c.isShowing() || area.isEmpty())
        return {};
    const auto inWindow = peer->getComponent().getLocalArea(&c, area);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return {};
    const auto window = reinterpret_cast<::Window>(peer->getNativeHandle());
    XImage* captured = XGetImage(display, window, inWindow.getX(), inWindow.getY(),
                                 static_cast<unsigned>(inWindow.getWidth()), static_cast<unsigned>(inWindow.getHeight()),
                                 AllPlanes, ZPixmap);
    juce::Image image;
    if (captured != nullptr) {
        image = juce::Image(juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x) {
                const auto pixel = XGetPixel(captured, x, y);
                // Red is taken from bits 16 to 23, green from 8 to 15 and blue from 0 to 7:
                // 0x336699 gives 51, 102, 153.
                image.setPixelAt(x, y,
                                 juce::Colour(static_cast<juce::uint8>((pixel >> 16) & 0xff),
                                              static_cast<juce::uint8>((pixel >> 8) & 0xff),
                                              static_cast<juce::uint8>(pixel & 0xff)));
            }
        XDestroyImage(captured);
    }
    XCloseDisplay(display);
    return image;
}

}  // namespace uitest
