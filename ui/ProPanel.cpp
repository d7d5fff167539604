/*
 * Shows the controller's advanced processing settings as a column of cards, with a scrolling frame
 * to hold them. The controller owns the state: switches write to it and then run refresh(), which
 * reads the settings back into the controls, hides what does not apply and lays the cards out
 * again, while knobs only store their value. The resonance chips are brought up to date before
 * that layout, because the layout depends on how many there are. The frame decides the content's
 * width, and the content works out its own height from it.
 */
#include "ui/ProPanel.h"

#include "controller/MainComponent.h"
#include "ui/NumberText.h"
#include "ui/Views.h"

#include <algorithm>
#include <cmath>

namespace {

const char* const kWidthKnobNames[] = { "Low", "Mid", "High", "Lo Hz", "Hi Hz" };

juce::String onOff(bool on)
{
    return on ? "ON" : "OFF";
}

// Whole hertz below 1000, kilohertz with one decimal from there: 250.4 reads "250 Hz" and 1500
// reads "1.5 kHz".
juce::String hzText(double hz)
{
    return hz >= 1000.0 ? Zolt::decimal(hz / 1000.0, 1) + " kHz" : juce::String(juce::roundToInt(hz)) + " Hz";
}

struct CardText {
    const char* title;
    const char* description;
};

const CardText kRepairStudio { "Smart Repair",
                               "Scan for narrow ringing resonances, then pick the ones to tame. It eases ringing; it "
                               "won't fix a mix." };
const CardText kRepairAlbum { "Smart Repair, each track",
                              "Scans every track for its own ringing resonances and tames them at the intensity you "
                              "set." };
// In the order of the `cards` array in ProContent::paint, which pairs text and rectangle by index;
// reorder both together.
const CardText kOtherCards[] = {
    { "Tame Boom", "Tames low-mid boom and leaves your 808 fundamental alone." },
    { "Multiband Dynamics", "Four bands tame boom, boxiness and harshness, only on the peaks." },
    { "Bass Control", "The bass limiter stops the 808 from pumping the rest of the mix. Smart Bass tames only the 808 "
                      "peaks and leaves the mix alone." },
    { "Stereo Width by Band", "Sets the side width of each band. The middle is untouched, so mono always holds up." },
    { "More Presets", "Super Depth and Spatial add real space; set the depth by ear." },
    { "Audiophile Print", "Renders the master at 4x or 16x oversampling, with optional linear-phase EQ. Slower to "
                          "render." },
};

// Title and description fill the card's first 62 px (14 inset, 16 title, 32 description), so a
// control placed higher would cover them. The scale of 1.0 forbids squeezing: a description too
// long for two lines is cut short.
void paintCard(juce::Graphics& g, juce::Rectangle<int> card, const CardText& text)
{
    const auto area = card.toFloat();
    g.setColour(Zolt::kSurface);
    g.fillRoundedRectangle(area, 10.0f);
    g.setColour(Zolt::kHairline);
    g.drawRoundedRectangle(area, 10.0f, 1.0f);
    const juce::Rectangle<int> title(card.getX() + 14, card.getY() + 14, card.getWidth() - 28, 16);
    g.setColour(Zolt::kInk);
    g.setFont(Zolt::interBold(14));
    g.drawText(text.title, title, juce::Justification::centredLeft, true);
    g.setColour(Zolt::kLabel);
    g.setFont(Zolt::inter(11));
    g.drawFittedText(text.description, title.translated(0, 16).withHeight(32), juce::Justification::topLeft, 2, 1.0f);
}

}  // namespace

// Font, colour and justification are read from the label at each call, so a change shows at the
// next paint. The width is held to at least 1 px because a label without bounds yet would ask for
// a layout of zero or negative width.
juce::TextLayout WrappingLabel::layoutText(float width) const
{
    juce::AttributedString text;
    text.append(getText(), getFont(), findColour(juce::Label::textColourId));
    text.setJustification(getJustificationType());
    text.setWordWrap(juce::AttributedString::byWord);
    juce::TextLayout layout;
    layout.createLayout(text, std::max(1.0f, width));
    return layout;
}

