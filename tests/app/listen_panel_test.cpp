// The Listen panel: its derived values, its layout and how it looks with 0, 3 and 9 findings.
#include "app_test_support.h"
#include "ui_harness.h"

#include "controller/AnalysisJobs.h"
#include "controller/MainComponent.h"
#include "controller/MasterJob.h"
#include "ui/ListenPanel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace listenpanel;

// The fields fill ListenIssue by position. The id, the severity and the text all arrive as C
// strings, so two of them swapped in a call would still compile.
mastering::ListenIssue issue(const char* id, const char* severity, const char* text, double value)
{
    return { id, severity, text, value };
}

// All nine findings Listen can report, in its order.
std::vector<mastering::ListenIssue> nineFindings()
{
    // Other tests pick findings by position, so the order matters: index 0 is "high", 4 is "warn",
    // 6 is "info", 3 is the problem in the fourth row and 8 is the "info" that ends up last after
    // scrolling. The severities add up to three "high", four "warn" and two "info".
    return {
        issue("dominant_808", "high", "808 dominates the mix by 9.2 dB -> tame it with Smart Bass", 9.2),
        issue("transient_bass", "warn", "Bass hits are spiky (crest 17.4 dB) -> let the limiter breathe", 17.4),
        issue("bass_not_mono", "warn", "Bass below 120 Hz is wide (corr 0.62) -> mono the bass", 0.62),
        issue("phase", "high", "Left and right cancel in places (corr 0.12) -> check the stereo plug-ins", 0.12),
        issue("mud", "warn", "Low mids pile up (+3.8 dB) -> Tame Boom", 3.8),
        issue("harsh", "warn", "2-5 kHz stands out (+4.1 dB) -> multiband tames it", 4.1),
        issue("resonances", "info", "2 narrow resonances ring -> Smart Repair", 2),
        issue("source_clipping", "high", "The mix clips 14 times -> lower the mix bus", 14),
        issue("tilt", "info", "Tonal tilt is dark for this genre", -4.6),
    };
}

// Covers the numbers behind the panel: the loudness a tier aims at, the 0 to 1 factor made from
// it, the warning that the target passes the clean ceiling, and the switch for Smart Bass.
TEST(ListenPanelValues, TargetTierFactorAndSmartBass)
{
    // Tier 0 aims at -14 and tier 1 at -11 whatever the track suggests, tier 2 takes `club` and
    // tier 3 takes `smart`. Tiers out of range act as the nearest valid one: 7 gives the smart
    // value and -1 gives -14.
    struct Case {
        int tier;
        double club, smart;
        double target;
        double factor;
    };
    // Smart takes the track's own suggestion, whichever of the three it is.
    const Case cases[] = {
        { 0, -9, -9, -14, 0 },       { 1, -9, -14, -11, 0.375 }, { 2, -9, -14, -9, 0.625 }, { 2, -12, -9, -12, 0.25 },
        { 2, -6, -11, -6, 1.0 },     { 3, -7, -9, -9, 0.625 },   { 3, -7, -11, -11, 0.375 }, { 3, -9, -14, -14, 0 },
        { 7, -7, -11, -11, 0.375 }, { -1, -7, -9, -14, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tier);
        EXPECT_EQ(tierTargetLufs(c.tier, c.club, c.smart), c.target);
        // The factor rises in a straight line from 0 at -14 to 1 at -6, which is (target + 14) /
        // 8. A target of -11 gives 3 / 8 = 0.375 and one of -9 gives 5 / 8 = 0.625.
        EXPECT_DOUBLE_EQ(listenTierFactor(c.target), c.factor);
    }

    // A target counts as louder once it is more than about 0.01 above the ceiling, so -10.48
    // against -10.5 does and -10.49 does not. Without a Listen result the answer is false, even
    // for -6 against -11.5.
    struct Louder {
        bool hasListen;
        double target, ceiling;
        bool louder;
    };
    const Louder louder[] = {
        { true, -11, -10.5, false }, { true, -9, -10.5, true }, { true, -10.49, -10.5, false },  // 0.01 above: within
        { true, -10.48, -10.5, true }, { false, -6, -11.5, false },
    };
    for (const auto& c : louder)
        EXPECT_EQ(targetLouder(c.hasListen, c.target, c.ceiling), c.louder) << c.target << " " << c.ceiling;

    // Smart Bass needs a Listen result, a recommendation and a factor strictly above 0.15. The
    // rows at 0.15 and 0.151 pin that edge, and the last two rows each take away one of the two
    // flags.
    struct Bass {
        bool hasListen, recommended;
        double factor;
        bool active;
    };
    const Bass bass[] = {
        { true, true, 0.0, false },   { true, true, 0.15, false }, { true, true, 0.151, true },
        { true, true, 1.7, true },    { true, true, -0.5, false }, { true, false, 0.625, false },
        { false, true, 0.625, false },
    };
    for (const auto& c : bass)
        EXPECT_EQ(smartBassActive(c.hasListen, c.recommended, c.factor), c.active) << c.factor;
}

