// The FAQ store and overlay and the settings overlay: the store's seeding and bad files, the
// overlays' layout, clicks and callbacks, the controller's wiring, and snapshots to look at.
#include "app_test_support.h"
#include "main_window_support.h"
#include "ui_harness.h"

#include "app/Settings.h"
#include "app/Updater.h"
#include "controller/MainComponent.h"
#include "ui/Views.h"
#include "ui/ZoltShell.h"

#include <gtest/gtest.h>

namespace {

// Reads raw bytes, then lets JUCE decode them. Line endings come through unchanged, so CRLF can be
// checked on the result, but a UTF-8 byte order mark is dropped here, which is why the test for
// one looks at the file data itself.
juce::String fileBytes(const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData(data);
    return juce::String::createStringFromData(data.getData(), static_cast<int>(data.getSize()));
}

// A fresh store for each test; the settings key goes back to its default.
struct FaqStoreTest : ::testing::Test {
    void SetUp() override
    {
        // Both halves of the state matter. A leftover file would be loaded instead of seeded, and
        // a stored version of 0 makes the next load overwrite whatever a test has just written.
        Zolt::faqFile().deleteFile();
        Zolt::storeFaqVersion(1);
    }
    void TearDown() override { Zolt::faqFile().deleteFile(); }

    // A fatal assertion leaves only the function it stands in, so a failed write is reported but
    // the calling test runs on. The texts passed in hold no line breaks, so replaceWithText's
    // line-ending conversion cannot alter them.
    static void write(const juce::String& text) { ASSERT_TRUE(Zolt::faqFile().replaceWithText(text)); }
};

TEST_F(FaqStoreTest, FirstLoadSeedsTheSevenEntriesWithCrlfAndNoBom)
{
    const auto items = Zolt::loadFaq();
    // The count is asserted fatally because the lines below index up to element 6.
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[0].q, "Does my audio get uploaded?");
    EXPECT_EQ(items[6].q, "How do I master a whole album?");

    const auto file = Zolt::faqFile();
    EXPECT_TRUE(file.getFullPathName().endsWith(".config/ZOLT/faq.json"));
    juce::MemoryBlock data;
    ASSERT_TRUE(file.loadFileAsData(data));
    const auto* bytes = static_cast<const unsigned char*>(data.getData());
    // Guards the three byte reads that follow, since a shorter file would be read past its end.
    ASSERT_GT(data.getSize(), 3u);
    EXPECT_FALSE(bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf);
    const auto text = fileBytes(file);
    EXPECT_TRUE(text.contains("\r\n"));
    // Hops from one line feed to the next until indexOfChar returns -1, looking at the character
    // just before each.
    for (int i = text.indexOfChar('\n'); i >= 0; i = text.indexOfChar(i + 1, '\n'))
        ASSERT_EQ(text[i - 1], '\r') << "bare line feed at " << i;
    // "q" comes before "a" in every object.
    int from = 0;
    // Each round searches from just past the previous "a" key, so it finds the next object's pair.
    // A missing "a" gives -1, which fails the q < a check because q is already known to be at
    // least 0.
    for (int n = 0; n < 7; ++n) {
        const int q = text.indexOf(from, "\"q\"");
        const int a = text.indexOf(from, "\"a\"");
        ASSERT_GE(q, 0);
        ASSERT_LT(q, a);
        from = a + 1;
    }
    // Round trip: what was written must parse back to the built-in entries, so seeding loses
    // neither entries nor answer text.
    const auto reread = Zolt::parseFaq(text);
    ASSERT_EQ(reread.size(), 7u);
    EXPECT_EQ(reread[2].a, Zolt::defaultFaq()[2].a);
}

TEST_F(FaqStoreTest, AUsersFileIsShownAsItIsWithOddValuesAsEmptyText)
{
    // One entry in the file must give exactly one entry back; the built-in seven are not merged
    // in.
    write(R"([{"q": "Only me", "a": "Mine"}])");
    auto items = Zolt::loadFaq();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].q, "Only me");
    EXPECT_EQ(items[0].a, "Mine");

    // Strings and numbers are text; objects, arrays, booleans and null are empty; no element is skipped.
    write(R"([{"q": "No answer"}, 5, {"q": {"x": 1}, "a": [1, 2]}, {"q": true, "a": 3.5}, {"q": null, "a": 42}])");
    items = Zolt::loadFaq();
    ASSERT_EQ(items.size(), 5u);
    // Expected question and answer for each element in file order. The bare 5 is an element and
    // not a value under a key, so it gives an empty pair, while 3.5 under "a" becomes "3.5" even
    // though its "q" is a boolean.
    const char* expected[5][2] = { { "No answer", "" }, { "", "" }, { "", "" }, { "", "3.5" }, { "", "42" } };
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(items[i].q, expected[i][0]) << i;
        EXPECT_EQ(items[i].a, expected[i][1]) << i;
    }
}

