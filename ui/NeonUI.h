// The user interface's palette, fonts and shared painting functions.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Zolt {

// Palette (ARGB).
const juce::Colour kBlack { 0xff000000 };       // window background, text-editor fill
const juce::Colour kNearBlack { 0xff070709 };   // the main window's background
const juce::Colour kSurface { 0xff0a0a0a };     // card, tile, alert and menu fills
const juce::Colour kHairline { 0x16ffffff };    // 1 px outlines, separators, empty progress track
const juce::Colour kCobalt { 0xff2e6fb0 };      // deep accent
const juce::Colour kNeon { 0xff2f7fe0 };        // main accent: glows, lit outlines, pass and info
const juce::Colour kCore { 0xffdcebff };        // hot core of a glow: lit strokes and text
const juce::Colour kBlueBright { 0xff5a92c8 };  // secondary light blue
const juce::Colour kRed { 0xffb0405a };         // fail status
const juce::Colour kGold { 0xffd9b25a };        // warning status, the wordmark's halo
const juce::Colour kWhiteGlow { 0xffffffff };   // white glow of hovered outlines and thumbs
const juce::Colour kInk { 0xfff2f2f4 };         // primary text, the wordmark
const juce::Colour kLabel { 0xff7e7e88 };       // secondary text and captions
const juce::Colour kLabelDim { 0xff4c4c54 };    // disabled text and controls

// ---- fonts ----------------------------------------------------------------------------------
// The faces are embedded in the program, so the look and the text widths never depend on the
// fonts installed on the machine. Each is built once, on first use.
juce::Typeface::Ptr groteskFace();    // Space Grotesk Medium: captions and headlines
juce::Typeface::Ptr interFace();      // Inter Regular: body text
juce::Typeface::Ptr interBoldFace();  // Inter Bold: titles that ask for bold

juce::Font grotesk(float height);    // the caption face, `height` pixels tall
juce::Font inter(float height);      // the body face
juce::Font interBold(float height);  // the body face in bold

// ---- status ---------------------------------------------------------------------------------
enum class Status { pass = 0, info = 1, warning = 2, fail = 3 };

// pass and info kNeon, warning kGold, fail kRed, any other value kLabel.
juce::Colour statusColour(Status status);
// A Master Check gate's status (0 pass, 1 warning, 2 fail); anything else counts as info.
Status statusForGate(int gateStatus);
// A Listen finding's severity: "high" fail, "warn" warning, anything else info.
Status statusForSeverity(const juce::String& severity);

// ---- painters -------------------------------------------------------------------------------
// Each draws with `g` only, sets its colour and font as needed and leaves its opacity at 1.

// Upper-cased text with one space after every character but the last, in grotesk(size).
// `tracking` is kept for callers and has no effect.
void drawCapsLabel(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Colour colour,
                   float size, float tracking, juce::Justification justification);
// Upper-cased text in grotesk(size).
void drawCardCaption(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Colour colour,
                     float size, juce::Justification justification);
// A kSurface card with a hairline outline.
void drawCardBg(juce::Graphics& g, juce::Rectangle<int> area, float corner);
// A kSurface card outlined in `colour` at alpha 0.22 + 0.28 x intensity (clamped to 0..1).
void drawNeonCard(juce::Graphics& g, juce::Rectangle<int> area, juce::Colour colour, float intensity, float corner,
                  float unused = 0.0f);
// A filled dot.
void drawGlowDot(juce::Graphics& g, juce::Point<float> centre, float radius, juce::Colour colour, float unused = 0.0f);
// Plain text in `font` and `colour`; the second colour and the float have no effect.
void drawGlowText(juce::Graphics& g, const juce::String& text, juce::Font font, juce::Rectangle<int> area,
                  juce::Justification justification, juce::Colour colour, juce::Colour unusedColour = {},
                  float unused = 0.0f);
// A pill-shaped badge with centred text in inter(13): lit, a cached glow in `colour`; unlit, a hairline.
// Areas under 5 px either way draw nothing. A lit badge's glow spreads pillGlowMargin(1.56, 5.4) px
// (16 px) beyond `area`.
void drawPillBadge(juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text, bool lit,
                   juce::Colour colour);
// A card with a caption, a large value in grotesk(valueSize) and an optional unit after it.
void drawStatTile(juce::Graphics& g, juce::Rectangle<int> area, const juce::String& caption, const juce::String& value,
                  const juce::String& unit, bool highlight, juce::Colour colour, float valueSize);
// The glowing progress bar: `fraction` 0..1 of the area filled; `phase` in seconds drives the breathing
// glow; `alert` switches to the failure colours.
void drawLightsaber(juce::Graphics& g, juce::Rectangle<float> area, double fraction, double phase, bool alert);

// Fills the ZOLT wordmark with g's current colour or gradient: `height` pixels tall and
// 3.5743 x height wide, its top-left corner at (x, y). Nothing for a height of 0 or less.
void drawWordmark(juce::Graphics& g, float x, float y, float height);

// ---- glows ----------------------------------------------------------------------------------
// A glowing rounded frame rendered once into an image and then only blitted. The frame is outlined
// in `glow` at `glowStroke` and blurred with `glowRadius` as juce::GlowEffect would at the outline
// (the effect's Gaussian weights, computed separably), but fading to nothing over 3 x `glowRadius`
// instead of ending at the radius; then, when `fill`, the frame is filled in `glow` at alpha 0.14,
// and when `stroke` is not transparent, it is outlined in `stroke` at alpha 0.95, 1.4 px.
struct GlowRecipe {
    int width = 0, height = 0;           // the image's size
    int margin = 0;                      // room left for the glow on every side of the glowing widget
    juce::Rectangle<float> frame;        // the rounded rectangle inside it
    float corner = 0.0f;
    juce::Colour glow;
    float glowStroke = 0.0f;
    float glowRadius = 0.0f;
    float outsideRadius = 0.0f;          // the blur outside the frame where the margin is short of the
                                         // glow's reach, so that it fades out inside the image; 0: glowRadius
    float glowAlpha = 0.85f;
    bool fill = false;
    juce::Colour stroke;                 // transparent: no crisp outline
};

// How far a glow blurred with `glowRadius` reaches beyond its outline: 3 x the radius, rounded up.
int glowReach(float glowRadius);
// The room a pill's glow needs on every side of the pill.
int pillGlowMargin(float glowStroke, float glowRadius);

// The recipe of the application's glowing pills (buttons, badges) of size w x h: an image with
// m = pillGlowMargin(glowStroke, glowRadius) px of room on every side, (w + 2m) x (h + 2m), drawn
// at the pill's top-left corner less m; the frame (m + 2, m + 2, w - 4, h - 4) with corner
// (h - 4) / 2, glow alpha 0.85.
GlowRecipe pillGlow(int width, int height, juce::Colour glow, float glowStroke, float glowRadius, bool fill,
                    juce::Colour stroke);

// The image of `recipe`, from a process-wide cache (message thread only). A null image when less
// than 1 px is left inside the margin. The cache holds a bounded number of images and starts afresh when it is full.
juce::Image glowImage(const GlowRecipe& recipe);

// Number of glow images rendered so far (not cache hits): for tests and the benchmark.
int glowRenderCount();

}  // namespace Zolt
