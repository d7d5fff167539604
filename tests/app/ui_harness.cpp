#include "ui_harness.h"

#include "app_test_support.h"

// JUCE's hook for hosts that drive its event loop: runs the callback of one of its descriptors.
#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace uitest {

namespace {

constexpr int kEventPumpMs = 5;  // message-loop time after each synthetic event

}  // namespace

juce::File snapshotFolder()
{
    const auto configured = juce::SystemStats::getEnvironmentVariable("ZOLT_SNAPSHOT_DIR", {});
    const auto folder = configured.isNotEmpty()
                            ? juce::File(configured)
                            : juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("zolt-snapshots");
    folder.createDirectory();
    return folder;
}

juce::File savePng(const juce::Image& image, const juce::String& name)
{
    const auto file = snapshotFolder().getChildFile(name + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    if (out.openedOk())
        png.writeImageToStream(image, out);
    return file;
}

juce::Image snapshotOf(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
}

void pump(int ms)
{
    apptest::pumpFor(ms);
}

void movePointerTo(juce::Point<int> screenPosition)
{
    juce::Desktop::setMousePosition(screenPosition);
    // Asking where the pointer is waits for the server's answer, which comes after its reports of
    // the move: they are then in the display's queue, but the connection has nothing left to read,
    // so the event loop would pass them on only when something else arrives. Run its callbacks now.
    juce::Desktop::getMousePosition();
    for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(fd);
}

juce::Component* modalComponent()
{
    return juce::Component::getCurrentlyModalComponent();
}

Stage::Stage(juce::Component& c, int width, int height) : content(c)
{
    content.setBounds(40, 40, width, height);
    content.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    content.setVisible(true);
    // The focused window makes the process the active application: pop-up menus close at once
    // in one that is not.
    if (auto* peer = content.getPeer())
        peer->grabFocus();
    // The real pointer leaves the window first: where an earlier stage left it over this one, the
    // X server's enter report would otherwise end a synthetic press.
    movePointerTo({ 0, 0 });
    pump(30);
}

Stage::~Stage()
{
    if (content.isOnDesktop())
        content.removeFromDesktop();
    pump(5);
}

void Stage::resize(int width, int height)
{
    content.setSize(width, height);
    pump(kEventPumpMs);
}

void Stage::send(juce::Point<float> p, bool buttonDown, juce::int64 time)
{
    auto* peer = content.getPeer();
    jassert(peer != nullptr);
    if (peer == nullptr)
        return;
    const auto mods = buttonDown ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys();
    juce::ModifierKeys::currentModifiers = mods;
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, p, mods,
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    pump(kEventPumpMs);
}

void Stage::moveTo(juce::Point<float> p)
{
    // The real pointer goes first so that hover tests (which read it) agree with the events.
    const auto target = content.localPointToGlobal(p).roundToInt();
    if (juce::Desktop::getMousePosition() != target)
        movePointerTo(target);
    send(p, false, juce::Time::currentTimeMillis());
}

void Stage::press(juce::Point<float> p)
{
    moveTo(p);
    pressTime = juce::Time::currentTimeMillis();
    send(p, true, pressTime);
}

void Stage::dragTo(juce::Point<float> p)
{
    // The real pointer stays put: moving it would report the button up.
    send(p, true, juce::jmax(pressTime, juce::Time::currentTimeMillis()));
}

void Stage::release(juce::Point<float> p, int heldMs)
{
    send(p, false, heldMs > 0 ? pressTime + heldMs : juce::jmax(pressTime, juce::Time::currentTimeMillis()));
}

void Stage::click(juce::Point<float> p, int heldMs)
{
    press(p);
    release(p, heldMs);
}

void Stage::drag(juce::Point<float> from, juce::Point<float> to, int steps)
{
    press(from);
    steps = juce::jmax(1, steps);
    for (int i = 1; i <= steps; ++i)
        dragTo(from + (to - from) * (static_cast<float>(i) / static_cast<float>(steps)));
    release(to);
}

void Stage::wheel(juce::Point<float> p, float deltaY)
{
    moveTo(p);
    auto* peer = content.getPeer();
    if (peer == nullptr)
        return;
    juce::MouseWheelDetails details {};
    details.deltaY = deltaY;
    peer->handleMouseWheel(juce::MouseInputSource::InputSourceType::mouse, p, juce::Time::currentTimeMillis(), details);
    pump(kEventPumpMs);
}

void Stage::key(const juce::KeyPress& key)
{
    if (auto* peer = content.getPeer())
        peer->handleKeyPress(key);
    pump(kEventPumpMs);
}

void Stage::type(const juce::String& text)
{
    for (const auto c : text)
        key(juce::KeyPress(static_cast<int>(c), juce::ModifierKeys(), c));
}

}  // namespace uitest
