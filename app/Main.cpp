#include "app/Main.h"

#include "app/CommandLine.h"
#include "app/CrashHandler.h"
#include "app/Desktop.h"
#include "app/FeedbackReporter.h"
#include "app/HeadlessSupport.h"
#include "app/Settings.h"
#include "app/Updater.h"
#include "BuildSettings.h"
#include "controller/MainComponent.h"
#include "controller/StagedFile.h"
#include "ui/NeonUI.h"

#include <algorithm>
#include <cstdlib>
#include <clocale>
#include <functional>
#include <iostream>

namespace juce {
extern const char* const* juce_argv;  // the framework's copy of main's arguments
extern int juce_argc;
}  // namespace juce

namespace {

// The arguments after the program's path, each read as argumentText reads it: the framework's own reading
// takes bytes that are not UTF-8 apart wrongly.
juce::StringArray commandLineArguments()
{
    juce::StringArray args;
    for (int i = 1; i < juce::juce_argc; ++i)
        args.add(Zolt::argumentText(juce::juce_argv[i]));
    return args;
}

constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 860;
constexpr int kMinWidth = 1040;
constexpr int kMinHeight = 720;
constexpr int kMaxWidth = 4000;
constexpr int kMaxHeight = 3000;
constexpr int kCrashCheckDelayMs = 2500;
// Room for a window manager's title bar and borders before the real frame is known.
const juce::BorderSize<int> kAssumedFrame(32, 4, 4, 4);
// How often and how long the window looks for its frame after it appears.
constexpr int kFramePollMs = 50;
constexpr int kFramePolls = 60;

// Runs its callback once, `startTimer` milliseconds on; nothing when it is deleted first.
class OneShotTimer final : public juce::Timer {
public:
    explicit OneShotTimer(std::function<void()> f) : callback(std::move(f)) {}
    void timerCallback() override
    {
        stopTimer();
        callback();
    }

private:
    std::function<void()> callback;
};

juce::Rectangle<int> primaryUserArea()
{
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea;
    return { kWindowWidth, kWindowHeight };
}

// The window draws only the faces embedded in the program, so the framework's list of installed
// fonts may stay empty: it is built once, on first use, by reading every font in the system's font
// folders (about 0.4 s before the first frame). A font path the user set stays in force.
void buildFontListWithoutScanning()
{
    if (std::getenv("JUCE_FONT_PATH") != nullptr)
        return;
    ::setenv("JUCE_FONT_PATH", "/dev/null", 1);  // a path with no fonts
    Zolt::interFace();                           // builds the list, from the path above
    ::unsetenv("JUCE_FONT_PATH");                // not passed on to child processes
}

}  // namespace

namespace Zolt {

void useUtf8CharacterTypes()
{
    std::setlocale(LC_CTYPE, "C.UTF-8");
}

juce::Rectangle<int> initialWindowSize(juce::Rectangle<int> userArea)
{
    return { std::min(kWindowWidth, userArea.getWidth()), std::min(kWindowHeight, userArea.getHeight()) };
}

WindowPlacement placeWindow(juce::Rectangle<int> userArea, std::optional<juce::BorderSize<int>> frame)
{
    WindowPlacement p;
    p.minWidth = std::min(kMinWidth, userArea.getWidth());
    p.minHeight = std::min(kMinHeight, userArea.getHeight());
    if (frame) {
        // The frame and the window centred together.
        const auto inner = frame->subtractedFrom(userArea);
        const auto size = initialWindowSize(inner);
        p.bounds = inner.withSizeKeepingCentre(size.getWidth(), size.getHeight());
        return p;
    }
    const auto inner = kAssumedFrame.subtractedFrom(userArea);
    const auto size = initialWindowSize(inner);
    p.bounds = userArea.withSizeKeepingCentre(size.getWidth(), size.getHeight()).constrainedWithin(inner);
    return p;
}

}  // namespace Zolt

ZOLTApplication::MainWindow::MainWindow(juce::String title)
    : juce::DocumentWindow(title, Zolt::kNearBlack, juce::DocumentWindow::allButtons)
{
    setUsingNativeTitleBar(true);
    setContentOwned(new MainComponent(), true);
    setResizable(true, true);
    const auto place = Zolt::placeWindow(primaryUserArea(), std::nullopt);
    setResizeLimits(place.minWidth, place.minHeight, kMaxWidth, kMaxHeight);
    setBounds(place.bounds);
    setVisible(true);
    startTimer(kFramePollMs);
}

void ZOLTApplication::MainWindow::timerCallback()
{
    std::optional<juce::BorderSize<int>> frame;
    if (auto* peer = getPeer())
        if (const auto size = peer->getFrameSizeIfPresent())
            frame = *size;
    const bool known = frame && (frame->getTopAndBottom() > 0 || frame->getLeftAndRight() > 0);
    if (!known) {
        if (++framePolls >= kFramePolls)
            stopTimer();
        return;
    }
    stopTimer();
    const auto area = juce::Desktop::getInstance().getDisplays().getDisplayForRect(getScreenBounds());
    if (area == nullptr || area->userArea.contains(frame->addedTo(getScreenBounds())))
        return;
    setBounds(Zolt::placeWindow(area->userArea, frame).bounds);
}

