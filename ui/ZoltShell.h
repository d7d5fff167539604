// The application's full-window overlays and first-run tips: onboarding, coach tips, the FAQ with
// its store ("faq.json") and the settings page. They hold no settings of their own: the controller
// wires their callbacks and stores what they report. Message thread only.
#pragma once

#include "ui/NeonWidgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace Zolt {

// ---- onboarding and coach tips --------------------------------------------------------------

struct OnboardCard {
    juce::String title;
    juce::String body;
};

struct CoachMark {
    juce::String title;
    juce::String body;
};

// The four welcome cards.
std::vector<OnboardCard> onboardingCards();
// The three Studio tips.
std::vector<CoachMark> coachMarks();

// Four welcome cards, one at a time, with Skip and Next; covers the whole window.
class OnboardingOverlay : public juce::Component {
public:
    OnboardingOverlay();

    // Shows card `i` (clamped), sets Next's text and Skip's visibility, repaints.
    void show(int i);

    std::function<void()> onDone;
    std::vector<OnboardCard> cards;
    int index = -1;
    GoldWordmark wordmark;
    NeonPill skipButton { "Skip" };
    NeonPill nextButton { "Next" };

    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
};

// Dims the content area and shows one tip per click; the click after the last runs onDone.
class CoachOverlay : public juce::Component {
public:
    CoachOverlay();

    std::function<void()> onDone;
    // Runs with a tip's index each time that tip is shown.
    std::function<void(int)> onTip;
    std::vector<CoachMark> tips;
    int index = 0;

    void paint(juce::Graphics& g) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void visibilityChanged() override;
};

// ---- FAQ store ------------------------------------------------------------------------------

struct FaqItem {
    juce::String q;  // question
    juce::String a;  // answer
};

// A store larger than this is not read: the built-in entries are shown instead.
inline constexpr juce::int64 kMaxFaqBytes = 1024 * 1024;
// Array, entry object, value: a store nested deeper is not parsed.
inline constexpr int kMaxFaqDepth = 3;

// "faq.json" in ~/.config/ZOLT/; creates the folder when it is missing.
juce::File faqFile();
// The seven built-in entries.
std::vector<FaqItem> defaultFaq();
// The entries of a store's text: one per element of a top-level array, "q" and "a" as text when
// they are strings or numbers, else empty. Anything but an array, or nesting deeper than
// kMaxFaqDepth, gives none.
std::vector<FaqItem> parseFaq(const juce::String& text);
// The store's text: an array of {"q", "a"} objects, multi-line, CRLF line ends, no byte-order mark.
juce::String faqText(const std::vector<FaqItem>& items);
// The entries to show: re-seeds the store when "faqVersion" is 0 or below, seeds a missing store
// from defaultFaq(), and returns the built-in entries when the store gives none.
std::vector<FaqItem> loadFaq();

// ---- FAQ overlay ----------------------------------------------------------------------------

class FaqOverlay : public juce::Component {
public:
    // The list of question cards; a click on a card opens or closes it.
    class Content : public juce::Component {
    public:
        Content();

        void reload();
        void relayout();

        std::vector<FaqItem> items;
        std::vector<bool> expanded;
        std::vector<int> tops;
        std::vector<int> heights;

        void paint(juce::Graphics& g) override;
        void resized() override;
        void mouseUp(const juce::MouseEvent& e) override;
    };

    FaqOverlay();
    ~FaqOverlay() override;

    // Re-reads the store, collapses every entry and lays out.
    void reload();

    std::function<void()> onClose;
    juce::Viewport viewport;
    std::unique_ptr<Content> content;
    GoldWordmark wordmark;
    juce::Rectangle<int> titleArea;
    NeonPill closeButton { "Close" };

    void paint(juce::Graphics& g) override;
    void resized() override;
};

// ---- settings overlay -----------------------------------------------------------------------

class SettingsOverlay : public juce::Component {
public:
    SettingsOverlay();

    // Makes or updates the tier selector, shows the optional controls whose callbacks are set,
    // lays out and repaints. The controller calls it on every opening.
    void build();

    std::function<void()> onClose;
    std::function<void()> onReplayIntro;
    std::function<void()> onOpenFaq;
    std::function<void()> onCheckForUpdates;
    juce::StringArray tierNames { "Low", "Mid", "High", "Smart" };
    int defaultTier = 3;
    std::function<void(int)> onDefaultTierChanged;
    std::function<juce::String()> exportFolderText;
    std::function<void()> onChangeExportFolder;
    juce::String versionText = "0.1.0";
    GoldWordmark wordmark;
    juce::Rectangle<int> titleArea;
    juce::Rectangle<int> websiteHit, privacyHit, licensesHit;
    NeonPill closeButton { "Close" };
    NeonPill replayButton { "Replay intro" };
    NeonPill faqButton { "Open FAQ" };
    NeonPill changeFolderButton { "Change..." };
    NeonPill updatesButton { "Check for Updates" };
    std::unique_ptr<SegmentedSelector> tierSelector;
    bool folderRowShown = false;
    juce::Rectangle<int> generalCard, prefsCard;
    juce::Rectangle<int> versionArea, websiteArea, privacyArea, licensesArea, defaultLabelArea, folderLabelArea,
        folderPathArea, companyArea, tierHintArea;

    // The maker's site and the two pages under it.
    static juce::String websiteAddress();
    static juce::String privacyAddress();
    static juce::String licensesAddress();
    // Where a click at `p` leads: one of the three addresses, or empty.
    juce::String linkAt(juce::Point<int> p) const;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseUp(const juce::MouseEvent& e) override;
};

}  // namespace Zolt