TEST(ListenPanelValues, FindingsTextsAndSummary)
{
    const auto nine = nineFindings();
    // Three "high" and four "warn" findings make 7. The two "info" ones are left out.
    EXPECT_EQ(findingsToFix(nine), 7);
    EXPECT_EQ(findingsToFix({}), 0);
    EXPECT_EQ(findingsToFix({ issue("a", "Info", "x", 0), issue("b", "info ", "x", 0) }), 2);  // exactly "info" only

    EXPECT_EQ(adviceText("Low mids pile up (+3.8 dB) -> Tame Boom"), "Low mids pile up (+3.8 dB). Fix: Tame Boom");
    EXPECT_EQ(adviceText("Tonal tilt is dark for this genre"), "Tonal tilt is dark for this genre");
    // Each arrow becomes ". Fix: ", not just the first one, and a text without an arrow comes back
    // unchanged.
    EXPECT_EQ(adviceText("a -> b -> c"), "a. Fix: b. Fix: c");
    EXPECT_EQ(severityWord("high"), "PROBLEM");
    EXPECT_EQ(severityWord("warn"), "WARNING");
    EXPECT_EQ(severityWord("info"), "INFO");
    // An unknown severity reads as INFO here, while findingsToFix counts whatever is not exactly
    // "info". The two functions therefore treat such a severity differently.
    EXPECT_EQ(severityWord("other"), "INFO");

    mastering::ListenResult r;
    r.sourceLufs = -9.84;
    // The loudness is rounded to one decimal, so -9.84 shows as -9.8. The noun is singular for
    // exactly one finding and plural for none or several.
    EXPECT_EQ(summaryText(r), "Integrated loudness:  -9.8 LUFS   -   0 findings");
    r.issues = { nine[0] };
    EXPECT_EQ(summaryText(r), "Integrated loudness:  -9.8 LUFS   -   1 finding");
    r.issues = nine;
    EXPECT_EQ(summaryText(r), "Integrated loudness:  -9.8 LUFS   -   9 findings");

    // Whole numbers lose their decimals and others keep them, so the same helper gives "-9" and
    // "-10.5".
    EXPECT_EQ(generalNumber(-10.5), "-10.5");
    EXPECT_EQ(generalNumber(-9), "-9");
    EXPECT_EQ(generalNumber(150), "150");
    EXPECT_EQ(generalNumber(-11.5), "-11.5");

    // An out-of-phase finding just under zero reads without a minus sign.
    EXPECT_EQ(measuredText(-0.02), "measured 0.0");
    EXPECT_EQ(measuredText(-0.3), "measured -0.3");
    EXPECT_EQ(measuredText(2.46), "measured 2.5");
}