// The layout is measured before it is drawn. With centred text 60 px tall in an area 40 px high,
// drawing into the area as it is would push the first 10 px above its top; stretching the area to
// 60 px puts the first line at the top and lets the end overflow.
void WrappingLabel::paint(juce::Graphics& g)
{
    const auto area = getBorderSize().subtractedFrom(getLocalBounds()).toFloat();
    const auto layout = layoutText(area.getWidth());
    // Centred while it fits; from the top when it is taller than the label.
    layout.draw(g, layout.getHeight() <= area.getHeight() ? area : area.withHeight(layout.getHeight()));
}

// Callbacks keep references and pointers into the controller, so it must outlive this component.
// The closing refresh() needs all the width knobs to exist, since it and the layout it runs
// dereference each of them.
ProContent::ProContent(MainComponent& controller, bool album)
    : mc(controller),
      albumMode(album),
      presetSelector(MainComponent::advancedPresetNames(), 0.55f),
      oversamplingSelector(juce::StringArray { "4x", "16x" }, 0.55f)
{
    statusLabel.setFont(Zolt::inter(11));
    statusLabel.setColour(juce::Label::textColourId, Zolt::kLabel);
    Zolt::stylePill(scanButton, 0.6f, false);
    // Album mode keeps the scan pill and status as hidden children and wires a repair switch in
    // their place. In studio mode that switch never becomes a child, although resized() still
    // gives it bounds.
    if (albumMode) {
        addChildComponent(statusLabel);
        addChildComponent(scanButton);
        wireSwitch(albumRepairButton, [this] { return mc.albumRepair; }, [this](bool on) { mc.albumRepair = on; });
    } else {
        addAndMakeVisible(statusLabel);
        addAndMakeVisible(scanButton);
        scanButton.onClick = [this] { mc.scanRepair(); };
    }

    addAndMakeVisible(repairKnob);
    // Knob callbacks store the value without a refresh, because no other control's look,
    // visibility or place depends on it.
    repairKnob.onChange = [this](double v) { mc.repairIntensity = v; };
    wireSwitch(boomButton, [this] { return mc.tameBoom; }, [this](bool on) { mc.tameBoom = on; });
    addAndMakeVisible(boomKnob);
    boomKnob.onChange = [this](double v) { mc.boomAmount = v; };
    wireSwitch(multibandButton, [this] { return mc.multiband; }, [this](bool on) { mc.multiband = on; });
    addAndMakeVisible(multibandKnob);
    multibandKnob.onChange = [this](double v) { mc.multibandIntensity = v; };
    wireSwitch(bassLimiterButton, [this] { return mc.bassLimiter; }, [this](bool on) { mc.bassLimiter = on; });
    wireSwitch(smartBassButton, [this] { return mc.smartBass; }, [this](bool on) { mc.smartBass = on; });
    for (auto* knob : { &bassTameKnob, &engageKnob, &clubKnob })
        addAndMakeVisible(knob);
    bassTameKnob.onChange = [this](double v) { mc.bassTame = std::clamp(v, 0.0, 1.0); };
    // Maps the knob's 0..1 to -12..0 dB, and the next line maps it to -12..-6 LUFS: the middle
    // gives -6 dB and -9 LUFS. The value texts below and the inverse formulas in refresh() must
    // change along with these, or the knob would jump or show a value other than the stored one.
    engageKnob.onChange = [this](double v) { mc.engageDb = std::clamp(12.0 * v - 12.0, -12.0, 0.0); };
    clubKnob.onChange = [this](double v) { mc.clubLufs = std::clamp(6.0 * v - 12.0, -12.0, -6.0); };
    engageKnob.valueText = [](double v) { return Zolt::decimal(12.0 * v - 12.0, 1) + " dB"; };
    clubKnob.valueText = [](double v) { return Zolt::decimal(6.0 * v - 12.0, 1) + " LUFS"; };

    wireSwitch(widthButton, [this] { return mc.widthByBand; }, [this](bool on) { mc.widthByBand = on; });
    // Same order as kWidthKnobNames, the values in refresh() and the layout's knob rectangles. All
    // five members hold knob positions 0..1, the two crossovers as well; their position becomes
    // hertz only in the value texts below.
    double* widthMembers[] = { &mc.widthLow, &mc.widthMid, &mc.widthHigh, &mc.widthLoHz, &mc.widthHiHz };
    for (size_t i = 0; i < widthKnobs.size(); ++i) {
        widthKnobs[i] = std::make_unique<Zolt::RotaryKnob>(kWidthKnobNames[i]);
        addChildComponent(widthKnobs[i].get());
        auto* member = widthMembers[i];
        widthKnobs[i]->onChange = [member](double v) { *member = v; };
    }
    widthKnobs[3]->valueText = [](double v) { return hzText(MainComponent::widthLowCrossoverHz(v)); };
    widthKnobs[4]->valueText = [](double v) { return hzText(MainComponent::widthHighCrossoverHz(v)); };

    addAndMakeVisible(presetSelector);
    presetSelector.onChange = [this](int i) {
        // The selector covers the presets from index 4 up, so segment 2 is preset 6. The refresh
        // is needed because the choice decides whether the depth knob is shown, and with it the
        // layout.
        mc.setPreset(i + 4);
        refresh();
    };
    addChildComponent(depthKnob);
    depthKnob.onChange = [this](double v) { mc.depth = v; };

    Zolt::stylePill(audiophileButton, 0.6f, true);
    addAndMakeVisible(audiophileButton);
    audiophileButton.onClick = [this] {
        // The refresh also enables or disables the oversampling and linear phase controls, which
        // depend on this switch.
        mc.toggleAudiophile();
        refresh();
    };
    addAndMakeVisible(oversamplingSelector);
    oversamplingSelector.onChange = [this](int i) { mc.oversamplingChoice = i > 0 ? 1 : 0; };
    wireSwitch(linearPhaseButton, [this] { return mc.linearPhase; }, [this](bool on) { mc.linearPhase = on; });

    refresh();
}

