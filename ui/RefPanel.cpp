/*
 * Lays out and paints a screen that compares a master with a list of reference tracks: a row for
 * the original mix, one row per reference, a status area and a three-band tonal chart. The tracks,
 * the selection and the compare results live in the controller; the panel itself keeps the scroll
 * position, the pills and the rectangles of the last layout. Pill clicks just call the controller,
 * and the new state shows once refresh() has matched the pills to the references and run the
 * layout. resized() computes the rectangles that paint() later draws into, so a change in the
 * number of references needs a layout before the next paint.
 */
#include "ui/RefPanel.h"

#include "controller/MainComponent.h"
#include "controller/RefLibrary.h"
#include "ui/NumberText.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kSide = 24;
constexpr int kTop = 14;
constexpr int kHeaderHeight = 34;
constexpr int kDoneWidth = 90;
constexpr int kWordmarkWidth = 110, kWordmarkHeight = 28, kWordmarkBox = 120;
constexpr float kWordmarkAspect = 0.62f * 3.5743f;
constexpr int kTitleGap = 16;
constexpr int kAddGap = 22, kAddHeight = 42, kAddWidth = 240;
constexpr int kListGap = 48;
constexpr int kRowHeight = 64, kRowGap = 10, kChartGap = 34, kChartMax = 280;
// The chart's least height: its caption and a card that shows every line.
constexpr int kChartCaption = 16 + 10;
// The terms follow the order in which paintChart() takes them from a card: top inset, band name,
// gap, value, gap, track, gap, verdict, bottom inset. They add up to 120 px, so a change to a
// height in paintChart() has to be repeated here or the layout reserves the wrong space.
constexpr int kChartCard = 14 + 14 + 4 + 36 + 8 + 8 + 6 + 16 + 14;
constexpr int kChartMin = kChartCaption + kChartCard;
// Beside the list the chart's three cards stand one above the other.
constexpr int kChartStacked = kChartCaption + 3 * kChartCard + 2 * 14;
// The list's caption sits 26 px above it; beside the list, the chart is its share of the width away.
constexpr int kCaptionAbove = 26;
constexpr int kBesideGap = 34;
constexpr double kBesideShare = 0.56;
constexpr int kPillTop = 14, kPillHeight = 36, kRowInset = 16, kRemoveWidth = 100, kPillGap = 10, kAbWidth = 80;
constexpr int kHintHeight = 86, kHintSkip = 116;
constexpr int kColumnGap = 14;
constexpr double kFullBarDb = 6.0;
constexpr double kCloseMatchDb = 0.5;
constexpr int kStatusGap = 20;

const char* const kBandNames[3] = { "Low", "Mid", "High" };

// Takes up to `amount` px from the top of what is left between y and bottom.
int take(int& y, int bottom, int amount)
{
    // A negative amount counts as 0, and a y already past bottom yields 0 and stays put. With y =
    // 100 and bottom = 110, asking for 34 returns 10 and leaves y at 110, so later calls return 0
    // and the lower parts of a short panel collapse instead of overlapping.
    const int h = std::clamp(bottom - y, 0, std::max(0, amount));
    y += h;
    return h;
}

juce::String signedDb(double value)
{
    return Zolt::signedDecimal(value, 1) + " dB";
}

}  // namespace

// Rows are built before the closing resized() call because the layout places no more rows than
// there are pills. The index -1 stands for the original mix, both in the source pill's click and
// in the tests of selectedRef.
RefPanel::RefPanel(MainComponent& controller) : mc(controller)
{
    addAndMakeVisible(wordmark);
    titleLabel.setText("REFERENCE LIBRARY", juce::dontSendNotification);
    titleLabel.setFont(Zolt::grotesk(11));
    titleLabel.setColour(juce::Label::textColourId, Zolt::kBlueBright);
    // Lets clicks pass through the title to whatever lies behind it.
    titleLabel.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(titleLabel);

    doneButton.scale = 0.55f;
    doneButton.lit = false;
    doneButton.rebuild();
    doneButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    addAndMakeVisible(doneButton);

    addButton.onClick = [this] { mc.addReference(); };
    addAndMakeVisible(addButton);

    sourceButton.scale = 0.55f;
    sourceButton.rebuild();
    sourceButton.onClick = [this] { mc.selectReference(-1); };
    addAndMakeVisible(sourceButton);

    // The layout decides whether the bar shows, so the bar must not hide itself by its own rule.
    listScrollBar.setAutoHide(false);
    listScrollBar.addListener(this);
    addChildComponent(listScrollBar);

    rebuildRows();
    sourceButton.lit = mc.selectedRef < 0;
    resized();
}

