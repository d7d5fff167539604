/*
 * Shows the last master check as a verdict card, three figure tiles and a grid of gate cards. The
 * functions in checkpanel turn a report and a size into words, colours and rectangles and keep no
 * state that changes; the panel calls them and does the drawing. The report stays in the
 * controller: paint() reads it afresh, while refresh() copies its summary into a label and asks
 * for a repaint, so refresh() has to follow a change of the check. resized() stores the rectangles
 * that paint() draws into.
 */
#include "ui/MasterCheckPanel.h"

#include "controller/MainComponent.h"
#include "ui/NumberText.h"
#include "ui/PanelLayout.h"

#include <algorithm>
#include <regex>

namespace checkpanel {

namespace {

constexpr int kColumns = 3;
constexpr int kCellGap = 14;
constexpr int kMaxCellHeight = 96;
const juce::String kArrow = " -> ";

}  // namespace

juce::String statusWord(int status)
{
    if (status == 1)
        return "WARN";
    if (status == 2)
        return "FAIL";
    return "PASS";
}

juce::Colour statusColour(int status)
{
    return Zolt::statusColour(Zolt::statusForGate(status));
}

juce::String gateLabel(const juce::String& id)
{
    if (id == "true_peak")
        return "True peak";
    if (id == "dc")
        return "DC offset";
    if (id == "harsh")
        return "Harshness";
    // Taking one character and then the rest also works for an empty id, which gives an empty
    // label. An id such as "low_end" reads "Low end".
    return id.substring(0, 1).toUpperCase() + id.substring(1).replace("_", " ");
}

juce::String withoutNegativeZero(const juce::String& text)
{
    // A minus that starts a number (not one between two) before zeros alone.
    static const std::regex negativeZero(R"((^|[^0-9.])-(0+(\.0+)?)(?![0-9.]))");
    // $1 puts back the character before the minus and $2 the zeros, so "-0.00 dB" becomes "0.00
    // dB". "-0.05" keeps its sign because another digit follows the zeros, and "1-0" keeps its
    // minus because a digit stands before it.
    return juce::String::fromUTF8(std::regex_replace(text.toStdString(), negativeZero, "$1$2").c_str());
}

juce::String gateDetail(const juce::String& detail)
{
    const int arrow = detail.indexOf(kArrow);
    if (arrow < 0)
        return withoutNegativeZero(detail);
    const auto after = detail.substring(arrow + kArrow.length());
    // The joined text goes through the sign removal as a whole. The dash put in here survives it
    // because spaces, not zeros, follow: "-0.0 dB -> ok" becomes "0.0 dB   -   Ok".
    return withoutNegativeZero(detail.substring(0, arrow) + "   -   " + after.substring(0, 1).toUpperCase()
                               + after.substring(1));
}

bool showsCheck(bool hasCheck, const mastering::QcReport& report)
{
    // A report without gates counts as no check even when `hasCheck` is set, so the panel does not
    // read "0 of 0 gates passed".
    return hasCheck && !report.gates.empty();
}

juce::String summaryText(bool hasCheck, const mastering::QcReport& report, bool autoFixed)
{
    if (!showsCheck(hasCheck, report))
        return "No master checked yet.";
    return "Overall  " + statusWord(report.worst) + "        " + Zolt::decimal(report.lufs, 1) + " LUFS        "
           + Zolt::decimal(report.truePeakDb, 2) + " dBTP        Crest " + Zolt::decimal(report.crestDb, 1) + " dB"
           + (autoFixed ? "        (auto-fixed)" : "");
}

juce::String countLine(const mastering::QcReport& report)
{
    // Only a status of exactly 0 counts as passed: seven passes and two warnings read "7 of 9
    // gates passed".
    const auto passed = std::count_if(report.gates.begin(), report.gates.end(), [](const auto& g) { return g.status == 0; });
    return juce::String(static_cast<int>(passed)) + " of " + juce::String(static_cast<int>(report.gates.size()))
           + " gates passed";
}

Layout layout(int width, int height)
{
    Layout l;
    const auto header = panellayout::header(width, height, 0);
    l.close = header.close;
    l.wordmark = header.wordmark;
    l.title = header.title;

    // Each take() uses up height from the top, so the order of the calls is the order on screen.
    // The 48 px taken without a use are the gap in which paint() puts the "Quality gates" caption.
    panellayout::Column column(width, height, header.bodyTop);
    const auto top = panellayout::topRow(column.take(126));
    l.overallCard = top[0];
    l.integratedTile = top[1];
    l.truePeakTile = top[2];
    l.crestTile = top[3];
    column.take(48);
    l.gatesArea = column.take(column.rest());
    return l;
}

juce::Rectangle<int> gateCell(juce::Rectangle<int> area, int index, int count)
{
    // Rounds up, so a last row that is only partly filled still gets its height: 7 gates need 3
    // rows.
    const int rows = (count + kColumns - 1) / kColumns;
    const int cw = (area.getWidth() - (kColumns - 1) * kCellGap) / kColumns;
    // There is one gap fewer than there are rows. Nine gates in an area 928 by 400 give cells 300
    // wide and min(96, 372 / 3) = 96 tall, so cell 4 starts 314 px right of and 110 px below the
    // area's corner. The max() prevents a division by zero when there are no gates.
    const int ch = std::min(kMaxCellHeight, (area.getHeight() - kCellGap * rows + kCellGap) / std::max(1, rows));
    return { area.getX() + (index % kColumns) * (cw + kCellGap), area.getY() + (index / kColumns) * (ch + kCellGap),
             std::max(0, cw), std::max(0, ch) };
}

}  // namespace checkpanel

