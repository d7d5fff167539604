// Palette, fonts, status colours, glows and the shared painters. These paint into software images
// and need no display.
#include "ui/NeonUI.h"
#include "ui/NumberText.h"
#include "ui_harness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The image starts out cleared, which isClear() and the comparisons rely on. The software type
// keeps the pixels in ordinary memory, so painting does not go through the platform's own image
// type.
juce::Image blank(int w, int h)
{
    return juce::Image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
}

// Looks at alpha alone: a pixel with any coverage counts as painted, whatever its colour, even
// black.
bool isClear(const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() != 0)
                return false;
    return true;
}

// Largest difference of the premultiplied channels.
int maxChannelDifference(const juce::Image& a, const juce::Image& b)
{
    int worst = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x) {
            // Premultiplied values weigh colour by coverage. In nearly transparent pixels the
            // plain colour channels can differ widely through rounding without any visible
            // difference.
            const auto p = a.getPixelAt(x, y).getPixelARGB(), q = b.getPixelAt(x, y).getPixelARGB();
            worst = std::max({ worst, std::abs(p.getAlpha() - q.getAlpha()), std::abs(p.getRed() - q.getRed()),
                               std::abs(p.getGreen() - q.getGreen()), std::abs(p.getBlue() - q.getBlue()) });
        }
    return worst;
}

bool samePixels(const juce::Image& a, const juce::Image& b)
{
    // The sizes are compared first, because maxChannelDifference() walks the bounds of `a` only
    // and would miss extra pixels in `b`.
    return a.getBounds() == b.getBounds() && maxChannelDifference(a, b) == 0;
}

// Runs `paint` on a cleared image and returns the result. juce::Image is a shared handle to its
// pixels, so what is drawn through `g` shows in the returned image.
template <typename Paint>
juce::Image painted(int w, int h, Paint&& paint)
{
    auto image = blank(w, h);
    juce::Graphics g(image);
    paint(g);
    return image;
}

TEST(NeonFonts, EmbeddedFacesWhateverIsInstalled)
{
    // The faces come from the program's own data, so these hold on a machine without the fonts.
    EXPECT_EQ(Zolt::grotesk(10.0f).getTypefaceName(), "Space Grotesk");
    EXPECT_EQ(Zolt::inter(13.0f).getTypefaceName(), "Inter");
    EXPECT_EQ(Zolt::interBold(14.0f).getTypefaceName(), "Inter");
    // Regular and bold share the family name "Inter", so only the style and the face pointer tell
    // them apart.
    EXPECT_EQ(Zolt::interBold(14.0f).getTypefaceStyle(), "Bold");
    EXPECT_EQ(Zolt::grotesk(10.0f).getTypefacePtr(), Zolt::groteskFace());
    EXPECT_EQ(Zolt::inter(13.0f).getTypefacePtr(), Zolt::interFace());
    EXPECT_EQ(Zolt::interBold(13.0f).getTypefacePtr(), Zolt::interBoldFace());
    EXPECT_FLOAT_EQ(Zolt::grotesk(10.0f).getHeight(), 10.0f);
    EXPECT_FLOAT_EQ(Zolt::inter(13.0f).getHeight(), 13.0f);
    // Built once.
    EXPECT_EQ(Zolt::interFace(), Zolt::interFace());
    // Bold Inter is wider than regular Inter, and neither is a fallback face.
    EXPECT_GT(Zolt::interBold(20.0f).getStringWidthFloat("Master"), Zolt::inter(20.0f).getStringWidthFloat("Master"));
    EXPECT_GT(Zolt::inter(20.0f).getStringWidthFloat("Master"), 0.0f);
}

TEST(NeonStatus, ColoursAndMappings)
{
    struct Case {
        int status;
        juce::Colour colour;
    };
    // Two statuses share neon, and values outside the named ones fall back to the label colour
    // instead of looking like a pass or a failure.
    const Case cases[] = { { 0, Zolt::kNeon }, { 1, Zolt::kNeon }, { 2, Zolt::kGold }, { 3, Zolt::kRed },
                           { 4, Zolt::kLabel }, { -1, Zolt::kLabel }, { 99, Zolt::kLabel } };
    for (const auto& c : cases)
        EXPECT_EQ(Zolt::statusColour(static_cast<Zolt::Status>(c.status)), c.colour) << c.status;

    // A gate code is not a Status value and must go through this mapping: a plain cast of gate
    // code 1, a warning, would come out neon according to the table above.
    EXPECT_EQ(Zolt::statusForGate(0), Zolt::Status::pass);
    EXPECT_EQ(Zolt::statusForGate(1), Zolt::Status::warning);
    EXPECT_EQ(Zolt::statusForGate(2), Zolt::Status::fail);
    EXPECT_EQ(Zolt::statusForSeverity("high"), Zolt::Status::fail);
    EXPECT_EQ(Zolt::statusForSeverity("warn"), Zolt::Status::warning);
    EXPECT_EQ(Zolt::statusForSeverity("info"), Zolt::Status::info);
    EXPECT_EQ(Zolt::statusForSeverity(""), Zolt::Status::info);
    // The match is case-sensitive, and a severity that is not recognised, the empty one included,
    // counts as info.
    EXPECT_EQ(Zolt::statusForSeverity("HIGH"), Zolt::Status::info);
}

