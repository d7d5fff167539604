// The three views of the main window (Library, Studio, Export) and their caption label. Views keep
// no controller state of their own: controls write the controller's members or call its methods,
// and refresh() copies the controller's state back into the controls without notification.
#pragma once

#include "ui/NeonWidgets.h"
#include "ui/ViewLayouts.h"
#include "ui/WaveformView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class MainComponent;
class ProContent;

// The base of the three views: a component the controller refreshes whenever its state changes.
class ZoltView : public juce::Component {
public:
    virtual void refresh() {}
};

// A section caption: the constructor's text upper-cased in the caption face.
class CapsLabel : public juce::Label {
public:
    explicit CapsLabel(const juce::String& text);
    ~CapsLabel() override = default;
};

// "Library": load a track, an album batch, build a Dozer Ivozedo.
class HomeView : public ZoltView {
public:
    explicit HomeView(MainComponent& mc);
    ~HomeView() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void refresh() override;

    MainComponent& controller;
    Zolt::GoldWordmark wordmark;
    CapsLabel title { "Mastering Suite" };
    Zolt::NeonPill loadPill { "Load track" };
    Zolt::NeonPill nextSongPill { "Next song, fresh settings" };
    Zolt::NeonPill albumPill { "Album Batch..." };
    juce::Label trackLabel;
    CapsLabel profileCaption { "Build Dozer Ivozedo" };
    Zolt::NeonPill buildPill { "Build from reference(s)..." };
    juce::Label profileStatusLabel;
    juce::Rectangle<int> trackCard, profileCard;
};

// The mastering deck: waveform, preset, macros, profile, tier, monitoring, Master and the pro rack.
class StudioView : public ZoltView, private juce::Timer {
public:
    explicit StudioView(MainComponent& mc);
    ~StudioView() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void refresh() override;
    // Scrolls the deck so that the card holding `c` (one of the deck's controls) is in view.
    void revealInDeck(juce::Component& c);

    // The middle of the deck: paints the preset, macros, profile and monitor cards and holds their
    // controls; it scrolls in the deck viewport when the view is too short for it.
    class Deck : public juce::Component {
    public:
        std::array<juce::Rectangle<int>, 4> cards;
        void paint(juce::Graphics& g) override;
    };

    MainComponent& controller;
    juce::Label trackTitle;
    CapsLabel deckCaption { "Studio Deck" };
    CapsLabel presetCaption { "Preset" };
    CapsLabel macrosCaption { "Macros" };
    CapsLabel profileCaption { "Dozer Ivozedo" };
    CapsLabel strengthCaption { "Strength" };
    CapsLabel loudnessCaption { "Loudness" };
    Zolt::WaveformView waveform;
    Zolt::SegmentedSelector presetSelector;
    std::array<std::unique_ptr<Zolt::RotaryKnob>, 7> knobs;  // Warmth, Air, Punch, Glue, Smooth, Width, Shimmer
    Zolt::NeonPill profilePill { "Load profile..." };
    juce::Label profileLabel;
    Zolt::GlowSlider strengthSlider;
    Zolt::SegmentedSelector tierSelector;
    Zolt::NeonPill listenPill { "Listen" };
    Zolt::NeonPill premasterPill { "Premaster" };
    Zolt::NeonPill playPill { "Play" };
    Zolt::SegmentedSelector abSelector;
    Zolt::NeonPill masterPill { "Master" };
    Zolt::NeonPill cancelPill { "Cancel" };
    Zolt::NeonPill nextPill { "Next: Export" };
    CapsLabel volumeCaption { "Volume" };
    Zolt::GlowSlider volumeSlider;
    Zolt::NeonPill mutePill { "Mute" };
    juce::Label volumeLabel;
    juce::Rectangle<int> progressArea, percentArea;
    juce::Rectangle<int> headerCard, presetCard, macrosCard, profileCard, monitorCard;
    juce::Rectangle<int> volumeCard;  // the Volume row's own card below the rack; empty while it is on the deck
    CapsLabel rackCaption { "Pro Rack" };
    juce::Viewport rackViewport;
    std::unique_ptr<ProContent> proRack;
    juce::Viewport deckViewport;
    Deck deck;

private:
    void timerCallback() override;
    void pace();
    // Lights Master or Next as the next step, and says when the bound master predates the deck.
    void showNextStep();
    // Repaints the header's progress strip while a job shows progress, and once more when it ends.
    void repaintProgressIfChanged();
    bool progressPainted = false;
    int playheadSerial = -1;
    // The macro member a knob edits.
    double& macro(size_t knob);
};

