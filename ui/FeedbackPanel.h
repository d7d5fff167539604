// The feedback panel: explains what a report holds, takes a note and prepares the mail in the
// user's mail program (nothing is sent by ZOLT). In crash mode it adds an extract of the crash
// report, shows the report in the file manager and can turn the start-up crash prompt off.
#pragma once

#include "ui/NeonWidgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class MainComponent;

class FeedbackPanel : public juce::Component {
public:
    explicit FeedbackPanel(MainComponent& controller);

    // Switches the mode, sets the texts, clears the note, lays out and repaints.
    void configure(bool crash, juce::File crashFile);
    // Composes the mail and hands it to the mail program; in crash mode shows the report.
    void send();
    // The explanation as laid-out text.
    juce::AttributedString bodyText() const;

    // The mail's subject and body for `note` in the current mode.
    juce::String subject() const;
    juce::String mailBody(const juce::String& note) const;

    // A note longer than this many bytes is shortened in the mail link; the clipboard gets it whole.
    static constexpr int kMaxLinkNoteBytes = 8192;
    static constexpr const char* kShortenedLine = "[Note shortened for the mail link: the whole message is on the clipboard.]";

    std::function<void()> onClose;
    MainComponent& mc;
    Zolt::GoldWordmark wordmark;
    juce::Label titleLabel;
    juce::TextEditor noteEditor;
    Zolt::NeonPill sendButton { "Send..." };
    Zolt::NeonPill notNowButton { "Not now" };
    Zolt::NeonPill dontAskButton { "Don't ask again" };
    bool crashMode = false;
    juce::File crashFile;
    juce::String explanation;
    juce::String caption;
    juce::Rectangle<int> bodyArea, captionArea;

    void paint(juce::Graphics& g) override;
    void resized() override;
};
