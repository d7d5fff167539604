// The window's layout, the three views and the pro rack, driven through their own controls.
#include "app/Settings.h"
#include "app_test_support.h"
#include "headless_fixtures.h"
#include "controller/ExportFormats.h"
#include "controller/MainComponent.h"
#include "ui/ProPanel.h"
#include "ui/ViewLayouts.h"
#include "ui/Views.h"
#include "signals.h"
#include "tempdir.h"
#include "ui_harness.h"
#include "controller/MasterJob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>
#include <fstream>
#include <utility>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Zolt::Rect;

// The first pill under `root` (depth first) whose text is `text`.
Zolt::NeonPill* findPill(juce::Component& root, const juce::String& text)
{
    // A pill with another text does not end the search: its children are still looked through. The
    // result is null when nothing matches, and the pointer stays owned by the component tree.
    if (auto* pill = dynamic_cast<Zolt::NeonPill*>(&root); pill != nullptr && pill->getButtonText() == text)
        return pill;
    for (auto* child : root.getChildren())
        if (auto* found = findPill(*child, text))
            return found;
    return nullptr;
}

// The centre of `c` in the coordinates of `root`.
juce::Point<float> centreIn(juce::Component& root, juce::Component& c)
{
    // `Stage` takes clicks in the coordinates of the component it shows, so `root` should be that
    // component. The conversion includes scroll offsets, so call this after any scrolling.
    return root.getLocalPoint(&c, c.getLocalBounds().getCentre()).toFloat();
}

// Empties the stored preferences before each test, so that a choice saved by one test cannot
// change the starting state another one expects.
class UiViews : public testing::Test {
protected:
    void SetUp() override
    {
        Zolt::prefs()->clear();
        // Writes the emptied set out now instead of leaving the change pending, so a later read of
        // the stored preferences finds nothing either.
        Zolt::prefs()->saveIfNeeded();
    }
};

}  // namespace

TEST(ViewLayout, WindowAtItsStartingSizeAndAt90PixelsHigh)
{
    // The strip takes 34 px at the top and the navigation bar 64 px at the bottom: 860 - 64 = 796
    // is the bar's top, and 796 - 34 = 762 is left for the content. The panel covers the same area
    // as the content.
    const auto l = Zolt::layoutWindow(1280, 860);
    EXPECT_EQ(l.strip, Rect(0, 0, 1280, 34));
    EXPECT_EQ(l.wordmark, Rect(17, 4, 140, 26));
    EXPECT_EQ(l.nav, Rect(0, 796, 1280, 64));
    EXPECT_EQ(l.content, Rect(0, 34, 1280, 762));
    EXPECT_EQ(l.panel, Rect(0, 34, 1280, 762));

    // Height is handed out in the order strip, navigation bar, content. Of 90 px the strip takes
    // 34, the bar gets the remaining 56 instead of its 64, and nothing is left for the view or the
    // panel.
    const auto low = Zolt::layoutWindow(1280, 90);
    EXPECT_EQ(low.nav, Rect(0, 34, 1280, 56));
    EXPECT_EQ(low.content.getHeight(), 0);
    EXPECT_EQ(low.panel.getHeight(), 0);

    // Tiny windows give empty rectangles, never negative ones.
    const auto tiny = Zolt::layoutWindow(5, 10);
    // The strip alone is taller than this window, so it is cut to 10 px and the bar gets none. The
    // wordmark would start at x 17, beyond the 5 px width, which is where a negative width could
    // arise.
    EXPECT_EQ(tiny.strip, Rect(0, 0, 5, 10));
    EXPECT_EQ(tiny.nav.getHeight(), 0);
    EXPECT_GE(tiny.wordmark.getWidth(), 0);
}

TEST(ViewLayout, HomeCardsFollowTheTrackAndTheProfileStatus)
{
    struct Case {
        bool loaded, status;
        // A loaded track adds a 40 px pill for the next song and makes its card 52 px taller. A
        // profile status adds a 16 px line and makes the other card 24 px taller. The two changes
        // are independent of each other.
        int trackCard, profileCard, nextPill;
    } cases[] = { { false, false, 200, 98, 0 }, { true, false, 252, 98, 40 }, { true, true, 252, 122, 40 } };
    for (const auto& c : cases) {
        const auto l = Zolt::layoutHome(1280, 762, c.loaded, c.status);
        EXPECT_EQ(l.trackCard.getHeight(), c.trackCard);
        EXPECT_EQ(l.profileCard.getHeight(), c.profileCard);
        EXPECT_EQ(l.nextPill.getHeight(), c.nextPill);
        // A 560 px column centred in the view.
        EXPECT_EQ(l.trackCard.getX(), 360);
        EXPECT_EQ(l.trackCard.getWidth(), 560);
        EXPECT_EQ(l.profileStatus.getHeight(), c.status ? 16 : 0);
        // The build pill stays 36 px below the top of its card in each case, so the status line
        // must take its room below the pill and not push it down.
        EXPECT_EQ(l.buildPill.getY() - l.profileCard.getY(), 16 + 14 + 6);
    }
    // No track, no status: the top gap is (714 - 258 - 98) / 2 = 179.
    EXPECT_EQ(Zolt::layoutHome(1280, 762, false, false).wordmark.getY(), 24 + 179);

    // A view narrower and lower than its own margins must collapse the card to zero rather than
    // produce a negative size.
    const auto narrow = Zolt::layoutHome(40, 30, true, true);
    EXPECT_EQ(narrow.trackCard.getWidth(), 0);
    EXPECT_EQ(narrow.trackCard.getHeight(), 0);
}

TEST(ViewLayout, StudioAndExportAtTheWindowsContentSize)
{
    const auto s = Zolt::layoutStudio(1280, 762);
    // The 1232 px width is the 1280 px view less a 24 px margin on each side.
    EXPECT_EQ(s.headerCard, Rect(24, 14, 1232, 118));
    EXPECT_EQ(s.cancelPill, Rect(1152, 42, 94, 26));
    EXPECT_EQ(s.progressArea, Rect(940, 50, 200, 10));
    EXPECT_EQ(s.waveform, Rect(34, 78, 1212, 44));
    // Left column (1232 - 24) x 0.56 = 676 wide, the rack 14 px in from the right column.
    EXPECT_EQ(s.presetCard, Rect(24, 140, 676, 76));
    // Master and Next split the left column evenly with 14 px between them: 331 + 14 + 331 = 676.
    // Their bottom edge is 700 + 48 = 748, again 14 px above the view's end.
    EXPECT_EQ(s.masterPill, Rect(24, 700, 331, 48));
    EXPECT_EQ(s.nextPill, Rect(369, 700, 331, 48));
    EXPECT_EQ(s.rackViewport, Rect(724, 162, 532, 586));
    EXPECT_EQ(s.rackWidth, 518);
    // Seven knobs with six 6 px gaps share the 676 px card less 20 px of padding: (656 - 36) / 7
    // is 88 in whole pixels, and the remainder is not spread over them.
    EXPECT_EQ(s.knobs[0].getWidth(), (656 - 36) / 7);

    const auto e = Zolt::layoutExport(1280, 762);
    // Two equal columns with 24 px between them: (1232 - 24) / 2 = 604, so the right one starts at
    // 24 + 604 + 24 = 652.
    EXPECT_EQ(e.waveformCard, Rect(24, 16, 604, 204));
    EXPECT_EQ(e.cancelPill.getHeight(), 22);
    EXPECT_EQ(e.progressArea.getHeight(), 10);
    EXPECT_EQ(e.formatCard, Rect(652, 16, 604, 121));
    EXPECT_EQ(e.exportPill.getHeight(), 42);
    // The list of written files takes the rest of the column.
    EXPECT_EQ(e.resultsArea, Rect(652, 486, 604, 762 - 16 - 486));
    // Four toggles with three 8 px gaps fill the card's 580 px inner width. Any pixels lost by the
    // division stay at the right edge; here 556 / 4 = 139 leaves none.
    EXPECT_EQ(e.toggles[3].getRight(), e.deliverablesCard.getRight() - 12 - (580 - 24) % 4);
}

namespace {

// Every control of the Studio layout with its name, its rectangle and whether it scrolls with the deck.
struct StudioControl {
    // The rectangles of all controls share the view's coordinates, with the deck taken as not
    // scrolled. `inDeck` tells which area a control has to lie in, the deck's full height or the
    // visible view.
    const char* name;
    Rect area;
    bool inDeck;
};

std::vector<StudioControl> studioControls(const Zolt::StudioLayout& l)
{
    // Closed up, the Volume row leaves the deck for the foot of the rack column.
    const bool volumeInDeck = !l.compact;
    // The order must be the same for each layout, because the tests compare two of these lists
    // entry by entry. A compact layout therefore changes only the flag of the Volume row and not
    // its place in the list.
    std::vector<StudioControl> all = {
        { "track title", l.trackTitle, false },       { "cancel", l.cancelPill, false },
        { "waveform", l.waveform, false },            { "master", l.masterPill, false },
        { "next", l.nextPill, false },                { "rack caption", l.rackCaption, false },
        { "preset", l.presetSelector, true },         { "profile pill", l.profilePill, true },
        { "profile label", l.profileLabel, true },    { "strength", l.strengthSlider, true },
        { "loudness", l.tierSelector, true },         { "listen", l.listenPill, true },
        { "premaster", l.premasterPill, true },       { "play", l.playPill, true },
        { "a/b", l.abSelector, true },                { "volume", l.volumeSlider, volumeInDeck },
        { "volume label", l.volumeLabel, volumeInDeck }, { "mute", l.mutePill, volumeInDeck },
        { "monitor card", l.monitorCard, true },
    };
    // All knobs carry one name, so a lookup by name gives them the same least width.
    for (const auto& knob : l.knobs)
        all.push_back({ "knob", knob, true });
    return all;
}

}  // namespace

