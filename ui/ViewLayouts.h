// The pixel layouts of the main window, the three views and the pro rack as pure functions of
// their size and the state the layout depends on. The components' resized() place their children
// from these; tests check them at known sizes.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

namespace Zolt {

using Rect = juce::Rectangle<int>;

// The main window's content: top strip, wordmark, navigation bar, the views' content area and the
// rectangle of the full-height panels (coach tips, Listen, Master Check, feedback).
struct WindowLayout {
    Rect strip, wordmark, nav, content, panel;
};
WindowLayout layoutWindow(int width, int height);

struct HomeLayout {
    Rect wordmark, title, trackCard, profileCard;
    Rect loadPill, nextPill, trackLabel, albumPill;  // nextPill empty without a track
    Rect profileCaption, buildPill, profileStatus;
};
HomeLayout layoutHome(int width, int height, bool trackLoaded, bool hasProfileStatus);

// The width of the Studio deck viewport's scroll bar.
inline constexpr int kDeckScrollBar = 8;

struct StudioLayout {
    Rect headerCard, presetCard, macrosCard, profileCard, monitorCard;
    Rect deckCaption, trackTitle, percentArea, progressArea, cancelPill, waveform;
    Rect presetCaption, presetSelector;
    Rect macrosCaption;
    std::array<Rect, 7> knobs;  // Warmth, Air, Punch, Glue, Smooth, Width, Shimmer
    Rect profileCaption, profilePill, profileLabel, strengthCaption, strengthSlider, loudnessCaption, tierSelector;
    Rect listenPill, premasterPill, playPill, abSelector;
    Rect volumeCaption, volumeSlider, volumeLabel, mutePill;
    Rect masterPill, nextPill;
    Rect rackCaption, rackViewport;
    int rackWidth = 0;
    // The preset, macros, profile and monitor cards scroll in the deck viewport when the view is
    // shorter than they need. Their rectangles above are those of the unscrolled deck, in the view's
    // coordinates; the deck is deckWidth x deckHeight and starts at the viewport's top left.
    Rect deckViewport;
    int deckWidth = 0, deckHeight = 0;
    // The deck is shorter than its cards: they close up (the preset and macros captions beside
    // their controls, strength beside loudness, Listen in the transport row), and the Volume row
    // leaves the deck for a card of its own below the rack, level with Master and Next.
    bool compact = false;
    Rect volumeCard;  // empty unless compact
};
StudioLayout layoutStudio(int width, int height);

struct ExportLayout {
    Rect waveformCard, reportCard, formatCard, deliverablesCard, metadataCard;
    Rect waveform, statusLabel, cancelPill, progressArea, folderLabel;
    Rect reportCaption, reportArea;
    Rect formatCaption, formatSelector, qualityCaption, qualityBox;
    Rect deliverablesCaption, deliverablesNote;
    std::array<Rect, 4> toggles, toggleCaptions;  // Master, Streaming, Club, Vinyl
    Rect metadataCaption, artistEditor, albumEditor, yearEditor, genreEditor, coverPill;
    Rect exportPill, folderPill, revealPill, meterPill, resultsArea;
};
ExportLayout layoutExport(int width, int height);

// What the pro rack's layout depends on besides its width.
struct ProRackShape {
    bool albumMode = false;
    int chipCount = 0;
    bool widthByBand = false;
    bool depthShown = false;
};

struct ProRackLayout {
    Rect repairCard, boomCard, multibandCard, bassCard, widthCard, presetsCard, audiophileCard;
    Rect scanPill, statusLabel, albumRepairToggle, repairKnob;
    std::vector<Rect> chips;
    Rect boomToggle, boomKnob, multibandToggle, multibandKnob;
    Rect bassLimiterToggle, smartBassToggle, bassTameKnob, engageKnob, clubKnob;
    Rect widthToggle;
    std::array<Rect, 5> widthKnobs;  // Low, Mid, High, Lo Hz, Hi Hz (empty while width by band is off)
    Rect presetSelector, depthKnob;
    Rect audiophileToggle, oversamplingSelector, linearPhaseToggle;
    int height = 0;  // the rack's own height
};
ProRackLayout layoutProRack(int width, const ProRackShape& shape);

}  // namespace Zolt
