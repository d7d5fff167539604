/*
 * Supplies the typefaces, status colours, painters and glow pictures that the interface is drawn
 * with. Painters draw straight into the Graphics they are given and leave its colour and font
 * changed. For a glow, a caller describes the picture in a GlowRecipe, often through pillGlow(),
 * and glowImage() returns it from a cache or has it rendered; the caller then draws it shifted up
 * and left by the recipe's margin. Faces, the wordmark path, the glow cache and the render counter
 * live in function statics. The cache and counter have no lock, so glows must be requested from
 * one thread at a time.
 */
#include "ui/NeonUI.h"

#include "ZoltFonts.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

namespace Zolt {

namespace {

// The wordmark's capitals on a grid 100 units tall and 357.43 wide: stems 18.9 thick, the O's
// counter wound against its outline so that it stays open under non-zero winding.
constexpr const char* kWordmarkPathText =
    // Z
    "m 0 0 l 80 0 l 80 18.9 l 26 81.1 l 80 81.1 l 80 100 l 0 100 l 0 81.1 l 54 18.9 l 0 18.9 z "
    // O and its counter
    "m 131 0 l 147 0 q 187 0 187 40 l 187 60 q 187 100 147 100 l 131 100 q 91 100 91 60 l 91 40 q 91 0 131 0 z "
    "m 131 18.9 q 109.9 18.9 109.9 40 l 109.9 60 q 109.9 81.1 131 81.1 l 147 81.1 q 168.1 81.1 168.1 60 "
    "l 168.1 40 q 168.1 18.9 147 18.9 z "
    // L
    "m 198.5 0 l 217.4 0 l 217.4 81.1 l 260.5 81.1 l 260.5 100 l 198.5 100 z "
    // T
    "m 269.43 0 l 357.43 0 l 357.43 18.9 l 322.88 18.9 l 322.88 100 l 303.98 100 l 303.98 18.9 "
    "l 269.43 18.9 z";

constexpr float kWordmarkUnits = 100.0f;  // grid height of the capitals

const juce::Path& wordmarkPath()
{
    // The text is parsed once, on the first call, and the path is then shared by later drawings.
    static const juce::Path p = [] {
        juce::Path path;
        path.restoreFromString(kWordmarkPathText);
        return path;
    }();
    return p;
}

juce::Typeface::Ptr embeddedFace(const char* data, int size)
{
    return juce::Typeface::createSystemTypefaceFor(data, static_cast<size_t>(size));
}

juce::Font fontOf(const juce::Typeface::Ptr& face, float height)
{
    // A Font made from a typeface starts at the framework's default height, so the height is set
    // here. JUCE measures it from ascent to descent in pixels, not in points.
    return juce::Font(face).withHeight(height);
}

// ---- glow rendering -------------------------------------------------------------------------

// The glow kernel, separable: juce::GlowEffect's, round(2r) taps of exp(-d^2 / 2r^2), normalised
// (the effect scales the 2D kernel's sum to r, applied here in the second pass). The effect's
// kernel ends at r, where the glow is still strong; the `wide` kernel goes on to 3r, where it has
// faded to nothing, with the same weights relative to each other, so that a straight outline's
// glow is as strong as the effect's.
struct GlowKernel {
    std::vector<float> taps;  // sum 1
    int centre = 0;           // the tap at distance 0
    float gain = 1.0f;        // applied in the second pass
};

// Needs a radius above 0, since the exponent divides by its square; renderGlow() skips the blur
// otherwise. With radius 2 the short kernel has 4 taps at distances -2 to 1 and the wide one 13
// taps at -6 to 6.
GlowKernel glowKernel(float radius, bool wide)
{
    const auto gauss = [radius](double d) { return std::exp(-d * d / (radius * radius * 2.0)); };
    // The framework's tap count and sum are worked out for the wide kernel too, because its gain
    // is measured against them. At least one tap keeps the sum above 0 for a very small radius.
    const int frameworkSize = std::max(1, juce::roundToInt(radius * 2.0f));
    const int frameworkCentre = frameworkSize >> 1;
    double frameworkSum = 0.0;
    for (int i = 0; i < frameworkSize; ++i)
        frameworkSum += gauss(i - frameworkCentre);

    const int reach = glowReach(radius);
    GlowKernel kernel;
    const int size = wide ? 2 * reach + 1 : frameworkSize;
    kernel.centre = wide ? reach : frameworkCentre;
    kernel.taps.resize(static_cast<size_t>(size));
    double sum = 0.0;
    // The sum adds the values as rounded to float, the same ones that are divided by it below.
    for (int i = 0; i < size; ++i)
        sum += kernel.taps[static_cast<size_t>(i)] = static_cast<float>(gauss(i - kernel.centre));
    for (auto& t : kernel.taps)
        t = static_cast<float>(t / sum);
    // Cancels the wide kernel's larger sum. With radius 2 the sums are 3.37 and 5.01, so the gains
    // are 2 and 2.97, and the middle tap times the gain is 0.59 in both: a straight outline glows
    // equally strongly.
    kernel.gain = static_cast<float>(radius * sum / frameworkSum);
    return kernel;
}

// Blurs the single-channel `mask` in place with the glow kernel of `radius` (zero outside the image,
// result clamped to 255), as juce::GlowEffect blurs its source's alpha, or further with `wide`.
void blurMask(juce::Image& mask, float radius, bool wide)
{
    const int w = mask.getWidth(), h = mask.getHeight();
    const auto kernel = glowKernel(radius, wide);
    const auto& taps = kernel.taps;
    const int size = static_cast<int>(taps.size());
    const int centre = kernel.centre;

    juce::Image::BitmapData data(mask, juce::Image::BitmapData::readWrite);
    // The horizontal pass is kept in floats, so rounding to 8 bits happens once, at the end. The
    // vertical pass reads from here and can therefore overwrite the mask as it goes.
    std::vector<float> rows(static_cast<size_t>(w) * static_cast<size_t>(h));

    for (int y = 0; y < h; ++y) {
        const auto* src = data.getLinePointer(y);
        float* out = rows.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
        for (int x = 0; x < w; ++x) {
            // Limits the taps to those that fall on the row. With 4 taps around centre 2, pixel 0
            // starts at tap 2, which reads pixel 0 itself. The remaining weights are not scaled
            // up, which is what makes pixels beyond the edge count as zero.
            const int first = std::max(0, centre - x), last = std::min(size, w - x + centre);
            float acc = 0.0f;
            for (int k = first; k < last; ++k)
                acc += taps[static_cast<size_t>(k)] * src[(x + k - centre) * data.pixelStride];
            out[x] = acc;
        }
    }
    const float gain = kernel.gain;
    std::vector<float> column(static_cast<size_t>(h));
    for (int x = 0; x < w; ++x) {
        // The column is copied out first so that the inner loop runs over adjacent values.
        for (int y = 0; y < h; ++y)
            column[static_cast<size_t>(y)] = rows[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
        for (int y = 0; y < h; ++y) {
            const int first = std::max(0, centre - y), last = std::min(size, h - y + centre);
            float acc = 0.0f;
            for (int k = first; k < last; ++k)
                acc += taps[static_cast<size_t>(k)] * column[static_cast<size_t>(y + k - centre)];
            // The gain can lift a value past 255: a fully covered area with radius 2 comes to 510.
            // Without the limit the cast would wrap it round to a dark value.
            data.getLinePointer(y)[x * data.pixelStride] =
                static_cast<juce::uint8>(std::min(255, juce::roundToInt(acc * gain)));
        }
    }
}

juce::Image renderGlow(const GlowRecipe& r)
{
    // A software image keeps its pixels in ordinary memory, which the direct pixel access here
    // relies on. It starts fully transparent.
    juce::Image image(juce::Image::ARGB, r.width, r.height, true, juce::SoftwareImageType());
    juce::Path frame;
    frame.addRoundedRectangle(r.frame, r.corner);

    // The outline's coverage, blurred, lights the image in the glow colour; the outline itself
    // goes on top at the glow's alpha, as juce::GlowEffect draws its source.
    juce::Image mask(juce::Image::SingleChannel, r.width, r.height, true, juce::SoftwareImageType());
    {
        // The inner scope ends this drawing context before the mask is copied and read.
        juce::Graphics m(mask);
        m.setColour(juce::Colours::white);
        m.strokePath(frame, juce::PathStrokeType(r.glowStroke));
    }
    juce::Image blurred = mask.createCopy();
    // With a radius of 0 `blurred` stays a sharp copy of the outline and there is no halo.
    if (r.glowRadius > 0.0f) {
        // Inside the frame the glow is the framework effect's; outside it fades out over the margin.
        juce::Image outside = mask.createCopy();
        blurMask(blurred, r.glowRadius, false);
        // An outsideRadius of 0 means the same radius on both sides. A popup menu sets a smaller
        // one so that its glow ends before the picture's edge.
        blurMask(outside, r.outsideRadius > 0.0f ? r.outsideRadius : r.glowRadius, true);
        juce::Image inside(juce::Image::SingleChannel, r.width, r.height, true, juce::SoftwareImageType());
        {
            // The filled frame serves as the mixing weight below: 255 inside, 0 outside and values
            // between along its smoothed edge.
            juce::Graphics m(inside);
            m.setColour(juce::Colours::white);
            m.fillPath(frame);
        }
        juce::Image::BitmapData in(inside, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData out(outside, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData result(blurred, juce::Image::BitmapData::readWrite);
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x) {
                const int c = in.getLinePointer(y)[x * in.pixelStride];
                auto& p = result.getLinePointer(y)[x * result.pixelStride];
                // Mixes the two blurs by the frame's coverage, so no seam shows where they meet.
                // Adding 127 rounds to the nearest value: coverage 128 with 200 inside and 100
                // outside gives 38427 / 255 = 150.
                p = static_cast<juce::uint8>((c * p + (255 - c) * out.getLinePointer(y)[x * out.pixelStride] + 127) / 255);
            }
    }

    juce::Graphics g(image);
    g.setColour(r.glow.withMultipliedAlpha(r.glowAlpha));
    // The last argument makes the image a stencil: its alpha is filled with the current colour, so
    // the colour set above applies to this line and the next.
    g.drawImageAt(blurred, 0, 0, true);
    g.drawImageAt(mask, 0, 0, true);
    if (r.fill) {
        g.setColour(r.glow.withAlpha(0.14f));
        g.fillPath(frame);
    }
    // The test has to come before withAlpha(), which replaces the alpha and would turn a
    // transparent stroke into a nearly solid line.
    if (!r.stroke.isTransparent()) {
        g.setColour(r.stroke.withAlpha(0.95f));
        g.strokePath(frame, juce::PathStrokeType(1.4f));
    }
    return image;
}

int& renderCount()
{
    static int count = 0;
    return count;
}

// Counts pictures, not bytes. Each new size or colour adds one, so resizing a window could
// otherwise make the cache grow without end.
constexpr size_t kGlowCacheLimit = 256;

}  // namespace

// ---- fonts ----------------------------------------------------------------------------------

juce::Typeface::Ptr groteskFace()
{
    // The face is created on the first call and kept, so fonts of different heights share one
    // loaded typeface.
    static const juce::Typeface::Ptr t = embeddedFace(ZoltFonts::SpaceGrotesk_ttf, ZoltFonts::SpaceGrotesk_ttfSize);
    return t;
}

juce::Typeface::Ptr interFace()
{
    static const juce::Typeface::Ptr t = embeddedFace(ZoltFonts::Inter_otf, ZoltFonts::Inter_otfSize);
    return t;
}

juce::Typeface::Ptr interBoldFace()
{
    static const juce::Typeface::Ptr t = embeddedFace(ZoltFonts::InterBold_otf, ZoltFonts::InterBold_otfSize);
    return t;
}

juce::Font grotesk(float height) { return fontOf(groteskFace(), height); }
juce::Font inter(float height) { return fontOf(interFace(), height); }
juce::Font interBold(float height) { return fontOf(interBoldFace(), height); }

// ---- status ---------------------------------------------------------------------------------

juce::Colour statusColour(Status status)
{
    // Indexed by the numeric value of Status, so the order here must follow the enum, and a new
    // status needs an entry and a higher limit below. A value outside the table gets the label
    // grey.
    static const juce::Colour colours[] = { kNeon, kNeon, kGold, kRed };
    const int index = static_cast<int>(status);
    return index >= 0 && index < 4 ? colours[index] : kLabel;
}

Status statusForGate(int gateStatus)
{
    switch (gateStatus) {
    case 0: return Status::pass;
    case 1: return Status::warning;
    case 2: return Status::fail;
    default: return Status::info;
    }
}

Status statusForSeverity(const juce::String& severity)
{
    // The comparison is case-sensitive, and any other text, an empty one included, counts as info.
    if (severity == "high")
        return Status::fail;
    if (severity == "warn")
        return Status::warning;
    return Status::info;
}

// ---- painters -------------------------------------------------------------------------------

void drawCapsLabel(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Colour colour,
                   float size, float /*tracking*/, juce::Justification justification)
{
    const auto upper = text.toUpperCase();
    juce::String spaced;
    // Letter spacing is made with real spaces: "Peak" becomes "P E A K", and a space in the text
    // grows to three. The tracking argument has no effect; the width follows from the font size
    // alone.
    for (int i = 0; i < upper.length(); ++i) {
        if (i > 0)
            spaced << ' ';
        spaced << juce::String::charToString(upper[i]);
    }
    g.setColour(colour);
    g.setFont(grotesk(size));
    g.drawText(spaced, area, justification, false);
}

void drawCardCaption(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Colour colour,
                     float size, juce::Justification justification)
{
    g.setColour(colour);
    g.setFont(grotesk(size));
    g.drawText(text.toUpperCase(), area, justification, false);
}

void drawCardBg(juce::Graphics& g, juce::Rectangle<int> area, float corner)
{
    // Panels too small for their content pass empty rectangles, as checkpanel::gateCell() can, and
    // nothing is drawn for them.
    if (area.getWidth() <= 0 || area.getHeight() <= 0)
        return;
    const auto r = area.toFloat();
    g.setColour(kSurface);
    g.fillRoundedRectangle(r, corner);
    g.setColour(kHairline);
    g.drawRoundedRectangle(r, corner, 1.0f);
}

void drawNeonCard(juce::Graphics& g, juce::Rectangle<int> area, juce::Colour colour, float intensity, float corner,
                  float /*unused*/)
{
    if (area.getWidth() < 1 || area.getHeight() < 1)
        return;
    const auto r = area.toFloat();
    g.setColour(kSurface);
    g.fillRoundedRectangle(r, corner);
    // The outline's alpha runs from 0.22 to 0.50; an intensity of 0.8 gives 0.444. Values outside
    // 0 to 1 are limited first.
    g.setColour(colour.withAlpha(0.22f + 0.28f * juce::jlimit(0.0f, 1.0f, intensity)));
    // The half-pixel inset puts the 1 px line on whole pixels inside the area, where drawCardBg()
    // centres its line on the edge.
    g.drawRoundedRectangle(r.getX() + 0.5f, r.getY() + 0.5f, std::max(0.0f, r.getWidth() - 1.0f),
                           std::max(0.0f, r.getHeight() - 1.0f), corner, 1.0f);
}

void drawGlowDot(juce::Graphics& g, juce::Point<float> centre, float radius, juce::Colour colour, float /*unused*/)
{
    // Paints a plain disc; the last argument has no effect.
    g.setColour(colour);
    g.fillEllipse(centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius);
}

void drawGlowText(juce::Graphics& g, const juce::String& text, juce::Font font, juce::Rectangle<int> area,
                  juce::Justification justification, juce::Colour colour, juce::Colour /*unusedColour*/,
                  float /*unused*/)
{
    // Paints plain text in the first colour; the second colour and the last number have no effect.
    g.setFont(font);
    g.setColour(colour);
    g.drawText(text, area, justification, false);
}

void drawPillBadge(juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text, bool lit,
                   juce::Colour colour)
{
    // The outline lies 2 px inside the badge, so a side below 5 px would leave it less than 1 px.
    if (area.getWidth() < 5 || area.getHeight() < 5)
        return;
    const int w = area.getWidth(), h = area.getHeight();
    juce::Colour textColour = kLabel;
    if (lit) {
        const bool neon = colour == kNeon;
        // Neon has its own core colour; any other colour is moved three quarters of the way to
        // white, so the line looks hotter than the glow around it.
        const auto stroke = neon ? kCore : colour.interpolatedWith(juce::Colours::white, 0.75f);
        const auto recipe = pillGlow(w, h, colour, 1.56f, 5.4f, true, stroke);
        // The picture is larger than the badge by the margin on each side. Here the margin is 17
        // px, so a 108 by 40 badge draws a 142 by 74 picture that spreads over its surroundings,
        // as far as the caller's clip allows.
        g.drawImageAt(glowImage(recipe), area.getX() - recipe.margin, area.getY() - recipe.margin);
        textColour = neon ? kCore : colour.interpolatedWith(juce::Colours::white, 0.6f);
    } else {
        g.setColour(kHairline);
        g.drawRoundedRectangle(area.toFloat().reduced(2.0f), (static_cast<float>(h) - 4.0f) * 0.5f, 1.0f);
    }
    g.setColour(textColour);
    g.setFont(inter(13.0f));
    g.drawText(text, area, juce::Justification::centred, false);
}

void drawStatTile(juce::Graphics& g, juce::Rectangle<int> area, const juce::String& caption, const juce::String& value,
                  const juce::String& unit, bool highlight, juce::Colour colour, float valueSize)
{
    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    if (w >= 1 && h >= 1) {
        const auto r = area.toFloat();
        g.setColour(kSurface);
        g.fillRoundedRectangle(r, 12.0f);
        if (highlight) {
            g.setColour(colour.withAlpha(0.388f));
            g.drawRoundedRectangle(r.getX() + 0.5f, r.getY() + 0.5f, std::max(0.0f, r.getWidth() - 1.0f),
                                   std::max(0.0f, r.getHeight() - 1.0f), 12.0f, 1.0f);
        } else {
            g.setColour(kHairline);
            g.drawRoundedRectangle(r, 12.0f, 1.0f);
        }
    }

    // The text keeps 16 px clear at the sides and 12 px above and below. From here on sizes are
    // limited to 0 or more, so a tiny tile yields empty boxes rather than negative ones.
    const int iw = std::max(0, w - 32), ih = std::max(0, h - 24);
    const int n = static_cast<int>(std::nearbyint(1.25f * valueSize));
    // The block is 14 px of caption, a 4 px gap and the value's line, and is centred in the tile.
    // A value size of 28 gives 35 + 18 = 53 px; in a tile 126 px tall it starts 12 + 24 = 36 px
    // down and the value 54 px down.
    const int bh = std::min(ih, n + 18);
    const int t = (ih - bh) / 2;

    const int ch = std::min(bh, 14);
    drawCardCaption(g, caption, juce::Rectangle<int>(x + 16, y + 12 + t, iw, ch), kLabel, 10.0f, juce::Justification::centredLeft);

    // In a low tile the caption gets its height first, then the gap, and the value takes what
    // remains.
    const int rh = bh - ch, gp = std::min(rh, 4);
    const auto valueFont = grotesk(valueSize);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(valueFont, value, 0.0f, 0.0f);
    const float measured = glyphs.getBoundingBox(0, -1, true).getWidth();
    // The value is measured so that the unit can follow it directly. The 4 spare pixels keep
    // rounding from cutting off the last character.
    const int vw = std::min(iw, static_cast<int>(std::nearbyint(measured)) + 4);
    const int valueTop = y + 12 + t + ch + gp;
    g.setColour(value.isEmpty() || value == "-" ? kLabel : kInk);
    g.setFont(valueFont);
    g.drawText(value, juce::Rectangle<int>(x + 16, valueTop, vw, rh - gp), juce::Justification::centredLeft, false);

    if (unit.isNotEmpty()) {
        // Starts the unit's box lower than the value's, with the same bottom, so the smaller text
        // sits nearer the value's baseline. For size 28 it starts 7 px lower, which moves its
        // centre down by 3.5 px.
        const int d = static_cast<int>(valueSize * 0.28f);
        g.setColour(kLabel);
        g.setFont(inter(13.0f));
        g.drawText(unit, juce::Rectangle<int>(x + 16 + vw + 6, valueTop + d, std::max(0, iw - vw - 6), std::max(0, rh - gp - d)),
                   juce::Justification::centredLeft, true);
    }
}

void drawLightsaber(juce::Graphics& g, juce::Rectangle<float> area, double fraction, double phase, bool alert)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const float hh = h * 0.5f;
    g.setColour(kHairline);
    g.fillRoundedRectangle(area, hh);

    const double f = juce::jlimit(0.0, 1.0, fraction);
    // Written as a negated comparison so that a fraction that is not a number also stops here,
    // with only the empty track drawn.
    if (!(f > 0.0005))
        return;
    // The blade is never shorter than it is tall, so its round ends stay whole: at 2 percent of a
    // 200 by 10 bar it is 10 px long, not 4.
    const float length = std::max({ w * static_cast<float>(f), h, 0.0f });

    const juce::Colour base = alert ? juce::Colour(0xffe0483c) : kCobalt;
    const juce::Colour glow = alert ? juce::Colour(0xffe0483c) : kNeon;
    const juce::Colour core = alert ? juce::Colour(0xffffe2de) : kCore;

    // The brightness swings between 0.82 and 1.0 as the phase advances, one full swing per 1 / 0.9
    // = 1.11 of phase. The caller has to advance the phase and repaint for the blade to flicker.
    const float v = 0.82f
                    + 0.18f * (0.5f + 0.5f * static_cast<float>(std::sin(phase * juce::MathConstants<double>::twoPi * 0.9)));
    const float a = 0.1f * v;

    // Three stacked halos, widest first. They overlap near the blade, where the glow adds up to
    // about half opacity at full brightness. The widest reaches 1.26 times the bar's height above
    // and below it, so the caller needs that much room.
    const float spreads[] = { 1.26f * h, 0.84f * h, 0.42f * h };
    const float alphas[] = { 3.0f * a, 2.0f * a, a };
    for (int i = 0; i < 3; ++i) {
        const float s = spreads[i];
        g.setColour(glow.withAlpha(alphas[i]));
        g.fillRoundedRectangle(x - s / 2.0f, y - s, std::max(0.0f, length + s), std::max(0.0f, h + 2.0f * s), s + hh);
    }
    g.setColour(base.withAlpha(0.96f));
    g.fillRoundedRectangle(x, y, length, h, hh);
    g.setColour(core.withAlpha(0.95f));
    const float stripHeight = std::max(0.0f, 0.4f * h);
    // The bright core leaves 0.3 of the height free above and below, starts a little in from the
    // left end and runs right up to the tip.
    g.fillRoundedRectangle(x + 0.2f * h, y + 0.3f * h, std::max(0.0f, length - 0.2f * h), stripHeight,
                           stripHeight * 0.5f);

    // The two discs are centred on the blade's end, so at a full bar the larger one extends one
    // bar height past the right edge.
    const juce::Point<float> tip(x + length, y + hh);
    g.setColour(core.withAlpha(0.9f * v));
    g.fillEllipse(juce::Rectangle<float>(1.1f * h, 1.1f * h).withCentre(tip));
    g.setColour(glow.withAlpha(0.35f * v));
    g.fillEllipse(juce::Rectangle<float>(2.0f * h, 2.0f * h).withCentre(tip));
}

void drawWordmark(juce::Graphics& g, float x, float y, float height)
{
    // The negated comparison turns away a height that is not a number, and the other tests
    // infinite values, before they reach the transform.
    if (!(height > 0.0f) || !std::isfinite(height) || !std::isfinite(x) || !std::isfinite(y))
        return;
    // Scaling comes before moving, so x and y stay in the target's units. A height of 25 scales by
    // 0.25 and makes the word 89.4 wide.
    g.fillPath(wordmarkPath(), juce::AffineTransform::scale(height / kWordmarkUnits).translated(x, y));
}

// ---- glows ----------------------------------------------------------------------------------

int glowReach(float glowRadius)
{
    // Both the wide kernel's size and the pill's margin come from here, so the picture has room
    // for the blur it holds. A radius of 9 reaches 27 px.
    return std::max(1, static_cast<int>(std::ceil(3.0f * glowRadius)));
}

int pillGlowMargin(float glowStroke, float glowRadius)
{
    // The outline lies 2 px inside the pill; its glow reaches half the stroke and the kernel beyond it.
    return std::max(0, static_cast<int>(std::ceil(0.5f * glowStroke)) + glowReach(glowRadius) - 1);
}

GlowRecipe pillGlow(int width, int height, juce::Colour glow, float glowStroke, float glowRadius, bool fill,
                    juce::Colour stroke)
{
    // The width and height must be above 4, or the frame inside them is empty. A 120 by 40 pill
    // with a margin of 28 makes a 176 by 96 picture whose frame is 116 by 36 at (30, 30) with
    // corners of 18, so its ends are half circles.
    GlowRecipe r;
    const int m = pillGlowMargin(glowStroke, glowRadius);
    r.width = width + 2 * m;
    r.height = height + 2 * m;
    r.margin = m;
    r.frame = { static_cast<float>(m) + 2.0f, static_cast<float>(m) + 2.0f, static_cast<float>(width) - 4.0f,
                static_cast<float>(height) - 4.0f };
    r.corner = (static_cast<float>(height) - 4.0f) * 0.5f;
    r.glow = glow;
    r.glowStroke = glowStroke;
    r.glowRadius = glowRadius;
    r.glowAlpha = 0.85f;
    r.fill = fill;
    r.stroke = stroke;
    return r;
}

juce::Image glowImage(const GlowRecipe& recipe)
{
    // Without at least 1 px between the margins the result is a null image, which draws nothing
    // and is neither cached nor counted.
    if (recipe.width - 2 * recipe.margin < 1 || recipe.height - 2 * recipe.margin < 1)
        return {};
    using Key = std::tuple<int, int, float, float, float, float, float, juce::uint32, float, float, float, float,
                           bool, juce::uint32>;
    static std::map<Key, juce::Image> cache;
    // The key must hold each recipe field that renderGlow() reads; one left out would let two
    // different glows share a picture. The margin is absent because it changes only where the
    // caller places the picture.
    const Key key { recipe.width,         recipe.height,           recipe.frame.getX(),  recipe.frame.getY(),
                    recipe.frame.getWidth(), recipe.frame.getHeight(), recipe.corner,    recipe.glow.getARGB(),
                    recipe.glowStroke,    recipe.glowRadius,       recipe.outsideRadius, recipe.glowAlpha,
                    recipe.fill,          recipe.stroke.getARGB() };
    // A juce::Image is a handle to shared pixels, so the result costs no copy, but drawing into it
    // would change the cached picture too.
    if (const auto found = cache.find(key); found != cache.end())
        return found->second;
    // A full cache is emptied as a whole and refills with the glows still in use. Pictures already
    // handed out stay valid, since their handles keep the pixels alive.
    if (cache.size() >= kGlowCacheLimit)
        cache.clear();
    ++renderCount();
    return cache[key] = renderGlow(recipe);
}

int glowRenderCount()
{
    // The number rises only when a picture is rendered, so it stands still while repaints are
    // served from the cache.
    return renderCount();
}

}  // namespace Zolt