// The controls that a closed-up deck makes narrower: the preset selector and the knobs (a caption
// beside them), strength and loudness (side by side) and Listen (at the head of the transport row),
// with the least width each keeps at the minimum window's width.
int closedUpWidth(const std::string& name)
{
    if (name == "preset" || name == "profile label")
        return 300;
    if (name == "knob")
        return 60;
    if (name == "strength" || name == "loudness")
        return 240;
    if (name == "listen")
        return 120;
    if (name == "volume")
        return 150;
    // Zero means that the control may not become narrower at all; the caller then demands the same
    // width as in the tall layout.
    return 0;
}

TEST(ViewLayout, StudioDeckClosesUpAndScrollsWhereTheViewIsShortAndKeepsEveryControlsHeight)
{
    // The view heights of the default window (738), a 768 px screen with and without a window
    // manager's title bar, the minimum window without and with one (1038 wide inside its borders),
    // and a tiny view.
    struct Case {
        // `compact` is the closed-up arrangement and `scrolls` says that even this is taller than
        // its viewport. Of these sizes only the 300 px view needs both.
        int width, height;
        bool compact, scrolls;
    } cases[] = { { 1280, 738, false, false }, { 1280, 762, false, false }, { 1366, 621, true, false },
                  { 1366, 610, true, false },  { 1040, 598, true, false },  { 1040, 573, true, false },
                  { 1038, 573, true, false },  { 1040, 300, true, true },   { 2500, 1418, false, false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const auto l = Zolt::layoutStudio(c.width, c.height);
        // The reference has the same width and a height of 762, so a difference between the two
        // lists comes from the height alone.
        const auto full = studioControls(Zolt::layoutStudio(c.width, 762));
        const auto shown = studioControls(l);
        const Rect view(0, 0, c.width, c.height);
        // Takes the viewport's corner but the deck's full height, so that a control scrolled out
        // of sight still counts as inside the deck.
        const Rect deck(l.deckViewport.getX(), l.deckViewport.getY(), l.deckWidth, l.deckHeight);
        EXPECT_TRUE(view.contains(l.deckViewport));
        EXPECT_EQ(l.compact, c.compact);
        EXPECT_EQ(l.deckHeight > l.deckViewport.getHeight(), c.scrolls);
        for (size_t i = 0; i < shown.size(); ++i) {
            const std::string name = shown[i].name;
            SCOPED_TRACE(name);
            EXPECT_TRUE((shown[i].inDeck ? deck : view).contains(shown[i].area)) << shown[i].area.toString();
            if (!shown[i].inDeck) {
                // A fixed control that reached into the viewport would be covered by the deck, or
                // cover it, as the deck scrolls under it.
                EXPECT_FALSE(shown[i].area.intersects(l.deckViewport));
            }
            // The monitor card is the one entry that may change height: it is 132 px high at 1280
            // x 738 and 54 px when closed up at 1280 x 610.
            if (name != "monitor card") {
                EXPECT_EQ(shown[i].area.getHeight(), full[i].area.getHeight());
            }
            // Only a compact layout may narrow a control, and only one that has a least width. All
            // others must match the reference to the pixel.
            if (l.compact && closedUpWidth(name) > 0) {
                EXPECT_GE(shown[i].area.getWidth(), closedUpWidth(name));
            } else {
                EXPECT_EQ(shown[i].area.getWidth(), full[i].area.getWidth());
            }
        }
        // The deck's controls do not overlap.
        for (size_t i = 0; i < shown.size(); ++i)
            for (size_t j = i + 1; j < shown.size(); ++j)
                if (shown[i].inDeck && shown[j].inDeck && std::string(shown[i].name) != "monitor card"
                    && std::string(shown[j].name) != "monitor card") {
                    // The monitor card is left out because it is the background on which Listen
                    // and other controls lie, so it overlaps them by design.
                    EXPECT_FALSE(shown[i].area.intersects(shown[j].area)) << shown[i].name << " " << shown[j].name;
                }
        // The rack keeps at least its full-height width; on the 1366 px screen it is wider.
        EXPECT_GE(l.rackWidth, Zolt::layoutStudio(std::min(c.width, 1280), 762).rackWidth);
        // The Volume row is whole in view, clear of Master and Next: on the deck where it fits, else
        // on its own card below the rack.
        for (const auto& row : { l.volumeCaption, l.volumeSlider, l.volumeLabel, l.mutePill }) {
            EXPECT_FALSE(row.intersects(l.masterPill) || row.intersects(l.nextPill)) << row.toString();
            EXPECT_FALSE(row.intersects(l.rackViewport)) << row.toString();
            // In a view so short that the deck scrolls, the Volume row is not required to fit on
            // its card. It still has to stay clear of Master, Next and the rack.
            if (!c.scrolls) {
                EXPECT_TRUE((l.compact ? l.volumeCard : l.deckViewport).contains(row)) << row.toString();
            }
        }
    }
    // Where the deck fits, the cards are where they always were.
    const auto fits = Zolt::layoutStudio(1280, 738);
    // At 738 px the cards keep the places they have at 762 px, while Master and Next follow the
    // bottom edge: 738 - 14 - 48 = 676, which leaves 12 px under the monitor card.
    EXPECT_EQ(fits.presetCard, Rect(24, 140, 676, 76));
    EXPECT_EQ(fits.monitorCard, Rect(24, 532, 676, 132));
    EXPECT_EQ(fits.masterPill, Rect(24, 676, 331, 48));
    // Closed up, the cards are shorter and Listen, Premaster, Play and A/B share one row.
    const auto closed = Zolt::layoutStudio(1280, 610);
    // The closed-up cards follow each other with 8 px gaps: 140 + 58 + 8 = 206, 206 + 96 + 8 =
    // 310, 310 + 130 + 8 = 448. The last one ends at 502, above Master at 548.
    EXPECT_EQ(closed.presetCard, Rect(24, 140, 676, 58));
    EXPECT_EQ(closed.macrosCard, Rect(24, 206, 676, 96));
    EXPECT_EQ(closed.profileCard, Rect(24, 310, 676, 130));
    EXPECT_EQ(closed.monitorCard, Rect(24, 448, 676, 54));
    EXPECT_EQ(closed.volumeCard, Rect(738, 548, 490, 48));
    EXPECT_EQ(closed.volumeCard.getY(), closed.masterPill.getY());
    // The 32 px pill sits in the middle of the 54 px monitor card: 448 + (54 - 32) / 2 = 459.
    EXPECT_EQ(closed.listenPill, Rect(34, 459, 200, 32));
    EXPECT_EQ(closed.abSelector.getY(), closed.premasterPill.getY());
    EXPECT_EQ(closed.strengthSlider.getCentreY(), closed.tierSelector.getCentreY());
    // A 1366 px screen gives every control at least its size at 1280.
    const auto laptop = studioControls(Zolt::layoutStudio(1366, 610));
    const auto base = studioControls(closed);
    // Pairs the controls by position, which works because `studioControls` lists them in a fixed
    // order.
    for (size_t i = 0; i < laptop.size(); ++i) {
        EXPECT_GE(laptop[i].area.getWidth(), base[i].area.getWidth()) << laptop[i].name;
        EXPECT_GE(laptop[i].area.getHeight(), base[i].area.getHeight()) << laptop[i].name;
    }
}

TEST(ViewLayout, ProRackHeightFollowsChipsWidthAndDepth)
{
    // 1122 px is the height with no chips, no band knobs and no Depth knob. Each of these adds its
    // own fixed amount to it, and the checks below add up the same parts.
    EXPECT_EQ(Zolt::layoutProRack(518, {}).height, 1122);
    const auto five = Zolt::layoutProRack(518, { false, 5, false, false });
    EXPECT_EQ(five.repairCard.getHeight(), 188 + 70);
    EXPECT_EQ(five.height, 1122 + 70);
    // Stops the test here if the count is wrong, since the lines below index the fifth chip.
    ASSERT_EQ(five.chips.size(), 5u);
    // Four chips fill a row, so the fifth starts the second one, straight below the first: 28 px
    // of chip and a 4 px gap.
    EXPECT_EQ(five.chips[4].getY() - five.chips[0].getY(), 32);
    EXPECT_EQ(five.chips[4].getX(), five.chips[0].getX());
    // 518 - 56 leaves 462 px for a row. Less three 6 px gaps that is 444, or 111 per chip, so
    // neighbours start 117 px apart.
    EXPECT_EQ(five.chips[1].getX() - five.chips[0].getX(), (518 - 56 - 18) / 4 + 6);
    EXPECT_EQ(five.chips[0].getHeight(), 28);

    EXPECT_EQ(Zolt::layoutProRack(518, { false, 0, true, false }).widthCard.getHeight(), 190);
    // The band knobs add 80 px and the Depth knob 84 px, each independent of the other.
    EXPECT_EQ(Zolt::layoutProRack(518, { false, 0, true, true }).height, 1122 + 80 + 84);
    // Album mode has no chips whatever the findings.
    EXPECT_EQ(Zolt::layoutProRack(518, { true, 5, false, false }).height, 1122);
}

TEST_F(UiViews, HomeFollowsTrackAndJobState)
{
    MainComponent mc;
    auto& home = *mc.homeView;
    EXPECT_TRUE(home.isVisible());
    // These are the texts and sizes of a window with no track, which the later checks in this test
    // return to or differ from.
    EXPECT_EQ(home.loadPill.getButtonText(), "Load track");
    EXPECT_FALSE(home.nextSongPill.isVisible());
    EXPECT_EQ(home.trackLabel.getText(), "No track loaded");
    EXPECT_EQ(home.trackCard.getHeight(), 200);

    // No job really runs here: `setBusy` only puts the window in the state of one. Its text also
    // decides which pills show it, since a profile job pulses on both the build and the album
    // pill.
    mc.setBusy(true, "Building profile...");
    for (auto* pill : { &home.loadPill, &home.nextSongPill, &home.albumPill, &home.buildPill })
        EXPECT_FALSE(pill->isEnabled());
    EXPECT_EQ(home.buildPill.getButtonText(), "Building profile...");
    EXPECT_TRUE(home.buildPill.pulsing);
    EXPECT_EQ(home.albumPill.getButtonText(), "Building profile...");
    EXPECT_TRUE(home.albumPill.pulsing);
    // Ends the pretended job, so that the next `setBusy` starts from an idle window and leftover
    // text or pulsing would show.
    mc.finishJob("", true);

    mc.setBusy(true, "Mastering...");
    // Any other job leaves the build pill's own label in place and appears on the album pill only.
    EXPECT_EQ(home.buildPill.getButtonText(), "Build from reference(s)...");
    EXPECT_FALSE(home.buildPill.pulsing);
    EXPECT_EQ(home.albumPill.getButtonText(), "Mastering...");
    mc.finishJob("", true);
    EXPECT_EQ(home.albumPill.getButtonText(), "Album Batch...");
    EXPECT_TRUE(home.albumPill.isEnabled());

    // The field is set directly, so the view has to be refreshed by hand before its card grows by
    // the status line, from 98 to 122 px.
    mc.profileStatus = "Built";
    mc.refreshViews();
    EXPECT_EQ(home.profileCard.getHeight(), 122);
}

TEST_F(UiViews, ATrackThatCannotLoadIsExplainedOverTheViewItWasPickedFrom)
{
    testsig::TempDir dir;
    std::ofstream(dir / "broken.wav") << "not audio";
    // Opening a named pipe that has no writer blocks, so a loader that tried to read this file
    // would hang. The expected message shows that the kind of file is checked first.
    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    MainComponent mc;
    uitest::Stage stage(mc, 1280, 860);
    // The two files are tried from different views, to show that a refused load leaves the user on
    // the view where it was asked.
    struct Case {
        int view;
        const char* name;
        juce::String message;
    } cases[] = {
        { 0, "broken.wav", "cannot read " + juce::String((dir / "broken.wav").string())
                                + " (not a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file)" },
        { 1, "pipe.wav", "not a regular file: " + juce::String((dir / "pipe.wav").string()) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mc.gotoView(c.view);
        mc.loadTrackFile(juce::File(juce::String((dir / c.name).string())), false);
        EXPECT_EQ(mc.currentView, c.view);
        EXPECT_FALSE(mc.trackLoaded);
        // The alert may open from a later message, so the message loop is run until something is
        // modal.
        ASSERT_TRUE(apptest::pumpUntil([] { return uitest::modalComponent() != nullptr; }, 60000));
        auto* alert = dynamic_cast<juce::AlertWindow*>(uitest::modalComponent());
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->getName(), "Cannot load this track");
        EXPECT_EQ(mc.statusText, c.message);  // the alert's text
        // The alert belongs over this window and not just anywhere on the screen.
        EXPECT_TRUE(mc.getScreenBounds().contains(alert->getScreenBounds().getCentre()));
        uitest::savePng(uitest::snapshotOf(*alert), juce::String("load-error-") + c.name);
        // The alert is closed and the loop pumped so that it is gone before the next case.
        // Otherwise the next wait would be met at once by the old alert.
        alert->exitModalState(0);
        uitest::pump(50);
    }

    // A tonal profile that is refused says why the same way.
    std::ofstream(dir / "garbage.json") << "not json";
    mc.loadProfileFile(juce::File(juce::String((dir / "garbage.json").string())));
    ASSERT_TRUE(apptest::pumpUntil([] { return uitest::modalComponent() != nullptr; }, 60000));
    auto* alert = dynamic_cast<juce::AlertWindow*>(uitest::modalComponent());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->getName(), "Dozer Ivozedo not loaded");
    // Only the start is compared, because the rest of the message gives a reason whose wording is
    // not fixed here.
    EXPECT_TRUE(mc.statusText.startsWith("Not a usable Dozer Ivozedo: garbage.json")) << mc.statusText;
    uitest::savePng(uitest::snapshotOf(*alert), "profile-refused");
    alert->exitModalState(0);
    uitest::pump(50);

    // So does a failed audio device, on the Studio view where Play is.
    mc.gotoView(1);
    // Reports the failure directly, so the test needs no real audio device. The given reason must
    // appear in the text between the brackets.
    mc.showDeviceFailure("Input/output error");
    ASSERT_TRUE(apptest::pumpUntil([] { return uitest::modalComponent() != nullptr; }, 60000));
    alert = dynamic_cast<juce::AlertWindow*>(uitest::modalComponent());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->getName(), "Playback stopped");
    EXPECT_EQ(mc.statusText, "Playback stopped: the audio device failed (Input/output error). Press Play to reopen it.");
    uitest::pump(50);  // the button's glow layer is placed after its first paint
    uitest::savePng(uitest::snapshotOf(*alert), "device-failed");
    alert->exitModalState(0);
    uitest::pump(50);
}

