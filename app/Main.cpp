#include "app/Main.h"

#include "app/CommandLine.h"
#include "app/CrashHandler.h"
#include "app/FeedbackReporter.h"
#include "app/Updater.h"
#include "BuildSettings.h"
#include "controller/MainComponent.h"
#include "controller/StagedFile.h"
#include "ui/NeonUI.h"

#include <algorithm>
#include <iostream>

namespace {

constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 860;
constexpr int kMinWidth = 1040;
constexpr int kMinHeight = 720;
constexpr int kMaxWidth = 4000;
constexpr int kMaxHeight = 3000;
constexpr int kCrashCheckDelayMs = 2500;

juce::Rectangle<int> primaryUserArea()
{
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea;
    return { kWindowWidth, kWindowHeight };
}

}  // namespace

namespace Zolt {

juce::Rectangle<int> initialWindowSize(juce::Rectangle<int> userArea)
{
    return { std::min(kWindowWidth, userArea.getWidth()), std::min(kWindowHeight, userArea.getHeight()) };
}

}  // namespace Zolt

ZOLTApplication::MainWindow::MainWindow(juce::String title)
    : juce::DocumentWindow(title, Zolt::kNearBlack, juce::DocumentWindow::allButtons)
{
    setUsingNativeTitleBar(true);
    setContentOwned(new MainComponent(), true);
    setResizable(true, true);
    setResizeLimits(kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);
    const auto size = Zolt::initialWindowSize(primaryUserArea());
    centreWithSize(size.getWidth(), size.getHeight());
    setVisible(true);
}

void ZOLTApplication::MainWindow::closeButtonPressed()
{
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
        exitCode = runCommandLine(getCommandLineParameterArray());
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
    Zolt::installCrashHandler(Zolt::FeedbackReporter::crashReportFolder());
    // SIGINT and SIGTERM remove the running export's staged files before the process ends.
    zoltx::installSignalCleanup();
    zoltStartUpdater();
    mainWindow = std::make_unique<MainWindow>(getApplicationName());
    mainWindow->setMenuBar(this);
    if (auto* mc = findMainComponent())
        zoltx::clearStaleStaging(mc->exportDir);

    juce::Component::SafePointer<MainWindow> window(mainWindow.get());
    juce::Timer::callAfterDelay(kCrashCheckDelayMs, [window] {
        if (window == nullptr)
            return;
        if (auto* mc = dynamic_cast<MainComponent*>(window->getContentComponent()))
            Zolt::FeedbackReporter::checkForPastCrash(mc);
    });
}

void ZOLTApplication::shutdown()
{
    closeWindow();
}

void ZOLTApplication::closeWindow()
{
    if (mainWindow != nullptr)
        mainWindow->setMenuBar(nullptr);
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
