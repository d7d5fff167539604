/*
 * Shows the result of a loudness analysis: four figures on top, a list of findings, the
 * recommended processing chain and a closing verdict. The free functions in listenpanel turn
 * results into texts, flags and rectangles without touching the component, and ListenPanel places
 * and draws what they return. The panel keeps no copy of the result but reads it from the
 * controller, so refresh() has to follow a new one to reset the scroll position, lay out again and
 * repaint. Wheel and scroll bar both end in scrollFindingsTo(), which owns the step from one first
 * row to another.
 */
#include "ui/ListenPanel.h"

#include "app/HeadlessSupport.h"
#include "controller/AnalysisJobs.h"
#include "controller/MainComponent.h"
#include "ui/NumberText.h"
#include "ui/PanelLayout.h"

#include <algorithm>
#include <cmath>

namespace listenpanel {

namespace {

// Keeps a target that equals the ceiling, apart from rounding noise, from being flagged as louder.
constexpr double kLouderMarginDb = 0.01;
constexpr int kFindingsGap = 48, kChainHeight = 96, kNoteGap = 18, kNoteHeight = 28;
// The height needed under the findings when the gaps are fully open: 48 + 96 + 18 + 28 = 190 px.
constexpr int kBelowFindings = kFindingsGap + kChainHeight + kNoteGap + kNoteHeight;
// Closed up: a caption (16 high, 24 above its area) keeps 10 px above it.
constexpr int kCloseGap = 34, kCloseNoteGap = 10;

}  // namespace

juce::String targetTileText(const MainComponent& mc)
{
    return Zolt::decimal(mc.targetLufs(), 1);
}

bool targetLouder(bool hasListen, double target, double cleanCeilingLufs)
{
    // LUFS values are usually negative and the one nearer to zero is louder. With a ceiling of
    // -9.0, a target of -8.9 counts as louder while -8.995 is still within the margin.
    return hasListen && target > cleanCeilingLufs + kLouderMarginDb;
}

bool smartBassActive(bool hasListen, bool recommended, double tierFactor)
{
    return hasListen && listenSmartBassOn(recommended, tierFactor);
}

int findingsToFix(const std::vector<mastering::ListenIssue>& issues)
{
    // The match is exact, so any severity other than "info" counts as something to fix, not just
    // "high" and "warn".
    return static_cast<int>(
        std::count_if(issues.begin(), issues.end(), [](const auto& issue) { return issue.severity != "info"; }));
}

juce::String adviceText(const juce::String& advice)
{
    // The arrow is matched with its spaces: "A -> B" becomes "A. Fix: B", while "A->B" stays as it
    // is.
    return advice.replace(" -> ", ". Fix: ");
}

juce::String severityWord(const juce::String& severity)
{
    if (severity == "high")
        return "PROBLEM";
    if (severity == "warn")
        return "WARNING";
    // Any string other than "high" and "warn" ends here, including an empty one.
    return "INFO";
}

juce::String summaryText(const mastering::ListenResult& result)
{
    const auto n = result.issues.size();
    return "Integrated loudness:  " + Zolt::decimal(result.sourceLufs, 1) + " LUFS   -   "
           + juce::String(static_cast<int>(n)) + (n == 1 ? " finding" : " findings");
}

juce::String generalNumber(double value)
{
    return Zolt::streamFormat(value);
}

juce::String measuredText(double value)
{
    return "measured " + Zolt::decimal(value, 1);
}

std::array<ChainTile, 5> chainTiles(const mastering::ListenResult& r, double tierFactor, bool smartBassOn)
{
    const bool repair = r.repairIntensity > 0;
    const bool mono = r.monoBassHz > 0;
    // The unit tells three cases apart: "tame" when Smart Bass is active, "not needed here" when
    // it was recommended but is not active, and empty when it was not recommended at all.
    juce::String bassUnit;
    if (smartBassOn)
        bassUnit = "tame";
    else if (r.smartBass)
        bassUnit = "not needed here";
    // A tile that is off shows "-" for its value. The Smart Bass amount is scaled by the tier
    // factor, held between 0 and 1 so that it can only reduce: an amount of 0.8 with a factor of
    // 0.5 shows 0.40, and a factor of 1.5 still shows 0.80.
    return { {
        { "Smart Repair", repair ? Zolt::decimal(r.repairIntensity, 2) : "-", repair ? "intensity" : "", repair },
        { "Mono bass", mono ? generalNumber(r.monoBassHz) : "-", mono ? "Hz and below" : "", mono },
        { "Tame Boom", r.tameBoom ? Zolt::decimal(r.tameBoomAmount, 2) : "-", r.tameBoom ? "amount" : "", r.tameBoom },
        { "Harshness", r.tameHarshness ? "On" : "-", r.tameHarshness ? "multiband" : "", r.tameHarshness },
        { "Smart Bass",
          smartBassOn ? Zolt::decimal(r.smartBassAmount * std::clamp(tierFactor, 0.0, 1.0), 2) : "-", bassUnit,
          smartBassOn },
    } };
}

// Works from top to bottom. Each take() uses up part of the column, so the calls have to stay in
// the order in which the areas appear on screen.
Layout layout(int width, int height, int findings)
{
    Layout l;
    const auto header = panellayout::header(width, height, 200);
    l.close = header.close;
    l.apply = header.extra;
    l.wordmark = header.wordmark;
    l.title = header.title;

    panellayout::Column column(width, height, header.bodyTop);
    const auto top = panellayout::topRow(column.take(126));
    l.sourceCard = top[0];
    l.findingsTile = top[1];
    l.ceilingTile = top[2];
    l.targetTile = top[3];

    // Where the findings do not all fit, the gaps around them close up to what their captions need
    // and the area holds the rows that fit (the others scroll); room left over opens the gaps again.
    const int n = std::max(1, findings);
    // The last row has no gap below it, hence the 10 px less: three findings need 3 * 74 - 10 =
    // 212 px. No findings count as one, which leaves 64 px for the "Clean track" card.
    const int need = n * kRowPitch - 10;
    int gap = kFindingsGap, noteGap = kNoteGap;
    int areaHeight = std::max(64, need);
    // Compared with the space left when all the gaps are fully open: 48 above the findings and 190
    // below.
    if (need > column.rest() - kFindingsGap - kBelowFindings) {
        // Room for the rows with each gap at its smallest, and never less than one row. With 500
        // px left and 5 findings, 360 are needed but only 262 are free with open gaps; closing
        // them gives 500 - 68 - 96 - 10 - 28 = 298.
        const int room = std::max(64, column.rest() - 2 * kCloseGap - kChainHeight - kCloseNoteGap - kNoteHeight);
        const int rows = visibleRows(room, n);
        // Cut back to whole rows so that none is drawn in part. In the example, 298 px hold 4
        // rows, 286 px high, which leaves 12 spare.
        areaHeight = rows > 0 ? rows * kRowPitch - 10 : room;
        const int spare = room - areaHeight;
        // The spare pixels go first to the two gaps around the findings, equally and by up to 14
        // px each, then to the gap above the note. Here 12 spare make the gaps 40 and leave the
        // note gap at 10, and 40 + 286 + 40 + 96 + 10 + 28 is 500 again.
        const int grow = std::min(kFindingsGap - kCloseGap, spare / 2);
        gap = kCloseGap + grow;
        noteGap = kCloseNoteGap + std::clamp(spare - 2 * grow, 0, kNoteGap - kCloseNoteGap);
    }
    column.take(gap);
    l.findingsArea = column.take(areaHeight);
    column.take(gap);
    l.chainArea = column.take(kChainHeight);
    column.take(noteGap);
    l.noteArea = column.take(kNoteHeight);
    return l;
}

int visibleRows(int areaHeight, int findings)
{
    int rows = 0;
    // The last row needs only its own 64 px, not the full 74. So 212 px hold three rows and 211 px
    // hold two. An area lower than 64 px holds none.
    while (rows < findings && rows * kRowPitch + kRowHeight <= areaHeight)
        ++rows;
    return rows;
}

}  // namespace listenpanel

