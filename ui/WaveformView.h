// The animated neon waveform: mirrored glowing lines, particles along them in proportion to the
// loudness, sparks drifting off the loudest places and a playhead with a pulsing orb. Left of the
// playhead is lit, the rest dim; with `onSeek` set, a click or drag seeks. It animates only while
// showing, with peaks, and while playing (setPlaying), dragged, or under a pointer that moved in the
// last `stillAfterMs`; otherwise it stands still and costs nothing.
#pragma once

#include "ui/NeonUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace Zolt {

class WaveformView : public juce::Component, private juce::Timer {
public:
    struct Particle {
        float u;       // position along the width, 0..1
        float side;    // -1 above the centre line, +1 below
        float jitter;  // extra distance from the centre line, px
        float spin;    // phase, 0..2 pi
        float amp;     // the bin's value when the pool was built
    };
    struct Drift {
        float x, y;  // px
        float vy;    // px per tick
        float life;  // 1 when born, dead at 0 or below
        float size;  // radius scale, px
    };

    WaveformView();

    // Renders the cached lines for the current size and peaks, then rebuilds the particle pool.
    // Owners call it after assigning `peaks`; a resize calls it by itself.
    void rebuildCache();
    void buildPool();
    void renderBloom(juce::Graphics& g, bool lit);
    void setLowPower(bool on);
    // Whether the owner's playback runs: the view animates while it does.
    void setPlaying(bool on);
    bool isAnimating() const { return isTimerRunning(); }

    std::function<void(double)> onSeek;  // without it the view ignores the mouse
    bool dragging = false;               // a seek gesture is in progress
    std::vector<float> peaks;            // display bins, 0..1, left to right
    bool alwaysLit = false;
    static constexpr const char* kNoTrackText = "Import a track to see its waveform";
    juce::String emptyText = kNoTrackText;  // shown while there are no peaks
    bool lowPower = false;
    bool playing = false;
    bool hovered = false;
    juce::uint32 lastPointerMove = 0;    // millisecond counter at the pointer's last move over the view
    int stillAfterMs = 1500;             // a pointer resting this long stops the animation
    float playhead = -1.0f;              // fraction of the width; outside 0..1 hidden
    float phase = 0.0f;                  // animation clock
    juce::Image dimImage;
    juce::Image litImage;
    std::vector<Particle> particles;
    std::vector<Drift> drifts;
    juce::Random random;                 // seed it for repeatable pictures

    static constexpr int kBudget = 1100;
    static constexpr int kLowPowerBudget = 320;
    static constexpr int kSparks = 28;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    void timerCallback() override;
    bool wantsAnimation() const;
    bool pointerMoving() const;
    void updateAnimation();
    void seekTo(const juce::MouseEvent& e);
};

}  // namespace Zolt
