// The main window's content and the application's controller. So far it holds what the
// application shell calls: the render switches the Tools menu shows and the panel openers.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class MainComponent : public juce::Component {
public:
    MainComponent();

    // "Audiophile Print": render with the high-quality chain.
    bool audiophile = false;
    // "Loud-Clean (High)": lets the engine's loud automatic tweaks run above -10 LUFS.
    bool loudAuto = true;

    // True while the reference panel is visible.
    bool referenceOpen() const;
    // True while the live meter window exists.
    bool commandCenterOpen() const;

    void toggleReference();
    void toggleCommandCenter();
    // Flips `audiophile`.
    void toggleAudiophile();
    void openCheckPanel();
    void openSettings();
    void openFaq();
    // Stores "coachMarksShown" = false at once, then shows the onboarding.
    void replayIntro();
    // Shows the feedback panel: for a crash report when afterCrash is true, plain feedback otherwise.
    void openFeedback(bool afterCrash, juce::File crashLog);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainComponent)
};