TEST_F(FaqStoreTest, BadFilesShowTheBuiltInEntriesAndStayUntouched)
{
    // Valid JSON with one good entry, padded with kMaxFaqBytes spaces so that the total passes the
    // limit. Only its size can cause the refusal; if the limit were ignored, one entry would come
    // back instead of seven.
    juce::String huge = R"([{"q": "Big", "a": "file"})";
    huge += juce::String::repeatedString(" ", static_cast<int>(Zolt::kMaxFaqBytes));
    huge += "]";
    // Covers a wrong root type, an empty array, broken or cut-off JSON, too much nesting and too
    // many bytes. The object under "q" here holds another object and rejects the whole file,
    // whereas {"x": 1} in the test above, one level shallower, only gives empty text. The 100000
    // brackets check that deep nesting is refused and does not exhaust the stack.
    const juce::String cases[] = {
        "{}", "\"just text\"", "[]", "not json at all", "[{\"q\": \"cut",
        "[{\"q\": {\"deeper\": {\"than\": \"needed\"}}}]",
        juce::String::repeatedString("[", 100000) + juce::String::repeatedString("]", 100000),
        huge,
    };
    for (const auto& text : cases) {
        write(text);
        const auto items = Zolt::loadFaq();
        // The message is cut to 40 characters because two of the cases are very long.
        ASSERT_EQ(items.size(), 7u) << text.substring(0, 40);
        EXPECT_EQ(items[0].q, "Does my audio get uploaded?");
        // Falling back must happen in memory only: a user's damaged file stays byte for byte as it
        // was, so it can still be repaired by hand.
        EXPECT_EQ(fileBytes(Zolt::faqFile()), text) << text.substring(0, 40);
    }
}

TEST_F(FaqStoreTest, FaqVersionZeroReseedsTheStore)
{
    write(R"([{"q": "Edited", "a": "by me"}])");
    // With version 1 stored the edit is kept, which shows that the reseeding below comes from the
    // version alone.
    ASSERT_EQ(Zolt::loadFaq().size(), 1u);
    Zolt::storeFaqVersion(0);
    const auto items = Zolt::loadFaq();
    EXPECT_EQ(items.size(), 7u);
    // Loading writes the current version back. If it stayed 0, each later load would wipe the
    // user's edits again.
    EXPECT_EQ(Zolt::storedFaqVersion(), 1);
    EXPECT_EQ(Zolt::parseFaq(fileBytes(Zolt::faqFile())).size(), 7u);
    // Once re-seeded, an edit holds again.
    write(R"([{"q": "Edited again"}])");
    EXPECT_EQ(Zolt::loadFaq().size(), 1u);
}

// ---- FAQ overlay ----------------------------------------------------------------------------

struct UiFaq : FaqStoreTest {};

