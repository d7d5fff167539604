#include "app/CommandLine.h"
#include "app/CrashHandler.h"
#include "app/FeedbackReporter.h"
#include "app/Main.h"
#include "app/Settings.h"
#include "app/Updater.h"
#include "app_test_support.h"
#include "main_window_support.h"
#include "screen_capture.h"
#include "controller/ExportFormats.h"
#include "controller/MainComponent.h"
#include "signals.h"
#include "tempdir.h"
#include "ui/CommandCenter.h"
#include "ui/FeedbackPanel.h"
#include "ui/ListenPanel.h"
#include "ui/MasterCheckPanel.h"
#include "ui/ProPanel.h"
#include "ui/RefPanel.h"
#include "ui/ViewLayouts.h"
#include "ui/Views.h"
#include "ui/ZoltShell.h"
#include "ui_harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

struct Item {
    int id;
    juce::String text;
    bool ticked;
};

bool operator==(const Item& a, const Item& b)
{
    return a.id == b.id && a.text == b.text && a.ticked == b.ticked;
}

std::ostream& operator<<(std::ostream& out, const Item& item)
{
    return out << item.id << " \"" << item.text << "\"" << (item.ticked ? " ticked" : "");
}

// Every entry of a menu: separators as id 0 with empty text. Fails the test on a disabled item.
std::vector<Item> itemsOf(const juce::PopupMenu& menu)
{
    std::vector<Item> items;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const auto& entry = it.getItem();
        if (entry.isSeparator) {
            items.push_back({ 0, "", false });
            continue;
        }
        EXPECT_TRUE(entry.isEnabled) << entry.text;
        items.push_back({ entry.itemID, entry.text, entry.isTicked });
    }
    return items;
}

std::vector<Item> toolsMenu(bool reference, bool commandCenter, bool audiophile, bool loudClean)
{
    return { { 21776, "Reference Library", reference },   { 21777, "Command Center", commandCenter },
             { 21778, "Audiophile Print", audiophile },   { 21782, "Loud-Clean (High)", loudClean },
             { 21783, "Master Check", false },            { 0, "", false },
             { 21779, "Settings...", false } };
}

const std::vector<Item> kHelpMenu = { { 21780, "FAQ", false },           { 21784, "Send Feedback...", false },
                                      { 0, "", false },                  { 21781, "Replay Intro...", false },
                                      { 0, "", false },                  { 21761, "Check for Updates...", false } };

const int kControllerItems[] = { 21776, 21777, 21778, 21782, 21783, 21779, 21780, 21784, 21781, 99999 };

// The coach tips' and side panels' place: below the top strip, above the navigation bar.
juce::Rectangle<int> panelArea(const MainComponent& mc)
{
    return Zolt::layoutWindow(mc.getWidth(), mc.getHeight()).panel;
}

// `c` is visible at `area` and in front: a click in the middle of `area` reaches it or its children.
testing::AssertionResult inFrontAt(MainComponent& mc, juce::Component* c, juce::Rectangle<int> area)
{
    if (c == nullptr || !c->isVisible())
        return testing::AssertionFailure() << "not shown";
    if (c->getBounds() != area)
        return testing::AssertionFailure() << "at " << c->getBounds().toString() << ", not " << area.toString();
    auto* hit = mc.getComponentAt(area.getCentre());
    if (hit != c && !c->isParentOf(hit))
        return testing::AssertionFailure() << "behind " << (hit != nullptr ? hit->getName() : "nothing");
    return testing::AssertionSuccess();
}

bool shown(const juce::Component* c)
{
    return c != nullptr && c->isVisible();
}

// While it lives, the process's updater reads a feed that offers 9.0.0 and hands what a check
// finds to `seen` instead of showing it.
class OfferedUpdate {
public:
    OfferedUpdate()
    {
        const juce::File feed(juce::String((dir / "appcast.xml").string()));
        EXPECT_TRUE(feed.replaceWithText(
            "<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><item>"
            "<sparkle:shortVersionString>9.0.0</sparkle:shortVersionString><link>https://zolt.audio/9</link>"
            "</item></channel></rss>"));
        updater.setFeed(juce::URL(feed));
        updater.present = [this](const Zolt::UpdateCheck& result) { seen = result; };
    }
    ~OfferedUpdate()
    {
        apptest::pumpUntil([this] { return !updater.isChecking(); }, 60000);
        updater.setFeed(previousFeed);
        updater.present = Zolt::showUpdateResult;
    }
    OfferedUpdate(const OfferedUpdate&) = delete;
    OfferedUpdate& operator=(const OfferedUpdate&) = delete;

    // True once a check has presented its result.
    bool arrived(int timeoutMs = 60000)
    {
        return apptest::pumpUntil([this] { return seen.has_value(); }, timeoutMs);
    }

    testsig::TempDir dir;
    Zolt::Updater& updater = (zoltStartUpdater(), *zoltUpdater());
    const juce::URL previousFeed = updater.feedAddress();
    std::optional<Zolt::UpdateCheck> seen;
};

class Window : public testing::Test {
protected:
    void SetUp() override
    {
        Zolt::prefs()->clear();
        Zolt::prefs()->saveIfNeeded();
    }
    void TearDown() override { app.shutdown(); }

    // Starts the window application as a launch without arguments does.
    ZOLTApplication::MainWindow& open()
    {
        app.initialise({});
        auto* window = apptest::findMainWindow();
        EXPECT_NE(window, nullptr);
        return *window;
    }