// The numbers every view writes: a value that rounds to zero never reads "-0.0".
TEST(NeonText, DecimalsNeverReadAsNegativeZero)
{
    struct Case {
        double value;
        int places;
        const char *plain, *signedText;
    };
    // The sign is decided after rounding: -0.04 at one place becomes 0.0 and loses its minus,
    // while -0.05 rounds to -0.1 and keeps it. The signed form puts a plus before zero too, and
    // trailing zeros stay, as in -100.00.
    const Case cases[] = {
        { -0.04, 1, "0.0", "+0.0" },        { -0.0, 1, "0.0", "+0.0" },       { -0.004, 2, "0.00", "+0.00" },
        { -0.000001, 5, "0.00000", "+0.00000" }, { 0.0, 1, "0.0", "+0.0" },  { -0.05, 1, "-0.1", "-0.1" },
        { -0.06, 1, "-0.1", "-0.1" },       { -1.5, 1, "-1.5", "-1.5" },      { 10.04, 1, "10.0", "+10.0" },
        { -10.04, 1, "-10.0", "-10.0" },    { -100.0, 2, "-100.00", "-100.00" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Zolt::decimal(c.value, c.places), c.plain) << c.value;
        EXPECT_EQ(Zolt::signedDecimal(c.value, c.places), c.signedText) << c.value;
    }
}

