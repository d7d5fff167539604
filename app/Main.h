// The application object: headless dispatch or the window application with its menus, updater,
// crash handler and the start-up crash check.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

class MainComponent;

class ZOLTApplication : public juce::JUCEApplication, public juce::MenuBarModel {
public:
    // Menu item ids.
    enum MenuId {
        checkForUpdatesId = 21761,
        referenceLibraryId = 21776,
        commandCenterId = 21777,
        audiophilePrintId = 21778,
        settingsId = 21779,
        faqId = 21780,
        replayIntroId = 21781,
        loudCleanId = 21782,
        masterCheckId = 21783,
        sendFeedbackId = 21784,
    };

    class MainWindow : public juce::DocumentWindow, private juce::Timer {
    public:
        explicit MainWindow(juce::String title);
        // Asks the application to quit, as the system would.
        void closeButtonPressed() override;

    private:
        // Watches for the window manager's frame after the window appears, then moves and shrinks
        // the window once when its frame would leave the screen's user area.
        void timerCallback() override;
        int framePolls = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainWindow)
    };

    ZOLTApplication() = default;
    ~ZOLTApplication() override;

    // "ZOLT", "1.0.0"; more than one instance may run (a headless run beside the window).
    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;

    // Runs a headless mode when the arguments name one (then quits with its exit code), else
    // starts the window application.
    void initialise(const juce::String& commandLine) override;
    // Removes the menu bar, then deletes the window.
    void shutdown() override;

    // "Tools" and "Help".
    juce::StringArray getMenuBarNames() override;
    // Index 0 the Tools items, 1 the Help items, any other an empty menu; ticks read the MainComponent.
    juce::PopupMenu getMenuForIndex(int index, const juce::String& name) override;
    // "Check for Updates..." always reaches the updater; every other item acts on the MainComponent
    // and does nothing without one.
    void menuItemSelected(int id, int topLevelMenuIndex) override;

private:
    void startWindowApplication();
    void closeWindow();
    // The window's content when it is a MainComponent, else null.
    MainComponent* findMainComponent() const;

    std::unique_ptr<MainWindow> mainWindow;
    // The start-up crash check, a while after the window opens; it goes with the window, fired or not.
    std::unique_ptr<juce::Timer> crashCheck;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZOLTApplication)
};

namespace Zolt {

// The main window's size in a display's user area: 1280 x 860, each side limited to the area's.
juce::Rectangle<int> initialWindowSize(juce::Rectangle<int> userArea);

// The main window's place in a display's user area. `bounds` excludes the frame (native title bar
// and borders), which lies inside the area too; while the frame is unknown, the window is centred
// in the area but keeps room for a title bar and borders. The minimum size (frame included,
// as the window's constrainer applies it) is 1040 x 720, capped to the area.
struct WindowPlacement {
    juce::Rectangle<int> bounds;
    int minWidth = 0, minHeight = 0;
};
WindowPlacement placeWindow(juce::Rectangle<int> userArea, std::optional<juce::BorderSize<int>> frame);

// Character classes and case mapping from UTF-8 (C.UTF-8), so that "é" upper-cases to "É"; numbers
// keep the "C" locale's format.
void useUtf8CharacterTypes();

}  // namespace Zolt