TEST_F(UiViews, NavigationIsClampedAndIgnoredDuringAJob)
{
    MainComponent mc;
    uitest::Stage stage(mc, 1280, 860);
    struct Case {
        // A number past either end goes to the nearest view: 5 shows view 2 and -3 shows view 0.
        int asked, shown;
    } cases[] = { { 5, 2 }, { -3, 0 }, { 1, 1 } };
    for (const auto& c : cases) {
        mc.gotoView(c.asked);
        EXPECT_EQ(mc.currentView, c.shown);
        // The bar's marked entry and the visible view are kept apart from `currentView`, so all
        // three are checked to move together, with exactly one view visible.
        EXPECT_EQ(mc.nav.selected, c.shown);
        EXPECT_EQ(mc.homeView->isVisible(), c.shown == 0);
        EXPECT_EQ(mc.studioView->isVisible(), c.shown == 1);
        EXPECT_EQ(mc.exportView->isVisible(), c.shown == 2);
    }
    EXPECT_EQ(mc.studioView->getBounds(), Rect(0, 34, 1280, 762));

    // The navigation bar's right third opens Export; while a job runs it does nothing.
    stage.click({ 1200.0f, 830.0f });
    // The bar covers y 796 to 860, so a click at 830 lands on it. Thirds of 1280 px end near 427
    // and 853, which puts x 1200 in the last and x 100 in the first.
    EXPECT_EQ(mc.currentView, 2);
    mc.setBusy(true, "Mastering...");
    stage.click({ 100.0f, 830.0f });
    EXPECT_EQ(mc.currentView, 2);
    // The same click that was ignored during the job must work after it, which shows that it had
    // been aimed at a live part of the bar.
    mc.finishJob("", true);
    stage.click({ 100.0f, 830.0f });
    EXPECT_EQ(mc.currentView, 0);
}

TEST_F(UiViews, StudioControlsBeforeAndDuringAJob)
{
    MainComponent mc;
    auto& studio = *mc.studioView;
    EXPECT_EQ(studio.trackTitle.getText(), "No track");
    EXPECT_EQ(studio.masterPill.getButtonText(), "Master");
    EXPECT_TRUE(studio.masterPill.lit);
    // Without a track there is nothing to play, compare or move on from, yet Master is still lit.
    // Only the other pills are disabled.
    EXPECT_FALSE(studio.nextPill.isEnabled());
    EXPECT_FALSE(studio.playPill.isEnabled());
    EXPECT_FALSE(studio.abSelector.pills[0]->isEnabled());
    EXPECT_FALSE(studio.cancelPill.isVisible());
    EXPECT_EQ(studio.presetSelector.selected, 1);
    EXPECT_EQ(studio.tierSelector.selected, 3);

    // An advanced preset chosen in the rack clears the deck's preset selector.
    studio.proRack->presetSelector.setSelected(2, true);
    // The deck and the rack each show part of one list of presets: entry 2 in the rack is preset 6
    // overall. The selector that does not hold the chosen preset shows -1, meaning none.
    EXPECT_EQ(mc.presetIndex, 6);
    EXPECT_EQ(studio.presetSelector.selected, -1);
    EXPECT_EQ(studio.proRack->presetSelector.selected, 2);

    mc.setBusy(true, "Mastering...");
    mc.setProgress(0.125);
    EXPECT_EQ(studio.masterPill.getButtonText(), "Mastering...");
    // Unlike the pills on the Home view, Master is not disabled while the job runs; it pulses and
    // shows the job's text.
    EXPECT_TRUE(studio.masterPill.isEnabled());
    EXPECT_TRUE(studio.masterPill.pulsing);
    EXPECT_TRUE(studio.cancelPill.isVisible());
    // Progress is a fraction and is shown rounded to the nearest whole percent: 12.5 becomes 13,
    // while 12 stays 12.
    EXPECT_EQ(Zolt::wholePercent(mc.jobProgress), 13);
    EXPECT_EQ(Zolt::wholePercent(0.12), 12);

    // Calls the handler directly, so its effect is complete when it returns. The request is only a
    // flag; the job stays busy until `finishJob` is called.
    studio.cancelPill.onClick();
    EXPECT_TRUE(mc.cancelRequested.load());
    EXPECT_EQ(studio.cancelPill.getButtonText(), "Canceling...");
    mc.refreshViews();
    // After a refresh the text is plain again, but the pill stays disabled, so the same job cannot
    // be asked to stop twice.
    EXPECT_EQ(studio.cancelPill.getButtonText(), "Cancel");
    EXPECT_FALSE(studio.cancelPill.isEnabled());
    mc.finishJob("Canceled", false);
    EXPECT_FALSE(studio.cancelPill.isVisible());
}