TEST(ListenPanelValues, ChainTiles)
{
    mastering::ListenResult none;
    // Zero Hz is what makes the mono bass tile read as off. It is set by hand so that the check
    // does not lean on the field's default.
    none.monoBassHz = 0;
    const auto off = chainTiles(none, 0.625, false);
    for (const auto& t : off) {
        SCOPED_TRACE(t.label);
        EXPECT_EQ(t.value, "-");
        EXPECT_EQ(t.unit, "");
        EXPECT_FALSE(t.on);
    }
    EXPECT_EQ(off[0].label, "Smart Repair");
    EXPECT_EQ(off[4].label, "Smart Bass");

    // Each field is chosen to show its formatting: 0.456 rounds to "0.46", 150 stays whole, and a
    // negative boom amount keeps its sign and still lights the tile.
    mastering::ListenResult r;
    r.repairIntensity = 0.456;
    r.monoBassHz = 150;
    r.tameBoom = true;
    r.tameBoomAmount = -0.2;
    r.tameHarshness = true;
    r.smartBass = true;
    r.smartBassAmount = 0.8;
    struct Row {
        const char *label, *value, *unit;
        bool on;
    };
    const Row expected[] = {
        { "Smart Repair", "0.46", "intensity", true }, { "Mono bass", "150", "Hz and below", true },
        { "Tame Boom", "-0.20", "amount", true },      { "Harshness", "On", "multiband", true },
        { "Smart Bass", "0.30", "tame", true },
    };
    // The Smart Bass tile shows the recommended amount scaled by the tier factor: 0.8 x 0.375 =
    // 0.30. The other four tiles do not depend on the factor.
    const auto tiles = chainTiles(r, 0.375, true);
    for (size_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(tiles[k].label, expected[k].label);
        EXPECT_EQ(tiles[k].value, expected[k].value);
        EXPECT_EQ(tiles[k].unit, expected[k].unit);
        EXPECT_EQ(tiles[k].on, expected[k].on);
    }
    // Tier Low with Smart Bass recommended: not needed here.
    const auto low = chainTiles(r, 0.0, false);
    EXPECT_EQ(low[4].value, "-");
    EXPECT_EQ(low[4].unit, "not needed here");
    EXPECT_FALSE(low[4].on);
    // A factor above 1 counts as 1.
    EXPECT_EQ(chainTiles(r, 1.5, true)[4].value, "0.80");
}