MasterCheckPanel::MasterCheckPanel(MainComponent& controller) : mc(controller)
{
    panellayout::addHeaderLabels(*this, wordmark, titleLabel, "MASTER CHECK", summaryLabel);
    summaryLabel.setBorderSize({});

    closeButton.scale = 0.55f;
    // The handler looks up onClose when clicked, so the owner may set it after construction or
    // leave it empty.
    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    addAndMakeVisible(closeButton);
}

void MasterCheckPanel::refresh()
{
    const auto& check = mc.lastCheck;
    summaryLabel.setText(checkpanel::summaryText(mc.hasCheck, check, mc.checkAutoFixed), juce::dontSendNotification);
    // Without a check to show, the report's `worst` means nothing, so the text takes the neutral
    // label colour.
    summaryLabel.setColour(juce::Label::textColourId, checkpanel::showsCheck(mc.hasCheck, check)
                                                          ? checkpanel::statusColour(check.worst)
                                                          : Zolt::kLabel);
    repaint();
}

void MasterCheckPanel::resized()
{
    const auto l = checkpanel::layout(getWidth(), getHeight());
    closeButton.setBounds(l.close);
    wordmark.setBounds(l.wordmark);
    titleLabel.setBounds(l.title);
    overallCard = l.overallCard;
    integratedTile = l.integratedTile;
    truePeakTile = l.truePeakTile;
    crestTile = l.crestTile;
    gatesArea = l.gatesArea;
}

