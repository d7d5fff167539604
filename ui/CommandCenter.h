// The live meter window ("Command Center"): momentary and short-term loudness, the target and the
// stereo correlation as tiles, and three cards (loudness history, goniometer, spectrum) drawn from
// the preview player's meter engine, polled 24 times a second on the message thread. A poll that finds
// nothing changed paints nothing, and at rest the poll slows to 5 a second.
#pragma once

#include "controller/MeterEngine.h"
#include "ui/NeonWidgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

class CommandCenter : public juce::Component, private juce::Timer {
public:
    explicit CommandCenter(MeterEngine& engine);
    ~CommandCenter() override;

    // Where the parts of the view lie for a size: four tiles and three cards (card rectangles,
    // their contents 18 px and 14 px inside).
    struct Layout {
        juce::Rectangle<int> tiles[4];
        juce::Rectangle<int> loudness, gonio, spectrum;
    };
    static Layout layoutFor(int width, int height);

    void resized() override;
    void paint(juce::Graphics& g) override;
    // The moving part of each card inside its inner rectangle; captions, grids, labels and the
    // target line are in the cached static layer.
    void drawLoudness(juce::Graphics& g, juce::Rectangle<int> area);
    void drawGonio(juce::Graphics& g, juce::Rectangle<int> area);
    void drawSpectrum(juce::Graphics& g, juce::Rectangle<int> area);
    // Updates the transport button and repaints when anything shown has changed (the 24 Hz tick).
    void timerCallback() override;
    // What the header says when the device gets another level than the meters read (the player's
    // playback gain): empty when it gets the same.
    static juce::String levelNoteFor(float playbackGain);

    std::function<bool()> hasMaster;
    std::function<bool()> isPlaying;
    std::function<void()> togglePlay;
    MeterEngine& meterEngine;
    Zolt::GoldWordmark wordmark;
    Zolt::NeonPill playButton { "Play master" };
    double targetLufs = -14.0;
    std::vector<MeterEngine::LoudPoint> historyBuffer;
    std::vector<MeterEngine::StereoPt> gonioBuffer;
    std::vector<float> scopeSamples;
    std::vector<double> fftInput;
    std::vector<double> fftRe, fftIm;
    std::vector<float> spectrumSmooth;  // dB per display point

    // The window's own colours.
    static inline const juce::Colour kGrid { 0xff13202e };
    static inline const juce::Colour kBright { 0xff2f7fe0 };
    static inline const juce::Colour kFaint { 0x66224a6e };

    // What the last frame showed in the four tiles and under the goniometer.
    struct Tile {
        juce::String caption, value, unit;
        juce::Colour colour;
    };
    std::array<Tile, 4> tiles;
    juce::String gonioFooter;
    juce::String levelNote;
    int repaintsAsked = 0;         // frames the tick has asked for since construction
    int ticks = 0;                 // polls run since construction
    bool spectrumSettled = false;  // the last painted spectrum had reached its levels

    static constexpr int kFftSize = 4096;
    static constexpr int kTimerHz = 24;
    static constexpr int kIdleTimerHz = 5;  // nothing changing: only watching for a change

private:
    bool playing() const;
    // Background, title, card backgrounds, captions, grids, labels and the target line.
    void paintStaticLayer(juce::Graphics& g, const Layout& layout) const;

    // What the tick saw last; a tick that sees the same and a settled spectrum repaints nothing.
    struct Shown {
        bool master = false, playing = false;
        int64_t frames = -1;
        float correlation = 0, meanCorrelation = 0, playbackGain = 0;
        double target = 0, rate = 0;
        bool operator==(const Shown& o) const
        {
            return master == o.master && playing == o.playing && frames == o.frames && correlation == o.correlation
                   && meanCorrelation == o.meanCorrelation && playbackGain == o.playbackGain && target == o.target
                   && rate == o.rate;
        }
    };
    Shown shown;

    int historyCount = 0;  // points copied by the last paint
    // The static layer, redrawn when the size, the target or the engine's rate changes.
    juce::Image background;
    double backgroundTarget = 0, backgroundRate = 0;
    juce::RectangleList<float> dots;  // goniometer dots, reused
};

class CommandCenterWindow : public juce::DocumentWindow {
public:
    CommandCenterWindow(MeterEngine& engine, std::function<void()> onClose);
    ~CommandCenterWindow() override;

    void setTransport(std::function<bool()> hasMaster, std::function<bool()> isPlaying,
                      std::function<void()> togglePlay);
    void closeButtonPressed() override;

    CommandCenter center;
    std::function<void()> onClose;
    juce::TooltipWindow tooltips { &center };  // shows the tooltips of the window's controls

    static constexpr int kDefaultWidth = 1120;
    static constexpr int kDefaultHeight = 720;
};