    // The controller of a window that open() made.
    static MainComponent& controllerOf(ZOLTApplication::MainWindow& window)
    {
        auto* mc = dynamic_cast<MainComponent*>(window.getContentComponent());
        EXPECT_NE(mc, nullptr);
        return *mc;
    }

    ZOLTApplication app;
};

TEST(CommandLine, NoArgumentsOrAFileNameStartTheWindow)
{
    EXPECT_EQ(runCommandLine({}), std::nullopt);
    EXPECT_EQ(runCommandLine({ "song.wav" }), std::nullopt);
}

TEST(WindowSize, IsLimitedToTheUserArea)
{
    EXPECT_EQ(Zolt::initialWindowSize({ 0, 0, 1920, 1080 }), juce::Rectangle<int>(1280, 860));
    EXPECT_EQ(Zolt::initialWindowSize({ 0, 25, 1024, 743 }), juce::Rectangle<int>(1024, 743));
    EXPECT_EQ(Zolt::initialWindowSize({ 0, 0, 1280, 800 }), juce::Rectangle<int>(1280, 800));
}

TEST_F(Window, OpensTitledCentredAtItsSizeWithLimits)
{
    auto& window = open();
    EXPECT_EQ(window.getName(), "ZOLT");
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isOnDesktop());
    EXPECT_TRUE(window.isUsingNativeTitleBar());
    EXPECT_EQ(window.getBackgroundColour(), juce::Colour(0xff070709));
    EXPECT_EQ(window.getDesktopWindowStyleFlags() & juce::ComponentPeer::windowHasMinimiseButton,
              juce::ComponentPeer::windowHasMinimiseButton);
    EXPECT_EQ(window.getDesktopWindowStyleFlags() & juce::ComponentPeer::windowHasMaximiseButton,
              juce::ComponentPeer::windowHasMaximiseButton);
    EXPECT_EQ(window.getDesktopWindowStyleFlags() & juce::ComponentPeer::windowHasCloseButton,
              juce::ComponentPeer::windowHasCloseButton);

    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    const auto expected = Zolt::initialWindowSize(area);
    EXPECT_EQ(window.getWidth(), expected.getWidth());
    EXPECT_EQ(window.getHeight(), expected.getHeight());
    EXPECT_LE(std::abs(window.getBounds().getCentreX() - area.getCentreX()), 1);
    EXPECT_LE(std::abs(window.getBounds().getCentreY() - area.getCentreY()), 1);

    EXPECT_TRUE(window.isResizable());
    auto* limits = window.getConstrainer();
    ASSERT_NE(limits, nullptr);
    EXPECT_EQ(limits->getMinimumWidth(), 1040);
    EXPECT_EQ(limits->getMinimumHeight(), 720);
    EXPECT_EQ(limits->getMaximumWidth(), 4000);
    EXPECT_EQ(limits->getMaximumHeight(), 3000);

    // Resizing goes through the window's constrainer.
    window.setBoundsConstrained(window.getBounds().withSize(500, 400));
    EXPECT_EQ(window.getWidth(), 1040);
    EXPECT_EQ(window.getHeight(), 720);
    window.setBoundsConstrained(window.getBounds().withSize(5000, 5000));
    EXPECT_EQ(window.getWidth(), 4000);
    EXPECT_EQ(window.getHeight(), 3000);

    // The content is the controller, at the window's size.
    auto* mc = dynamic_cast<MainComponent*>(window.getContentComponent());
    ASSERT_NE(mc, nullptr);
    EXPECT_EQ(mc->getWidth(), window.getWidth());
}

TEST_F(Window, MenuBarIsTheWindowsOwnWithToolsAndHelp)
{
    auto& window = open();
    auto* bar = dynamic_cast<juce::MenuBarComponent*>(window.getMenuBarComponent());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->getModel(), &app);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(app.getMenuBarNames(), juce::StringArray({ "Tools", "Help" }));

    // A fresh MainComponent: only Loud-Clean is on.
    EXPECT_EQ(itemsOf(app.getMenuForIndex(0, "Tools")), toolsMenu(false, false, false, true));
    EXPECT_EQ(itemsOf(app.getMenuForIndex(1, "Help")), kHelpMenu);
    EXPECT_TRUE(app.getMenuForIndex(2, {}).getNumItems() == 0);
    EXPECT_TRUE(app.getMenuForIndex(-1, {}).getNumItems() == 0);

    app.shutdown();
    EXPECT_EQ(apptest::findMainWindow(), nullptr);
    EXPECT_EQ(itemsOf(app.getMenuForIndex(0, "Tools")), toolsMenu(false, false, false, false));
}

TEST_F(Window, ControllerItemsDoNothingWithoutAMainComponent)
{
    auto& window = open();
    auto* content = new juce::Component();
    window.setContentOwned(content, false);
    for (const int id : kControllerItems)
        app.menuItemSelected(id, 0);
    EXPECT_EQ(window.getContentComponent(), content);
    // "Replay Intro..." would have stored the coach-mark flag.
    EXPECT_FALSE(Zolt::prefs()->containsKey(Zolt::keys::coachMarksShown));

    app.shutdown();
    for (const int id : kControllerItems)
        app.menuItemSelected(id, 0);
    EXPECT_FALSE(Zolt::prefs()->containsKey(Zolt::keys::coachMarksShown));
}