// Call this after the controller's references, selection or compare results change. Pills are
// repainted only where their lit state flips, while the closing repaint covers what the panel
// draws itself, such as row titles and the chart.
void RefPanel::refresh()
{
    rebuildRows();
    sourceButton.lit = mc.selectedRef < 0;
    sourceButton.repaint();
    for (int i = 0; i < rowPills.size(); ++i) {
        auto* pill = rowPills[i];
        const bool lit = i == mc.selectedRef;
        if (pill->lit != lit) {
            pill->lit = lit;
            pill->repaint();
        }
    }
    // Called directly because the panel's size has not changed, so JUCE would not run the layout
    // by itself, yet the number of rows may have.
    resized();
    repaint();
}

// The pills form a pool that grows and does not shrink: surplus ones are hidden and used again
// later. A refresh that runs inside a pill's own click therefore cannot delete that pill. Both
// arrays grow together, so one index is valid in each.
void RefPanel::rebuildRows()
{
    const int count = static_cast<int>(mc.refs.size());
    const auto makePill = [this](juce::OwnedArray<Zolt::NeonPill>& pills, const char* text, float scale,
                                 std::function<void()> click) {
        auto* pill = pills.add(new Zolt::NeonPill(text));
        pill->scale = scale;
        pill->lit = false;
        pill->rebuild();
        pill->onClick = std::move(click);
        addChildComponent(pill);
    };
    while (rowPills.size() < count) {
        // The clicks capture the row's index, not a reference, so after a removal pill i acts on
        // whichever reference has moved into place i.
        const int i = rowPills.size();
        makePill(rowPills, "A/B", 0.55f, [this, i] { mc.selectReference(i); });
        makePill(removePills, "Remove", 0.5f, [this, i] { mc.removeReference(i); });
    }
    // Which pills show is decided by the layout: only the rows in view.
    for (int i = count; i < rowPills.size(); ++i) {
        rowPills[i]->setVisible(false);
        removePills[i]->setVisible(false);
    }
}

// Right-aligns the pill inside the row's inset. A row at x = 24 that is 400 px wide has an inner
// span from 40 to 408, which puts the 100 px pill at x = 308. In a row cut to 30 px the height
// shrinks from 36 to 16.
juce::Rectangle<int> RefPanel::removePillIn(juce::Rectangle<int> row)
{
    const int innerX = row.getX() + kRowInset, innerW = std::max(0, row.getWidth() - 2 * kRowInset);
    const int w = std::min(kRemoveWidth, innerW);
    return { innerX + innerW - w, row.getY() + kPillTop, w, std::clamp(row.getHeight() - kPillTop, 0, kPillHeight) };
}

// Placed from the Remove pill's position, so in the row from x = 24 to 424 it ends at 298 and
// starts at 218. The source row has no Remove pill but uses this too, which keeps the A/B pills in
// one column.
juce::Rectangle<int> RefPanel::abPillIn(juce::Rectangle<int> row)
{
    const auto remove = removePillIn(row);
    const int innerX = row.getX() + kRowInset;
    const int right = std::max(innerX, remove.getX() - kPillGap);
    const int w = std::min(kAbWidth, right - innerX);
    return { right - w, remove.getY(), w, remove.getHeight() };
}