TEST_F(UiViews, ExportPillTextFollowsDeliverablesAndFormat)
{
    MainComponent mc;
    auto& view = *mc.exportView;
    // The quality is kept per format. It is set here because the number becomes part of the pill's
    // text.
    mc.exportQuality[zoltx::WAV] = "24";
    mc.refreshViews();
    EXPECT_EQ(view.statusLabel.getText(), "Not yet mastered");
    // No track: the text shows, the pill is disabled and dark.
    EXPECT_EQ(view.exportPill.getButtonText(), "Export Master - WAV 24-bit");
    EXPECT_FALSE(view.exportPill.isEnabled());
    EXPECT_FALSE(view.exportPill.lit);

    // Both flags are set by hand to stand for a loaded and mastered track, which spares the test a
    // real master.
    mc.trackLoaded = true;
    mc.hasPreview = true;
    // One deliverable is named when it is the master; otherwise the pill gives a count. With none
    // picked it asks for one and is disabled.
    struct Case {
        bool master, streaming, club;
        const char* text;
    } cases[] = {
        { false, false, false, "Pick a deliverable" },
        { false, false, true, "Export 1 version - WAV 24-bit" },
        { true, false, false, "Export Master - WAV 24-bit" },
        { true, true, true, "Export 3 versions - WAV 24-bit" },
    };
    for (const auto& c : cases) {
        view.deliverMaster = c.master;
        view.deliverStreaming = c.streaming;
        view.deliverClub = c.club;
        view.updateExportText();
        EXPECT_EQ(view.exportPill.getButtonText(), c.text);
        EXPECT_EQ(view.exportPill.isEnabled(), juce::String(c.text) != "Pick a deliverable");
    }

    // The Club toggle flips its own tick.
    view.clubToggle.onClick();
    // The last case left Club ticked, so a single click must clear both the choice and the pill's
    // light.
    EXPECT_FALSE(view.deliverClub);
    EXPECT_FALSE(view.clubToggle.lit);

    // The year keeps its leading number; the folder shows "~" for the home folder.
    view.yearEditor.setText("20x5", true);
    // The editor tells its listeners about new text through the message loop, so the year is only
    // updated after pumping.
    uitest::pump(20);
    // Reading stops at the first character that is not a digit, so "20x5" gives 20 and not 205 or
    // 0.
    EXPECT_EQ(mc.metaYear, 20);
    mc.exportDir = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("Masters");
    mc.refreshViews();
    EXPECT_EQ(view.folderLabel.getText(), "Saving to:  ~/Masters");

    // A folder that cannot be made (a file stands in its path): the folder the files really go to.
    testsig::TempDir dir;
    // The track's file need not exist. Its folder is what matters, as the place the export falls
    // back to.
    mc.currentFile = juce::File(juce::String((dir / "song.wav").string()));
    std::ofstream(dir / "a-file") << "not a folder";
    // "a-file" is an ordinary file, so no folder can be created beneath it.
    mc.exportDir = juce::File(juce::String((dir / "a-file" / "Masters").string()));
    mc.refreshViews();
    EXPECT_EQ(view.folderLabel.getText(), "Saving to:  " + Zolt::withTildeHome(juce::String(dir.path().string())));
    // The label and the folder really used must agree; both give the loaded track's own folder
    // here.
    EXPECT_EQ(mc.ensureExportDir().getFullPathName(), juce::String(dir.path().string()));
}

TEST_F(UiViews, ALongExportStatusShowsWholeOnTwoLines)
{
    MainComponent mc;
    mc.setSize(1280, 826);
    mc.gotoView(2);
    auto& status = mc.exportView->statusLabel;
    ASSERT_GT(status.getWidth(), 0);
    // Every character of the text is drawn, as the label draws it (no "..." in its place).
    const auto shownWhole = [&status] {
        // Repeats the label's own layout: its font, its area inside the border, its smallest
        // horizontal scale, and as many lines as that font fits in the height, but at least one.
        const auto font = status.getLookAndFeel().getLabelFont(status);
        const auto area = status.getBorderSize().subtractedFrom(status.getLocalBounds());
        juce::GlyphArrangement glyphs;
        glyphs.addFittedText(font, status.getText(), 0, 0, static_cast<float>(area.getWidth()),
                             static_cast<float>(area.getHeight()), status.getJustificationType(),
                             std::max(1, static_cast<int>(static_cast<float>(area.getHeight()) / font.getHeight())),
                             status.getMinimumHorizontalScale());
        juce::String drawn;
        for (const auto& glyph : glyphs)
            if (!glyph.isWhitespace())
                drawn += juce::String::charToString(glyph.getCharacter());
        // Compared without spaces because line breaks drop or move them. Text that was cut short
        // loses characters or gains dots, and either makes the two differ.
        return drawn == status.getText().removeCharacters(" ");
    };
    mc.statusText = "Exported 1 file to ~/Music/ZOLT Masters";
    mc.refreshViews();
    EXPECT_TRUE(shownWhole());
    // The usual size holds while the text fits; only the long message below may drop to the
    // smaller one, 11 px.
    EXPECT_EQ(status.getFont().getHeight(), 15.0f);

    mc.statusText = "Exported 2 of 3 files to /home/someone/Music/ZOLT Masters/Album Sessions 2026/Final Round"
                    "  -  could not write Club (lame failed (exit code 1): Error writing to output file / No space left "
                    "on device)";
    // The flag marks the text as that of a failed job. It is set before the refresh because the
    // view reads both together.
    mc.jobFailed = true;
    mc.refreshViews();
    EXPECT_TRUE(shownWhole()) << status.getText();
    EXPECT_EQ(status.getFont().getHeight(), 11.0f);
    uitest::savePng(uitest::snapshotOf(*mc.exportView), "export-long-status");
    mc.jobFailed = false;
}

TEST_F(UiViews, RefreshKeepsTheWaveformPictureUntilThePeaksChange)
{
    MainComponent mc;
    auto& wave = mc.studioView->waveform;
    mc.sourcePeaks.assign(240, 0.5f);
    mc.refreshViews();
    // This copy shares the pixel data and keeps it alive. Without it a rebuilt picture could be
    // given the same address, and the comparisons below would prove nothing.
    const auto image = wave.litImage;
    ASSERT_TRUE(image.isValid());
    for (int i = 0; i < 50; ++i)
        mc.refreshViews();
    // Same pixel data: the cached picture (and its particles) was not rebuilt.
    EXPECT_EQ(wave.litImage.getPixelData(), image.getPixelData());
    // A single changed value out of 240 must be enough to rebuild the picture, with the number of
    // peaks unchanged.
    mc.sourcePeaks[3] = 0.9f;
    mc.refreshViews();
    EXPECT_NE(wave.litImage.getPixelData(), image.getPixelData());
}

TEST_F(UiViews, ProRackKnobsMapToTheirUnits)
{
    MainComponent mc;
    auto& rack = *mc.studioView->proRack;
    EXPECT_EQ(rack.getHeight(), 1122);
    // A knob runs from 0 to 1 whatever its unit. On the scale from -12 to 0 dB checked below, 0.75
    // stands for -3 dB, since -12 + 0.75 x 12 = -3.
    EXPECT_DOUBLE_EQ(rack.engageKnob.value, 0.75);
    EXPECT_DOUBLE_EQ(rack.clubKnob.value, 0.5);
    EXPECT_FALSE(rack.clubKnob.knobEnabled);

    struct Case {
        Zolt::RotaryKnob* knob;
        double value;
        double* member;
        // The Club knob spans -12 to -6 LUFS, so its middle is -12 + 0.5 x 6 = -9. Bass tame has
        // no unit and passes through unchanged.
        double expected;
    } cases[] = {
        { &rack.engageKnob, 0.0, &mc.engageDb, -12.0 }, { &rack.engageKnob, 1.0, &mc.engageDb, 0.0 },
        { &rack.clubKnob, 0.0, &mc.clubLufs, -12.0 },   { &rack.clubKnob, 1.0, &mc.clubLufs, -6.0 },
        { &rack.clubKnob, 0.5, &mc.clubLufs, -9.0 },    { &rack.bassTameKnob, 0.25, &mc.bassTame, 0.25 },
    };
    for (const auto& c : cases) {
        // The second argument asks for the change to be reported, which is what carries it to the
        // controller. This works on the Club knob even though it is still disabled here.
        c.knob->setValue(c.value, true);
        EXPECT_DOUBLE_EQ(*c.member, c.expected);
    }

    // Smart Bass enables the three bass knobs; the width switch grows its card by 80 px.
    rack.smartBassButton.onClick();
    EXPECT_TRUE(mc.smartBass);
    EXPECT_EQ(rack.smartBassButton.getButtonText(), "Smart Bass: ON");
    EXPECT_TRUE(rack.clubKnob.knobEnabled);
    rack.widthButton.onClick();
    // The band knobs are there from the start and only become visible, so the rack has to grow
    // with them in the same step.
    EXPECT_TRUE(rack.widthKnobs[0]->isVisible());
    EXPECT_EQ(rack.widthCard.getHeight(), 190);
    EXPECT_EQ(rack.getHeight(), 1122 + 80);
}

