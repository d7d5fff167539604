/*
 * Works out a panel's header, body strips and top row from its size, and styles and paints what
 * goes with them. Strips are cut from the space still left, so in a small panel they shrink to
 * nothing instead of getting negative sizes.
 */
#include "ui/PanelLayout.h"

#include <algorithm>

namespace panellayout {

namespace {

constexpr int kMargin = 24;
constexpr int kHeaderTop = 14;
constexpr int kHeaderRow = 34;
constexpr int kCloseWidth = 90;
constexpr int kPillGap = 12;
constexpr int kWordmarkWidth = 110;
constexpr int kWordmarkHeight = 28;
constexpr int kWordmarkSlot = 120;
// The wordmark's drawn text: 0.62 of its height tall and 3.5743 times as wide.
constexpr double kWordmarkTextWidth = kWordmarkHeight * 0.62 * 3.5743;
constexpr int kTitleGap = 16;
constexpr int kBodyGap = 22;
constexpr int kTileGap = 14;

}  // namespace

// The close pill is served first, then the extra slot, so in a narrow panel the title gives way
// before them. At 600 x 400 with a slot of 120, close starts at x 486, the extra pill spans 366 to
// 474, the title 107 to 366, and the body starts at y 70.
Header header(int width, int height, int extraSlot)
{
    Header h;
    const int d = std::max(0, width - 2 * kMargin);
    const int row = std::min(std::max(0, height - 2 * kHeaderTop), kHeaderRow);
    int rest = d;
    const int closeWidth = std::min(rest, kCloseWidth);
    rest -= closeWidth;
    h.close = { width - kMargin - closeWidth, kHeaderTop, closeWidth, row };
    const int slot = std::min(rest, extraSlot);
    rest -= slot;
    h.extra = { h.close.getX() - slot, kHeaderTop, std::max(0, slot - kPillGap), row };
    const int wordmarkX = kMargin + (std::min(rest, kWordmarkSlot) - kWordmarkWidth) / 2;
    h.wordmark = { wordmarkX, kHeaderTop + (row - kWordmarkHeight) / 2, kWordmarkWidth, kWordmarkHeight };
    // Counts from the drawn text (62 px wide), not from the 110 px box, so the title's rectangle
    // overlaps the right part of the wordmark's box.
    const int titleX = wordmarkX + static_cast<int>(kWordmarkTextWidth + 0.5) + kTitleGap;
    h.title = { titleX, kHeaderTop, std::max(0, h.extra.getX() - titleX), row };
    const int below = kHeaderTop + row;
    h.bodyTop = below + std::min(std::max(0, height - below), kBodyGap);
    return h;
}

// The bottom is never above the top, so rest() starts at 0 or more; take() keeps it there by never
// moving y past the bottom.
Column::Column(int width, int height, int top)
    : x(kMargin), width(std::max(0, width - 2 * kMargin)), bottom(std::max(top, height)), y(top)
{
}

juce::Rectangle<int> Column::take(int want)
{
    const int h = std::min(rest(), std::max(0, want));
    const juce::Rectangle<int> strip(x, y, width, h);
    y += h;
    return strip;
}

int Column::rest() const
{
    return bottom - y;
}

std::array<juce::Rectangle<int>, 4> topRow(juce::Rectangle<int> row)
{
    // Five tile widths share what the three gaps leave. A row 1045 wide gives t = 200, so the
    // parts are 400, 200, 200 and 203.
    const int t = std::max(0, (row.getWidth() - 3 * kTileGap) / 5);
    std::array<juce::Rectangle<int>, 4> parts;
    parts[0] = row.removeFromLeft(2 * t);
    for (int i = 1; i < 4; ++i) {
        row.removeFromLeft(kTileGap);
        parts[static_cast<size_t>(i)] = i < 3 ? row.removeFromLeft(t) : row;
    }
    return parts;
}

void addHeaderLabels(juce::Component& panel, Zolt::GoldWordmark& wordmark, juce::Label& title, const juce::String& text,
                     juce::Label& summary)
{
    panel.addAndMakeVisible(wordmark);
    title.setText(text, juce::dontSendNotification);
    title.setFont(Zolt::grotesk(11.0f));
    title.setColour(juce::Label::textColourId, Zolt::kBlueBright);
    panel.addAndMakeVisible(title);
    summary.setFont(Zolt::inter(15.0f));
    summary.setColour(juce::Label::textColourId, Zolt::kInk);
    panel.addChildComponent(summary);
}

void paintBackground(juce::Graphics& g, int width)
{
    g.fillAll(Zolt::kBlack);
    g.setColour(Zolt::kHairline);
    g.fillRect(0, 52, width, 1);
}

void captionAbove(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area)
{
    Zolt::drawCardCaption(g, text, { area.getX(), area.getY() - 24, area.getWidth(), 16 }, Zolt::kLabel, 10.0f,
                          juce::Justification::centredLeft);
}

}  // namespace panellayout