// Works downwards, with y as the cursor that take() moves. At full heights the list starts at y =
// 160. Three references need 3 * 74 + 254 = 476 px from there to keep the chart below, which a
// panel height of 650 px just gives; at 649 the chart moves beside the list.
void RefPanel::resized()
{
    const int cw = std::max(0, getWidth() - 2 * kSide);
    const int bottom = std::max(kTop, getHeight() - kTop);
    int y = kTop;

    // Header.
    const int headerH = take(y, bottom, kHeaderHeight);
    const int doneW = std::min(kDoneWidth, cw);
    doneButton.setBounds(kSide + cw - doneW, kTop, doneW, headerH);
    const int leftW = cw - doneW;
    const int boxW = std::min(kWordmarkBox, leftW);
    const int markW = std::min(kWordmarkWidth, boxW), markH = std::min(kWordmarkHeight, headerH);
    wordmark.setBounds(kSide + (boxW - markW) / 2, kTop + (headerH - markH) / 2, markW, markH);
    // The title's start is measured from the mark's height times its aspect, not from its bounds:
    // at 28 px that is 62 px, so the title begins at 29 + 62 + 16 = 107.
    const int titleX = wordmark.getX() + juce::roundToInt(static_cast<float>(wordmark.getHeight()) * kWordmarkAspect)
                       + kTitleGap;
    titleLabel.setBounds(titleX, kTop, std::max(0, doneButton.getX() - titleX), headerH);

    // Add button, with the status line to its right.
    take(y, bottom, kAddGap);
    const int addY = y;
    const int addH = take(y, bottom, kAddHeight);
    const int addW = std::min(cw, kAddWidth);
    addButton.setBounds(kSide, addY, addW, addH);
    const int statusX = kSide + addW + kStatusGap;
    statusArea = { statusX, addY, std::max(0, kSide + cw - statusX), addH };

    // Rows.
    take(y, bottom, kListGap);
    // The controller's list can change before rebuildRows() has run, so the smaller count keeps
    // the pill indices valid.
    const int n = std::min(static_cast<int>(mc.refs.size()), rowPills.size());
    const int rowStep = kRowHeight + kRowGap;
    // The chart keeps its place under the rows while every row fits above at least its compact
    // height; otherwise it moves beside the list, which then takes the whole height.
    const bool beside = n * rowStep + kRowHeight + kRowGap + kChartGap + kChartMin > bottom - y;
    // At a panel width of 1000, cw is 952 and the list gets 0.56 of 918, cut to 514 px; the chart
    // then starts at x = 572 and keeps 404 px.
    const int listW = beside ? static_cast<int>((cw - kBesideGap) * kBesideShare) : cw;
    listArea = { kSide, y, listW, bottom - y };
    // Braced initialisers are evaluated left to right, so y is read as the row's top before take()
    // moves it. With parentheses that order would not be guaranteed.
    sourceRow = { kSide, y, listW, take(y, bottom, kRowHeight) };
    take(y, bottom, kRowGap);
    sourceButton.setBounds(abPillIn(sourceRow));

    // All rows when they fit; else as many as fit (at least one) and the rest scroll.
    const int space = beside ? bottom - y + kRowGap : bottom - y - kChartGap - kChartMin + kRowGap;
    // The space includes one extra gap because the last row needs none after it. The lower bound
    // is min(1, n), so an empty list gives 0 rows and the clamp's bounds stay in order.
    shownRows = std::clamp(space / rowStep, std::min(1, n), n);
    // Pulls the scroll position back into range after a removal, a resize or a scroll step past
    // either end; scrollRowsTo() relies on this.
    firstRow = std::clamp(firstRow, 0, n - shownRows);

    const int listTop = y;
    // Rows scrolled out of view keep an empty rectangle, which paintRow() skips.
    rowRects.assign(static_cast<size_t>(n), {});
    for (int i = 0; i < rowPills.size(); ++i) {
        const bool shown = i < n && i >= firstRow && i < firstRow + shownRows;
        rowPills[i]->setVisible(shown);
        removePills[i]->setVisible(shown);
        if (!shown)
            continue;
        const juce::Rectangle<int> row { kSide, y, listW, take(y, bottom, kRowHeight) };
        take(y, bottom, kRowGap);
        rowRects[static_cast<size_t>(i)] = row;
        rowPills[i]->setBounds(abPillIn(row));
        removePills[i]->setBounds(removePillIn(row));
    }
    listScrollBar.setVisible(shownRows < n);
    // The bar takes 6 + 14 = 20 px of the 34 px gap between list and chart. It shows only in the
    // side-by-side layout, since the chart stays below only when every row fits. The height drops
    // the gap added after the last row.
    listScrollBar.setBounds(kSide + listW + 6, listTop, 14, std::max(0, y - kRowGap - listTop));
    // Both updates are silent so that the layout does not call back into scrollBarMoved().
    listScrollBar.setRangeLimits(0.0, n, juce::dontSendNotification);
    listScrollBar.setCurrentRange(firstRow, shownRows, juce::dontSendNotification);

    if (beside) {
        // Level with the list, its caption beside the list's caption.
        const int chartX = kSide + listW + kBesideGap;
        // The chart's caption and the gap under it also take 26 px, so its first card starts level
        // with the source row.
        const int chartY = listArea.getY() - kCaptionAbove;
        chartArea = { chartX, chartY, std::max(0, kSide + cw - chartX), std::clamp(bottom - chartY, 0, kChartStacked) };
        chartStacked = true;
        return;
    }
    chartStacked = false;
    take(y, bottom, kChartGap);
    chartArea = { kSide, y, cw, take(y, bottom, kChartMax) };
}