ProContent::~ProContent() = default;

// Turns a pill into a switch over a controller setting. A click inverts what `get` returns, not
// the pill's lit state, so a setting changed elsewhere still toggles correctly; the pill takes its
// new look from the refresh that follows `set`.
void ProContent::wireSwitch(Zolt::NeonPill& pill, std::function<bool()> get, std::function<void(bool)> set)
{
    Zolt::stylePill(pill, 0.6f, true);
    addAndMakeVisible(pill);
    pill.onClick = [this, get = std::move(get), set = std::move(set)] {
        set(!get());
        refresh();
    };
}

// What the layout depends on besides the width. A setting that shows, hides or adds controls has
// to be reflected here. The chip count stays 0 in album mode, where no chips are built.
Zolt::ProRackShape ProContent::shape() const
{
    return { albumMode, chips.size(), mc.widthByBand, mc.presetIndex == 6 || mc.presetIndex == 7 };
}

// Builds new chips only when the list of frequencies differs in value, order or length; otherwise
// the existing pills are just relit. An ordinary refresh therefore keeps the chip under the mouse
// alive.
void ProContent::rebuildChips()
{
    std::vector<double> frequencies;
    for (const auto& finding : mc.repairFindings)
        frequencies.push_back(finding.freqHz);
    if (frequencies != chipFrequencies) {
        chips.clear();
        chipFrequencies = frequencies;
        ++chipBuilds;
        for (const double hz : frequencies) {
            // The label drops the fraction (2499.9 reads "2499 Hz"), so the handler captures the
            // exact frequency for the controller's lookup instead of reading it back from the
            // text.
            auto* chip = chips.add(new Zolt::NeonPill(juce::String(static_cast<long long>(std::trunc(hz))) + " Hz"));
            Zolt::stylePill(*chip, 0.5f, mc.repairKept(hz));
            // The toggle and the refreshes it causes run after the click has returned, so no
            // refresh ever runs inside a chip's own handler.
            chip->onClick = [this, hz] {
                // The content may be deleted before the message runs; the SafePointer is then null
                // and the toggle is dropped.
                juce::MessageManager::callAsync([safe = juce::Component::SafePointer<ProContent>(this), hz] {
                    if (safe == nullptr)
                        return;
                    safe->mc.toggleRepair(hz);
                    safe->refresh();
                });
            };
            addAndMakeVisible(chip);
        }
        return;
    }
    for (size_t i = 0; i < chipFrequencies.size(); ++i)
        Zolt::relight(*chips[static_cast<int>(i)], mc.repairKept(chipFrequencies[i]));
}