TEST(NeonGlow, MatchesTheFrameworksGlowEffectInsideAndFadesOutAroundIt)
{
    // The pill's lit glow, rendered the slow way with juce::GlowEffect in an image of the pill's size.
    for (const float scale : { 1.0f, 0.55f }) {
        const int w = 120, h = 40;
        // Stroke width and blur radius scale together while the pill stays 120 by 40. The margin
        // around it must hold the blur's reach, about three radii: 27 px at full scale, 14 px at
        // 0.55.
        const auto recipe = Zolt::pillGlow(w, h, Zolt::kNeon, 2.6f * scale, 9.0f * scale, true, Zolt::kCore);
        const int m = recipe.margin;
        EXPECT_EQ(m, Zolt::pillGlowMargin(2.6f * scale, 9.0f * scale));
        EXPECT_GE(m, static_cast<int>(3.0f * 9.0f * scale) - 1);
        const auto image = Zolt::glowImage(recipe);
        ASSERT_EQ(image.getBounds(), juce::Rectangle<int>(w + 2 * m, h + 2 * m));

        // The recipe's frame is placed in the larger image that includes the margin. Moving it
        // back by the margin puts the reference outline in the pill's own coordinates.
        const auto frame = recipe.frame.translated(static_cast<float>(-m), static_cast<float>(-m));
        auto reference = blank(w, h);
        {
            // Only the outline goes into this layer, as the effect takes its glow from the layer's
            // shape. The inner block ends the drawing context before the effect reads the image.
            auto scratch = blank(w, h);
            {
                juce::Graphics s(scratch);
                s.setColour(Zolt::kNeon);
                s.drawRoundedRectangle(frame, recipe.corner, 2.6f * scale);
            }
            juce::Graphics g(reference);
            juce::GlowEffect glow;
            glow.setGlowProperties(9.0f * scale, Zolt::kNeon);
            glow.applyEffect(scratch, g, 1.0f, 0.85f);
            // The faint fill and the thin core line go over the glow. Drawn before it they would
            // be tinted by it, and the blended pixels would no longer match.
            g.setColour(Zolt::kNeon.withAlpha(0.14f));
            g.fillRoundedRectangle(frame, recipe.corner);
            g.setColour(Zolt::kCore.withAlpha(0.95f));
            g.drawRoundedRectangle(frame, recipe.corner, 1.4f);
        }
        // Inside the outline and on it, the same picture as the framework's effect; along the
        // straight edges also between the outline and the pill's bounds.
        juce::Path inside;
        // The comparison stays inside the outline because the reference image ends at the pill's
        // bounds and has no room for the glow beyond them.
        inside.addRoundedRectangle(frame.reduced(2.0f * scale), recipe.corner - 2.0f * scale);
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Columns 40 to 79 of 120, a full pill height away from both ends, where the
                // rounded corners have no influence. There the whole column is compared, from top
                // to bottom.
                const bool straight = x >= h && x < w - h;
                if (!straight && !inside.contains(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f))
                    continue;
                // The same point in both pictures: the glow image is offset by the margin. The
                // half pixel added in the test above makes it ask about the pixel's centre.
                const auto p = image.getPixelAt(x + m, y + m).getPixelARGB(), q = reference.getPixelAt(x, y).getPixelARGB();
                worst = std::max({ worst, std::abs(p.getAlpha() - q.getAlpha()), std::abs(p.getBlue() - q.getBlue()) });
            }
        EXPECT_LE(worst, 3) << "scale " << scale;

        // Beyond the pill the glow goes on from the strength it has at the pill's edge and fades to
        // nothing at the image's edge: no step, and the image's border is clear.
        const int mid = m + h / 2;
        int previous = image.getPixelAt(m, mid).getAlpha();
        EXPECT_GT(previous, 60) << "scale " << scale;
        // Walks outwards from the pill's left edge along its middle row. The alpha may never rise
        // and may drop by at most 40 of 255 per pixel, which rules out a visible edge where the
        // pill ends.
        for (int x = m - 1; x >= 0; --x) {
            const int alpha = image.getPixelAt(x, mid).getAlpha();
            EXPECT_LE(alpha, previous) << "x " << x << ", scale " << scale;
            EXPECT_GE(alpha, previous - 40) << "x " << x << ", scale " << scale;
            previous = alpha;
        }
        // The strongest alpha on all four sides of the image. A higher value would mean the margin
        // cuts the glow off in a straight line.
        int border = 0;
        for (int x = 0; x < image.getWidth(); ++x)
            border = std::max({ border, static_cast<int>(image.getPixelAt(x, 0).getAlpha()),
                                static_cast<int>(image.getPixelAt(x, image.getHeight() - 1).getAlpha()) });
        for (int y = 0; y < image.getHeight(); ++y)
            border = std::max({ border, static_cast<int>(image.getPixelAt(0, y).getAlpha()),
                                static_cast<int>(image.getPixelAt(image.getWidth() - 1, y).getAlpha()) });
        EXPECT_LE(border, 3) << "scale " << scale;
    }
}

TEST(NeonGlow, RenderedOncePerRecipe)
{
    // The counter runs on across tests, so only differences from this value mean anything. The
    // recipe must also be one that was not rendered before: 77 by 31 appears in no other test
    // here.
    const auto before = Zolt::glowRenderCount();
    const auto a = Zolt::glowImage(Zolt::pillGlow(77, 31, Zolt::kRed, 2.6f, 9.0f, true, Zolt::kCore));
    const auto b = Zolt::glowImage(Zolt::pillGlow(77, 31, Zolt::kRed, 2.6f, 9.0f, true, Zolt::kCore));
    EXPECT_EQ(Zolt::glowRenderCount(), before + 1);
    EXPECT_TRUE(a == b);  // the same shared image
    EXPECT_EQ(a.getWidth(), 77 + 2 * Zolt::pillGlowMargin(2.6f, 9.0f));
    // One pixel more in height is a different recipe and costs a new render.
    Zolt::glowImage(Zolt::pillGlow(77, 32, Zolt::kRed, 2.6f, 9.0f, true, Zolt::kCore));
    EXPECT_EQ(Zolt::glowRenderCount(), before + 2);
    // A pill without width gives an invalid image, so a caller has to expect one for an empty
    // area.
    EXPECT_FALSE(Zolt::glowImage(Zolt::pillGlow(0, 30, Zolt::kRed, 2.6f, 9.0f, true, Zolt::kCore)).isValid());
}