TEST_F(UiViews, OversamplingChoiceThroughItsPills)
{
    MainComponent mc;
    // The rack in its framed panel, scrolled to its last card, so every click lands on screen.
    ProPanel panel(mc);
    uitest::Stage stage(panel, 560, 700);
    // A position past the end is cut back to the last one possible, so this scrolls to the bottom
    // without working out the exact offset.
    panel.viewport.setViewPosition(0, panel.content.getHeight());
    uitest::pump(20);
    auto& rack = panel.content;
    auto& selector = rack.oversamplingSelector;
    // Oversampling can only be chosen while Audiophile is on. The click on that button below must
    // come first, or the pills would ignore theirs.
    EXPECT_FALSE(selector.pills[0]->isEnabled());
    stage.click(centreIn(panel, rack.audiophileButton));
    EXPECT_TRUE(mc.audiophile);
    EXPECT_EQ(rack.audiophileButton.getButtonText(), "ON");
    ASSERT_TRUE(selector.pills[0]->isEnabled());
    stage.click(centreIn(panel, *selector.pills[0]));
    EXPECT_EQ(mc.oversamplingChoice, 0);
    stage.click(centreIn(panel, *selector.pills[1]));
    EXPECT_EQ(mc.oversamplingChoice, 1);
    stage.click(centreIn(panel, rack.linearPhaseButton));
    EXPECT_TRUE(mc.linearPhase);
    EXPECT_EQ(rack.linearPhaseButton.getButtonText(), "Linear Phase: ON");

    // The second argument selects album mode, which shows the album's repair button in place of
    // the single track's scan.
    ProContent album(mc, true);
    // Only the width matters here: `refresh` sets the height itself, from 10 to the full 1122 px.
    album.setSize(518, 10);
    album.refresh();
    EXPECT_FALSE(album.scanButton.isVisible());
    EXPECT_TRUE(album.albumRepairButton.isVisible());
    EXPECT_EQ(album.getHeight(), 1122);
}

TEST_F(UiViews, ChipsSurviveTheirOwnClickAndRebuildOnlyForNewFindings)
{
    MainComponent mc;
    ProContent rack(mc, false);
    // The stage is 1300 px high so that the whole rack, 1122 + 70 px with two rows of chips, is on
    // screen and can be clicked without scrolling.
    uitest::Stage stage(rack, 518, 1300);
    mc.applyScanResult({ { 99.9, 6, 4 }, { 250.4, 5, 4 }, { 1000, 4, 4 }, { 2000, 4, 4 }, { 4000.7, 3, 4 } });
    // The controller refreshes its own views; this rack follows on its next refresh.
    rack.refresh();
    ASSERT_EQ(rack.chips.size(), 5);
    EXPECT_EQ(rack.repairCard.getHeight(), 188 + 70);
    // The label drops the fraction instead of rounding it: 99.9 is shown as 99 and 4000.7 as 4000.
    EXPECT_EQ(rack.chips[0]->getButtonText(), "99 Hz");
    EXPECT_EQ(rack.chips[4]->getButtonText(), "4000 Hz");
    EXPECT_TRUE(rack.chips[0]->lit);
    EXPECT_EQ(mc.scanStatus, "Found 5 resonances. The lit ones get tamed; click one to leave it alone.");
    // Counts how often the chips were created. It is compared below to tell a repainted row from a
    // rebuilt one.
    const int builds = rack.chipBuilds;

    // Becomes null if the pill is deleted. Rebuilding the row from a click would destroy the very
    // pill whose handler is still running.
    juce::Component::SafePointer<Zolt::NeonPill> chip(rack.chips[0]);
    stage.click(centreIn(rack, *chip));
    uitest::pump(30);
    ASSERT_NE(chip.getComponent(), nullptr);
    // The selection is keyed by the exact frequency found, 99.9, and not by the 99 on the label.
    EXPECT_EQ(mc.repairSelected.count(99.9), 0u);
    EXPECT_FALSE(chip->lit);
    EXPECT_EQ(rack.chipBuilds, builds);
    stage.click(centreIn(rack, *chip));
    uitest::pump(30);
    EXPECT_EQ(mc.repairSelected.count(99.9), 1u);
    EXPECT_TRUE(chip->lit);

    mc.applyScanResult({ { 120.0, 3, 2 } });
    rack.refresh();
    // New findings replace the row exactly once, even though the controller has refreshed its own
    // views as well.
    EXPECT_EQ(rack.chipBuilds, builds + 1);
    EXPECT_EQ(rack.chips.size(), 1);
    EXPECT_EQ(mc.scanStatus, "Found 1 resonance. The lit ones get tamed; click one to leave it alone.");
    mc.applyScanResult({});
    EXPECT_EQ(mc.scanStatus, "No problem resonances. This track is clean.");
}

TEST_F(UiViews, SnapshotsOfEachViewAndThePanel)
{
    MainComponent mc;
    uitest::Stage stage(mc, 1280, 860);
    for (int view = 0; view < 3; ++view) {
        mc.gotoView(view);
        stage.save(juce::String("view-") + juce::String(view) + "-empty");
    }
    // The whole rack with chips, the band knobs, the Depth knob and Audiophile Print on.
    mc.applyScanResult({ { 99.9, 6, 4 }, { 250.4, 5, 4 }, { 1000, 4, 4 }, { 2000, 4, 4 }, { 4000.7, 3, 4 } });
    // Flips one of the five findings, so that the picture does not show the row just as the scan
    // left it.
    mc.toggleRepair(250.4);
    mc.widthByBand = true;
    mc.smartBass = true;
    mc.setPreset(6);
    mc.toggleAudiophile();
    auto& rack = *mc.studioView->proRack;
    // Two rows of chips, the band knobs and the Depth knob together: 1122 + 70 + 80 + 84 = 1356.
    // Two of the settings above were written straight to their fields, so the height also shows
    // that the rack has been refreshed since.
    EXPECT_EQ(rack.getHeight(), 1122 + 70 + 80 + 84);
    uitest::savePng(uitest::snapshotOf(rack), "pro-rack-full");

    ProPanel panel(mc);
    uitest::Stage panelStage(panel, 560, 760);
    panelStage.save("pro-panel");
    ASSERT_NE(findPill(panel, "Done"), nullptr);
}

// Random clicks and drags over the Studio view while masters and scans run: nothing may crash,
// and the deck must end idle with a master bound.
TEST_F(UiViews, StudioMonkeyDuringJobsSlow)
{
    testsig::TempDir dir;
    const juce::File track((dir / "monkey.wav").string());
    ASSERT_TRUE(zoltx::writeWav(testsig::music(3.0, 44100), track, 24, {}));
    MainComponent mc;
    uitest::Stage stage(mc, 1280, 860);
    mc.loadTrackFile(track, false);
    ASSERT_TRUE(mc.trackLoaded);
    // The scan and the master are both started before the first click, so the clicks begin while
    // work is already under way.
    mc.scanRepair();
    mc.master();

    // A fixed seed repeats the same run of random numbers. The loop ends by the clock, though, so
    // how far it gets and what the jobs are doing at each click still vary.
    juce::Random random(20261216);
    const auto studio = mc.studioView->getBounds().toFloat();
    const auto end = juce::Time::getMillisecondCounter() + 3000;
    while (juce::Time::getMillisecondCounter() < end) {
        // Dialogs (a chooser) would swallow every later click.
        if (auto* modal = uitest::modalComponent())
            modal->exitModalState(0);
        // A click or a closed dialog may have led away from the Studio view, and the points below
        // are only meaningful there.
        if (mc.currentView != 1)
            mc.gotoView(1);
        const juce::Point<float> p(studio.getX() + random.nextFloat() * studio.getWidth(),
                                   studio.getY() + random.nextFloat() * studio.getHeight());
        // About one action in four is a drag, of up to 30 px in each direction, to reach sliders
        // and knobs as well as buttons.
        if (random.nextInt(4) == 0)
            stage.drag(p, p.translated(random.nextFloat() * 60 - 30, random.nextFloat() * 60 - 30), 3);
        else
            stage.click(p);
        // Once the deck is idle, about one action in six starts a new master, so that jobs keep
        // running through the three seconds.
        if (!mc.busy && random.nextInt(6) == 0)
            mc.master();
    }
    if (auto* modal = uitest::modalComponent())
        modal->exitModalState(0);
    // Both kinds of work must have ended before the final master, so that no late result of theirs
    // is taken for its own.
    ASSERT_TRUE(apptest::pumpUntil([&mc] { return !mc.busy && !mc.scanning; }, 60000));
    // A random click may have canceled the last master. One more, left undisturbed, shows that the
    // deck still works after all this.
    mc.master();
    ASSERT_TRUE(apptest::pumpUntil([&mc] { return !mc.busy; }, 60000));
    EXPECT_TRUE(mc.hasPreview) << mc.statusText;
    // Chips and findings must still match in number, however many scans and clicks came between.
    EXPECT_EQ(mc.studioView->proRack->chips.size(), static_cast<int>(mc.repairFindings.size()));
}