TEST_F(UiFaq, LayoutAndClicksOpenAndCloseOneCard)
{
    Zolt::FaqOverlay faq;
    int closed = 0;
    faq.onClose = [&] { ++closed; };
    uitest::Stage stage(faq, 1280, 860);

    // Expected positions at 1280 by 860. The close button ends 24 px from the right edge (1166 +
    // 90 = 1256), the title runs from 112 up to that button, and the viewport keeps 24 px on both
    // sides (1280 - 48 = 1232).
    EXPECT_EQ(faq.closeButton.getBounds(), juce::Rectangle<int>(1166, 14, 90, 34));
    EXPECT_EQ(faq.wordmark.getBounds(), juce::Rectangle<int>(29, 17, 110, 28));
    EXPECT_EQ(faq.titleArea, juce::Rectangle<int>(112, 14, 1054, 34));
    EXPECT_EQ(faq.viewport.getBounds(), juce::Rectangle<int>(24, 66, 1232, 780));
    auto& content = *faq.content;
    // The content is 12 px narrower than the viewport.
    EXPECT_EQ(content.getWidth(), 1220);
    ASSERT_EQ(content.items.size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_FALSE(content.expanded[i]);
        EXPECT_EQ(content.heights[i], 48) << i;  // one line of question: 24 + 24
        // A closed card takes 58 px: 48 for itself and a 10 px gap. The third card therefore
        // starts at 116, and the total height of 406 includes the gap below the last card.
        EXPECT_EQ(content.tops[i], static_cast<int>(i) * 58);
    }
    EXPECT_EQ(content.getHeight(), 7 * 58);
    stage.save("faq-collapsed");

    // Content coordinates sit at the viewport's position in the overlay.
    const auto at = [&](int y) { return juce::Point<float>(200.0f, static_cast<float>(66 + y)); };
    stage.click(at(48 + 5));  // the gap between the first two cards
    EXPECT_EQ(content.expanded, std::vector<bool>(7, false));
    // Content y 78 lies in the second card, which spans 58 to 106 when closed.
    stage.click(at(58 + 20));
    EXPECT_TRUE(content.expanded[1]);
    EXPECT_FALSE(content.expanded[0]);
    EXPECT_GT(content.heights[1], 48 + 18);
    // Opening a card moves those below it: the next top is this card's top, plus its new height,
    // plus the gap. Cards above keep their place, so the same click point closes it again.
    EXPECT_EQ(content.tops[2], 58 + content.heights[1] + 10);
    EXPECT_EQ(content.getHeight(), 6 * 58 + content.heights[1] + 10);
    stage.save("faq-expanded");
    stage.click(at(58 + 20));
    EXPECT_FALSE(content.expanded[1]);
    EXPECT_EQ(content.heights[1], 48);

    // Reloading collapses and re-reads the store.
    stage.click(at(20));
    ASSERT_TRUE(content.expanded[0]);
    write(R"([{"q": "One", "a": "Two"}])");
    faq.reload();
    ASSERT_EQ(content.items.size(), 1u);
    EXPECT_EQ(content.expanded, std::vector<bool>(1, false));

    stage.click(faq.closeButton.getBounds().getCentre().toFloat());
    EXPECT_EQ(closed, 1);

    // A narrow window never makes the content narrower than 200 px.
    stage.resize(150, 400);
    EXPECT_EQ(content.getWidth(), 200);
}

// ---- settings overlay -----------------------------------------------------------------------

TEST(UiSettings, OptionalRowsAndPillsFollowTheCallbacks)
{
    Zolt::SettingsOverlay settings;
    settings.setSize(1280, 860);
    settings.build();
    EXPECT_EQ(settings.generalCard, juce::Rectangle<int>(24, 66, 1232, 250));
    // The second card starts 16 px below the first: 66 + 250 + 16 = 332.
    EXPECT_EQ(settings.prefsCard, juce::Rectangle<int>(24, 332, 1232, 146));
    EXPECT_FALSE(settings.folderRowShown);
    EXPECT_FALSE(settings.changeFolderButton.isVisible());
    EXPECT_FALSE(settings.updatesButton.isVisible());
    EXPECT_TRUE(settings.folderLabelArea.isEmpty());
    EXPECT_EQ(settings.replayButton.getBounds(), juce::Rectangle<int>(42, 110, 150, 40));
    EXPECT_EQ(settings.faqButton.getBounds(), juce::Rectangle<int>(204, 110, 130, 40));
    EXPECT_EQ(settings.versionArea, juce::Rectangle<int>(42, 168, 1196, 26));
    EXPECT_EQ(settings.companyArea, juce::Rectangle<int>(42, 198, 1196, 14));
    EXPECT_EQ(settings.websiteHit, juce::Rectangle<int>(42, 224, 150, 22));
    EXPECT_EQ(settings.licensesHit, juce::Rectangle<int>(42, 276, 200, 22));
    EXPECT_EQ(settings.tierSelector->getBounds(), juce::Rectangle<int>(42, 422, 360, 38));

    // Only one of the folder callbacks: still no folder row.
    settings.exportFolderText = [] { return juce::String("/somewhere"); };
    settings.build();
    EXPECT_FALSE(settings.folderRowShown);

    int changes = 0, updates = 0;
    settings.onChangeExportFolder = [&] { ++changes; };
    settings.onCheckForUpdates = [&] { ++updates; };
    auto* selector = settings.tierSelector.get();
    settings.build();
    EXPECT_EQ(settings.tierSelector.get(), selector);  // one selector, however often it is built
    EXPECT_TRUE(settings.folderRowShown);
    // The folder row adds 68 px to the card: 146 + 68 = 214.
    EXPECT_EQ(settings.prefsCard.getHeight(), 214);
    EXPECT_TRUE(settings.changeFolderButton.isVisible());
    EXPECT_EQ(settings.changeFolderButton.getBounds(), juce::Rectangle<int>(1118, 485, 120, 34));
    // The label ends where the button begins (42 + 1076 = 1118), while the path stops 16 px
    // earlier.
    EXPECT_EQ(settings.folderLabelArea, juce::Rectangle<int>(42, 480, 1076, 22));
    EXPECT_EQ(settings.folderPathArea, juce::Rectangle<int>(42, 502, 1060, 22));
    EXPECT_TRUE(settings.updatesButton.isVisible());
    EXPECT_EQ(settings.updatesButton.getBounds(), juce::Rectangle<int>(346, 110, 190, 40));

    uitest::Stage stage(settings, 1280, 860);
    stage.click(settings.updatesButton.getBounds().getCentre().toFloat());
    stage.click(settings.changeFolderButton.getBounds().getCentre().toFloat());
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(changes, 1);
}