TEST(NeonPainters, CapsLabelSpacesCapitals)
{
    const juce::Rectangle<int> area(0, 0, 120, 20);
    const auto caps = [&](const juce::String& text) {
        return painted(120, 20, [&](juce::Graphics& g) {
            Zolt::drawCapsLabel(g, text, area, Zolt::kLabel, 11.0f, 3.0f, juce::Justification::centred);
        });
    };
    EXPECT_TRUE(isClear(caps("")));
    // The expected picture is plain text with the capitals and the space written out: "ab" has to
    // come out exactly as "A B" in the same font, colour and area.
    const auto plain = painted(120, 20, [&](juce::Graphics& g) {
        g.setColour(Zolt::kLabel);
        g.setFont(Zolt::grotesk(11.0f));
        g.drawText("A B", area, juce::Justification::centred, false);
    });
    EXPECT_TRUE(samePixels(caps("ab"), plain));
}

TEST(NeonPainters, BadgesShareGlowsAndSkipTinyAreas)
{
    // One badge is only 4 px high, the other only 4 px wide, and one is lit while the other is
    // not. Neither may leave a single pixel.
    EXPECT_TRUE(isClear(painted(60, 10, [](juce::Graphics& g) {
        Zolt::drawPillBadge(g, { 0, 0, 60, 4 }, "PASS", true, Zolt::kNeon);
        Zolt::drawPillBadge(g, { 0, 5, 4, 5 }, "PASS", false, Zolt::kNeon);
    })));

    // Both badges have the same size and colour but other words and places, so one render must
    // serve both: text and position are not part of what identifies a glow. The size is used
    // nowhere else here, or the first badge might find its glow already rendered and the count
    // would not move.
    const auto before = Zolt::glowRenderCount();
    painted(200, 60, [](juce::Graphics& g) {
        Zolt::drawPillBadge(g, { 0, 0, 93, 26 }, "PASS", true, Zolt::kGold);
        Zolt::drawPillBadge(g, { 100, 30, 93, 26 }, "WARN", true, Zolt::kGold);
    });
    EXPECT_EQ(Zolt::glowRenderCount(), before + 1);
}

TEST(NeonPainters, StatTileAndCardsStayInsideTheirAreas)
{
    // No width: no card and no text.
    EXPECT_TRUE(isClear(painted(100, 80, [](juce::Graphics& g) {
        Zolt::drawStatTile(g, { 10, 10, 0, 60 }, "Loudness", "-14.0", "LUFS", true, Zolt::kNeon, 28.0f);
        Zolt::drawCardBg(g, { 10, 10, 0, 20 }, 8.0f);
        Zolt::drawNeonCard(g, { 10, 10, 30, 0 }, Zolt::kNeon, 1.0f, 8.0f);
    })));
    // A dash is drawn in the label colour, a value in ink: the brightest value pixel tells.
    const auto brightest = [](const juce::String& value) {
        // Caption and unit are empty and the tile is unlit, which leaves the value as the
        // brightest thing on black. Pixels at the edges of the glyphs are blended darker, so the
        // maximum comes from a fully covered pixel and shows the text colour itself.
        const auto image = painted(200, 90, [&](juce::Graphics& g) {
            g.fillAll(Zolt::kBlack);
            Zolt::drawStatTile(g, { 0, 0, 200, 90 }, "", value, "", false, Zolt::kNeon, 28.0f);
        });
        float best = 0.0f;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                best = std::max(best, image.getPixelAt(x, y).getBrightness());
        return best;
    };
    EXPECT_NEAR(brightest("-"), Zolt::kLabel.getBrightness(), 0.03f);
    EXPECT_NEAR(brightest("-14"), Zolt::kInk.getBrightness(), 0.03f);
}

TEST(NeonPainters, LightsaberFillsByFraction)
{
    const juce::Rectangle<float> bar(10.0f, 20.0f, 400.0f, 8.0f);
    const auto saber = [&](double fraction, bool alert = false) {
        // The argument between the fraction and the alert flag stays at 0.0, so two pictures can
        // differ only through the fraction and the alert.
        return painted(420, 48, [&](juce::Graphics& g) {
            g.fillAll(Zolt::kBlack);
            Zolt::drawLightsaber(g, bar, fraction, 0.0, alert);
        });
    };
    // The empty bar drawn by hand: a hairline track whose corner radius is half its height of 8.
    // Fractions at or below zero must match it exactly, and so must 0.0005, which is only 0.2 px
    // of 400.
    const auto track = painted(420, 48, [&](juce::Graphics& g) {
        g.fillAll(Zolt::kBlack);
        g.setColour(Zolt::kHairline);
        g.fillRoundedRectangle(bar, 4.0f);
    });
    for (const double f : { 0.0, -0.5, 0.0005 })
        EXPECT_TRUE(samePixels(saber(f), track)) << f;
    // Fractions above 1 are held at a full bar, so the fill cannot run past the track.
    EXPECT_TRUE(samePixels(saber(1.0), saber(3.0)));

    // 1 % of 400 px is 4 px, but the fill is at least the bar's height (8 px) long.
    const auto small = saber(0.01);
    // The bar starts at x = 10, so a 4 px fill would end at 14. A bright pixel at 16 shows the
    // minimum length of 8 px, and the dark one at 40 shows that the rest is still track.
    EXPECT_GT(small.getPixelAt(16, 24).getBrightness(), 0.5f);
    EXPECT_LT(small.getPixelAt(40, 24).getBrightness(), 0.2f);
    // The alert colours are red.
    const auto alert = saber(0.5, true).getPixelAt(100, 21);
    EXPECT_GT(alert.getRed(), alert.getBlue());
}