TEST_F(Window, ItemsActOnTheMainComponentAndTicksFollowIt)
{
    auto& window = open();
    auto* mc = new MainComponent();
    window.setContentOwned(mc, false);
    OfferedUpdate update;

    struct Ticks {
        bool reference = false, commandCenter = false, audiophile = false, loudClean = true;
    };
    struct Case {
        int id;
        Ticks after;  // the Tools menu's ticks once the item has run
        std::function<void(MainComponent&)> reached;
    };
    const auto fullWindow = [](MainComponent& m, juce::Component* c) {
        EXPECT_TRUE(inFrontAt(m, c, m.getLocalBounds()));
    };
    const auto overContent = [](MainComponent& m, juce::Component* c) { EXPECT_TRUE(inFrontAt(m, c, panelArea(m))); };
    const auto rackPill = [](MainComponent& m) -> Zolt::NeonPill& { return m.studioView->proRack->audiophileButton; };

    const std::vector<Case> cases = {
        { 21776, { true, false, false, true },
          [](MainComponent& m) {
              EXPECT_TRUE(shown(m.refPanel.get()));
              EXPECT_TRUE(m.refPanel->isShowing());
          } },
        { 21776, { false, false, false, true }, [](MainComponent& m) { EXPECT_FALSE(shown(m.refPanel.get())); } },
        { 21777, { false, true, false, true },
          [](MainComponent& m) {
              ASSERT_NE(m.commandCenter, nullptr);
              EXPECT_TRUE(m.commandCenter->isOnDesktop());
              EXPECT_TRUE(m.commandCenter->isVisible());
          } },
        { 21777, { false, false, false, true }, [](MainComponent& m) { EXPECT_EQ(m.commandCenter, nullptr); } },
        { 21778, { false, false, true, true },
          [&](MainComponent& m) {
              EXPECT_TRUE(m.audiophile);
              EXPECT_TRUE(rackPill(m).lit);
              EXPECT_EQ(rackPill(m).getButtonText(), "ON");
          } },
        { 21778, { false, false, false, true },
          [&](MainComponent& m) {
              EXPECT_FALSE(m.audiophile);
              EXPECT_FALSE(rackPill(m).lit);
              EXPECT_EQ(rackPill(m).getButtonText(), "OFF");
          } },
        { 21782, { false, false, false, false }, [](MainComponent& m) { EXPECT_FALSE(m.loudAuto); } },
        { 21782, { false, false, false, true }, [](MainComponent& m) { EXPECT_TRUE(m.loudAuto); } },
        { 21783, {}, [&](MainComponent& m) { overContent(m, m.checkPanel.get()); } },
        { 21779, {},
          [&](MainComponent& m) {
              fullWindow(m, m.settings.get());
              EXPECT_EQ(m.settings->versionText, app.getApplicationVersion());
          } },
        { 21780, {}, [&](MainComponent& m) { fullWindow(m, m.faq.get()); } },
        { 21784, {},
          [&](MainComponent& m) {
              overContent(m, m.feedbackPanel.get());
              EXPECT_FALSE(m.feedbackPanel->crashMode);
              EXPECT_EQ(m.feedbackPanel->crashFile, juce::File());
          } },
        { 21781, {},
          [&](MainComponent& m) {
              fullWindow(m, m.onboarding.get());
              EXPECT_EQ(m.onboarding->index, 0);
              EXPECT_EQ(Zolt::prefs()->getValue(Zolt::keys::coachMarksShown), "0");
              EXPECT_FALSE(Zolt::prefs()->containsKey(Zolt::keys::hasOnboarded));
          } },
        { 21761, {},
          [&](MainComponent&) {
              ASSERT_TRUE(update.arrived());
              EXPECT_EQ(update.seen->outcome, Zolt::UpdateCheck::Outcome::newerVersion);
              EXPECT_EQ(update.seen->newestVersion, "9.0.0");
          } },
    };

    // The table holds every item of both menus.
    std::set<int> menuIds, tableIds;
    for (const auto& item : toolsMenu(false, false, false, false))
        menuIds.insert(item.id);
    for (const auto& item : kHelpMenu)
        menuIds.insert(item.id);
    menuIds.erase(0);
    for (const auto& c : cases)
        tableIds.insert(c.id);
    EXPECT_EQ(tableIds, menuIds);

    EXPECT_EQ(itemsOf(app.getMenuForIndex(0, "Tools")), toolsMenu(false, false, false, true));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        app.menuItemSelected(c.id, 0);
        ASSERT_EQ(window.getContentComponent(), mc);
        c.reached(*mc);
        EXPECT_EQ(itemsOf(app.getMenuForIndex(0, "Tools")),
                  toolsMenu(c.after.reference, c.after.commandCenter, c.after.audiophile, c.after.loudClean));
        EXPECT_EQ(itemsOf(app.getMenuForIndex(1, "Help")), kHelpMenu);
    }
}

