// The album setup panel: the chosen tracks' preset, tier, macros, profile and Listen switch,
// with the pro rack in album mode, edited straight on the controller's members; "Cancel" and
// "Master Album" leave the decision to the controller's callbacks.
#pragma once

#include "ui/NeonWidgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

class MainComponent;
class ProContent;

namespace albumsetup {

// The panel's rectangles at a size.
struct PanelLayout {
    juce::Rectangle<int> cancel, title, viewport, master;
    int contentWidth = 0;
};
PanelLayout panelLayout(int width, int height);

// The content's rectangles at a width.
struct ContentLayout {
    std::array<juce::Rectangle<int>, 4> cards;
    std::array<juce::Rectangle<int>, 5> captions;  // Preset, Loudness, Macros, Dozer Ivozedo, Vavoz Azida
    juce::Rectangle<int> preset, tier, profilePill, profileLabel, strength, listen;
    std::array<juce::Rectangle<int>, 6> knobs;
    juce::Point<int> rackOrigin;
    int rackWidth = 0;
};
ContentLayout contentLayout(int width);

// "ALBUM SETUP  -  3 tracks  -  Demos".
juce::String titleText(int tracks, const juce::String& albumName);

}  // namespace albumsetup

class AlbumSetupPanel : public juce::Component {
public:
    class Content : public juce::Component {
    public:
        // A card caption: upper case, caption font at 10, kLabel.
        class Cap : public juce::Label {
        public:
            explicit Cap(const juce::String& text);
        };

        explicit Content(MainComponent& controller);
        ~Content() override;
        void refresh();
        void paint(juce::Graphics& g) override;
        void resized() override;
        void childBoundsChanged(juce::Component* child) override;

        bool layingOut = false;
        std::array<juce::Rectangle<int>, 4> cards;
        MainComponent& mc;
        Cap presetCap { "Preset" }, loudnessCap { "Loudness" }, macrosCap { "Macros" },
            profileCap { "Dozer Ivozedo" }, listenCap { "Vavoz Azida" };
        Zolt::NeonPill listenPill { "Listen" };
        Zolt::SegmentedSelector presetSelector;
        Zolt::SegmentedSelector tierSelector;
        Zolt::RotaryKnob warmthKnob { "Warmth" }, airKnob { "Air" }, punchKnob { "Punch" }, glueKnob { "Glue" },
            smoothKnob { "Smooth" }, widthKnob { "Width" };
        Zolt::NeonPill profilePill { "Load profile..." };
        juce::Label profileLabel;
        Zolt::GlowSlider strengthSlider;
        // The pro rack in album mode; it sets its own height.
        std::unique_ptr<ProContent> rack;

    private:
        std::array<Zolt::RotaryKnob*, 6> knobs();
    };

    explicit AlbumSetupPanel(MainComponent& controller);
    void refresh();
    void paint(juce::Graphics& g) override;
    void resized() override;

    std::function<void()> onCancel;
    std::function<void()> onMasterAlbum;
    MainComponent& mc;
    juce::Label title;
    Zolt::NeonPill cancelPill { "Cancel" };
    Zolt::NeonPill masterPill { "Master Album" };
    juce::Viewport viewport;
    std::unique_ptr<Content> content;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AlbumSetupPanel)
};