namespace {

TEST_F(UiViews, ExportResultsListShowsEveryFileAndScrollsWhenTheyDoNotFit)
{
    MainComponent mc;
    uitest::Stage stage(mc, 1280, 860);
    mc.gotoView(2);
    auto& view = *mc.exportView;
    const auto results = [](int n) {
        std::vector<MainComponent::TargetResult> list;
        for (int i = 0; i < n; ++i)
            list.push_back({ "Track", "/music/ZOLT-Track " + juce::String(i + 1) + "-WAV-Mid.wav", -14.0 + i, -1.2 });
        return list;
    };

    // Three files of one run (and an album's eight) show whole, in the space below the actions.
    mc.exportResults = results(3);
    mc.statusText = "Exported 3 files to /music";
    mc.refreshViews();
    // This is the number of rows that fit in the space, not the number in the list, so it can be 8
    // or more with three files.
    EXPECT_GE(view.resultRowsShown(), 8);
    stage.save("export-results-three");

    // A failed run says so in the failure colour.
    mc.jobFailed = true;
    mc.statusText = "Export failed: cannot write to /music: Permission denied";
    mc.exportResults.clear();
    mc.refreshViews();
    EXPECT_EQ(view.statusLabel.findColour(juce::Label::textColourId), Zolt::kRed);
    mc.jobFailed = false;
    mc.statusText = "Exported 3 files to /music";
    mc.refreshViews();
    EXPECT_EQ(view.statusLabel.findColour(juce::Label::textColourId), Zolt::kWhiteGlow);

    // More than fit: the wheel over the list scrolls it to its last row and no further.
    const int total = 30;
    mc.exportResults = results(total);
    mc.refreshViews();
    const int shown = view.resultRowsShown();
    // The scrolling checks mean nothing if all 30 rows fit, so the test stops here in that case.
    ASSERT_LT(shown, total);
    const auto over = view.resultsArea.getCentre().toFloat();
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    // The event is built by hand with the view as its component and the centre of the list as its
    // position, because the wheel is meant to act over the list.
    const juce::MouseEvent wheelAt(source, over, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &view, &view, juce::Time::getCurrentTime(),
                                   over, juce::Time::getCurrentTime(), 0, false);
    juce::MouseWheelDetails down {};
    down.deltaY = -0.2f;
    // Sixty steps are more than the list can need, so the position must have been held at its end.
    for (int i = 0; i < total * 2; ++i)
        view.mouseWheelMove(wheelAt, down);
    // The last possible position is where the final row stands at the bottom: the rows in the list
    // less the rows that fit.
    EXPECT_EQ(view.resultsScroll, total - shown);
    stage.save("export-results-scrolled");
    juce::MouseWheelDetails up = down;
    up.deltaY = 0.2f;
    view.mouseWheelMove(wheelAt, up);
    // One step back must move at once by one row. Had the surplus steps been counted, it would
    // first have to work those off.
    EXPECT_EQ(view.resultsScroll, total - shown - 1);

    // A new list starts at its top.
    mc.exportResults = results(total);
    // The list is otherwise equal to the one on show, so one path is changed to make it a new one.
    mc.exportResults.front().path = "/music/other.wav";
    mc.refreshViews();
    EXPECT_EQ(view.resultsScroll, 0);
}

}  // namespace

// A tenth of a second of stereo silence, held as the window holds audio.
static SharedAudio silence()
{
    mastering::AudioBuffer buffer;
    buffer.channels = 2;
    buffer.sampleRate = 44100;
    // Samples of both channels lie side by side, so 4410 frames take 2 x 4410 values.
    buffer.samples.assign(2 * 4410, 0.0);
    return holdAudio(buffer);
}

// A side that cannot be matched (more than 30 LU under its master) says on its pill by how much it plays
// quieter; an export row whose lossy file lost loudness gives the loss in the warning colour.
TEST_F(UiViews, AQuieterSideAndALossyRowThatLostLoudnessSaySo)
{
    MainComponent mc;
    mc.setSize(1280, 830);
    auto& studio = *mc.studioView;
    // A finished job's result is filled in by hand and handed over as the job would do it, so no
    // audio is processed here.
    auto data = std::make_shared<MainComponent::PreviewData>();
    data->master = silence();
    data->gainA = kMaxMatchGain;
    // What is left after the largest gain. It is rounded up on the pill, so 4.2 dB is shown as 5.
    data->quieterDbA = 4.2;
    data->report.valid = true;
    // A preview arrives at the end of a running job, so the window is made busy first.
    mc.setBusy(true, "Mastering...");
    mc.applyPreviewDone(data);
    mc.refreshViews();
    EXPECT_EQ(studio.abSelector.pills[0]->getButtonText(), "A -5");
    EXPECT_EQ(studio.abSelector.pills[0]->getTooltip(), "A plays 5 dB quieter than the master");
    uitest::savePng(uitest::snapshotOf(studio), "studio-a-quieter");

    // The last number is the loudness lost by the lossy file: 0.1 for the first row and 1.45 for
    // the second. The picture is kept to show the two side by side.
    mc.exportResults = { { "Master", "/tmp/ZOLT-Song-AAC-Mid.m4a", -11.0, -1.1, 0.1 },
                         { "Club", "/tmp/ZOLT-Song-AAC-Club.m4a", -9.6, -2.0, 1.45 } };
    mc.gotoView(2);
    uitest::savePng(uitest::snapshotOf(*mc.exportView), "export-row-loss");

    // The source matched again: the pill reads "A".
    data = std::make_shared<MainComponent::PreviewData>();
    // This result leaves the gain and the shortfall at their defaults, so anything still on the
    // pill would come from the previous preview.
    data->master = silence();
    data->report.valid = true;
    mc.setBusy(true, "Mastering...");
    mc.applyPreviewDone(data);
    mc.refreshViews();
    EXPECT_EQ(studio.abSelector.pills[0]->getButtonText(), "A");
}

// A master lowered under its file so that a quiet source can match it says so on its pill, as the A
// pill does: a source 16 dB under its master whose peaks leave 6 dB of headroom lowers B by 10 dB.
TEST_F(UiViews, ALoweredMasterSaysSoOnItsPill)
{
    const auto held = [](double peak) {
        mastering::AudioBuffer buffer;
        buffer.channels = 2;
        buffer.sampleRate = 44100;
        buffer.samples.resize(2 * 4410);
        // `i / 2` is the number of the frame, so both channels get the same value and the tone
        // peaks at about `peak`.
        for (size_t i = 0; i < buffer.samples.size(); ++i)
            buffer.samples[i] = peak * std::sin(0.05 * static_cast<double>(i / 2));
        return holdAudio(buffer);
    };
    struct Case {
        const char* name;
        double gapDb, sourcePeak;
        juce::String pill, tooltip;
    };
    // A gap of 16 dB is a gain of 6.31. A peak of 0.5 leaves 6.02 dB of headroom, so 16 - 6.02 =
    // 9.98 dB are missing and B drops by 10. A peak of 0.1 reaches only 0.63, and a louder source
    // is turned down, so neither needs B lowered.
    const Case cases[] = {
        { "lowered", 16.0, 0.5, "B -10", "B plays 10 dB under the master file, so that A matches it without clipping" },
        { "headroom to spare", 16.0, 0.1, "B", "" },
        { "louder source", -3.0, 0.9, "B", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [width, height] : { std::pair { 1366, 768 }, std::pair { 1038, 695 } }) {
            MainComponent mc;
            uitest::Stage stage(mc, width, height);
            auto data = std::make_shared<MainComponent::PreviewData>();
            data->master = held(0.89);
            // The gain that brings the source up, or down for a negative gap, to the loudness of
            // the master.
            data->gainA = static_cast<float>(std::pow(10.0, c.gapDb / 20.0));
            data->report.valid = true;
            // The source has to be in place before the preview is applied, since its peak decides
            // how far B is lowered.
            mc.sourceAudio = held(c.sourcePeak);
            mc.gotoView(1);
            mc.setBusy(true, "Mastering...");
            mc.applyPreviewDone(data);
            auto& pill = *mc.studioView->abSelector.pills[1];
            EXPECT_EQ(pill.getButtonText(), c.pill);
            EXPECT_EQ(pill.getTooltip(), c.tooltip);
            // The shortfall is taken up by B alone; A is matched, so its pill carries no figure.
            EXPECT_EQ(mc.studioView->abSelector.pills[0]->getButtonText(), "A");
            if (c.pill != "B")
                stage.save("studio-b-lowered-" + juce::String(width) + "x" + juce::String(height));
        }
    }
}