// Format, quality, deliverables, tags, export and the report of the last master.
class ExportView : public ZoltView, private juce::Timer {
public:
    explicit ExportView(MainComponent& mc);
    ~ExportView() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void refresh() override;

    void rebuildQualityBox();
    void updateExportText();
    void doExport();
    // The report card's values, in its row order, from the controller's report; "-" for what was
    // not measured.
    static std::array<juce::String, 5> reportTexts(const MainComponent& mc);
    // The deliverables note: what the export pill writes (the loaded track's master or the album) and,
    // for an album, that destination versions are not made.
    static juce::String subjectNote(const MainComponent& mc);
    // While an album masters the view belongs to it: the loaded track's report and the files of its
    // last export are not shown.
    static bool reportShown(const MainComponent& mc);
    static int listedResults(const MainComponent& mc);  // rows of MainComponent::exportResults listed

    MainComponent& controller;
    juce::Label statusLabel;
    juce::Label folderLabel;
    CapsLabel reportCaption { "Report" };
    CapsLabel deliverablesCaption { "Deliverables" };
    CapsLabel formatCaption { "Format" };
    CapsLabel metadataCaption { "Metadata" };
    juce::Label deliverablesNote;
    Zolt::WaveformView waveform;
    Zolt::SegmentedSelector formatSelector;
    CapsLabel qualityCaption { "Quality" };
    juce::ComboBox qualityBox;
    juce::StringArray qualityIds;
    Zolt::NeonPill masterToggle { "Master" };
    Zolt::NeonPill streamingToggle { "Streaming" };
    Zolt::NeonPill clubToggle { "Club" };
    Zolt::NeonPill vinylToggle { "Vinyl" };
    std::array<juce::Label, 4> toggleCaptions;
    juce::TextEditor artistEditor, albumEditor, yearEditor, genreEditor;
    Zolt::NeonPill coverPill { "Add cover..." };
    Zolt::NeonPill exportPill { "Export Master" };
    Zolt::NeonPill cancelPill { "Cancel" };
    Zolt::NeonPill folderPill { "Save to..." };
    Zolt::NeonPill revealPill { "Reveal in file manager" };
    Zolt::NeonPill meterPill { "Command Center" };
    bool deliverMaster = true;
    bool deliverStreaming = false, deliverClub = false, deliverVinyl = false;
    juce::Rectangle<int> reportArea, resultsArea, progressArea;
    juce::Rectangle<int> waveformCard, reportCard, formatCard, deliverablesCard, metadataCard;
    int resultsScroll = 0;  // rows of the results list scrolled past

    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    // Result rows that fit in the results area.
    int resultRowsShown() const;

private:
    void timerCallback() override;
    // The note names what the pill exports; the ticks are off for an album.
    void showSubject();
    juce::String shownResultsKey;  // which list the scroll position belongs to
    // The tick of a deliverable toggle flips and relights it.
    void wireToggle(Zolt::NeonPill& toggle, bool& flag);
};

namespace Zolt {

// The whole percentage a progress fraction shows: the integer part of p x 100 + 0.5.
int wholePercent(double progress);

// Gives the waveform `peaks` and rebuilds its cached picture, only when they differ from what it
// shows; true when they did. A refresh that changes nothing keeps the picture and its particles.
bool updatePeaks(WaveformView& view, const std::vector<float>& peaks);

// A pill's scale and lit state, its glow re-rendered.
void stylePill(NeonPill& pill, float scale, bool lit);
// Relights a pill, repainting only when its state changes.
void relight(NeonPill& pill, bool lit);
// Sets a button's text only when it changes.
void retext(juce::Button& button, const juce::String& text);

// `text` with a leading home-folder path replaced by "~".
juce::String withTildeHome(const juce::String& path);

}  // namespace Zolt