TEST(UiSettings, TierIsClampedAndOnlyTheUsersPickIsReported)
{
    Zolt::SettingsOverlay settings;
    std::vector<int> reported;
    settings.onDefaultTierChanged = [&](int tier) { reported.push_back(tier); };
    uitest::Stage stage(settings, 1280, 860);
    // Tiers run from 0 to 3, and stored values outside that range go to the nearer end. Building
    // selects a pill from code, which must not call onDefaultTierChanged, or merely opening the
    // settings would count as a choice.
    for (const auto& [stored, shown] : { std::pair { 7, 3 }, std::pair { -2, 0 }, std::pair { 1, 1 } }) {
        settings.defaultTier = stored;
        settings.build();
        EXPECT_EQ(settings.tierSelector->selected, shown) << stored;
    }
    EXPECT_TRUE(reported.empty());
    auto& high = *settings.tierSelector->pills[2];
    // Pill bounds are relative to the selector, so the selector's own position is added to reach
    // overlay coordinates.
    stage.click(high.getBounds().getCentre().toFloat() + settings.tierSelector->getPosition().toFloat());
    EXPECT_EQ(reported, std::vector<int>({ 2 }));
    EXPECT_EQ(settings.defaultTier, 2);
}

TEST(UiSettings, LinksAndHomeFolder)
{
    Zolt::SettingsOverlay settings;
    settings.setSize(1280, 860);
    settings.build();
    // Gives a point dx pixels in from the row's left edge at mid height. Links answer only over
    // part of a row: the licenses hit area is 200 px wide, so 190 finds the link and 210 gives an
    // empty string.
    const auto row = [&](juce::Rectangle<int> area, int dx) { return juce::Point<int>(area.getX() + dx, area.getCentreY()); };
    EXPECT_EQ(settings.linkAt(row(settings.websiteArea, 10)), Zolt::SettingsOverlay::websiteAddress());
    EXPECT_EQ(settings.linkAt(row(settings.privacyArea, 10)), Zolt::SettingsOverlay::websiteAddress() + "/privacy");
    EXPECT_EQ(settings.linkAt(row(settings.licensesArea, 190)), Zolt::SettingsOverlay::websiteAddress() + "/licenses");
    EXPECT_EQ(settings.linkAt(row(settings.privacyArea, 160)), "");
    EXPECT_EQ(settings.linkAt(row(settings.licensesArea, 210)), "");
    EXPECT_EQ(settings.linkAt(row(settings.versionArea, 10)), "");
    EXPECT_TRUE(Zolt::SettingsOverlay::websiteAddress().startsWith("https://"));

    // "~" replaces the home folder only as a whole path component.
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName();
    EXPECT_EQ(Zolt::withTildeHome(home + "/Music/ZOLT Masters"), "~/Music/ZOLT Masters");
    EXPECT_EQ(Zolt::withTildeHome(home), "~");
    // With a home of /home/me, the path /home/me2/Music shares the prefix but is another folder,
    // so a plain prefix test would wrongly shorten it.
    EXPECT_EQ(Zolt::withTildeHome(home + "2/Music"), home + "2/Music");
    EXPECT_EQ(Zolt::withTildeHome("/srv/masters"), "/srv/masters");
}