// Copies the controller's state into the controls. Values are set with notify off, so onChange
// does not run and nothing is written back while reading. A control switched off by its section is
// disabled but keeps showing its stored value.
void ProContent::refresh()
{
    auto lightSwitch = [](Zolt::NeonPill& pill, bool on, const juce::String& text) {
        Zolt::retext(pill, text);
        Zolt::relight(pill, on);
    };
    if (!albumMode)
        rebuildChips();
    statusLabel.setText(mc.scanning ? juce::String("Scanning...") : mc.scanStatus, juce::dontSendNotification);
    if (albumMode)
        lightSwitch(albumRepairButton, mc.albumRepair, onOff(mc.albumRepair));

    repairKnob.setValue(mc.repairIntensity, false);
    lightSwitch(boomButton, mc.tameBoom, onOff(mc.tameBoom));
    boomKnob.setValue(mc.boomAmount, false);
    boomKnob.setKnobEnabled(mc.tameBoom);
    lightSwitch(multibandButton, mc.multiband, onOff(mc.multiband));
    multibandKnob.setValue(mc.multibandIntensity, false);
    multibandKnob.setKnobEnabled(mc.multiband);

    lightSwitch(bassLimiterButton, mc.bassLimiter, "Bass Limiter: " + onOff(mc.bassLimiter));
    lightSwitch(smartBassButton, mc.smartBass, "Smart Bass: " + onOff(mc.smartBass));
    bassTameKnob.setValue(mc.bassTame, false);
    engageKnob.setValue((mc.engageDb + 12.0) / 12.0, false);
    clubKnob.setValue((mc.clubLufs + 12.0) / 6.0, false);
    for (auto* knob : { &bassTameKnob, &engageKnob, &clubKnob })
        knob->setKnobEnabled(mc.smartBass);

    lightSwitch(widthButton, mc.widthByBand, onOff(mc.widthByBand));
    const double widthValues[] = { mc.widthLow, mc.widthMid, mc.widthHigh, mc.widthLoHz, mc.widthHiHz };
    for (size_t i = 0; i < widthKnobs.size(); ++i) {
        widthKnobs[i]->setVisible(mc.widthByBand);
        widthKnobs[i]->setValue(widthValues[i], false);
    }

    // Presets below 4 have no segment here, so -1 leaves every pill unlit.
    presetSelector.setSelected(mc.presetIndex >= 4 ? mc.presetIndex - 4 : -1, false);
    depthKnob.setVisible(shape().depthShown);
    depthKnob.setValue(mc.depth, false);

    lightSwitch(audiophileButton, mc.audiophile, onOff(mc.audiophile));
    oversamplingSelector.setSelected(mc.oversamplingChoice, false);
    oversamplingSelector.setSelectorEnabled(mc.audiophile);
    lightSwitch(linearPhaseButton, mc.linearPhase, "Linear Phase: " + onOff(mc.linearPhase));
    linearPhaseButton.setEnabled(mc.audiophile);

    // Called directly because the chips, width knobs or depth knob may have changed the shape
    // while the component's size stayed the same, in which case no resize would come by itself.
    resized();
    repaint();
}