namespace {

// The text of a value measured in `font`, whitespace included, to the nearest pixel.
int textWidth(const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, text, 0.0f, 0.0f);
    // The -1 takes in the glyphs to the end of the line, and `true` counts whitespace as well.
    return juce::roundToInt(glyphs.getBoundingBox(0, -1, true).getWidth());
}

}  // namespace

ListenPanel::ListenPanel(MainComponent& controller) : mc(controller)
{
    panellayout::addHeaderLabels(*this, wordmark, titleLabel, "ZOLT LISTEN", summaryLabel);

    applyButton.onClick = [this] {
        if (onApply)
            onApply();
    };
    addAndMakeVisible(applyButton);
    applyButton.setPulsing(true);
    closeButton.scale = 0.55f;
    closeButton.lit = false;
    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    addAndMakeVisible(closeButton);

    // Auto-hide is off and the bar starts hidden because resized() alone decides when it shows.
    findingsScrollBar.setAutoHide(false);
    findingsScrollBar.addListener(this);
    addChildComponent(findingsScrollBar);
}

void ListenPanel::refresh()
{
    // A new result starts at its first finding. resized() is called directly because the number of
    // findings can change while the panel's size does not.
    firstFinding = 0;
    resized();
    summaryLabel.setText(listenpanel::summaryText(mc.listenResult), juce::dontSendNotification);
    repaint();
}