TEST_F(UiViews, TheStereoVerdictNamesTheFigureItWasDecidedOn)
{
    MainComponent mc;
    struct Case {
        const char* verdict;
        double correlation, bassCorrelation, widthPercent;
        const char* text;
    };
    // Only the bass verdict names the bass correlation. The phase warning leaves it out although
    // it is -0.9 there. Correlations are shown with two decimals and the width as a whole percent,
    // which may exceed 100.
    const Case cases[] = {
        { "CHECK BASS", 0.339, 0.794, 66.1, "Check bass  -  bass correlation 0.79, correlation 0.34, width 66%" },
        { "MONO SAFE", 0.33, 0.97, 67, "Mono safe  -  correlation 0.33, width 67%" },
        { "VERY WIDE", 0.15, 0.9, 85, "Very wide  -  correlation 0.15, width 85%" },
        { "PHASE WARNING", -0.4, -0.9, 140, "Phase warning  -  correlation -0.40, width 140%" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verdict);
        mc.report.valid = true;
        mc.report.stereoVerdict = c.verdict;
        mc.report.correlation = c.correlation;
        mc.report.bassCorrelation = c.bassCorrelation;
        mc.report.widthPercent = c.widthPercent;
        // The stereo verdict is the fifth of the report's texts, so a line added before it would
        // shift this index.
        EXPECT_EQ(ExportView::reportTexts(mc)[4], c.text);
    }
    // The longest of them at the usual and at the smallest window.
    mc.report = {};
    mc.report.valid = true;
    mc.report.integratedLufs = -9.1;
    mc.report.truePeakDb = -1.0;
    mc.report.stereoVerdict = "CHECK BASS";
    mc.report.correlation = 0.339;
    mc.report.bassCorrelation = 0.794;
    mc.report.widthPercent = 66.1;
    mc.gotoView(2);
    // The widest text is drawn at two window sizes. Nothing is checked by number; the saved
    // pictures are for looking at.
    for (const auto& [w, h] : { std::pair { 1366, 768 }, std::pair { 1038, 695 } }) {
        mc.setSize(w, h);
        mc.refreshViews();
        uitest::savePng(uitest::snapshotOf(mc), "export-check-bass-" + juce::String(w));
    }
}

TEST_F(UiViews, AJobRefusedForWantOfMemorySaysSoOnItsViewAndKeepsTheTrack)
{
    testsig::TempDir dir;
    headless::writeWav(dir / "Long Mix.wav", testsig::music(60.0, 44100, 2), 24);
    MainComponent mc;
    uitest::Stage stage(mc, 1280, 860);
    mc.exportDir = juce::File(juce::String((dir / "out").string()));
    mc.loadTrackFile(juce::File(juce::String((dir / "Long Mix.wav").string())), false);
    ASSERT_TRUE(mc.trackLoaded);
    // The first master runs without a limit, so the refusals below have an earlier result that
    // they could lose.
    mc.master();
    ASSERT_TRUE(apptest::pumpUntil([&] { return !mc.busy; }, 120000));
    ASSERT_TRUE(mc.hasPreview) << mc.statusText;
    // Kept to compare with after each refusal: the window must still hold these same objects, not
    // merely equal ones.
    const auto track = mc.sourceAudio;
    const auto master = mc.previewMaster;

    // Each job started from its own view while the address space leaves less than a master of this track needs
    // (about 0.1 GB), though enough for the window to go on drawing.
    struct Case {
        int view;
        juce::Button* button;
        const char* text;
    } cases[] = {
        { 1, &mc.studioView->masterPill, "Not enough memory to master Long Mix.wav: about " },
        { 1, &mc.studioView->listenPill, "Not enough memory to listen to Long Mix.wav: about " },
        { 2, &mc.exportView->exportPill, "Not enough memory to export Long Mix.wav: about " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        mc.gotoView(c.view);
        mc.refreshViews();
        // A disabled button would ignore the click, and the wait for an alert would then fail for
        // the wrong reason.
        ASSERT_TRUE(c.button->isEnabled());
        rlimit before {};
        ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
        // The first number in statm is the mapped size in pages, read afresh for each case because
        // the process grows between them.
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        // 48 x 1,048,576 bytes, about half of the 0.1 GB that a master needs.
        const rlim_t room = rlim_t { 48 } << 20;
        // Only the soft limit is lowered. The hard limit stays as it was, which is what allows the
        // old value to be restored afterwards.
        const rlimit limited { static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + room,
                               before.rlim_max };
        ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
        // The click is delivered by the message loop, so the job is asked for during the pumping
        // below and the limit has to last until then.
        c.button->triggerClick();
        const bool alerted = apptest::pumpUntil([] { return uitest::modalComponent() != nullptr; }, 60000);
        // Restored before the assertion, because a failed one leaves the function at once and
        // would leave the later tests under the limit.
        setrlimit(RLIMIT_AS, &before);
        ASSERT_TRUE(alerted);

        auto* alert = dynamic_cast<juce::AlertWindow*>(uitest::modalComponent());
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->getName(), "Not enough memory");
        // The amounts needed and free differ from run to run, so only the fixed words around them
        // are compared.
        EXPECT_TRUE(mc.statusText.startsWith(c.text)) << mc.statusText;
        EXPECT_TRUE(mc.statusText.endsWith(" GB free")) << mc.statusText;
        EXPECT_TRUE(mc.statusText.contains(" GB needed, ")) << mc.statusText;
        EXPECT_FALSE(mc.statusText.contains("Export error")) << mc.statusText;
        EXPECT_TRUE(mc.jobFailed);
        EXPECT_FALSE(mc.busy);
        EXPECT_EQ(mc.currentView, c.view);
        EXPECT_TRUE(mc.getScreenBounds().contains(alert->getScreenBounds().getCentre()));
        // The button's text becomes part of the file name, so all but its letters are dropped.
        uitest::savePng(uitest::snapshotOf(*alert), "not-enough-memory-" + juce::String(c.view) + "-"
                                                         + c.button->getButtonText().retainCharacters("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"));
        alert->exitModalState(0);
        uitest::pump(50);

        // The track and the last master stay; nothing was written.
        EXPECT_TRUE(mc.trackLoaded);
        EXPECT_EQ(mc.sourceAudio, track);
        EXPECT_TRUE(mc.hasPreview);
        EXPECT_EQ(mc.previewMaster, master);
        // The player must also still hold the loaded track as its A side, so a refused job has not
        // taken the audio away from playback.
        EXPECT_EQ(mc.player.source->heldA, playable(track));
        EXPECT_TRUE(mc.exportDir.findChildFiles(juce::File::findFiles, true).isEmpty());
    }
    // The last case ran on the Export view, so its message is the one shown there.
    EXPECT_EQ(mc.exportView->statusLabel.getText(), mc.statusText);
    EXPECT_EQ(mc.exportView->statusLabel.findColour(juce::Label::textColourId), Zolt::kRed);
    EXPECT_FALSE(mc.hasListen);

    // Another track chosen in the Library's file dialog: refused before it is read, on the Library.
    headless::writeWav(dir / "Other Mix.wav", testsig::music(60.0, 44100, 2, 11), 24);
    mc.gotoView(0);
    mc.refreshViews();
    mc.homeView->loadPill.triggerClick();
    ASSERT_TRUE(apptest::pumpUntil([] { return dynamic_cast<juce::FileChooserDialogBox*>(uitest::modalComponent()); },
                                   60000));
    auto* dialog = uitest::modalComponent();
    // Picks the editable text field that is on screen, which is where the dialog takes the file
    // name.
    auto* name = uitest::find<juce::TextEditor>(*dialog, [](juce::TextEditor& e) { return e.isShowing() && !e.isReadOnly(); });
    ASSERT_NE(name, nullptr);
    // The change is reported to the dialog, which reacts to it by enabling Open; the wait below
    // depends on that.
    name->setText(juce::String((dir / "Other Mix.wav").string()), true);
    auto* open = uitest::find<juce::Button>(*dialog, [](juce::Button& b) { return b.getButtonText() == "Open"; });
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(apptest::pumpUntil([open] { return open->isEnabled(); }, 60000));
    // The limit comes only now, with the dialog already built, so that it bears on the loading and
    // not on the opening of the dialog.
    rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlimit limited { static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t { 48 } << 20),
                           before.rlim_max };
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
    open->triggerClick();
    // Waits for an alert in particular. The file dialog is modal too, so a wait for just any modal
    // component would end at once.
    const bool alerted = apptest::pumpUntil(
        [] { return dynamic_cast<juce::AlertWindow*>(uitest::modalComponent()) != nullptr; }, 60000);
    setrlimit(RLIMIT_AS, &before);
    ASSERT_TRUE(alerted);
    auto* alert = dynamic_cast<juce::AlertWindow*>(uitest::modalComponent());
    EXPECT_EQ(alert->getName(), "Not enough memory");
    EXPECT_TRUE(mc.statusText.startsWith("Not enough memory to load Other Mix.wav: about ")) << mc.statusText;
    EXPECT_TRUE(mc.statusText.endsWith(" GB free")) << mc.statusText;
    EXPECT_EQ(mc.currentView, 0);
    EXPECT_FALSE(mc.busy);
    uitest::savePng(uitest::snapshotOf(*alert), "not-enough-memory-load");
    alert->exitModalState(0);
    uitest::pump(50);
    // The old track must be in place in full: its file, its audio, its master and the flag that
    // says there is one.
    EXPECT_EQ(mc.currentFile.getFileName(), "Long Mix.wav");
    EXPECT_EQ(mc.sourceAudio, track);
    EXPECT_EQ(mc.previewMaster, master);
    EXPECT_TRUE(mc.hasPreview);
    EXPECT_TRUE(mc.exportDir.findChildFiles(juce::File::findFiles, true).isEmpty());
}