// Every painter in its states, for a person to look at.
TEST(NeonPainters, GallerySnapshot)
{
    const auto image = painted(640, 420, [](juce::Graphics& g) {
        g.fillAll(Zolt::kBlack);
        Zolt::drawCapsLabel(g, "Loudness", { 16, 10, 200, 16 }, Zolt::kLabel, 10.0f, 2.0f, juce::Justification::centredLeft);
        Zolt::drawCardCaption(g, "Master check", { 220, 10, 200, 16 }, Zolt::kBlueBright, 11.0f,
                              juce::Justification::centredLeft);
        Zolt::drawCardBg(g, { 16, 34, 180, 70 }, 12.0f);
        Zolt::drawNeonCard(g, { 210, 34, 180, 70 }, Zolt::kNeon, 0.0f, 12.0f);
        Zolt::drawNeonCard(g, { 404, 34, 180, 70 }, Zolt::kNeon, 0.8f, 12.0f);
        Zolt::drawStatTile(g, { 16, 116, 190, 90 }, "Integrated", "-14.0", "LUFS", true, Zolt::kNeon, 28.0f);
        Zolt::drawStatTile(g, { 216, 116, 190, 90 }, "True peak", "-", "dBTP", false, Zolt::kNeon, 28.0f);
        Zolt::drawStatTile(g, { 416, 116, 190, 90 }, "Range", "6.2", "", true, Zolt::kGold, 28.0f);
        const Zolt::Status statuses[] = { Zolt::Status::pass, Zolt::Status::info, Zolt::Status::warning,
                                          Zolt::Status::fail };
        const char* names[] = { "PASS", "INFO", "WARN", "FAIL" };
        for (int i = 0; i < 4; ++i) {
            // Badges are 90 px wide at steps of 100, so the four end at 406 and the unlit one
            // drawn after the loop continues the row at 416.
            Zolt::drawPillBadge(g, { 16 + i * 100, 222, 90, 28 }, names[i], true, Zolt::statusColour(statuses[i]));
            Zolt::drawGlowDot(g, { 30.0f + i * 100.0f, 270.0f }, 5.0f, Zolt::statusColour(statuses[i]));
        }
        Zolt::drawPillBadge(g, { 416, 222, 90, 28 }, "OFF", false, Zolt::kNeon);
        Zolt::drawLightsaber(g, { 20.0f, 300.0f, 560.0f, 8.0f }, 0.0, 0.0, false);
        Zolt::drawLightsaber(g, { 20.0f, 330.0f, 560.0f, 8.0f }, 0.42, 0.3, false);
        Zolt::drawLightsaber(g, { 20.0f, 360.0f, 560.0f, 8.0f }, 0.8, 0.3, true);
        // drawWordmark() is given no colour, so the one to use is set on the context before the
        // call.
        g.setColour(Zolt::kInk);
        Zolt::drawWordmark(g, 20.0f, 384.0f, 26.0f);
        Zolt::drawGlowText(g, "Inter 13 body text", Zolt::inter(13.0f), { 140, 384, 200, 26 },
                           juce::Justification::centredLeft, Zolt::kInk);
        // Set again because the painter called just before may have left another colour in the
        // context, and drawText() uses whatever is current.
        g.setColour(Zolt::kInk);
        g.setFont(Zolt::interBold(14.0f));
        g.drawText("Inter bold 14 title", juce::Rectangle<int>(340, 384, 200, 26), juce::Justification::centredLeft);
    });
    // Only the writing of the file is checked. A change in how the painters look does not fail
    // this test.
    EXPECT_TRUE(uitest::savePng(image, "painters").existsAsFile());
}

}  // namespace