// ---- the controller's wiring ----------------------------------------------------------------

struct UiShellWiring : FaqStoreTest {};

TEST_F(UiShellWiring, SettingsAndFaqOverTheWindow)
{
    // Stored before the settings are opened, because the overlay takes its selected tier from the
    // preferences.
    Zolt::storeDefaultTier(1);
    MainComponent mc;
    uitest::Stage stage(mc, 1280, 860);
    mc.exportDir = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("Music/ZOLT Masters");

    mc.openSettings();
    ASSERT_NE(mc.settings, nullptr);
    auto& settings = *mc.settings;
    EXPECT_TRUE(settings.isVisible());
    EXPECT_EQ(settings.getBounds(), mc.getLocalBounds());
    EXPECT_EQ(settings.versionText, "1.0.0");
    EXPECT_EQ(settings.tierSelector->selected, 1);
    EXPECT_TRUE(settings.folderRowShown);
    EXPECT_TRUE(settings.updatesButton.isVisible());
    // The getter must report the folder assigned after the controller was built, so the path can't
    // be a copy taken at construction.
    EXPECT_EQ(settings.exportFolderText(), mc.exportDir.getFullPathName());
    stage.save("settings");

    // A picked tier is stored at once; the deck's tier stays.
    const int deckTier = mc.tierIndex;
    stage.click(settings.tierSelector->pills[2]->getBounds().getCentre().toFloat()
                + settings.tierSelector->getPosition().toFloat());
    EXPECT_EQ(Zolt::storedDefaultTier(), 2);
    EXPECT_EQ(Zolt::prefs()->getIntValue(Zolt::keys::defaultTier), 2);
    EXPECT_EQ(mc.tierIndex, deckTier);

    // Open FAQ: the settings hide, the FAQ covers the window, freshly read.
    stage.click(settings.faqButton.getBounds().getCentre().toFloat());
    EXPECT_FALSE(settings.isVisible());
    ASSERT_NE(mc.faq, nullptr);
    EXPECT_TRUE(mc.faq->isVisible());
    EXPECT_EQ(mc.faq->getBounds(), mc.getLocalBounds());
    EXPECT_EQ(mc.faq->content->items.size(), 7u);
    // Resizing with the FAQ open checks that the overlay follows the window. It sits at 0, 0, so
    // its button bounds also serve as window coordinates for the next click.
    stage.resize(1000, 700);
    EXPECT_EQ(mc.faq->getBounds(), juce::Rectangle<int>(0, 0, 1000, 700));
    stage.click(mc.faq->closeButton.getBounds().getCentre().toFloat());
    EXPECT_FALSE(mc.faq->isVisible());

    // Reopening keeps one overlay and follows the stored tier.
    auto* selector = settings.tierSelector.get();
    Zolt::storeDefaultTier(0);
    mc.openSettings();
    EXPECT_EQ(settings.tierSelector.get(), selector);
    EXPECT_EQ(settings.tierSelector->selected, 0);

    // Check for Updates hides the settings and reaches the updater.
    zoltStartUpdater();
    auto* updater = zoltUpdater();
    ASSERT_NE(updater, nullptr);
    // The feed and the present callback are saved because the updater is reached through a global
    // function and is not owned by this test. The replacement callback captures a local counter by
    // reference, so it must not remain installed after the test returns.
    const auto oldFeed = updater->feedAddress();
    const auto oldPresent = updater->present;
    int presented = 0;
    // The feed points at a local file name expected not to exist, so the check fails without using
    // the network, and a failed check must still be presented once.
    updater->setFeed(juce::URL(juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("no-such-feed.xml")));
    updater->present = [&](const Zolt::UpdateCheck&) { ++presented; };
    stage.click(settings.updatesButton.getBounds().getCentre().toFloat());
    EXPECT_FALSE(settings.isVisible());
    // The result arrives through the message loop, hence the pumping. EXPECT is used because a
    // fatal assertion would return before the two restoring lines below.
    EXPECT_TRUE(apptest::pumpUntil([&] { return presented == 1; }, 60000));
    updater->setFeed(oldFeed);
    updater->present = oldPresent;

    mc.openSettings();
    stage.click(settings.closeButton.getBounds().getCentre().toFloat());
    EXPECT_FALSE(settings.isVisible());
}

}  // namespace