TEST_F(Window, FirstLaunchShowsTheIntroThenTheTipsAndNeitherAgain)
{
    apptest::FirstLaunch firstLaunch;
    auto& mc = controllerOf(open());
    ASSERT_TRUE(apptest::pumpUntil([&mc] { return shown(mc.onboarding.get()); }, 60000));
    EXPECT_TRUE(inFrontAt(mc, mc.onboarding.get(), mc.getLocalBounds()));
    uitest::savePng(uitest::snapshotOf(mc), "first-launch-onboarding");

    // Through the intro's own buttons: Next over the first three cards, then "Get started".
    auto& intro = *mc.onboarding;
    for (int card = 1; card < 4; ++card) {
        EXPECT_EQ(intro.nextButton.getButtonText(), "Next");
        ASSERT_TRUE(apptest::clickThroughWindow(intro.nextButton));
        EXPECT_EQ(intro.index, card);
    }
    EXPECT_EQ(intro.nextButton.getButtonText(), "Get started");
    EXPECT_EQ(apptest::storedOnDisk(Zolt::keys::hasOnboarded), "");
    ASSERT_TRUE(apptest::clickThroughWindow(intro.nextButton));

    // At once: the intro gone, the Studio view with the tips in front of its content.
    EXPECT_FALSE(intro.isVisible());
    EXPECT_EQ(apptest::storedOnDisk(Zolt::keys::hasOnboarded), "1");
    EXPECT_EQ(mc.currentView, 1);
    EXPECT_TRUE(mc.studioView->isVisible());
    EXPECT_TRUE(inFrontAt(mc, mc.coach.get(), panelArea(mc)));
    // The Studio view's own posted call finds the tips up and leaves them be.
    apptest::pumpFor(100);
    EXPECT_TRUE(shown(mc.coach.get()));
    EXPECT_EQ(mc.coach->index, 0);
    uitest::savePng(uitest::snapshotOf(mc), "first-launch-coach-tips");

    for (int tip = 0; tip < 3; ++tip) {
        EXPECT_EQ(apptest::storedOnDisk(Zolt::keys::coachMarksShown), "");
        ASSERT_TRUE(apptest::clickThroughWindow(*mc.coach));
    }
    EXPECT_FALSE(mc.coach->isVisible());
    EXPECT_EQ(apptest::storedOnDisk(Zolt::keys::coachMarksShown), "1");

    // The next opening shows neither, also when the Studio view opens.
    app.shutdown();
    auto& again = controllerOf(open());
    apptest::pumpFor(200);
    again.gotoView(1);
    apptest::pumpFor(100);
    EXPECT_FALSE(shown(again.onboarding.get()));
    EXPECT_FALSE(shown(again.coach.get()));

    // "Replay Intro...": the intro from its first card, only the tips' flag cleared.
    app.menuItemSelected(21781, 0);
    EXPECT_TRUE(inFrontAt(again, again.onboarding.get(), again.getLocalBounds()));
    EXPECT_EQ(again.onboarding->index, 0);
    EXPECT_EQ(apptest::storedOnDisk(Zolt::keys::coachMarksShown), "0");
    EXPECT_EQ(apptest::storedOnDisk(Zolt::keys::hasOnboarded), "1");
}