void ListenPanel::resized()
{
    // Before an analysis has run, the layout is made for an empty list.
    const int findings = mc.hasListen ? static_cast<int>(mc.listenResult.issues.size()) : 0;
    const auto l = listenpanel::layout(getWidth(), getHeight(), findings);
    closeButton.setBounds(l.close);
    applyButton.setBounds(l.apply);
    wordmark.setBounds(l.wordmark);
    titleLabel.setBounds(l.title);
    sourceCard = l.sourceCard;
    findingsTile = l.findingsTile;
    ceilingTile = l.ceilingTile;
    targetTile = l.targetTile;
    findingsArea = l.findingsArea;
    chainArea = l.chainArea;
    noteArea = l.noteArea;

    // The rows that fit show; the scroll bar in the margin right of them reaches the others.
    const int count = static_cast<int>(mc.listenResult.issues.size());
    shownFindings = listenpanel::visibleRows(findingsArea.getHeight(), count);
    // Holds the last page in place when the panel grows or the list shrinks. With 5 findings and 4
    // rows shown, the first row can be 0 or 1.
    firstFinding = std::clamp(firstFinding, 0, std::max(0, count - shownFindings));
    const bool scrolls = shownFindings < count && shownFindings > 0;
    findingsScrollBar.setVisible(scrolls);
    // The bar starts 6 px right of the rows and stops 4 px before the panel's edge. Its height is
    // that of the rows shown, without the gap after the last one.
    findingsScrollBar.setBounds(findingsArea.getRight() + 6, findingsArea.getY(), std::max(0, getWidth() - findingsArea.getRight() - 10),
                                std::max(0, shownFindings * listenpanel::kRowPitch - 10));
    // The bar counts in rows, not pixels. The limits are set first because JUCE holds the current
    // range within them, and neither call notifies, so laying out does not come back through
    // scrollBarMoved().
    findingsScrollBar.setRangeLimits(0.0, count, juce::dontSendNotification);
    findingsScrollBar.setCurrentRange(firstFinding, shownFindings, juce::dontSendNotification);
}

// Out-of-range rows are clamped, so callers can add or subtract one without checking. An unchanged
// row returns early, which saves a repaint when the wheel turns on at either end.
void ListenPanel::scrollFindingsTo(int first)
{
    const int count = static_cast<int>(mc.listenResult.issues.size());
    first = std::clamp(first, 0, std::max(0, count - shownFindings));
    if (first == firstFinding)
        return;
    firstFinding = first;
    // Moves the bar along when the wheel caused the scroll. Without notification it does not call
    // back into scrollBarMoved().
    findingsScrollBar.setCurrentRange(firstFinding, shownFindings, juce::dontSendNotification);
    repaint(findingsArea);
}

void ListenPanel::scrollBarMoved(juce::ScrollBar*, double newRangeStart)
{
    // A dragged bar gives fractions of a row: 1.4 keeps row 1 on top and 1.6 moves to row 2.
    scrollFindingsTo(juce::roundToInt(newRangeStart));
}

void ListenPanel::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // With nothing to scroll, or on a purely sideways movement, the event goes to the JUCE
    // default, which passes it on to the parent component.
    if (!findingsScrollBar.isVisible() || wheel.deltaY == 0.0f) {
        juce::Component::mouseWheelMove(e, wheel);
        return;
    }
    // Only the direction counts, so one wheel event moves one row however large its delta is.
    scrollFindingsTo(firstFinding + (wheel.deltaY < 0 ? 1 : -1));
}

