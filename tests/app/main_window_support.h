// The application's main window and the settings store the window tests start from.
#pragma once

#include "app/Main.h"
#include "app/Settings.h"
#include "app_test_support.h"
#include "ui_harness.h"

#include <optional>

namespace apptest {

// The application's main window on the desktop, if there is one.
inline ZOLTApplication::MainWindow* findMainWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = dynamic_cast<ZOLTApplication::MainWindow*>(desktop.getComponent(i)))
            return window;
    return nullptr;
}

// What every test reads from the settings store for keys it has not stored: a returning user,
// who has seen the onboarding and the coach tips. main() puts these behind the store, so a
// MainComponent shows no first-launch overlay unless a test asks for one (FirstLaunch, or the
// flags stored as "0").
inline juce::PropertySet& returningUser()
{
    static juce::PropertySet defaults = [] {
        juce::PropertySet set;
        set.setValue(Zolt::keys::hasOnboarded, true);
        set.setValue(Zolt::keys::coachMarksShown, true);
        return set;
    }();
    return defaults;
}

// For its lifetime the settings of a first launch: the store empty, in memory and on disk, with
// nothing behind it. At its end the store is emptied again and the returning user is back.
class FirstLaunch {
public:
    FirstLaunch() { reset(nullptr); }
    ~FirstLaunch() { reset(&returningUser()); }
    FirstLaunch(const FirstLaunch&) = delete;
    FirstLaunch& operator=(const FirstLaunch&) = delete;

private:
    static void reset(juce::PropertySet* behind)
    {
        auto* store = Zolt::prefs();
        store->setFallbackPropertySet(behind);
        store->clear();
        store->save();
    }
};

// The value of `key` in a settings file as another process reads it: empty when absent.
inline juce::String storedOnDisk(const char* key, const juce::File& file = Zolt::prefs()->getFile())
{
    juce::PropertiesFile reread(file, juce::PropertiesFile::Options());
    return reread.getValue(key);
}

// A left click at `at` in `c` (its middle by default), sent through its window's peer as the display would send it:
// it reaches whatever is in front at that point. False when `c` is not on the screen.
inline bool clickThroughWindow(juce::Component& c, std::optional<juce::Point<int>> at = std::nullopt)
{
    auto* peer = c.getPeer();
    if (peer == nullptr || !c.isShowing())
        return false;
    const auto local = at.value_or(c.getLocalBounds().getCentre());
    const auto point = peer->getComponent().getLocalPoint(&c, local).toFloat();
    uitest::movePointerTo(c.localPointToGlobal(local));
    for (const bool down : { false, true, false }) {
        const auto mods = down ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys();
        juce::ModifierKeys::currentModifiers = mods;
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, point, mods,
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               juce::Time::currentTimeMillis());
        pumpFor(5);
    }
    return true;
}

}  // namespace apptest
