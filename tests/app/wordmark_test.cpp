/*
 * Draws the wordmark into in-memory images and checks the resulting pixels: the box the mark
 * fills, which spots are solid or open, the paint it uses, and the heights that leave the image
 * blank. Three of the tests draw through render(), and two of those reduce the image to a bounding
 * box with inkBounds(). The gradient test builds its own image, because render() sets a solid
 * colour before drawing.
 */
#include "ui/NeonUI.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr float kAspect = 3.5743f;  // the mark's width over its height

// Renders the wordmark in software (no display needed) onto a transparent image.
juce::Image render(int width, int height, float x, float y, float h, juce::Colour colour = juce::Colours::white)
{
    // The `true` clears the image, so a pixel the mark doesn't touch has alpha 0; inkBounds() and
    // the open probes depend on that.
    juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.setColour(colour);
    Zolt::drawWordmark(g, x, y, h);
    return image;
}

// Bounds of every pixel with any coverage; empty when nothing was drawn.
juce::Rectangle<int> inkBounds(const juce::Image& image)
{
    // The limits start inverted, so the first inked pixel replaces all four, and a `right` still
    // at -1 means no ink was found.
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;
    for (int py = 0; py < image.getHeight(); ++py)
        for (int px = 0; px < image.getWidth(); ++px)
            if (image.getPixelAt(px, py).getAlpha() > 0) {
                left = std::min(left, px);
                right = std::max(right, px);
                top = std::min(top, py);
                bottom = std::max(bottom, py);
            }
    // `right` and `bottom` are the last inked pixels, so the size needs the + 1: ink in columns 10
    // to 102 is 93 wide, and getRight() is then 103.
    return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>(left, top, right - left + 1, bottom - top + 1);
}

TEST(Wordmark, FillsABoxOfHeightByAspectTimesHeightAtItsOrigin)
{
    struct Case {
        int imageWidth, imageHeight;
        float x, y, height;
    };
    const Case cases[] = {
        { 140, 60, 10.0f, 12.0f, 26.0f },                     // the header's 26 px mark: about 92.9 px wide
        { 1024, 1024, 102.4f, 382.04416f, 229.19173f },        // the icon: 819.2 px wide, centred
        { 200, 80, 0.5f, 0.5f, 50.0f },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "height " << c.height);
        const auto image = render(c.imageWidth, c.imageHeight, c.x, c.y, c.height);
        const auto ink = inkBounds(image);
        const float right = c.x + kAspect * c.height;
        const float bottom = c.y + c.height;
        // Anti-aliasing may touch the pixel that holds an edge, nothing beyond.
        EXPECT_EQ(ink.getX(), static_cast<int>(std::floor(c.x)));
        EXPECT_EQ(ink.getY(), static_cast<int>(std::floor(c.y)));
        // getRight() is one past the last inked column, which is why the edge is rounded up. In
        // the third case the edge lies at 0.5 + 178.715 = 179.215, so column 179 is partly covered
        // and 180 is expected.
        EXPECT_EQ(ink.getRight(), static_cast<int>(std::ceil(right)));
        EXPECT_EQ(ink.getBottom(), static_cast<int>(std::ceil(bottom)));
    }
}

TEST(Wordmark, StrokesAreFilledAndCountersAndGapsOpen)
{
    // Points on the 100-unit grid: inside a stroke, or in a counter or a gap between letters.
    struct Probe {
        const char* name;
        float gx, gy;
        bool filled;
    };
    const Probe probes[] = {
        { "Z top bar", 40.0f, 9.0f, true },     { "Z bottom bar", 40.0f, 91.0f, true },
        { "Z diagonal", 40.0f, 50.0f, true },   { "Z open left", 8.0f, 40.0f, false },
        { "Z open right", 72.0f, 60.0f, false }, { "gap Z-O", 85.5f, 50.0f, false },
        { "O left", 100.0f, 50.0f, true },      { "O counter", 139.0f, 50.0f, false },
        { "O right", 178.0f, 50.0f, true },     { "O top", 139.0f, 9.0f, true },
        { "gap O-L", 193.0f, 50.0f, false },    { "L stem", 208.0f, 40.0f, true },
        { "L foot", 250.0f, 91.0f, true },      { "L open", 240.0f, 40.0f, false },
        { "T bar", 280.0f, 9.0f, true },        { "T stem", 313.4f, 60.0f, true },
        { "T open left", 285.0f, 60.0f, false }, { "T open right", 345.0f, 60.0f, false },
    };
    const float x = 20.0f, y = 10.0f, h = 100.0f;
    // An opaque colour, so a fully covered pixel reads back with exactly these channel values.
    const auto colour = juce::Colour(0xfff4f5f7);
    const auto image = render(400, 120, x, y, h, colour);
    for (const auto& p : probes) {
        SCOPED_TRACE(p.name);
        // At a height of 100 one grid unit is one pixel: the T stem at (313.4, 60) lands at
        // (333.4, 70) and is read from pixel (333, 70).
        const auto pixel = image.getPixelAt(static_cast<int>(x + p.gx * h / 100.0f), static_cast<int>(y + p.gy * h / 100.0f));
        if (p.filled)
            EXPECT_EQ(pixel.getARGB(), colour.getARGB());  // in the caller's colour
        else
            EXPECT_EQ(pixel.getAlpha(), 0);
    }
}

TEST(Wordmark, FillsWithTheCallersGradient)
{
    juce::Image image(juce::Image::ARGB, 380, 100, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    // The gradient runs along x over about the mark's own width (357 of 357.4 px), so x = 5 is
    // almost pure red and x = 313 is about 88 % of the way to blue.
    g.setGradientFill(juce::ColourGradient(juce::Colours::red, 0.0f, 0.0f, juce::Colours::blue, 357.0f, 0.0f, false));
    Zolt::drawWordmark(g, 0.0f, 0.0f, 100.0f);
    const auto leftStroke = image.getPixelAt(5, 90);    // Z bottom bar, far left
    const auto rightStroke = image.getPixelAt(313, 60);  // T stem
    EXPECT_GT(leftStroke.getRed(), leftStroke.getBlue());
    EXPECT_GT(rightStroke.getBlue(), rightStroke.getRed());
}

TEST(Wordmark, DrawsNothingForAHeightThatIsNotPositive)
{
    // NaN fails every ordered comparison, so a plain `h <= 0` test would let it through. Infinity
    // is positive, yet it has to draw nothing as well.
    const float heights[] = { 0.0f, -20.0f, std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity() };
    for (float h : heights) {
        SCOPED_TRACE(h);
        // The origin is the middle of the image, so ink on either side of it would be seen, also
        // what a negative height might draw upwards or to the left.
        EXPECT_TRUE(inkBounds(render(100, 100, 50.0f, 50.0f, h)).isEmpty());
    }
}

}  // namespace