void ZOLTApplication::MainWindow::closeButtonPressed()
{
    // The window goes at once; a running job then stops and the process ends behind it.
    setVisible(false);
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

const juce::String ZOLTApplication::getApplicationName()
{
    return "ZOLT";
}

const juce::String ZOLTApplication::getApplicationVersion()
{
    return Zolt::build::version;
}

bool ZOLTApplication::moreThanOneInstanceAllowed()
{
    return true;
}

ZOLTApplication::~ZOLTApplication()
{
    closeWindow();
}

void ZOLTApplication::initialise(const juce::String&)
{
    std::optional<int> exitCode;
    // JUCE calls initialise outside its own exception handling: a mode's error ends here.
    try {
        exitCode = runCommandLine(commandLineArguments());
    } catch (const std::exception& e) {
        std::cout << "error: " << e.what() << std::endl;
        exitCode = 1;
    } catch (...) {
        std::cout << "error: unknown error" << std::endl;
        exitCode = 1;
    }
    if (exitCode) {
        setApplicationReturnValue(*exitCode);
        quit();
        return;
    }
    startWindowApplication();
}

void ZOLTApplication::startWindowApplication()
{
    // Without a display JUCE has no screen to centre a window on and would crash.
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty()) {
        std::cerr << "ZOLT: cannot open the window: no display (is DISPLAY set?)" << std::endl;
        setApplicationReturnValue(1);
        quit();
        return;
    }
    buildFontListWithoutScanning();
    Zolt::installCrashHandler(Zolt::FeedbackReporter::crashReportFolder());
    // SIGINT and SIGTERM remove the running export's staged files before the process ends.
    zoltx::installSignalCleanup();
    zoltStartUpdater();
    mainWindow = std::make_unique<MainWindow>(getApplicationName());
    mainWindow->setMenuBar(this);
    // The framework's start-up queries (gsettings) are left to run unwaited: reap them as they end.
    Zolt::reapLeftBehindChildren();
    if (auto* mc = findMainComponent())
        zoltx::clearStaleStaging(mc->exportDir);
    // The window was built from the settings: a file that could not be read, or settings that cannot be
    // saved, are said once, over it.
    if (const auto alert = Zolt::takeSettingsAlert(); alert.message.isNotEmpty())
        juce::AlertWindow::showAsync(juce::MessageBoxOptions()
                                         .withIconType(juce::MessageBoxIconType::WarningIcon)
                                         .withTitle(alert.title)
                                         .withMessage(alert.message)
                                         .withButton("OK")
                                         .withAssociatedComponent(mainWindow.get()),
                                     nullptr);

    juce::Component::SafePointer<MainWindow> window(mainWindow.get());
    crashCheck = std::make_unique<OneShotTimer>([window] {
        if (window == nullptr)
            return;
        if (auto* mc = dynamic_cast<MainComponent*>(window->getContentComponent()))
            Zolt::FeedbackReporter::checkForPastCrash(mc);
    });
    crashCheck->startTimer(kCrashCheckDelayMs);
}

void ZOLTApplication::shutdown()
{
    closeWindow();
    Zolt::stopReapingLeftBehindChildren();
}

void ZOLTApplication::closeWindow()
{
    crashCheck.reset();
    if (mainWindow != nullptr) {
        mainWindow->setVisible(false);
        mainWindow->setMenuBar(nullptr);
    }
    mainWindow.reset();
}

MainComponent* ZOLTApplication::findMainComponent() const
{
    if (mainWindow == nullptr)
        return nullptr;
    return dynamic_cast<MainComponent*>(mainWindow->getContentComponent());
}

juce::StringArray ZOLTApplication::getMenuBarNames()
{
    return { "Tools", "Help" };
}

juce::PopupMenu ZOLTApplication::getMenuForIndex(int index, const juce::String&)
{
    const auto* mc = findMainComponent();
    juce::PopupMenu menu;
    if (index == 0) {
        menu.addItem(referenceLibraryId, "Reference Library", true, mc != nullptr && mc->referenceOpen());
        menu.addItem(commandCenterId, "Command Center", true, mc != nullptr && mc->commandCenterOpen());
        menu.addItem(audiophilePrintId, "Audiophile Print", true, mc != nullptr && mc->audiophile);
        menu.addItem(loudCleanId, "Loud-Clean (High)", true, mc != nullptr && mc->loudAuto);
        menu.addItem(masterCheckId, "Master Check");
        menu.addSeparator();
        menu.addItem(settingsId, "Settings...");
    } else if (index == 1) {
        menu.addItem(faqId, "FAQ");
        menu.addItem(sendFeedbackId, "Send Feedback...");
        menu.addSeparator();
        menu.addItem(replayIntroId, "Replay Intro...");
        menu.addSeparator();
        menu.addItem(checkForUpdatesId, "Check for Updates...");
    }
    return menu;
}

void ZOLTApplication::menuItemSelected(int id, int)
{
    if (id == checkForUpdatesId) {
        zoltCheckForUpdates();
        return;
    }
    auto* mc = findMainComponent();
    if (mc == nullptr)
        return;
    switch (id) {
    case referenceLibraryId: mc->toggleReference(); break;
    case commandCenterId: mc->toggleCommandCenter(); break;
    case audiophilePrintId: mc->toggleAudiophile(); break;
    case loudCleanId: mc->loudAuto = !mc->loudAuto; break;
    case masterCheckId: mc->openCheckPanel(); break;
    case settingsId: mc->openSettings(); break;
    case faqId: mc->openFaq(); break;
    case sendFeedbackId: mc->openFeedback(false, juce::File()); break;
    case replayIntroId: mc->replayIntro(); break;
    default: break;
    }
}