// A loaded track without a master: the pill does not offer the master, the note and the waveform card
// name the track; with Master unticked its versions still export from the deck.
TEST_F(UiViews, WithATrackAndNoMasterTheExportViewSaysToMasterFirst)
{
    for (const auto& [width, height] : { std::pair { 1366, 768 }, std::pair { 1038, 695 } }) {
        MainComponent mc;
        uitest::Stage stage(mc, width, height);
        // The state of a loaded track is set field by field. The path does not exist, as only its
        // name is shown.
        mc.sourceAudio = holdAudio(testsig::music(1.0, 44100));
        mc.currentFile = juce::File("/music/Night Drive.wav");
        mc.trackLoaded = true;
        mc.gotoView(2);
        mc.refreshViews();
        auto& view = *mc.exportView;
        // No master has been made, so the pill says what is missing and is both disabled and dark.
        EXPECT_EQ(view.exportPill.getButtonText(), "Master the track first");
        EXPECT_FALSE(view.exportPill.isEnabled());
        EXPECT_FALSE(view.exportPill.lit);
        EXPECT_TRUE(view.deliverablesNote.getText().startsWith("Night Drive.wav is not mastered yet"))
            << view.deliverablesNote.getText();
        EXPECT_FALSE(view.deliverablesNote.getText().contains("as-is"));
        EXPECT_TRUE(view.waveform.emptyText.contains("Night Drive.wav")) << view.waveform.emptyText;
        // With a track loaded, the card must not ask for one to be imported.
        EXPECT_FALSE(view.waveform.emptyText.contains("Import"));
        stage.save("export-no-master-" + juce::String(width) + "x" + juce::String(height));

        // Master unticked and Club ticked, through their pills: the version exports from the deck.
        const auto centreOf = [&mc](juce::Component& c) {
            return mc.getLocalPoint(&c, c.getLocalBounds().getCentre()).toFloat();
        };
        stage.click(centreOf(view.masterToggle));
        stage.click(centreOf(view.clubToggle));
        // Master is ticked and Club is not when the view opens, so one click on each reverses
        // both.
        EXPECT_FALSE(view.deliverMaster);
        EXPECT_TRUE(view.deliverClub);
        EXPECT_EQ(view.exportPill.getButtonText(), "Export 1 version - WAV 24-bit");
        EXPECT_TRUE(view.exportPill.isEnabled());
        EXPECT_TRUE(view.exportPill.lit);
        stage.save("export-no-master-versions-" + juce::String(width) + "x" + juce::String(height));
    }
}

// Hovering the lowered B pill shows its tooltip over the window; a reference on A names itself on A.
TEST_F(UiViews, TheLoweredBPillExplainsItselfInATooltip)
{
    mastering::AudioBuffer buffer;
    buffer.channels = 2;
    buffer.sampleRate = 44100;
    buffer.samples.resize(2 * 4410);
    // The same buffer is refilled on each call, with one value for both channels of a frame.
    const auto held = [&buffer](double peak) {
        for (size_t i = 0; i < buffer.samples.size(); ++i)
            buffer.samples[i] = peak * std::sin(0.05 * static_cast<double>(i / 2));
        return holdAudio(buffer);
    };
    for (const auto& [width, height] : { std::pair { 1366, 768 }, std::pair { 1038, 695 } }) {
        MainComponent mc;
        uitest::Stage stage(mc, width, height);
        ASSERT_NE(mc.tooltips, nullptr);
        auto data = std::make_shared<MainComponent::PreviewData>();
        data->master = held(0.89);
        // The same 16 dB gap and 0.5 peak as in the test above, so B again drops by 10 dB.
        data->gainA = static_cast<float>(std::pow(10.0, 16.0 / 20.0));
        data->report.valid = true;
        mc.sourceAudio = held(0.5);
        mc.gotoView(1);
        mc.setBusy(true, "Mastering...");
        mc.applyPreviewDone(data);
        auto& pill = *mc.studioView->abSelector.pills[1];
        ASSERT_EQ(pill.getButtonText(), "B -10");
        // The pointer first rests in a corner away from the pill, so that the next move really
        // enters it.
        stage.moveTo({ 4, 4 });
        stage.moveTo(mc.getLocalPoint(&pill, pill.getLocalBounds().getCentre()).toFloat());
        // A tooltip appears only after the pointer has rested for a while, so the loop is run
        // until it does.
        ASSERT_TRUE(apptest::pumpUntil([&] { return mc.tooltips->isVisible(); }, 60000));
        const auto tip = mc.tooltips->getBounds();
        // The tooltip is part of the window, so whatever reached past its edge would be cut off.
        EXPECT_TRUE(mc.getLocalBounds().contains(tip)) << tip.toString();
        // Near the pointer, below or above the pill.
        EXPECT_LT(std::abs(tip.getCentreX() - mc.getLocalPoint(&pill, pill.getLocalBounds().getCentre()).x), tip.getWidth());
        EXPECT_GT(tip.getWidth(), 200);
        stage.save("studio-b-tooltip-" + juce::String(width) + "x" + juce::String(height));
        // Moves the pointer off the pill before the next picture, which is about the A side.
        stage.moveTo({ 4, 4 });

        mc.referenceOnA = "Night Sky";
        mc.refreshViews();
        EXPECT_EQ(mc.studioView->abSelector.pills[0]->getButtonText(), "A: Night Sky");
        // The full sentence is in the tooltip, while the pill itself has room only for the side
        // and the name.
        EXPECT_TRUE(mc.studioView->abSelector.pills[0]->getTooltip().startsWith("A plays the reference Night Sky"));
        stage.save("studio-a-reference-" + juce::String(width) + "x" + juce::String(height));
    }
}

namespace {

// For its lifetime the process may map only `room` bytes more than it has mapped now.
class AddressSpaceCap {
public:
    // Measures the mapped size at this moment and caps it at that plus `room`. Create it just
    // before the step under test, since memory mapped in between counts against the room.
    explicit AddressSpaceCap(double room)
    {
        getrlimit(RLIMIT_AS, &before);
        double pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        // Starts from the old limits and changes only the soft one, so the destructor is able to
        // raise it again.
        rlimit capped = before;
        capped.rlim_cur = static_cast<rlim_t>(pages * static_cast<double>(sysconf(_SC_PAGESIZE)) + room);
        ok = setrlimit(RLIMIT_AS, &capped) == 0;
    }
    // Lifts the cap when the scope ends, also when a failed assertion leaves the test early.
    ~AddressSpaceCap() { setrlimit(RLIMIT_AS, &before); }
    // Stays false when the system refuses the limit. Check it before relying on the cap, as the
    // test would otherwise run with all its memory.
    bool ok = false;

private:
    rlimit before {};
};

}  // namespace

// An album master refused for want of memory says so where it was asked; the loaded track's Export view
// that comes back does not carry the album's error.
TEST_F(UiViews, ARefusedAlbumMasterLeavesItsErrorOffTheTracksExportView)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer reserves a very large range of addresses for its own records, so a limit near
    // the present size does not work with it.
    GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
    testsig::TempDir dir;
    const juce::File one(juce::String((dir / "One.wav").string())), two(juce::String((dir / "Two.wav").string()));
    // The album needs real files, because their paths are handed over and the job is the one to
    // open them. Half a second each is enough.
    ASSERT_TRUE(zoltx::writeWav(testsig::music(0.5, 44100), one, 16, {}));
    ASSERT_TRUE(zoltx::writeWav(testsig::music(0.5, 44100), two, 16, {}));
    for (const auto& [width, height] : { std::pair { 1366, 768 }, std::pair { 1038, 695 } }) {
        MainComponent mc;
        uitest::Stage stage(mc, width, height);
        // A track is set up by hand beside the album. It has no master, and that is what its
        // Export view should say afterwards.
        mc.sourceAudio = holdAudio(testsig::music(1.0, 44100));
        mc.currentFile = juce::File("/music/Night Drive.wav");
        mc.trackLoaded = true;
        mc.gotoView(2);
        mc.albumFiles = { one, two };
        mc.albumName = "Record";
        {
            // Less room than any job asks for: the album master is refused before it starts.
            AddressSpaceCap cap(32e6);
            // Without the cap the album would really be mastered, so the test stops if it could
            // not be set.
            ASSERT_TRUE(cap.ok);
            mc.masterAlbumRun();
        }
        // Checked right after the call: the refusal happens inside it, so no job was left running
        // once the cap was lifted.
        EXPECT_FALSE(mc.busy);
        EXPECT_TRUE(mc.statusText.startsWith("Not enough memory to master the album Record")) << mc.statusText;
        // An alert left open would stay modal and keep the later steps from reaching the window,
        // so one that is there is closed first.
        if (auto* alert = uitest::modalComponent())
            alert->exitModalState(0);
        uitest::pump(50);
        mc.refreshViews();
        auto& view = *mc.exportView;
        // The album's message is still the last status text set, but the view now speaks for the
        // loaded track and must give that track's own state.
        EXPECT_EQ(view.statusLabel.getText(), "Not yet mastered");
        EXPECT_TRUE(view.deliverablesNote.getText().startsWith("Night Drive.wav")) << view.deliverablesNote.getText();
        stage.save("export-after-refused-album-" + juce::String(width) + "x" + juce::String(height));
    }
}
