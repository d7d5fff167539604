// The album preview panel: the mastered album played through the controller's album player, with
// the playing track, seek bar and times, the album's loudness and spread, the transport and the
// track list; keys drive the transport. "Export Album", "Back" and "Close" leave the decision to
// the controller's callbacks.
#pragma once

#include "ui/NeonWidgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

class MainComponent;

namespace albumpreview {

// "m:ss": negative counts as 0, rounded to whole seconds (59.6 -> "1:00", 3725 -> "62:05").
juce::String mmss(double seconds);

// A loudness or peak with one decimal, or "-" when it is not finite.
juce::String level(double value);

// The album's loudness as its master measured it, the figure the Export view's report shows.
juce::String albumLoudness(const MainComponent& mc);

// The panel's rectangles at a size.
struct Layout {
    juce::Rectangle<int> close, wordmark, title;
    juce::Rectangle<int> nowPlayingCard, loudnessTile, spreadTile, progressBar;
    juce::Rectangle<int> transportCard;
    // "|<", "Play", "Stop", ">|", "-10s", "+10s", "Repeat", "Shuffle", "Mute", then the volume slider.
    std::array<juce::Rectangle<int>, 10> transport;
    juce::Rectangle<int> listCard, rowsArea, exportButton, backButton;
};
Layout layout(int width, int height);

}  // namespace albumpreview

class AlbumPreviewPanel : public juce::Component, private juce::Timer {
public:
    explicit AlbumPreviewPanel(MainComponent& controller);
    ~AlbumPreviewPanel() override;

    // Title, volume slider from the player, repaint.
    void refresh();
    // Seeks to the pointer's place along the seek bar.
    void seekFromMouse(const juce::MouseEvent& e);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void visibilityChanged() override;

    std::function<void()> onClose;
    std::function<void()> onExportAlbum;
    std::function<void()> onBack;
    MainComponent& mc;
    Zolt::GoldWordmark wordmark;
    juce::Label titleLabel;
    Zolt::NeonPill prevButton { "|<" };
    Zolt::NeonPill playButton { "Play" };
    Zolt::NeonPill stopButton { "Stop" };
    Zolt::NeonPill nextButton { ">|" };
    Zolt::NeonPill backTenButton { "-10s" };
    Zolt::NeonPill forwardTenButton { "+10s" };
    Zolt::NeonPill repeatButton { "Repeat" };
    Zolt::NeonPill shuffleButton { "Shuffle" };
    Zolt::NeonPill muteButton { "Mute" };
    Zolt::GlowSlider volumeSlider;
    Zolt::NeonPill exportButton { "Export Album" };
    Zolt::NeonPill backButton { "Back" };
    Zolt::NeonPill closeButton { "Close" };
    juce::Rectangle<int> progressBar, rowsArea, nowPlayingCard, loudnessTile, spreadTile, transportCard, listCard;
    float phase = 0.0f;
    int rowHeight = 44;
    bool seeking = false;

    // One tick of the timer: the pills follow the player, the phase moves, the panel repaints.
    void tick();

private:
    void timerCallback() override;
    void seekToX(int x);
    void paintNowPlaying(juce::Graphics& g);
    void paintTiles(juce::Graphics& g);
    void paintList(juce::Graphics& g);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AlbumPreviewPanel)
};