TEST(ListenPanelValues, LayoutAtTheWindowSizeAndWhenShort)
{
    // The columns add up to the window less a 24 px margin on both sides: 476 + 3 x 238 + 3 gaps
    // of 14 = 1232. A finding card is 64 high with 10 between cards, so three need 2 x 74 + 64 =
    // 212.
    const auto l = layout(1280, 762, 3);
    EXPECT_EQ(l.close, juce::Rectangle<int>(1166, 14, 90, 34));
    EXPECT_EQ(l.apply, juce::Rectangle<int>(966, 14, 188, 34));
    EXPECT_EQ(l.wordmark, juce::Rectangle<int>(29, 17, 110, 28));
    EXPECT_EQ(l.title, juce::Rectangle<int>(107, 14, 859, 34));
    EXPECT_EQ(l.sourceCard, juce::Rectangle<int>(24, 70, 476, 126));
    EXPECT_EQ(l.findingsTile, juce::Rectangle<int>(514, 70, 238, 126));
    EXPECT_EQ(l.ceilingTile, juce::Rectangle<int>(766, 70, 238, 126));
    EXPECT_EQ(l.targetTile, juce::Rectangle<int>(1018, 70, 238, 126));
    EXPECT_EQ(l.findingsArea, juce::Rectangle<int>(24, 244, 1232, 212));
    EXPECT_EQ(l.chainArea, juce::Rectangle<int>(24, 504, 1232, 96));
    EXPECT_EQ(l.noteArea, juce::Rectangle<int>(24, 618, 1232, 28));

    // No findings keep one card's height; nine findings take the rows that leave room for the chain
    // row, the gaps around them closed up to what the captions need.
    EXPECT_EQ(layout(1280, 762, 0).findingsArea.getHeight(), 64);
    // With full gaps five rows would end at 794, which is 32 too many for 762. The gaps above and
    // below the list give up 12 each and the one above the note gives up 8, so the note ends
    // exactly at 762.
    const auto nine = layout(1280, 762, 9);
    EXPECT_EQ(nine.findingsArea, juce::Rectangle<int>(24, 232, 1232, 360));
    EXPECT_EQ(nine.chainArea, juce::Rectangle<int>(24, 628, 1232, 96));
    EXPECT_EQ(nine.noteArea, juce::Rectangle<int>(24, 734, 1232, 28));
    // Two rows of three at the minimum window: the gaps keep their full size.
    const auto two = layout(1040, 598, 3);
    EXPECT_EQ(two.findingsArea, juce::Rectangle<int>(24, 244, 992, 138));
    EXPECT_EQ(two.chainArea.getY(), 244 + 138 + 48);
    EXPECT_EQ(two.noteArea.getY(), two.chainArea.getBottom() + 18);
    EXPECT_EQ(visibleRows(nine.findingsArea.getHeight(), 9), 5);
    // Three findings on a 1366 x 768 screen (a view 610 high) all show.
    EXPECT_EQ(visibleRows(layout(1280, 610, 3).findingsArea.getHeight(), 3), 3);
    EXPECT_EQ(visibleRows(212, 3), 3);
    // One pixel less than a card's height shows no card at all, since rows are never cut.
    EXPECT_EQ(visibleRows(63, 1), 0);

    // A short window: rows that do not fit are left out and nothing overlaps the chain row.
    for (int h : { 500, 300, 120, 30, 0 }) {
        SCOPED_TRACE(h);
        const auto s = layout(700, h, 9);
        // When the chain row lands above the top of the list, the maximum falls back to the list's
        // own top. Together with the height check below, that forces the list to be empty.
        EXPECT_LE(s.findingsArea.getBottom(), std::max(s.chainArea.getY(), s.findingsArea.getY()));
        EXPECT_LE(s.noteArea.getBottom(), std::max(h, s.noteArea.getY()));
        EXPECT_GE(s.findingsArea.getHeight(), 0);
        const int rows = visibleRows(s.findingsArea.getHeight(), 9);
        // The last row has no gap after it, so n rows take 74 x (n - 1) + 64.
        EXPECT_LE(s.findingsArea.getY() + (rows > 0 ? 74 * (rows - 1) + 64 : 0), s.findingsArea.getBottom());
    }
    // A narrow window never gives negative widths.
    const auto narrow = layout(30, 400, 1);
    for (const auto& r : { narrow.close, narrow.apply, narrow.title, narrow.sourceCard, narrow.targetTile })
        EXPECT_GE(r.getWidth(), 0);
}

// The panel over a controller holding `issues`, at the content area's size.
struct ListenStage {
    // The default tier 1 aims at -11, below the ceiling of -10.5, so a stage built without a tier
    // gives no loudness warning. The results are filled in before refresh(), which takes them over
    // into the panel.
    explicit ListenStage(std::vector<mastering::ListenIssue> issues, int tier = 1)
    {
        mc.listenResult.sourceLufs = -9.8;
        mc.listenResult.issues = std::move(issues);
        mc.listenResult.cleanCeilingLufs = -10.5;
        mc.listenResult.smartBass = true;
        mc.listenResult.smartBassAmount = 0.8;
        mc.listenResult.repairIntensity = 0.4;
        mc.listenResult.monoBassHz = 150;
        mc.listenResult.tameBoom = true;
        mc.listenResult.tameBoomAmount = 0.55;
        mc.hasListen = true;
        mc.tierIndex = tier;
        panel.setSize(1280, 762);
        panel.refresh();
        // A fixed phase keeps the pulsing button's look the same from one snapshot to the next.
        panel.applyButton.pulsePhase = 0.0f;
    }
    // The panel refers to the controller, so the controller is declared first and destroyed last.
    MainComponent mc;
    ListenPanel panel { mc };
};