void ListenPanel::paint(juce::Graphics& g)
{
    const auto& r = mc.listenResult;
    panellayout::paintBackground(g, getWidth());

    paintSourceCard(g);

    const int toFix = listenpanel::findingsToFix(r.issues);
    const double target = mc.targetLufs();
    // This one flag colours the target tile and picks the dot, colour and wording of the note, so
    // they cannot contradict each other.
    const bool louder = listenpanel::targetLouder(mc.hasListen, target, r.cleanCeilingLufs);
    Zolt::drawStatTile(g, findingsTile, "Findings", juce::String(static_cast<int>(r.issues.size())),
                       toFix > 0 ? juce::String(toFix) + " to fix" : juce::String("all info"), toFix > 0, Zolt::kGold,
                       28.0f);
    Zolt::drawStatTile(g, ceilingTile, "Clean ceiling", listenpanel::generalNumber(r.cleanCeilingLufs), "LUFS", false,
                       Zolt::kNeon, 28.0f);
    Zolt::drawStatTile(g, targetTile, "Your target", listenpanel::targetTileText(mc), "LUFS", louder, Zolt::kGold,
                       28.0f);

    panellayout::captionAbove(g, "What ZOLT heard", findingsArea);
    paintFindings(g);

    panellayout::captionAbove(g, "Recommended chain", chainArea);
    paintChain(g, listenTierFactor(target));

    const auto noteColour = louder ? Zolt::kGold : Zolt::kNeon;
    Zolt::drawGlowDot(g, { noteArea.getX() + 6.0f, static_cast<float>(noteArea.getCentreY()) }, 4.0f, noteColour, 1.0f);
    g.setColour(louder ? Zolt::kGold : Zolt::kInk);
    g.setFont(Zolt::inter(15.0f));
    // The text starts 22 px in to clear the dot. The min() keeps the trim from exceeding the width
    // of a very narrow area.
    g.drawText(louder ? "Your target is louder than this track's clean ceiling, so expect the 808 to pump. Lower the "
                        "loudness or apply the fixes."
                      : "Your target sits within this track's clean ceiling, so the 808 should not pump.",
               noteArea.withTrimmedLeft(std::min(22, noteArea.getWidth())), juce::Justification::centredLeft, true);
}

void ListenPanel::paintSourceCard(juce::Graphics& g) const
{
    Zolt::drawCardBg(g, sourceCard, 12.0f);
    // removeFromTop() cuts strips off what is left, so the order of the calls is the order on the
    // card. They add up to 14 + 4 + 52 + 20 = 90 px.
    auto inner = sourceCard.reduced(22, 16);
    Zolt::drawCardCaption(g, "Source loudness", inner.removeFromTop(14), Zolt::kLabel, 10.0f,
                          juce::Justification::centredLeft);
    inner.removeFromTop(4);
    const auto valueRow = inner.removeFromTop(52);
    const auto value = Zolt::decimal(mc.listenResult.sourceLufs, 1);
    const auto valueFont = Zolt::grotesk(40.0f);
    g.setColour(Zolt::kInk);
    g.setFont(valueFont);
    g.drawText(value, valueRow, juce::Justification::centredLeft, false);

    // The unit follows the number as drawn, so the value has to be measured in the font it was
    // painted with. The 14 px offset lowers the small text beside the large digits.
    const int unitX = valueRow.getX() + textWidth(valueFont, value) + 10;
    const juce::Rectangle<int> unitArea(unitX, valueRow.getY() + 14, std::max(0, valueRow.getRight() - unitX),
                                        std::max(0, valueRow.getHeight() - 14));
    g.setColour(Zolt::kLabel);
    g.setFont(Zolt::inter(15.0f));
    g.drawText("LUFS", unitArea, juce::Justification::centredLeft, false);

    g.setFont(Zolt::inter(13.0f));
    g.drawText("Measured before mastering", inner.removeFromTop(20), juce::Justification::centredLeft, true);
}