// ---- onboarding and coach tips --------------------------------------------------------------

namespace {

TEST(UiOnboarding, CardsWalkForwardAndEndThroughOnDone)
{
    Zolt::OnboardingOverlay intro;
    uitest::Stage stage(intro, 1280, 860);
    ASSERT_EQ(intro.cards.size(), 4u);
    EXPECT_EQ(intro.cards[0].title, "Welcome to ZOLT");
    EXPECT_EQ(intro.cards[3].title, "Private by design");
    EXPECT_EQ(intro.index, 0);
    EXPECT_TRUE(intro.skipButton.isVisible());
    EXPECT_EQ(intro.nextButton.getButtonText(), "Next");
    stage.save("onboarding-first");

    // show() clamps its index to the four cards: 99 becomes 3 and -5 becomes 0. The Skip button
    // and the Next text follow the index in both directions.
    intro.show(99);
    EXPECT_EQ(intro.index, 3);
    EXPECT_FALSE(intro.skipButton.isVisible());
    EXPECT_EQ(intro.nextButton.getButtonText(), "Get started");
    stage.save("onboarding-last");
    intro.show(-5);
    EXPECT_EQ(intro.index, 0);
    EXPECT_TRUE(intro.skipButton.isVisible());

    // Without onDone the last Next does nothing visible; with it, Skip and the last Next end.
    intro.show(3);
    stage.click(intro.nextButton.getBounds().getCentre().toFloat());
    EXPECT_EQ(intro.index, 3);
    int done = 0;
    intro.onDone = [&] { ++done; };
    intro.show(0);
    // Three clicks walk from card 0 to card 3 without ending; only the fourth, on the last card,
    // calls onDone.
    for (int i = 1; i < 4; ++i) {
        stage.click(intro.nextButton.getBounds().getCentre().toFloat());
        EXPECT_EQ(intro.index, i);
    }
    stage.click(intro.nextButton.getBounds().getCentre().toFloat());
    EXPECT_EQ(done, 1);
    intro.show(1);
    stage.click(intro.skipButton.getBounds().getCentre().toFloat());
    EXPECT_EQ(done, 2);

    // Shown again, it starts over; a short window shrinks the card to the height minus 180.
    intro.setVisible(false);
    intro.setVisible(true);
    EXPECT_EQ(intro.index, 0);
    const int tallTop = intro.wordmark.getY();
    stage.resize(1280, 400);
    // At 400 px the card is 400 - 180 = 220 high and centred on 200, so its top is at 90. The
    // wordmark sits 86 above that, at y = 4.
    EXPECT_EQ(intro.wordmark.getY(), 200 - 110 - 86);
    EXPECT_GT(tallTop, 0);
}

TEST(UiOnboarding, CoachTipsAdvanceOnAnyClick)
{
    Zolt::CoachOverlay tips;
    int done = 0;
    tips.onDone = [&] { ++done; };
    // The same size that the controller gives the tips in its 1280 by 860 window.
    uitest::Stage stage(tips, 1280, 762);
    ASSERT_EQ(tips.tips.size(), 3u);
    EXPECT_EQ(tips.tips[1].title, "Presets");
    stage.save("coach-tip1");
    stage.click({ 10.0f, 10.0f });  // outside the card
    EXPECT_EQ(tips.index, 1);
    stage.click({ 640.0f, 381.0f });
    EXPECT_EQ(tips.index, 2);
    EXPECT_EQ(done, 0);
    // The click on the third and last tip calls onDone; the earlier two only advance the index.
    stage.click({ 640.0f, 381.0f });
    EXPECT_EQ(done, 1);
    tips.setVisible(false);
    tips.setVisible(true);
    EXPECT_EQ(tips.index, 0);
}

TEST(UiOnboarding, ControllerStoresTheFlagsAndReplayClearsOnlyTheCoachFlag)
{
    // Declared before the controller so that it is in force when the constructor decides on the
    // onboarding, and so that it is destroyed after the controller.
    apptest::FirstLaunch firstLaunch;
    MainComponent mc;
    uitest::Stage stage(mc, 1280, 860);
    // A first launch: the controller posts the onboarding at its construction.
    ASSERT_TRUE(apptest::pumpUntil([&] { return mc.onboarding != nullptr && mc.onboarding->isVisible(); }, 60000));
    EXPECT_EQ(mc.onboarding->getBounds(), mc.getLocalBounds());
    stage.save("onboarding-in-window");

    // Skip: the flag is stored, the Studio view opens with the coach tips over the content.
    stage.click(mc.onboarding->skipButton.getBounds().getCentre().toFloat());
    EXPECT_FALSE(mc.onboarding->isVisible());
    EXPECT_TRUE(Zolt::storedFlag(Zolt::keys::hasOnboarded));
    EXPECT_EQ(mc.currentView, 1);
    ASSERT_NE(mc.coach, nullptr);
    EXPECT_TRUE(mc.coach->isVisible());
    // The tips leave 34 px free above and 64 px below (860 - 34 - 762), so they cover the content
    // and not the whole window.
    EXPECT_EQ(mc.coach->getBounds(), juce::Rectangle<int>(0, 34, 1280, 762));
    stage.save("coach-in-window");
    for (int i = 0; i < 3; ++i)
        stage.click({ 640.0f, 400.0f });
    EXPECT_FALSE(mc.coach->isVisible());
    EXPECT_TRUE(Zolt::storedFlag(Zolt::keys::coachMarksShown));

    // Once finished, the tips stay away until a replay.
    mc.maybeShowCoachMarks();
    EXPECT_FALSE(mc.coach->isVisible());
    // A replay clears the coach flag so that the tips come back, but keeps hasOnboarded, so
    // quitting halfway through a replay doesn't count as a first launch again.
    mc.replayIntro();
    EXPECT_TRUE(mc.onboarding->isVisible());
    EXPECT_EQ(mc.onboarding->index, 0);
    EXPECT_FALSE(Zolt::storedFlag(Zolt::keys::coachMarksShown));
    EXPECT_TRUE(Zolt::storedFlag(Zolt::keys::hasOnboarded));
    // Calling onDone directly takes the same way out as Skip and the last Next. The tips must
    // restart at the first one although the earlier run went to the end.
    mc.onboarding->onDone();
    EXPECT_TRUE(mc.coach->isVisible());
    EXPECT_EQ(mc.coach->index, 0);
    mc.coach->onDone();
}

}  // namespace