// The cards are painted, not components, so their rectangles are kept for paint(). Hidden controls
// get bounds too.
void ProContent::resized()
{
    const auto l = Zolt::layoutProRack(getWidth(), shape());
    repairCard = l.repairCard;
    boomCard = l.boomCard;
    multibandCard = l.multibandCard;
    bassCard = l.bassCard;
    widthCard = l.widthCard;
    presetsCard = l.presetsCard;
    audiophileCard = l.audiophileCard;

    scanButton.setBounds(l.scanPill);
    statusLabel.setBounds(l.statusLabel);
    albumRepairButton.setBounds(l.albumRepairToggle);
    for (int i = 0; i < chips.size() && i < static_cast<int>(l.chips.size()); ++i)
        chips[i]->setBounds(l.chips[static_cast<size_t>(i)]);
    repairKnob.setBounds(l.repairKnob);
    boomButton.setBounds(l.boomToggle);
    boomKnob.setBounds(l.boomKnob);
    multibandButton.setBounds(l.multibandToggle);
    multibandKnob.setBounds(l.multibandKnob);
    bassLimiterButton.setBounds(l.bassLimiterToggle);
    smartBassButton.setBounds(l.smartBassToggle);
    bassTameKnob.setBounds(l.bassTameKnob);
    engageKnob.setBounds(l.engageKnob);
    clubKnob.setBounds(l.clubKnob);
    widthButton.setBounds(l.widthToggle);
    for (size_t i = 0; i < widthKnobs.size(); ++i)
        widthKnobs[i]->setBounds(l.widthKnobs[i]);
    presetSelector.setBounds(l.presetSelector);
    depthKnob.setBounds(l.depthKnob);
    audiophileButton.setBounds(l.audiophileToggle);
    oversamplingSelector.setBounds(l.oversamplingSelector);
    linearPhaseButton.setBounds(l.linearPhaseToggle);
    // Changing the height runs resized() once more. That ends after one round, because the layout
    // takes only the width and the shape and so arrives at the same height.
    setSize(getWidth(), l.height);
}

void ProContent::paint(juce::Graphics& g)
{
    g.fillAll(Zolt::kBlack);
    paintCard(g, repairCard, albumMode ? kRepairAlbum : kRepairStudio);
    const juce::Rectangle<int> cards[] = { boomCard, multibandCard, bassCard, widthCard, presetsCard, audiophileCard };
    for (size_t i = 0; i < std::size(cards); ++i)
        paintCard(g, cards[i], kOtherCards[i]);
}

// --- the framed panel ---

ProPanel::ProPanel(MainComponent& mc) : content(mc, false)
{
    header.setText("PRO   de-boom . multiband . repair", juce::dontSendNotification);
    header.setFont(Zolt::grotesk(11));
    header.setColour(juce::Label::textColourId, Zolt::kBlueBright);
    Zolt::stylePill(donePill, 0.6f, true);
    donePill.onClick = [this] {
        // Calling an empty std::function throws, so a panel without an owner's callback ignores
        // the click.
        if (onClose)
            onClose();
    };
    viewport.setScrollBarsShown(true, false);
    // With false the viewport does not own the content, which is a member of this panel.
    viewport.setViewedComponent(&content, false);
    addAndMakeVisible(header);
    addAndMakeVisible(donePill);
    addAndMakeVisible(viewport);
}

ProPanel::~ProPanel()
{
    // Detaches the content before the members are destroyed, so the viewport holds no pointer to
    // it whatever order they go in.
    viewport.setViewedComponent(nullptr, false);
}

void ProPanel::paint(juce::Graphics& g)
{
    g.fillAll(Zolt::kBlack);
}

void ProPanel::resized()
{
    auto area = getLocalBounds().reduced(20, 0);
    area.removeFromTop(16);
    auto row = area.removeFromTop(34);
    donePill.setBounds(row.removeFromRight(90));
    row.removeFromRight(10);
    header.setBounds(row);
    area.removeFromTop(8);
    viewport.setBounds(area);
    // Only the width is decided here, 12 px short of the viewport to leave room for the vertical
    // scroll bar. The current height is passed on unchanged, as the content's resized() replaces
    // it with the one its layout needs.
    content.setSize(std::max(0, area.getWidth() - 12), content.getHeight());
}