void MasterCheckPanel::paint(juce::Graphics& g)
{
    const auto& check = mc.lastCheck;
    panellayout::paintBackground(g, getWidth());

    Zolt::drawCardBg(g, overallCard, 12.0f);
    // Each removeFromTop() below shortens `inner`, so the statements must stay in the order of the
    // card's lines. In a card 126 px tall 94 px remain inside the padding, and the lines and gaps
    // take 14 + 10 + 40 + 8 + 18 = 90 of them.
    auto inner = overallCard.reduced(22, 16);
    Zolt::drawCardCaption(g, "Overall", inner.removeFromTop(14), Zolt::kLabel, 10.0f, juce::Justification::centredLeft);

    if (!checkpanel::showsCheck(mc.hasCheck, check)) {
        g.setColour(Zolt::kInk);
        g.setFont(Zolt::inter(16.0f));
        g.drawText("Master a track and ZOLT checks it against nine quality gates before you export.", inner,
                   juce::Justification::centredLeft, true);
        // drawStatTile() greys a value of "-", and with highlight off it does not use the colour
        // passed in.
        Zolt::drawStatTile(g, integratedTile, "Integrated", "-", "LUFS", false, Zolt::kNeon, 28.0f);
        Zolt::drawStatTile(g, truePeakTile, "True peak", "-", "dBTP", false, Zolt::kNeon, 28.0f);
        Zolt::drawStatTile(g, crestTile, "Crest", "-", "dB", false, Zolt::kNeon, 28.0f);
        return;
    }

    inner.removeFromTop(10);
    auto badgeRow = inner.removeFromTop(40);
    const auto worstColour = checkpanel::statusColour(check.worst);
    const auto badge = badgeRow.removeFromLeft(std::min(badgeRow.getWidth(), 108));
    Zolt::drawPillBadge(g, badge, checkpanel::statusWord(check.worst), true, worstColour);
    badgeRow.removeFromLeft(16);
    g.setColour(Zolt::kInk);
    g.setFont(Zolt::grotesk(24.0f));
    g.drawText(checkpanel::countLine(check), badgeRow, juce::Justification::centredLeft, true);

    inner.removeFromTop(8);
    g.setColour(Zolt::kLabel);
    g.setFont(Zolt::inter(13.0f));
    g.drawText(mc.checkAutoFixed ? "Safe fixes were applied automatically." : "Checked before export.",
               inner.removeFromTop(18), juce::Justification::centredLeft, true);

    Zolt::drawStatTile(g, integratedTile, "Integrated", Zolt::decimal(check.lufs, 1), "LUFS", false, Zolt::kNeon, 28.0f);
    Zolt::drawStatTile(g, truePeakTile, "True peak", Zolt::decimal(check.truePeakDb, 2), "dBTP", false, Zolt::kNeon,
                       28.0f);
    Zolt::drawStatTile(g, crestTile, "Crest", Zolt::decimal(check.crestDb, 1), "dB", false, Zolt::kNeon, 28.0f);

    panellayout::captionAbove(g, "Quality gates", gatesArea);
    const int n = static_cast<int>(check.gates.size());
    // gateCell() needs the total as well as the index, because the number of rows decides the cell
    // height.
    for (int i = 0; i < n; ++i)
        paintGate(g, check.gates[static_cast<size_t>(i)], checkpanel::gateCell(gatesArea, i, n));
}

void MasterCheckPanel::paintGate(juce::Graphics& g, const mastering::QcGate& gate, juce::Rectangle<int> cell) const
{
    const auto colour = checkpanel::statusColour(gate.status);
    // A passed gate gets the plain card, any other an outline in its status colour, so that
    // problems stand out in the grid.
    if (gate.status == 0)
        Zolt::drawCardBg(g, cell, 12.0f);
    else
        Zolt::drawNeonCard(g, cell, colour, 0.8f, 12.0f);

    const int x = cell.getX(), y = cell.getY(), cw = cell.getWidth(), ch = cell.getHeight();
    // The heading line gives way first in a low cell: 18 px in a cell of 46 px or more, 12 px at
    // 40 and none at 28 or less.
    const int lh = std::min(std::max(0, ch - 28), 18);
    Zolt::drawGlowDot(g, { x + 21.0f, y + 14 + lh / 2.0f }, 4.0f, colour, 1.0f);
    Zolt::drawCardCaption(g, checkpanel::gateLabel(gate.id), { x + 36, y + 14, std::max(0, cw - 52), lh }, Zolt::kInk,
                          11.0f, juce::Justification::centredLeft);
    Zolt::drawCardCaption(g, checkpanel::statusWord(gate.status), { x + 16, y + 14, std::max(0, cw - 32), lh }, colour,
                          10.0f, juce::Justification::centredRight);

    // What is left under the heading goes to the gap first and then to the detail text. A 96 px
    // cell leaves 96 - 28 - 18 = 50 px, so the text starts 42 px down and has 40 px.
    const int rest = std::max(0, ch - 28 - lh);
    const int gap = std::min(rest, 10);
    juce::AttributedString detail;
    detail.append(checkpanel::gateDetail(gate.detail), Zolt::inter(14.5f), Zolt::kInk);
    detail.setWordWrap(juce::AttributedString::byWord);
    detail.setLineSpacing(3.0f);
    detail.draw(g, juce::Rectangle<float>(static_cast<float>(x + 16), static_cast<float>(y + 14 + lh + gap),
                                          static_cast<float>(std::max(0, cw - 32)), static_cast<float>(rest - gap)));
}