// Stores the position unchecked and leaves the clamping to resized(). The early return stops a
// scroll bar callback from repeating a layout that is already in place.
void RefPanel::scrollRowsTo(int first)
{
    if (first == firstRow)
        return;
    firstRow = first;
    resized();
    repaint();
}

void RefPanel::scrollBarMoved(juce::ScrollBar*, double newRangeStart)
{
    scrollRowsTo(juce::roundToInt(newRangeStart));
}

// Moves one row per wheel event, whatever the size of the delta. When every row is visible, or the
// wheel moved only sideways, the event goes to the base class so that a parent can use it.
void RefPanel::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (shownRows >= static_cast<int>(rowRects.size()) || wheel.deltaY == 0.0f) {
        juce::Component::mouseWheelMove(e, wheel);
        return;
    }
    scrollRowsTo(firstRow + (wheel.deltaY < 0 ? 1 : -1));
}

// Falls through from no reference selected, to no master, to results that belong to another
// reference, so an old compare is not shown under a new selection. A positive delta means the
// master has more of the band; exactly 0.5 dB either way still counts as a close match.
RefPanel::BandView RefPanel::bandView(int band) const
{
    BandView view;
    view.value = "-";
    if (mc.selectedRef < 0) {
        view.verdict = "Pick a reference to compare";
        return view;
    }
    // Figures only from a compare of this reference with the bound master.
    if (mc.refComparedIndex != mc.selectedRef || !mc.hasPreview) {
        view.verdict = !mc.hasPreview ? "Master a track first" : "Comparing...";
        return view;
    }
    view.hasValue = true;
    view.delta = mc.refBandDeltaDb[band];
    view.value = signedDb(view.delta);
    if (std::abs(view.delta) <= kCloseMatchDb)
        view.verdict = "Close match";
    else
        view.verdict = view.delta > 0 ? "Master has more" : "Master has less";
    return view;
}

void RefPanel::paintRow(juce::Graphics& g, juce::Rectangle<int> r, const juce::String& title,
                        const juce::String& subtitle, bool selected) const
{
    if (r.getHeight() <= 0)
        return;
    if (selected)
        Zolt::drawNeonCard(g, r, Zolt::kNeon, 0.6f, 12.0f, 1.0f);
    else
        Zolt::drawCardBg(g, r, 12.0f);

    // The text ends 240 px before the row's right edge, while the pills and their insets take up
    // 206 px there, leaving 34 px clear.
    juce::Rectangle<int> text { r.getX() + 20, r.getY(), std::max(0, r.getWidth() - 260), r.getHeight() };
    if (selected) {
        Zolt::drawGlowDot(g, { static_cast<float>(r.getX() + 25), static_cast<float>(r.getCentreY()) }, 3.5f,
                          Zolt::kNeon);
        // Moves the left edge past the dot and narrows the box by the same 22 px, so the
        // right-aligned subtitle stays where it was.
        text = { text.getX() + 22, text.getY(), std::max(0, text.getWidth() - 22), text.getHeight() };
    }
    g.setColour(Zolt::kInk);
    g.setFont(Zolt::inter(16));
    g.drawText(title, text, juce::Justification::centredLeft, true);
    g.setColour(Zolt::kLabel);
    g.setFont(Zolt::inter(14));
    g.drawText(subtitle, text, juce::Justification::centredRight, false);
}