juce::Colour pixel(const juce::Image& image, juce::Point<int> p)
{
    return image.getPixelAt(p.x, p.y);
}

TEST(UiPanels, ListenPanelWithZeroThreeAndNineFindings)
{
    {
        ListenStage s({});
        const auto image = uitest::snapshotOf(s.panel);
        uitest::savePng(image, "listen-0-findings");
        // The label keeps its text up to date even while it is hidden, so the two are checked
        // apart.
        EXPECT_EQ(s.panel.summaryLabel.getText(), "Integrated loudness:  -9.8 LUFS   -   0 findings");
        EXPECT_FALSE(s.panel.summaryLabel.isVisible());
        // The "Clean track" card's neon dot.
        EXPECT_GT(pixel(image, { s.panel.findingsArea.getX() + 24, s.panel.findingsArea.getY() + 32 }).getBlue(), 150);
    }
    {
        auto nine = nineFindings();
        ListenStage s({ nine[0], nine[4], nine[6] });
        const auto image = uitest::snapshotOf(s.panel);
        uitest::savePng(image, "listen-3-findings");
        const auto area = s.panel.findingsArea;
        // Dots in the severity colours: red (high), gold (warn), neon (info).
        EXPECT_EQ(pixel(image, { area.getX() + 24, area.getY() + 32 }), Zolt::kRed);
        EXPECT_EQ(pixel(image, { area.getX() + 24, area.getY() + 74 + 32 }), Zolt::kGold);
        EXPECT_EQ(pixel(image, { area.getX() + 24, area.getY() + 148 + 32 }), Zolt::kNeon);
    }
    {
        ListenStage s(nineFindings(), 2);
        const auto image = uitest::snapshotOf(s.panel);
        uitest::savePng(image, "listen-9-findings-high");
        // Five rows fit, the fourth a problem; the scroll bar beside them reaches the rest.
        const auto area = s.panel.findingsArea;
        EXPECT_EQ(s.panel.shownFindings, 5);
        EXPECT_EQ(pixel(image, { area.getX() + 24, area.getY() + 3 * 74 + 32 }), Zolt::kRed);
        EXPECT_TRUE(s.panel.findingsScrollBar.isVisible());
        // The rest scroll into view: the last row then holds the last finding (info, neon).
        s.panel.scrollFindingsTo(9);
        // The request is limited to the last full page: 9 findings less 5 shown leaves 4 as the
        // highest first row.
        EXPECT_EQ(s.panel.firstFinding, 4);
        const auto scrolled = uitest::snapshotOf(s.panel);
        uitest::savePng(scrolled, "listen-9-findings-scrolled");
        EXPECT_EQ(pixel(scrolled, { area.getX() + 24, area.getY() + 4 * 74 + 32 }), Zolt::kNeon);
        // Tier High at -9 against a ceiling of -10.5: the gold note dot.
        const auto note = s.panel.noteArea;
        // This reads the picture taken before scrolling. Scrolling moves the findings and not the
        // note.
        EXPECT_EQ(pixel(image, { note.getX() + 6, note.getCentreY() }), Zolt::kGold);
    }
}

TEST(UiPanels, ListenPanelButtonsRunTheirCallbacks)
{
    ListenStage s({});
    // The stage hosts the panel so that clicks reach the buttons the way a user's would. One click
    // on each, with both counts at exactly 1, shows that neither button fires the other's
    // callback.
    uitest::Stage stage(s.panel, 1280, 762);
    int applied = 0, closed = 0;
    s.panel.onApply = [&] { ++applied; };
    s.panel.onClose = [&] { ++closed; };
    stage.click(s.panel.applyButton.getBounds().getCentre().toFloat());
    stage.click(s.panel.closeButton.getBounds().getCentre().toFloat());
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(s.panel.applyButton.pulsing);
    EXPECT_FALSE(s.panel.closeButton.lit);
    EXPECT_EQ(s.panel.titleLabel.getText(), "ZOLT LISTEN");
}

}  // namespace
