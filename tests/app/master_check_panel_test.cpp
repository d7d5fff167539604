// The Master Check panel: its derived values, its grid and how it looks before a master, with all
// nine gates passing and with a seven-gate check that warns and fails.
#include "app_test_support.h"
#include "ui_harness.h"

#include "controller/MainComponent.h"
#include "ui/MasterCheckPanel.h"

#include <gtest/gtest.h>

namespace {

using namespace checkpanel;

// Builds a report whose `worst` is derived from its gates, so the verdict and the gates cannot
// disagree. The default figures need rounding when shown: -11.04 becomes -11.0, -1.004 becomes
// -1.00 and 8.26 becomes 8.3.
mastering::QcReport reportOf(std::vector<mastering::QcGate> gates, double lufs = -11.04, double truePeak = -1.004,
                             double crest = 8.26)
{
    mastering::QcReport r;
    r.gates = std::move(gates);
    // Reads r.gates because `gates` has already been moved from. The highest status wins: the
    // statuses 2, 1, 0, 0, 1, 0, 0 of sevenGates() give 2, which the summary shows as FAIL.
    for (const auto& g : r.gates)
        r.worst = std::max(r.worst, g.status);
    r.lufs = lufs;
    r.truePeakDb = truePeak;
    r.crestDb = crest;
    return r;
}

std::vector<mastering::QcGate> nineGates()
{
    return {
        { "true_peak", 0, -1.0, "-1.00 dBTP against a -1.0 ceiling -> safe" },
        { "loudness", 0, -11.0, "-11.0 LUFS, 0.0 LU from target -> on target" },
        { "clipping", 0, 0, "no clipped runs -> clean" },
        { "dc", 0, 0, "0.0001 offset -> clean" },
        { "phase", 0, 0.82, "correlation 0.82 -> mono safe" },
        { "mud", 0, 0.4, "200-500 Hz +0.4 dB against the mix -> balanced" },
        { "harsh", 0, 0.2, "2-5 kHz +0.2 dB against the mix -> smooth" },
        { "dynamics", 0, 8.2, "crest 8.2 dB -> open" },
        { "aliasing", 0, -92, "-92 dB above 16 kHz -> clean" },
    };
}

// A check without the mud and harsh gates. One gate fails, two warn and four pass, and the order
// matters: the dot colours in the panel test are listed in this order.
std::vector<mastering::QcGate> sevenGates()
{
    return {
        { "true_peak", 2, 0.3, "+0.30 dBTP over a -1.0 ceiling -> lower the ceiling or the target" },
        { "loudness", 1, -12.4, "-12.4 LUFS, 1.4 LU under target -> push harder" },
        { "clipping", 0, 0, "no clipped runs -> clean" },
        { "dc", 0, 0, "0.0001 offset -> clean" },
        { "phase", 1, 0.18, "correlation 0.18 -> check the stereo image" },
        { "dynamics", 0, 7.1, "crest 7.1 dB -> open" },
        { "aliasing", 0, -90, "no arrow in this detail" },
    };
}

TEST(MasterCheckValues, WordsColoursAndLabels)
{
    struct Status {
        int status;
        const char* word;
        juce::Colour colour;
    };
    // Only 1 and 2 have a word and colour of their own. Values outside the range, here 7 and -1,
    // read as a pass.
    const Status statuses[] = {
        { 0, "PASS", Zolt::kNeon }, { 1, "WARN", Zolt::kGold }, { 2, "FAIL", Zolt::kRed }, { 7, "PASS", Zolt::kNeon },
        { -1, "PASS", Zolt::kNeon },
    };
    for (const auto& s : statuses) {
        EXPECT_EQ(statusWord(s.status), s.word) << s.status;
        EXPECT_EQ(statusColour(s.status), s.colour) << s.status;
    }

    struct Label {
        const char *id, *label;
    };
    // An id without a fixed label is made readable: underscores become spaces and the first letter
    // a capital, so inter_sample_x gives "Inter sample x". An empty id stays empty.
    const Label labels[] = {
        { "true_peak", "True peak" }, { "dc", "DC offset" },   { "harsh", "Harshness" },  { "loudness", "Loudness" },
        { "clipping", "Clipping" },   { "phase", "Phase" },    { "mud", "Mud" },          { "dynamics", "Dynamics" },
        { "aliasing", "Aliasing" },   { "inter_sample_x", "Inter sample x" },             { "", "" },
    };
    for (const auto& l : labels)
        EXPECT_EQ(gateLabel(l.id), l.label) << l.id;

    struct Detail {
        const char *detail, *shown;
    };
    // The arrow counts only with a space on both sides, which is why "->tight" stays as it is.
    // What follows it gets a capital first letter, and may be empty. A minus goes only where it is
    // the sign of a zero, so the hyphen in "10-0" stays.
    const Detail details[] = {
        { "-1.00 dBTP -> safe", "-1.00 dBTP   -   Safe" },
        { "a -> b -> c", "a   -   B -> c" },  // split at the first arrow
        { "no arrow", "no arrow" },
        { "x -> ", "x   -   " },
        { "->tight", "->tight" },
        // A mean that rounds to zero reads without its sign; small and negative values keep theirs.
        { "DC offset -0.00000 -> negligible", "DC offset 0.00000   -   Negligible" },
        { "DC offset -0.00001 -> negligible", "DC offset -0.00001   -   Negligible" },
        { "-0 and -0.0 and -0.05 and 10-0", "0 and 0.0 and -0.05 and 10-0" },
    };
    for (const auto& d : details)
        EXPECT_EQ(gateDetail(d.detail), d.shown) << d.detail;
}

TEST(MasterCheckValues, SummaryAndCountLine)
{
    const auto nine = reportOf(nineGates());
    EXPECT_EQ(summaryText(false, nine, false), "No master checked yet.");
    // A report without gates counts as no check even when the flag says there is one.
    EXPECT_EQ(summaryText(true, reportOf({}), false), "No master checked yet.");
    EXPECT_EQ(summaryText(true, nine, false),
              "Overall  PASS        -11.0 LUFS        -1.00 dBTP        Crest 8.3 dB");
    // The loudness, true peak and crest in the summary come from these arguments, not from the
    // numbers inside the gates.
    const auto seven = reportOf(sevenGates(), -12.4, 0.3, 7.1);
    EXPECT_EQ(summaryText(true, seven, true),
              "Overall  FAIL        -12.4 LUFS        0.30 dBTP        Crest 7.1 dB        (auto-fixed)");
    // A true peak and a crest just under zero read as zero, without a minus sign.
    EXPECT_EQ(summaryText(true, reportOf(sevenGates(), -14.04, -0.004, -0.02), false),
              "Overall  FAIL        -14.0 LUFS        0.00 dBTP        Crest 0.0 dB");
    EXPECT_EQ(countLine(nine), "9 of 9 gates passed");
    // Only status 0 counts as passed: seven gates less one failure and two warnings leave four.
    EXPECT_EQ(countLine(seven), "4 of 7 gates passed");
    EXPECT_FALSE(showsCheck(false, nine));
    EXPECT_TRUE(showsCheck(true, seven));
}

TEST(MasterCheckValues, LayoutAndGateGrid)
{
    // The side margins are 24 px: the close button and the crest tile both end at 1256, which is
    // 1280 - 24. The title ends at 1166, where the close button starts, and the gates area runs
    // down to the panel's bottom edge, 244 + 518 = 762.
    const auto l = layout(1280, 762);
    EXPECT_EQ(l.close, juce::Rectangle<int>(1166, 14, 90, 34));
    EXPECT_EQ(l.title, juce::Rectangle<int>(107, 14, 1059, 34));
    EXPECT_EQ(l.overallCard, juce::Rectangle<int>(24, 70, 476, 126));
    EXPECT_EQ(l.crestTile, juce::Rectangle<int>(1018, 70, 238, 126));
    EXPECT_EQ(l.gatesArea, juce::Rectangle<int>(24, 244, 1232, 518));

    struct Cell {
        int index, count;
        juce::Rectangle<int> cell;
    };
    const juce::Rectangle<int> area(24, 244, 1232, 518);
    // Three columns with 14 px gaps: (1232 - 28) / 3 gives 401 whole pixels, so columns start at
    // 24, 439 and 854. Rows are 96 + 14 = 110 px apart, at 244, 354 and 464. Index 4 is therefore
    // row 1, column 1.
    const Cell cells[] = {
        { 0, 9, { 24, 244, 401, 96 } },     // a tall area never makes a cell taller than 96
        { 4, 9, { 439, 354, 401, 96 } },
        { 8, 9, { 854, 464, 401, 96 } },
        { 6, 7, { 24, 464, 401, 96 } },     // seven gates: three rows, the last holding one cell
        { 2, 3, { 854, 244, 401, 96 } },
    };
    for (const auto& c : cells)
        EXPECT_EQ(gateCell(area, c.index, c.count), c.cell) << c.index << " of " << c.count;
    // A short area shares its height between the rows.
    EXPECT_EQ(gateCell({ 0, 0, 300, 200 }, 3, 9).getHeight(), 57);
    // Two gaps of 14 px already exceed a height of 10, so the row height is held at zero instead
    // of going negative. In the 200 px case above, (200 - 28) / 3 gives 57.
    EXPECT_EQ(gateCell({ 0, 0, 300, 10 }, 8, 9).getHeight(), 0);
}

// A panel at a fixed size on its own MainComponent. `mc` must stay declared before `panel`, which
// is built from a reference to it; members are destroyed in reverse, so the panel also goes first.
struct CheckStage {
    CheckStage()
    {
        panel.setSize(1280, 762);
        panel.refresh();
    }
    MainComponent mc;
    MasterCheckPanel panel { mc };
};

TEST(UiPanels, MasterCheckBeforeAMasterAllPassAndSevenGates)
{
    {
        CheckStage s;
        const auto image = uitest::snapshotOf(s.panel);
        uitest::savePng(image, "check-none");
        EXPECT_EQ(s.panel.summaryLabel.getText(), "No master checked yet.");
        EXPECT_EQ(s.panel.summaryLabel.findColour(juce::Label::textColourId), Zolt::kLabel);
        // No caption and no gates under the top row.
        const auto gates = s.panel.gatesArea;
        // Starts 30 px above the gates to take in the caption's strip, then samples a coarse grid.
        // The ASSERT ends the test at the first wrong pixel, which avoids a failure message for
        // each sample.
        for (int y = gates.getY() - 30; y < gates.getBottom(); y += 7)
            for (int x = gates.getX(); x < gates.getRight(); x += 11)
                ASSERT_EQ(image.getPixelAt(x, y), Zolt::kBlack) << x << "," << y;
    }
    {
        CheckStage s;
        s.mc.lastCheck = reportOf(nineGates());
        s.mc.hasCheck = true;
        // The constructor's refresh ran before there was a check, so the panel has to be refreshed
        // again after the fields of `mc` change.
        s.panel.refresh();
        const auto image = uitest::snapshotOf(s.panel);
        uitest::savePng(image, "check-all-pass");
        EXPECT_EQ(s.panel.summaryLabel.findColour(juce::Label::textColourId), Zolt::kNeon);
        // Nine cells, each with its neon dot.
        for (int i = 0; i < 9; ++i) {
            // The cell comes from the same function the layout test pins, and the dot's centre is
            // expected 21 px right of and 23 px below its corner.
            const auto cell = gateCell(s.panel.gatesArea, i, 9);
            EXPECT_EQ(image.getPixelAt(cell.getX() + 21, cell.getY() + 23), Zolt::kNeon) << i;
        }
    }
    {
        CheckStage s;
        s.mc.lastCheck = reportOf(sevenGates(), -12.4, 0.3, 7.1);
        s.mc.hasCheck = true;
        s.mc.checkAutoFixed = true;
        s.panel.refresh();
        const auto image = uitest::snapshotOf(s.panel);
        uitest::savePng(image, "check-seven-gates");
        EXPECT_EQ(s.panel.summaryLabel.findColour(juce::Label::textColourId), Zolt::kRed);
        const juce::Colour dots[] = { Zolt::kRed, Zolt::kGold, Zolt::kNeon, Zolt::kNeon, Zolt::kGold, Zolt::kNeon, Zolt::kNeon };
        for (int i = 0; i < 7; ++i) {
            const auto cell = gateCell(s.panel.gatesArea, i, 7);
            EXPECT_EQ(image.getPixelAt(cell.getX() + 21, cell.getY() + 23), dots[i]) << i;
        }
        // Nothing right of the seventh cell in the last row.
        const auto last = gateCell(s.panel.gatesArea, 6, 7);
        // 100 px past the first column's cell lies inside the second column, where an eighth gate
        // would be drawn.
        EXPECT_EQ(image.getPixelAt(last.getRight() + 100, last.getCentreY()), Zolt::kBlack);
    }
}

TEST(UiPanels, MasterCheckCloseRunsItsCallback)
{
    CheckStage s;
    uitest::Stage stage(s.panel, 1280, 762);
    int closed = 0;
    // The callback captures a local by reference, so it may run only while this test is active.
    // Counting the calls, instead of setting a flag, also catches a click that fires twice.
    s.panel.onClose = [&] { ++closed; };
    stage.click(s.panel.closeButton.getBounds().getCentre().toFloat());
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(s.panel.closeButton.lit);
    EXPECT_EQ(s.panel.titleLabel.getText(), "MASTER CHECK");
}

}  // namespace