// Draws into whatever area it gets. At the full stacked height of 414 px, 388 px remain under the
// caption and each card gets (388 - 28) / 3 = 120 px, exactly kChartCard; in smaller cards the
// lower lines shrink to nothing first.
void RefPanel::paintChart(juce::Graphics& g, juce::Rectangle<int> area) const
{
    const int bottom = area.getBottom();
    int y = area.getY();
    const int captionH = take(y, bottom, 16);
    Zolt::drawCardCaption(g, "Tonal difference: master vs reference", { area.getX(), area.getY(), area.getWidth(), captionH },
                          Zolt::kLabel, 10, juce::Justification::centredLeft);
    take(y, bottom, 10);
    const int cardH = bottom - y;
    if (cardH <= 0)
        return;

    // Three columns; beside the list, three cards one above the other.
    const int columnW = std::max(0, (area.getWidth() - 2 * kColumnGap) / 3);
    const int rowH = std::max(0, (cardH - 2 * kColumnGap) / 3);
    int x = area.getX();
    const int right = area.getRight();
    for (int band = 0; band < 3; ++band) {
        juce::Rectangle<int> card;
        if (chartStacked) {
            card = { x, y, area.getWidth(), std::clamp(bottom - y, 0, rowH) };
            y += card.getHeight() + kColumnGap;
        } else {
            card = { x, y, std::clamp(right - x, 0, columnW), cardH };
            x += card.getWidth() + kColumnGap;
        }
        if (card.isEmpty())
            continue;
        Zolt::drawCardBg(g, card, 12.0f);

        const auto view = bandView(band);
        const int ix = card.getX() + 18, iw = std::max(0, card.getWidth() - 36);
        const int innerBottom = card.getBottom() - 14;
        // In a card too short for both insets the cursor starts at the inner bottom, so each
        // take() below returns 0.
        int cy = std::min(card.getY() + 14, innerBottom);

        const int nameY = cy;
        const int nameH = take(cy, innerBottom, 14);
        Zolt::drawCardCaption(g, kBandNames[band], { ix, nameY, iw, nameH }, Zolt::kLabel, 10,
                              juce::Justification::centredLeft);
        take(cy, innerBottom, 4);

        const int valueY = cy;
        const int valueH = take(cy, innerBottom, 36);
        g.setColour(view.hasValue ? Zolt::kInk : Zolt::kLabel);
        g.setFont(Zolt::grotesk(28));
        g.drawText(view.value, juce::Rectangle<int>(ix, valueY, iw, valueH), juce::Justification::centredLeft, false);
        take(cy, innerBottom, 8);

        const int trackY = cy;
        const int trackH = take(cy, innerBottom, 8);
        if (trackH > 0 && iw > 0) {
            const auto track = juce::Rectangle<int>(ix, trackY, iw, trackH).toFloat();
            g.setColour(Zolt::kHairline);
            g.fillRoundedRectangle(track, 4.0f);
            const float mid = track.getCentreX();
            g.setColour(Zolt::kLabel.withAlpha(0.6f));
            // Marks 0 dB and reaches 3 px beyond the track at both ends, so it stays visible
            // beside a bar.
            g.fillRect(mid - 0.5f, track.getY() - 3.0f, 1.0f, track.getHeight() + 6.0f);
            if (view.hasValue) {
                // Half the track stands for 6 dB. On a 200 px track, +3 dB gives t = 0.5 and a 50
                // px bar to the right of the middle; -9 dB is held at -1 and fills the 100 px on
                // the left.
                const double t = std::clamp(view.delta / kFullBarDb, -1.0, 1.0);
                if (std::abs(t) > 0.005) {
                    const float barW = static_cast<float>(track.getWidth() * 0.5 * std::abs(t));
                    g.setColour(Zolt::kCobalt);
                    g.fillRoundedRectangle(t > 0 ? mid : mid - barW, track.getY(), barW, track.getHeight(), 4.0f);
                }
            }
        }
        take(cy, innerBottom, 6);

        const int verdictY = cy;
        const int verdictH = take(cy, innerBottom, 16);
        g.setColour(Zolt::kLabel);
        g.setFont(Zolt::inter(12.5f));
        g.drawText(view.verdict, juce::Rectangle<int>(ix, verdictY, iw, verdictH), juce::Justification::centredLeft,
                   true);
    }
}

