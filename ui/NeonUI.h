// The user interface's palette and shared painting functions.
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

// Fills the ZOLT wordmark with g's current colour or gradient: `height` pixels tall and
// 3.5743 x height wide, its top-left corner at (x, y). Nothing for a height of 0 or less.
void drawWordmark(juce::Graphics& g, float x, float y, float height);

}  // namespace Zolt