TEST_F(Window, FirstStartOfTheExecutableRunsCleanAndWritesItsSettingsSlow)
{
    testsig::TempDir root;
    const auto home = root / "home";
    const auto state = root / "state";
    for (const auto& folder : { home, state, root / "cache" })
        std::filesystem::create_directories(folder);
    const apptest::Environment environment = { { "HOME", home.string() },
                                               { "XDG_CONFIG_HOME", (home / ".config").string() },
                                               { "XDG_STATE_HOME", state.string() },
                                               { "XDG_CACHE_HOME", (root / "cache").string() } };
    const juce::File settings(juce::String((home / ".config/ZOLT/ZOLT.settings").string()));
    const juce::File reports(juce::String((state / "ZOLT/DiagnosticReports").string()));

    const auto started = juce::Time::currentTimeMillis();
    apptest::RunningProcess zolt(apptest::startZoltWith({}, environment, (root / "out.txt").string()));
    // Past its own crash check, 2.5 s after the window opened, which stores the time of the scan.
    ASSERT_TRUE(apptest::pumpUntil(
        [&settings] { return apptest::storedOnDisk(Zolt::keys::crashScanMs, settings).isNotEmpty(); }, 120000));
    // A write beyond a file-size limit fails instead of ending it: it ignores that signal itself.
    std::ifstream status("/proc/" + std::to_string(zolt.pid) + "/status");
    std::string line;
    unsigned long long ignored = 0;
    while (std::getline(status, line))
        if (line.rfind("SigIgn:", 0) == 0)
            ignored = std::stoull(line.substr(7), nullptr, 16);
    EXPECT_NE(ignored & (1ULL << (SIGXFSZ - 1)), 0u);
    // Whatever it started at start-up (the framework's gsettings queries) has been reaped.
    EXPECT_TRUE(apptest::pumpUntil([&zolt] { return apptest::zombieChildrenOf(zolt.pid).empty(); }, 60000))
        << testing::PrintToString(apptest::zombieChildrenOf(zolt.pid));
    EXPECT_EQ(zolt.end(SIGINT), 0);

    const auto scanned = apptest::storedOnDisk(Zolt::keys::crashScanMs, settings).getLargeIntValue();
    EXPECT_GE(scanned, started + 2400);
    EXPECT_LE(scanned, juce::Time::currentTimeMillis());
    EXPECT_TRUE(reports.isDirectory());
    EXPECT_EQ(reports.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
}

TEST_F(Window, CheckForUpdatesReachesTheUpdaterWithoutAWindow)
{
    ASSERT_EQ(apptest::findMainWindow(), nullptr);

    OfferedUpdate update;
    app.menuItemSelected(21761, 0);
    ASSERT_TRUE(update.arrived());
    EXPECT_EQ(update.seen->outcome, Zolt::UpdateCheck::Outcome::newerVersion);
    EXPECT_EQ(update.seen->newestVersion, "9.0.0");
    EXPECT_EQ(update.seen->downloadPage, "https://zolt.audio/9");
    EXPECT_FALSE(update.updater.isChecking());
    EXPECT_EQ(apptest::findMainWindow(), nullptr);
}

TEST_F(Window, ClosingTheWindowQuits)
{
    // A quit ends the message loop for good, so it runs in a process of its own (a fresh run of the tests).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto& window = open();
            window.closeButtonPressed();
            // The message loop ends: the quit request was answered.
            const bool loopEnded = !juce::MessageManager::getInstance()->runDispatchLoopUntil(2000);
            app.shutdown();
            std::_Exit(loopEnded && apptest::findMainWindow() == nullptr ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(Window, CrashCheckRunsOnceAfterTheWindowOpenedSlow)
{
    const auto opened = juce::Time::getMillisecondCounter();
    auto& window = open();
    window.setContentOwned(new MainComponent(), false);

    apptest::pumpFor(1500);
    if (juce::Time::getMillisecondCounter() - opened < 2400) {
        EXPECT_FALSE(Zolt::prefs()->containsKey(Zolt::keys::crashScanMs));
    }

    ASSERT_TRUE(apptest::pumpUntil([] { return Zolt::prefs()->containsKey(Zolt::keys::crashScanMs); }, 30000));
    const auto scanned = Zolt::storedCrashScanMs();
    // The framework's timer counts whole milliseconds: allow it one early tick.
    EXPECT_GE(juce::Time::getMillisecondCounter() - opened, 2499u);

    apptest::pumpFor(500);
    EXPECT_EQ(Zolt::storedCrashScanMs(), scanned);
}

TEST_F(Window, CrashCheckSkippedWhenTheWindowIsGoneSlow)
{
    auto& window = open();
    window.setContentOwned(new MainComponent(), false);
    app.shutdown();
    apptest::pumpFor(3000);
    EXPECT_FALSE(Zolt::prefs()->containsKey(Zolt::keys::crashScanMs));
}

// A start of the real executable, with the test's HOME and folders, that crashes with `signal`
// once its own start-up crash check has stored "crashScanMs". Returns the crash report it left
// (the only file in the report folder), or the empty juce::File.
juce::File crashAfterTheStartCheck(int signal)
{
    const auto reports = Zolt::FeedbackReporter::crashReportFolder();
    reports.deleteRecursively();
    testsig::TempDir dir;
    apptest::RunningProcess zolt(apptest::startZolt({}, {}, (dir / "out.txt").string()));
    const bool checked = apptest::pumpUntil(
        [] { return apptest::storedOnDisk(Zolt::keys::crashScanMs).isNotEmpty(); }, 120000);
    EXPECT_TRUE(checked);
    if (!checked)
        return {};
    const auto crashed = static_cast<long long>(::time(nullptr));
    // The crash handler writes its report, then the framework's handler kills the process.
    EXPECT_EQ(zolt.end(signal), 128 + SIGKILL);

    const auto found = reports.findChildFiles(juce::File::findFilesAndDirectories, false);
    EXPECT_EQ(found.size(), 1);
    if (found.size() != 1)
        return {};
    const auto name = found[0].getFileName().toStdString();
    EXPECT_TRUE(name == Zolt::crashReportName(crashed) || name == Zolt::crashReportName(crashed + 1)) << name;
    EXPECT_TRUE(found[0].loadFileAsString().contains(juce::String("\nSignal: ") + juce::String(signal) + " ("));
    return found[0];
}

// The next start after a crash: the settings the crashed run stored, then the window.
TEST_F(Window, CrashIsOfferedAtTheNextStartAfterTheCheckSlow)
{
    const auto report = crashAfterTheStartCheck(SIGSEGV);
    ASSERT_NE(report, juce::File());
    EXPECT_TRUE(report.loadFileAsString().contains("(SIGSEGV)"));

    Zolt::prefs()->reload();
    const auto scannedBefore = Zolt::storedCrashScanMs();
    ASSERT_GT(scannedBefore, 0);
    const auto opened = juce::Time::getMillisecondCounter();
    auto& mc = controllerOf(open());
    ASSERT_TRUE(apptest::pumpUntil([&mc] { return shown(mc.feedbackPanel.get()); }, 30000));
    const auto after = juce::Time::getMillisecondCounter() - opened;
    // The framework's timer counts whole milliseconds: allow it one early tick. A loaded machine may
    // deliver the timer late, never early.
    EXPECT_GE(after, 2499u);
    EXPECT_LE(after, 30000u);

    EXPECT_TRUE(inFrontAt(mc, mc.feedbackPanel.get(), panelArea(mc)));
    EXPECT_TRUE(mc.feedbackPanel->crashMode);
    EXPECT_EQ(mc.feedbackPanel->crashFile, report);
    EXPECT_EQ(mc.feedbackPanel->subject(), "ZOLT crash report");
    EXPECT_TRUE(mc.feedbackPanel->mailBody({}).contains(report.getFileName()));
    EXPECT_GT(Zolt::storedCrashScanMs(), scannedBefore);
}

TEST_F(Window, CrashWithPromptsOffIsNotOfferedSlow)
{
    Zolt::FeedbackReporter::setCrashPromptsEnabled(false);
    const auto report = crashAfterTheStartCheck(SIGABRT);
    ASSERT_NE(report, juce::File());
    EXPECT_TRUE(report.loadFileAsString().contains("(SIGABRT)"));

    Zolt::prefs()->reload();
    EXPECT_TRUE(Zolt::storedFlag(Zolt::keys::crashPromptsOff));
    const auto scannedBefore = Zolt::storedCrashScanMs();
    auto& mc = controllerOf(open());
    // The check runs, renewing the scan time, and offers nothing.
    ASSERT_TRUE(apptest::pumpUntil([scannedBefore] { return Zolt::storedCrashScanMs() > scannedBefore; }, 30000));
    apptest::pumpFor(100);
    EXPECT_FALSE(shown(mc.feedbackPanel.get()));
}

}  // namespace

namespace {

TEST(Launch, WithoutADisplayTheWindowApplicationEndsWithAClearError)
{
    const auto state = juce::File(juce::SystemStats::getEnvironmentVariable("XDG_STATE_HOME", {}));
    const auto reports = state.getChildFile("ZOLT/DiagnosticReports");
    reports.deleteRecursively();

    const auto result = apptest::runZolt({}, { "DISPLAY", "WAYLAND_DISPLAY" });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_NE(result.errors.find("cannot open the window"), std::string::npos) << result.errors;
    EXPECT_FALSE(reports.exists());
}

}  // namespace

namespace {

// The window tests on a 1366 x 768 screen.
class UiLaptop : public Window {};

// Wheel steps down (up with a positive `deltaY`) over the middle of `c` (or over `at`, in its
// coordinates), sent through its window's peer as the display would send them, until `done`
// holds; at most `steps` of them.
bool wheelUntil(juce::Component& c, const std::function<bool()>& done, int steps = 60,
                std::optional<juce::Point<int>> at = std::nullopt, float deltaY = -0.25f)
{
    auto* peer = c.getPeer();
    if (peer == nullptr)
        return false;
    const auto point = peer->getComponent().getLocalPoint(&c, at.value_or(c.getLocalBounds().getCentre())).toFloat();
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = deltaY;
    for (int i = 0; i < steps && !done(); ++i) {
        peer->handleMouseWheel(juce::MouseInputSource::InputSourceType::mouse, point, juce::Time::currentTimeMillis(),
                               wheel);
        apptest::pumpFor(5);
    }
    return done();
}

// `c`, a control of the Studio deck, lies wholly in the part of the deck its viewport shows.
bool inView(const StudioView& studio, const juce::Component& c)
{
    return studio.deckViewport.getViewArea().contains(c.getBoundsInParent());
}

// `c`, a control of the Studio view, is whole on screen without scrolling: inside the view, on the
// part of the deck its viewport shows when it is on the deck, clear of Master and Next, and a click
// at its middle reaches it.
testing::AssertionResult wholeInView(StudioView& studio, juce::Component& c)
{
    const auto area = studio.getLocalArea(&c, c.getLocalBounds());
    if (!studio.getLocalBounds().contains(area))
        return testing::AssertionFailure() << "outside the view at " << area.toString();
    if (studio.deck.isParentOf(&c) && !inView(studio, c))
        return testing::AssertionFailure() << "scrolled out of the deck at " << area.toString();
    if (&c != &studio.masterPill && &c != &studio.nextPill
        && (area.intersects(studio.masterPill.getBounds()) || area.intersects(studio.nextPill.getBounds())))
        return testing::AssertionFailure() << "under the action row at " << area.toString();
    auto* hit = studio.getComponentAt(area.getCentre());
    if (hit != &c && !c.isParentOf(hit))
        return testing::AssertionFailure() << "behind another component at " << area.toString();
    return testing::AssertionSuccess();
}

}  // namespace

TEST_F(UiLaptop, WindowFitsTheScreenAndTheStudioControlsAreInViewAtTheMinimumSize)
{
    auto& window = open();
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    ASSERT_EQ(area.getHeight(), 768);
    // The window leaves room for a title bar above it and borders around it.
    EXPECT_TRUE(area.contains(juce::BorderSize<int>(32, 4, 4, 4).addedTo(window.getBounds())))
        << window.getBounds().toString();
    EXPECT_EQ(window.getWidth(), 1280);

    auto& mc = controllerOf(window);
    mc.trackLoaded = true;
    mc.hasPreview = true;
    mc.gotoView(1);
    auto& studio = *mc.studioView;
    apptest::pumpFor(50);
    uitest::savePng(uitest::snapshotOf(mc), "laptop-studio");
    // Listen, the transport and the Volume row are in view without scrolling: on this screen, also
    // under a window manager's title bar, and in the smallest window, also inside a frame's borders.
    const auto allInView = [&](const juce::String& where) {
        SCOPED_TRACE(where.toStdString());
        apptest::pumpFor(20);
        for (auto* c : std::initializer_list<juce::Component*> {
                 &studio.listenPill, &studio.premasterPill, &studio.playPill, &studio.abSelector, &studio.masterPill,
                 &studio.volumeCaption, &studio.volumeSlider, &studio.volumeLabel, &studio.mutePill })
            EXPECT_TRUE(wholeInView(studio, *c)) << c->getName() << " " << c->getTitle();
    };
    allInView("laptop");
    studio.setSize(studio.getWidth(), studio.getHeight() - 25);
    allInView("laptop under a title bar");
    uitest::savePng(uitest::snapshotOf(studio), "laptop-studio-title-bar");

    window.setBoundsConstrained(window.getBounds().withSize(500, 400));
    ASSERT_EQ(window.getWidth(), 1040);
    ASSERT_EQ(window.getHeight(), 720);
    apptest::pumpFor(50);
    ASSERT_TRUE(studio.isShowing());
    // The deck's cards close up and the Volume row moves below the rack.
    EXPECT_TRUE(studio.masterPill.isShowing());
    uitest::savePng(uitest::snapshotOf(mc), "laptop-studio-minimum");
    allInView("minimum");
    studio.setSize(studio.getWidth() - 2, studio.getHeight() - 25);
    allInView("minimum inside a frame");
    uitest::savePng(uitest::snapshotOf(studio), "laptop-studio-minimum-framed");
    studio.setSize(studio.getWidth() + 2, studio.getHeight() + 25);
    apptest::pumpFor(20);

    int plays = 0;
    const auto play = studio.playPill.onClick;
    studio.playPill.onClick = [&] {
        ++plays;
        play();
    };
    ASSERT_TRUE(apptest::clickThroughWindow(studio.playPill));
    EXPECT_EQ(plays, 1);
    ASSERT_TRUE(apptest::clickThroughWindow(*studio.abSelector.pills[1]));
    EXPECT_TRUE(mc.player.isB);
    ASSERT_TRUE(apptest::clickThroughWindow(*studio.abSelector.pills[0]));
    EXPECT_FALSE(mc.player.isB);
    ASSERT_TRUE(apptest::clickThroughWindow(studio.mutePill));
    EXPECT_TRUE(mc.monitorMuted);
    EXPECT_EQ(studio.mutePill.getButtonText(), "Muted");
    uitest::savePng(uitest::snapshotOf(mc), "laptop-studio-minimum-muted");
}

TEST_F(UiLaptop, CoachTipsScrollTheirSubjectIntoView)
{
    auto& window = open();
    auto& mc = controllerOf(window);
    window.setBoundsConstrained(window.getBounds().withSize(500, 400));
    mc.gotoView(1);
    apptest::pumpFor(50);
    auto& studio = *mc.studioView;
    // Shorter than the minimum window gives it, so that the deck scrolls.
    studio.setSize(studio.getWidth(), 480);
    ASSERT_FALSE(inView(studio, studio.listenPill));

    Zolt::storeFlag(Zolt::keys::coachMarksShown, false);
    mc.maybeShowCoachMarks();
    ASSERT_TRUE(shown(mc.coach.get()));
    EXPECT_TRUE(inView(studio, studio.listenPill));
    ASSERT_TRUE(apptest::clickThroughWindow(*mc.coach));
    EXPECT_EQ(mc.coach->index, 1);
    EXPECT_TRUE(inView(studio, studio.presetSelector));
}

namespace {

// `c`, a control of the Studio deck, with the glow around it in the part of the deck its viewport
// shows without scrolling.
bool shownWithGlow(const StudioView& studio, const juce::Component& c, int glow)
{
    return studio.deckViewport.getViewPositionY() == 0
           && studio.deckViewport.getViewArea().contains(c.getBoundsInParent().expanded(glow));
}

// How far a pill's glow shows beyond its bounds: the rows of its glow image above the pill that
// hold a pixel of alpha 8 or more.
int visibleGlow(Zolt::NeonPill& pill)
{
    const auto& image = pill.glowImage(Zolt::NeonPill::Glow::normal);
    const int margin = pill.margin();
    for (int y = 0; y < margin && y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() >= 8)
                return margin - y;
    return 0;
}

mastering::ListenIssue finding(const char* severity, const char* text)
{
    mastering::ListenIssue issue;
    issue.id = text;
    issue.severity = severity;
    issue.text = text;
    issue.value = 1.0;
    return issue;
}

// Every finding of the open Listen panel comes into view by the wheel over its rows.
void everyFindingReachable(ListenPanel& panel)
{
    const int count = static_cast<int>(panel.mc.listenResult.issues.size());
    ASSERT_GT(panel.shownFindings, 0);
    const auto rows = panel.findingsArea.getCentre();
    ASSERT_TRUE(wheelUntil(panel, [&] { return panel.firstFinding + panel.shownFindings >= count; }, 20, rows));
    // And back up to the first.
    EXPECT_TRUE(wheelUntil(panel, [&] { return panel.firstFinding == 0; }, 20, rows, 0.25f));
}

// Every reference of the open reference panel comes into view by the wheel over its list.
void everyReferenceReachable(RefPanel& panel)
{
    const int count = static_cast<int>(panel.mc.refs.size());
    const auto list = panel.sourceRow.getCentre();
    ASSERT_TRUE(wheelUntil(panel, [&] { return !panel.rowRects[static_cast<size_t>(count - 1)].isEmpty(); }, 20, list));
    EXPECT_TRUE(panel.removePills[count - 1]->isShowing());
}

}  // namespace

TEST_F(UiLaptop, AfterALoadTheFirstStepsShowAndEveryFindingAndReferenceIsReached)
{
    testsig::TempDir dir;
    const juce::File track(juce::File(dir.path().string()).getChildFile("Night Drive.wav"));
    ASSERT_TRUE(zoltx::writeWav(testsig::music(4.0, 44100), track, 24, {}));
    auto& window = open();
    auto& mc = controllerOf(window);
    apptest::pumpFor(50);
    mc.loadTrackFile(track, true);
    ASSERT_TRUE(apptest::pumpUntil([&] { return mc.trackLoaded && !mc.busy; }, 60000));
    // A load runs Listen, whose panel opens over the view.
    ASSERT_TRUE(apptest::pumpUntil([&] { return mc.hasListen && !mc.busy; }, 60000));
    mc.closeListenPanel();
    mc.gotoView(1);
    apptest::pumpFor(50);
    auto& studio = *mc.studioView;
    ASSERT_TRUE(studio.isShowing());
    std::cout << "[ figures ] window " << window.getWidth() << " x " << window.getHeight() << ", view "
              << studio.getWidth() << " x " << studio.getHeight() << std::endl;

    // Listen, Play, A and B with their glows in the deck's visible part; Master in the view, in
    // front of the deck, so that no card covers its glow.
    EXPECT_TRUE(shownWithGlow(studio, studio.listenPill, visibleGlow(studio.listenPill)));
    EXPECT_TRUE(shownWithGlow(studio, studio.playPill, visibleGlow(studio.playPill)));
    EXPECT_TRUE(shownWithGlow(studio, studio.abSelector, visibleGlow(*studio.abSelector.pills[0])));
    EXPECT_TRUE(studio.getLocalBounds().contains(studio.masterPill.getBounds()));
    EXPECT_LT(studio.getIndexOfChildComponent(&studio.deckViewport), studio.getIndexOfChildComponent(&studio.masterPill));
    uitest::savePng(uitest::snapshotOf(mc), "laptop-studio-loaded");

    // Three findings, the problem last, as the engine orders them.
    mc.listenResult.issues = { finding("warn", "Bass hits are spiky -> let the limiter breathe"),
                               finding("high", "The mix clips 14 times -> lower the mix bus"),
                               finding("info", "Tonal tilt is dark for this genre") };
    mc.hasListen = true;
    mc.openListenPanel();
    apptest::pumpFor(50);
    auto& listen = *mc.listenPanel;
    uitest::savePng(uitest::snapshotOf(mc), "laptop-listen");
    everyFindingReachable(listen);

    mc.closeListenPanel();
    for (int i = 0; i < 7; ++i) {
        MainComponent::RefTrack ref;
        ref.name = "Reference " + juce::String(i + 1);
        ref.path = "/music/" + ref.name + ".wav";
        ref.lufs = -9.0 - i;
        mc.refs.push_back(ref);
    }
    mc.toggleReference();
    apptest::pumpFor(50);
    auto& refs = *mc.refPanel;
    EXPECT_GE(refs.shownRows, 4);
    EXPECT_TRUE(refs.chartArea.getHeight() > 0 && !refs.chartArea.intersects(refs.listArea));
    uitest::savePng(uitest::snapshotOf(mc), "laptop-references");
    everyReferenceReachable(refs);

    mc.toggleReference();
    // The Library after a profile was built.
    mc.profileStatus = "Warm Refs.json built + loaded  -  bass-forward, dark tilt, width 0.84";
    mc.gotoView(0);
    apptest::pumpFor(50);
    uitest::savePng(uitest::snapshotOf(mc), "laptop-library-built");

    // The minimum size.
    window.setBoundsConstrained(window.getBounds().withSize(500, 400));
    apptest::pumpFor(50);
    uitest::savePng(uitest::snapshotOf(mc), "laptop-library-built-minimum");
    mc.scanStatus = "Found 4 resonances. The lit ones get tamed; click one to leave it alone.";
    mc.gotoView(1);
    mc.refreshViews();
    apptest::pumpFor(50);
    uitest::savePng(uitest::snapshotOf(mc), "laptop-studio-minimum-scan");
    // The scan's status keeps its 11 px type on two lines in the narrower rack.
    auto& status = studio.proRack->statusLabel;
    const auto lines = status.layoutText(static_cast<float>(status.getWidth() - status.getBorderSize().getLeftAndRight()));
    ASSERT_GT(lines.getNumLines(), 1);
    EXPECT_LE(lines.getHeight(), static_cast<float>(status.getHeight()));
    EXPECT_FLOAT_EQ(lines.getLine(0).runs.getFirst()->font.getHeight(), 11.0f);
    mc.toggleReference();
    apptest::pumpFor(50);
    uitest::savePng(uitest::snapshotOf(mc), "laptop-references-minimum");
    everyReferenceReachable(refs);
    mc.toggleReference();
    mc.openListenPanel();
    apptest::pumpFor(50);
    uitest::savePng(uitest::snapshotOf(mc), "laptop-listen-minimum");
    everyFindingReachable(listen);
}

TEST_F(UiLaptop, TheLibraryRepaintsItsCardsWhenABuiltProfileMakesThemTaller)
{
    auto& window = open();
    auto& mc = controllerOf(window);
    mc.gotoView(0);
    auto& home = *mc.homeView;
    apptest::pumpFor(200);
    const auto before = home.profileCard;

    mc.profileStatus = "Warm Refs.json built + loaded  -  bass-forward, dark tilt, width 0.84";
    mc.refreshViews();
    ASSERT_NE(home.profileCard, before);
    // The display shows what the view paints now along the card's new bottom edge and corners.
    const auto edge = home.profileCard.withTop(home.profileCard.getBottom() - 14).expanded(2, 4);
    const auto painted = uitest::snapshotOf(home).getClippedImage(edge);
    ASSERT_TRUE(apptest::pumpUntil(
        [&] {
            const auto shown = uitest::onScreen(home, edge);
            if (!shown.isValid())
                return false;
            for (int y = 0; y < edge.getHeight(); ++y)
                for (int x = 0; x < edge.getWidth(); ++x) {
                    const auto a = shown.getPixelAt(x, y), b = painted.getPixelAt(x, y);
                    if (std::abs(a.getRed() - b.getRed()) + std::abs(a.getGreen() - b.getGreen())
                            + std::abs(a.getBlue() - b.getBlue()) > 12)
                        return false;
                }
            return true;
        },
        60000));
}