namespace {

TEST(UiOnboarding, EnteringTheStudioShowsTheTipsOnceAndLeavingHidesThem)
{
    apptest::FirstLaunch firstLaunch;
    // Both flags are set before the controller is built: the onboarding counts as done and the
    // tips as unseen, leaving only the tips to appear.
    Zolt::storeFlag(Zolt::keys::hasOnboarded, true);
    Zolt::storeFlag(Zolt::keys::coachMarksShown, false);
    MainComponent mc;
    uitest::Stage stage(mc, 1280, 860);
    mc.gotoView(1);
    ASSERT_TRUE(apptest::pumpUntil([&] { return mc.coach != nullptr && mc.coach->isVisible(); }, 60000));
    // Leaving the Studio hides unfinished tips without storing their flag, so they return on the
    // next entry. Only finishing them, through onDone, keeps them away.
    mc.gotoView(2);
    EXPECT_FALSE(mc.coach->isVisible());
    EXPECT_FALSE(Zolt::storedFlag(Zolt::keys::coachMarksShown));
    mc.gotoView(1);
    ASSERT_TRUE(apptest::pumpUntil([&] { return mc.coach->isVisible(); }, 60000));
    mc.coach->onDone();
    mc.gotoView(0);
    mc.gotoView(1);
    // The tips are shown through the message loop, so checking at once would pass even if they
    // were about to appear. Pumping gives a wrongly posted message time to act.
    uitest::pump(100);
    EXPECT_FALSE(mc.coach->isVisible());

    // Before the onboarding has ended, the Studio view shows no tips.
    Zolt::storeFlag(Zolt::keys::hasOnboarded, false);
    Zolt::storeFlag(Zolt::keys::coachMarksShown, false);
    // The Studio is left first so that the next call is a real entry. The coach flag is clear
    // here, so only the missing hasOnboarded flag can hold the tips back.
    mc.gotoView(0);
    mc.gotoView(1);
    uitest::pump(100);
    EXPECT_FALSE(mc.coach->isVisible());
}

}  // namespace