// A running task hides the last status message. Its text and bar need 24 + 4 + 8 = 36 px, which
// fits the full 42 px; in a lower area the bar is clipped or left out.
void RefPanel::paintStatus(juce::Graphics& g) const
{
    if (statusArea.getWidth() <= 0 || statusArea.getHeight() <= 0)
        return;
    if (mc.refTaskRunning) {
        const int textH = std::min(statusArea.getHeight(), 24);
        g.setColour(Zolt::kInk);
        g.setFont(Zolt::inter(13));
        g.drawText(mc.refActivity, statusArea.withHeight(textH), juce::Justification::centredLeft, true);
        const auto bar = juce::Rectangle<int>(statusArea.getX(), statusArea.getY() + textH + 4,
                                              std::min(statusArea.getWidth(), 320), 8)
                             .getIntersection(statusArea);
        if (!bar.isEmpty())
            Zolt::drawLightsaber(g, bar.toFloat(), mc.refProgress, 0.0, false);
    } else if (mc.refStatus.isNotEmpty()) {
        g.setColour(Zolt::kGold);
        g.setFont(Zolt::inter(13));
        g.drawFittedText(mc.refStatus, statusArea, juce::Justification::centredLeft, 2, 1.0f);
    }
}

void RefPanel::paint(juce::Graphics& g)
{
    g.fillAll(Zolt::kBlack);
    g.setColour(Zolt::kHairline);
    g.fillRect(0, 52, getWidth(), 1);

    Zolt::drawCardCaption(g, "Compare your master against", { listArea.getX(), listArea.getY() - kCaptionAbove, listArea.getWidth(), 16 },
                          Zolt::kLabel, 10, juce::Justification::centredLeft);
    paintRow(g, sourceRow, "Your original mix", "loudness-matched", mc.selectedRef < 0);
    // Checks both sizes because the rectangles date from the last layout and the controller may
    // have dropped references since.
    for (size_t i = 0; i < rowRects.size() && i < mc.refs.size(); ++i)
        paintRow(g, rowRects[i], mc.refs[i].name, refLoudnessText(mc.refs[i]), static_cast<int>(i) == mc.selectedRef);
    paintStatus(g);

    // A copy, so that making room for the hint leaves the laid-out area unchanged. From a full 280
    // px, the 86 px hint and 30 px below it leave 164 px, still above the 146 px minimum.
    auto chart = chartArea;
    if (mc.refs.empty() && chart.getHeight() > 0) {
        const auto card = chart.withHeight(std::min(chart.getHeight(), kHintHeight));
        Zolt::drawCardBg(g, card, 12.0f);
        Zolt::drawCardCaption(g, "How references work", { card.getX() + 22, card.getY() + 16, card.getWidth() - 44, 14 },
                              Zolt::kLabel, 10, juce::Justification::centredLeft);
        g.setColour(Zolt::kInk);
        g.setFont(Zolt::inter(15));
        g.drawFittedText("Add a few released songs you like. ZOLT matches their loudness to your master, so the A/B "
                         "compares tone, not volume.",
                         { card.getX() + 22, card.getY() + 36, card.getWidth() - 44, 34 }, juce::Justification::topLeft,
                         2, 1.0f);
        chart = { chart.getX(), chart.getY() + kHintSkip, chart.getWidth(), std::max(0, chart.getHeight() - kHintSkip) };
    }
    if (chart.getHeight() > 0)
        paintChart(g, chart);
}