void ListenPanel::paintFindings(juce::Graphics& g) const
{
    const auto& issues = mc.listenResult.issues;
    const int left = findingsArea.getX(), top = findingsArea.getY(), width = findingsArea.getWidth();
    if (issues.empty()) {
        const juce::Rectangle<int> card(left, top, width, std::min(64, findingsArea.getHeight()));
        Zolt::drawCardBg(g, card, 12.0f);
        Zolt::drawGlowDot(g, { left + 24.0f, top + 32.0f }, 4.0f, Zolt::kNeon, 1.0f);
        g.setColour(Zolt::kInk);
        g.setFont(Zolt::inter(16.0f));
        g.drawText("Clean track. Nothing needs fixing before you master.",
                   juce::Rectangle<int>(left + 46, top, std::max(0, card.getRight() - left - 46), 64),
                   juce::Justification::centredLeft, true);
        return;
    }

    const int count = static_cast<int>(issues.size());
    const int rows = listenpanel::visibleRows(findingsArea.getHeight(), count);
    // Clamped again here, so that first + i stays within the list even if the controller's result
    // changed after the last layout.
    const int first = std::clamp(firstFinding, 0, std::max(0, count - rows));
    for (int i = 0; i < rows; ++i) {
        const auto& issue = issues[static_cast<size_t>(first + i)];
        const juce::Rectangle<int> row(left, top + listenpanel::kRowPitch * i, width, listenpanel::kRowHeight);
        const auto colour = Zolt::statusColour(Zolt::statusForSeverity(issue.severity));
        if (issue.severity == "info")
            Zolt::drawCardBg(g, row, 12.0f);
        else
            Zolt::drawNeonCard(g, row, colour, 0.6f, 12.0f);
        Zolt::drawGlowDot(g, { left + 24.0f, row.getY() + 32.0f }, 4.0f, colour, 1.0f);

        // The text starts 46 px in and ends 20 px before the right edge. The severity and value
        // take up to 180 px of that and the advice gets the rest. For a row 800 wide, s is 734,
        // the advice runs from 46 to 600 and the right-hand column from 600 to 780.
        const int s = std::max(width - 46, 20) - 20;
        const int right = std::min(s, 180);
        g.setColour(Zolt::kInk);
        g.setFont(Zolt::inter(16.0f));
        g.drawText(listenpanel::adviceText(issue.text), left + 46, row.getY() + 10, s - right, 44,
                   juce::Justification::centredLeft, true);

        // The word sits at the bottom of its box and the value at the top of the next, so the pair
        // meets at the row's middle, 32 px down, level with the dot.
        const int rightX = row.getRight() - 20 - right;
        Zolt::drawCardCaption(g, listenpanel::severityWord(issue.severity), { rightX, row.getY() + 10, right, 22 },
                              colour, 10.0f, juce::Justification::bottomRight);
        g.setColour(Zolt::kLabel);
        g.setFont(Zolt::inter(13.0f));
        g.drawText(listenpanel::measuredText(issue.value), rightX, row.getY() + 32, right, 22,
                   juce::Justification::topRight, false);
    }
}

void ListenPanel::paintChain(juce::Graphics& g, double tierFactor) const
{
    const auto& r = mc.listenResult;
    // Decided once and handed to chainTiles(), so that the tile's value, unit and badge agree.
    const bool bassOn = listenpanel::smartBassActive(mc.hasListen, r.smartBass, tierFactor);
    const auto tiles = listenpanel::chainTiles(r, tierFactor, bassOn);
    // Five tiles share what four gaps of 12 px leave. An area 800 wide gives 752 / 5 = 150,
    // rounded down, so the tiles end 2 px short of the right edge.
    const int c = (chainArea.getWidth() - 48) / 5;
    const int h = chainArea.getHeight();
    // The space for the badge follows the tile's width between 24 and 76 px. With 12 px kept free
    // on both sides, a tile 150 wide gets a badge 52 wide that ends 12 px before its edge; at 24
    // the badge shrinks to nothing instead of going negative.
    const int b = std::min(std::max(c, 24), 76);
    for (int k = 0; k < 5; ++k) {
        const auto& tile = tiles[static_cast<size_t>(k)];
        const juce::Rectangle<int> area(chainArea.getX() + k * (c + 12), chainArea.getY(), std::max(0, c), h);
        Zolt::drawStatTile(g, area, tile.label, tile.value, tile.unit, false, Zolt::kNeon, 24.0f);
        const juce::Rectangle<int> badge(area.getX() + std::max(c, 24) - b + 12, area.getY() + 12, b - 24,
                                         std::min(std::max(0, h - 24), 24));
        Zolt::drawPillBadge(g, badge, tile.on ? "On" : "Off", tile.on, Zolt::kNeon);
    }
}
