// The Studio view: the mastering deck.
#include "ui/ProPanel.h"
#include "ui/Views.h"

#include "controller/MainComponent.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Lets the user set up, start and audition a master, and leads on to its export. The controls
// write straight into the controller's members or call its actions, and refresh() carries the
// controller's state back to them. A timer catches what changes without a refresh, such as the
// playhead, the progress and edits in the rack, and sets its own rate by whether anything moves.
// Most controls sit on a scrolling deck inside a viewport; resized() translates their places into
// the deck's coordinates and can move the volume row out of it.
const char* const kKnobNames[] = { "Warmth", "Air", "Punch", "Glue", "Smooth", "Width", "Shimmer" };
constexpr int kTimerHz = 30;
constexpr int kIdleTimerHz = 5;
// A side lowered by less than this (dB) plays at its file level as far as the ear goes.
constexpr double kSaidDb = 0.05;

// The area that a moving progress bar repaints: grown by 20 px sideways and 14 px up and down.
juce::Rectangle<int> progressRepaintArea(juce::Rectangle<int> area)
{
    return { area.getX() - 20, area.getY() - 14, std::max(0, area.getWidth() + 40), std::max(0, area.getHeight() + 28) };
}

}  // namespace

StudioView::StudioView(MainComponent& mc)
    : controller(mc),
      presetSelector(MainComponent::presetNames(), 0.6f),
      tierSelector(MainComponent::tierNames(), 0.6f),
      abSelector(juce::StringArray { "A", "B" }, 0.55f)
{
    trackTitle.setFont(Zolt::inter(19));
    trackTitle.setColour(juce::Label::textColourId, Zolt::kInk);
    profileLabel.setFont(Zolt::inter(14));
    profileLabel.setColour(juce::Label::textColourId, Zolt::kInk);
    volumeLabel.setFont(Zolt::inter(11));
    volumeLabel.setColour(juce::Label::textColourId, Zolt::kLabel);
    volumeLabel.setJustificationType(juce::Justification::centredRight);

    waveform.setMouseCursor(juce::MouseCursor::PointingHandCursor);
    // The knobs exist only from here on, so this must come before they are added to the deck,
    // wired and refreshed.
    for (size_t i = 0; i < knobs.size(); ++i)
        knobs[i] = std::make_unique<Zolt::RotaryKnob>(kKnobNames[i]);

    Zolt::stylePill(profilePill, 0.6f, false);
    strengthSlider.value = 0.5;
    strengthSlider.highlighted = true;
    Zolt::stylePill(premasterPill, 0.55f, true);
    Zolt::stylePill(playPill, 0.6f, true);
    Zolt::stylePill(cancelPill, 0.55f, false);
    volumeSlider.value = std::clamp(static_cast<double>(controller.monitorVolume), 0.0, 1.0);
    volumeSlider.highlighted = true;
    Zolt::stylePill(mutePill, 0.55f, true);
    rackViewport.setScrollBarsShown(true, false);
    proRack = std::make_unique<ProContent>(controller, false);
    // The false leaves ownership with proRack; otherwise the viewport would delete the content as
    // well. The deck, a plain member, is handed over in the same way.
    rackViewport.setViewedComponent(proRack.get(), false);

    deckViewport.setScrollBarsShown(true, false);
    deckViewport.setScrollBarThickness(Zolt::kDeckScrollBar);
    deckViewport.setViewedComponent(&deck, false);

    for (juce::Component* c : std::initializer_list<juce::Component*> { &trackTitle, &deckCaption, &waveform })
        addAndMakeVisible(c);
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &presetCaption, &macrosCaption, &profileCaption, &strengthCaption, &loudnessCaption, &presetSelector })
        deck.addAndMakeVisible(c);
    // Children of the deck and not of the view, so that they scroll with its cards.
    for (auto& knob : knobs)
        deck.addAndMakeVisible(knob.get());
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &profilePill, &profileLabel, &strengthSlider, &tierSelector, &listenPill, &premasterPill, &playPill,
             &abSelector, &volumeCaption, &volumeSlider, &mutePill, &volumeLabel })
        deck.addAndMakeVisible(c);
    // The deck's viewport lies behind the action row, so that the deck's cards never cover the
    // pills' glow above them.
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &deckViewport, &masterPill, &nextPill, &rackCaption, &rackViewport })
        addAndMakeVisible(c);
    addChildComponent(cancelPill);

    presetSelector.onChange = [this](int i) { controller.setPreset(i); };
    // The index is captured by value, so each knob keeps writing to its own member. A turn can put
    // an existing master out of date, which is why showNextStep() follows at once.
    for (size_t i = 0; i < knobs.size(); ++i)
        knobs[i]->onChange = [this, i](double v) {
            macro(i) = v;
            showNextStep();
        };
    profilePill.onClick = [this] { controller.loadProfile(); };
    strengthSlider.onChange = [this](double v) {
        controller.profileStrength = v;
        showNextStep();
    };
    tierSelector.onChange = [this](int i) {
        controller.tierIndex = i;
        showNextStep();
    };
    listenPill.onClick = [this] { controller.runListen(); };
    premasterPill.onClick = [this] {
        controller.premasterTogglePlay();
        // Refreshed at once, since the idle timer may need up to 200 ms to notice. The refresh
        // also switches the timer to its fast rate.
        refresh();
    };
    playPill.onClick = [this] {
        controller.previewTogglePlay();
        refresh();
    };
    abSelector.onChange = [this](int i) { controller.previewSetB(i == 1); };
    volumeSlider.onChange = [this](double v) { controller.setMonitorVolume(static_cast<float>(v)); };
    mutePill.onClick = [this] { controller.setMonitorMute(!controller.monitorMuted); };
    waveform.onSeek = [this](double f) { controller.player.seekFraction(f); };
    masterPill.onClick = [this] { controller.master(); };
    nextPill.onClick = [this] { controller.exportPreviewed(); };
    cancelPill.onClick = [this] {
        // Only asks the job to stop. The flag also keeps the pill disabled in later refreshes.
        controller.cancelRequested.exchange(true);
        cancelPill.setButtonText("Canceling...");
        cancelPill.setEnabled(false);
    };

    // Besides filling the controls, this first refresh starts the timer, through pace().
    refresh();
}

StudioView::~StudioView()
{
    stopTimer();
    // Both viewports show components that belong to this view, so they let go of them before the
    // members are destroyed.
    rackViewport.setViewedComponent(nullptr, false);
    deckViewport.setViewedComponent(nullptr, false);
}

void StudioView::Deck::paint(juce::Graphics& g)
{
    // The cards are in the deck's own coordinates, as resized() stores them, so they scroll
    // together with the controls on them.
    for (const auto& card : cards)
        Zolt::drawCardBg(g, card, 12.0f);
}

// Scrolls the deck just far enough to show a control together with its card, and not at all when
// the card is already in view.
void StudioView::revealInDeck(juce::Component& c)
{
    // Controls outside the deck are ignored. That includes the volume row whenever resized() has
    // moved it to the view itself.
    if (!deck.isParentOf(&c))
        return;
    auto area = deck.getLocalArea(&c, c.getLocalBounds());
    for (const auto& card : deck.cards)
        if (card.contains(area)) {
            area = card;
            break;
        }
    // The card with the gaps around it; a card taller than the view shows its top.
    area = area.expanded(0, 8);
    const int height = deckViewport.getViewHeight();
    int y = deckViewport.getViewPositionY();
    // The bottom edge is brought in first and the top edge second, so the top wins when both can't
    // fit. With a view 300 high at position 0, a card from 400 to 500 scrolls to 208, while one
    // from 100 to 500 scrolls first to 208 and then back to 92.
    if (area.getBottom() > y + height)
        y = area.getBottom() - height;
    if (area.getY() < y)
        y = area.getY();
    // The viewport limits the position to its content, so the -8 that results for a card at the
    // very top becomes 0.
    deckViewport.setViewPosition(0, y);
}

// Returns a reference, so the same lookup serves for reading in refresh() and for writing in the
// knob callbacks. The order must match kKnobNames, and the index is not checked, so it must stay
// below 7.
double& StudioView::macro(size_t knob)
{
    double* members[] = { &controller.warmth, &controller.air,    &controller.punch,  &controller.glue,
                          &controller.smooth, &controller.width, &controller.shimmer };
    return *members[knob];
}

// Copies the controller's state into all controls. It reads the busy and playing states once at
// the top, so the pills set from them agree with each other.
void StudioView::refresh()
{
    auto& mc = controller;
    const bool busy = mc.busy;
    const bool playing = mc.player.isPlaying();

    trackTitle.setText(mc.trackLoaded ? mc.trackName() : juce::String("No track"), juce::dontSendNotification);
    // An index of 4 or more has no entry of its own in the selector, so -1 is passed instead.
    presetSelector.setSelected(mc.presetIndex < 4 ? mc.presetIndex : -1, false);
    tierSelector.setSelected(mc.tierIndex, false);
    for (size_t i = 0; i < knobs.size(); ++i)
        knobs[i]->setValue(macro(i), false);

    const double strength = std::clamp(mc.profileStrength, 0.0, 1.0);
    // The clamped value is compared, so a stored 1.2 counts as 1.0 and does not cause a repaint at
    // every refresh.
    if (strengthSlider.value != strength || strengthSlider.highlighted != mc.profileActive) {
        strengthSlider.value = strength;
        strengthSlider.highlighted = mc.profileActive;
        strengthSlider.repaint();
    }
    const double volume = std::clamp(static_cast<double>(mc.monitorVolume), 0.0, 1.0);
    if (volumeSlider.value != volume) {
        volumeSlider.value = volume;
        volumeSlider.repaint();
    }
    volumeLabel.setText(mc.monitorVolumeLabel(), juce::dontSendNotification);
    Zolt::relight(mutePill, mc.monitorMuted);
    Zolt::retext(mutePill, mc.monitorMuted ? "Muted" : "Mute");
    profileLabel.setText("Profile: " + mc.profileName, juce::dontSendNotification);
    Zolt::relight(profilePill, mc.profileActive);

    Zolt::updatePeaks(waveform, mc.sourcePeaks);

    Zolt::retext(masterPill, busy ? mc.busyLabel : juce::String(mc.hasPreview ? "Re-master" : "Master"));
    masterPill.setEnabled(busy || mc.trackLoaded);
    masterPill.setPulsing(busy);
    const bool exportable = mc.hasPreview && !busy;
    nextPill.setEnabled(exportable);
    showNextStep();

    cancelPill.setVisible(busy);
    if (busy) {
        Zolt::retext(cancelPill, "Cancel");
        cancelPill.setEnabled(!mc.cancelRequested.load());
        // The false leaves the keyboard focus where it is.
        cancelPill.toFront(false);
    }

    listenPill.setEnabled(mc.trackLoaded && !busy);
    Zolt::relight(listenPill, mc.hasListen);
    premasterPill.setEnabled(mc.trackLoaded && !busy);
    Zolt::relight(premasterPill, mc.player.premaster && playing);
    playPill.setEnabled(exportable);
    Zolt::relight(playPill, mc.hasPreview && !mc.player.premaster && playing);
    abSelector.setSelected(mc.player.isB ? 1 : 0, false);
    // A side too quiet to be matched says by how much (dB) it plays under the master.
    const auto quieter = juce::String(static_cast<int>(std::ceil(mc.quieterDbA)));
    // A reference on A says so by its name.
    const auto onA = mc.referenceOnA.isNotEmpty() ? "A: " + mc.referenceOnA : juce::String("A");
    // The gap is rounded up, so a side that is 2.1 dB quieter reads "A -3". With a reference
    // called Ref it reads "A: Ref -3", and without a gap just the name.
    Zolt::retext(*abSelector.pills[0], mc.quieterDbA > 0 ? onA + " -" + quieter : onA);
    const auto playsOnA = mc.referenceOnA.isNotEmpty() ? "A plays the reference " + mc.referenceOnA : juce::String();
    abSelector.pills[0]->setTooltip(mc.quieterDbA <= 0        ? playsOnA
                                    : playsOnA.isNotEmpty() ? playsOnA + ", " + quieter + " dB quieter than the master"
                                                            : "A plays " + quieter + " dB quieter than the master");
    // B lowered under its file, so that A can match it without clipping, says so the same way.
    const double loweredB = mc.hasPreview ? mc.player.bLoweredDb() : 0.0;
    // At least 1, because a small but reported reduction would otherwise round to "B -0": 0.3 dB
    // reads "B -1" and 2.4 dB reads "B -2". Values up to kSaidDb are not shown at all.
    const auto lowered = juce::String(std::max(1, juce::roundToInt(loweredB)));
    Zolt::retext(*abSelector.pills[1], loweredB > kSaidDb ? "B -" + lowered : juce::String("B"));
    abSelector.pills[1]->setTooltip(loweredB > kSaidDb ? "B plays " + lowered
                                                             + " dB under the master file, so that A matches it "
                                                               "without clipping"
                                                       : juce::String());
    abSelector.setSelectorEnabled(mc.hasPreview);

    // No track, or another track: the old track's playhead goes, as before the first Play.
    if ((playheadSerial != mc.loadSerial || !mc.trackLoaded) && !playing) {
        // The serial is stored only while nothing plays. If a track is loaded during playback, the
        // difference remains and a refresh after the stop still clears the playhead.
        playheadSerial = mc.loadSerial;
        if (waveform.playhead != -1.0f) {
            waveform.playhead = -1.0f;
            waveform.repaint();
        }
    }
    repaintProgressIfChanged();
    proRack->refresh();
    waveform.setPlaying(playing);
    pace();
}

// Shared by refresh(), the timer and the control callbacks, so it touches only the two action
// pills and is cheap enough to run at each tick.
void StudioView::showNextStep()
{
    auto& mc = controller;
    // A master made before the deck changed is exported only when asked plainly: Re-master leads.
    const bool outOfDate = mc.masterOutOfDate();
    // This condition is the exact opposite of the one that lights nextPill below, so one of the
    // two is lit at any time and never both.
    Zolt::relight(masterPill, mc.busy || !mc.hasPreview || outOfDate);
    Zolt::retext(nextPill, outOfDate ? "Export master (predates changes)" : "Next: Export");
    nextPill.setTooltip(outOfDate ? "This master was made before your latest changes: Re-master to hear them"
                                  : juce::String());
    Zolt::relight(nextPill, mc.hasPreview && !mc.busy && !outOfDate);
}

void StudioView::timerCallback()
{
    auto& mc = controller;
    // The deck and the rack write their members without a refresh.
    showNextStep();
    const bool playing = mc.player.isPlaying();
    // While the user drags on the waveform, the playhead is left to the drag; the player's
    // position would pull it back.
    if (playing && !waveform.dragging) {
        const auto position = static_cast<float>(mc.player.positionFraction());
        if (position != waveform.playhead) {
            waveform.playhead = position;
            waveform.repaint();
        }
    }
    // Playback can end without a click here, so the pills follow the player at each tick.
    Zolt::relight(premasterPill, mc.player.premaster && playing);
    const bool masterPlaying = playing && !mc.player.premaster;
    Zolt::retext(playPill, masterPlaying ? "Pause" : "Play");
    Zolt::relight(playPill, masterPlaying);
    repaintProgressIfChanged();
    waveform.setPlaying(playing);
    pace();
}

void StudioView::repaintProgressIfChanged()
{
    // progressPainted remembers that the last paint drew a bar. It causes one more repaint after
    // the job ends, which wipes the bar and clears the flag; after that an idle view is not
    // repainted.
    if ((controller.busy && controller.progressKnown) || progressPainted)
        repaint(progressRepaintArea(progressArea.getUnion(percentArea)));
}

void StudioView::pace()
{
    // 30 Hz while the playhead or a job moves; an idle deck only watches for playback to start.
    const int hz = controller.player.isPlaying() || controller.busy ? kTimerHz : kIdleTimerHz;
    // JUCE reports the interval in whole milliseconds, 33 for 30 Hz and 200 for 5 Hz, and 0 for a
    // stopped timer, so this also starts it the first time. A timer already at the right rate is
    // not restarted, as that would reset its countdown.
    if (getTimerInterval() != 1000 / hz)
        startTimerHz(hz);
}

void StudioView::paint(juce::Graphics& g)
{
    g.fillAll(Zolt::kBlack);
    Zolt::drawCardBg(g, headerCard, 12.0f);
    if (!volumeCard.isEmpty())
        Zolt::drawCardBg(g, volumeCard, 12.0f);
    // Recorded here because only paint knows what is on screen; repaintProgressIfChanged() relies
    // on it.
    progressPainted = controller.busy && controller.progressKnown;
    if (progressPainted) {
        Zolt::drawLightsaber(g, progressArea.toFloat(), controller.jobProgress,
                             juce::Time::getMillisecondCounter() / 1000.0, controller.jobFailed);
        g.setColour(Zolt::kCore);
        g.setFont(Zolt::inter(12));
        g.drawText(juce::String(Zolt::wholePercent(controller.jobProgress)) + "%", percentArea,
                   juce::Justification::centredRight, false);
    }
}

void StudioView::resized()
{
    const auto l = Zolt::layoutStudio(getWidth(), getHeight());
    headerCard = l.headerCard;
    presetCard = l.presetCard;
    macrosCard = l.macrosCard;
    profileCard = l.profileCard;
    monitorCard = l.monitorCard;
    progressArea = l.progressArea;
    percentArea = l.percentArea;

    deckCaption.setBounds(l.deckCaption);
    trackTitle.setBounds(l.trackTitle);
    cancelPill.setBounds(l.cancelPill);
    waveform.setBounds(l.waveform);
    masterPill.setBounds(l.masterPill);
    nextPill.setBounds(l.nextPill);
    rackCaption.setBounds(l.rackCaption);
    rackViewport.setBounds(l.rackViewport);
    // Only the width comes from the layout; the rack keeps its present height.
    proRack->setSize(l.rackWidth, proRack->getHeight());

    // The deck's controls in the deck's own coordinates.
    const auto origin = l.deckViewport.getPosition();
    // The layout gives positions within the view, but the deck's children need them relative to
    // the deck. With the viewport at (20, 280), a control at (40, 300) is placed at (20, 20).
    const auto place = [origin](juce::Component& c, Zolt::Rect r) { c.setBounds(r - origin); };
    deck.cards = { l.presetCard - origin, l.macrosCard - origin, l.profileCard - origin, l.monitorCard - origin };
    place(presetCaption, l.presetCaption);
    place(presetSelector, l.presetSelector);
    place(macrosCaption, l.macrosCaption);
    for (size_t i = 0; i < knobs.size(); ++i)
        place(*knobs[i], l.knobs[i]);
    place(profileCaption, l.profileCaption);
    place(profilePill, l.profilePill);
    place(profileLabel, l.profileLabel);
    place(strengthCaption, l.strengthCaption);
    place(strengthSlider, l.strengthSlider);
    place(loudnessCaption, l.loudnessCaption);
    place(tierSelector, l.tierSelector);
    place(listenPill, l.listenPill);
    place(premasterPill, l.premasterPill);
    place(playPill, l.playPill);
    place(abSelector, l.abSelector);
    // The Volume row scrolls with the deck, or, closed up, stays below the rack.
    volumeCard = l.volumeCard;
    // In the compact layout the view itself holds the volume row, so its origin is zero; otherwise
    // the deck does, and the viewport's origin is subtracted as for the other controls.
    juce::Component& volumeHost = l.compact ? static_cast<juce::Component&>(*this) : deck;
    const auto volumeOrigin = l.compact ? juce::Point<int>() : origin;
    const std::pair<juce::Component*, Zolt::Rect> volumeRow[] = {
        { &volumeCaption, l.volumeCaption }, { &volumeSlider, l.volumeSlider },
        { &volumeLabel, l.volumeLabel },     { &mutePill, l.mutePill } };
    for (const auto& [c, area] : volumeRow) {
        // Adding a component to a new parent takes it away from the old one, so this moves it. It
        // happens only when the layout has switched, not at each resize.
        if (c->getParentComponent() != &volumeHost)
            volumeHost.addAndMakeVisible(c);
        c->setBounds(area - volumeOrigin);
    }
    deck.setSize(l.deckWidth, l.deckHeight);
    deckViewport.setBounds(l.deckViewport);
    // The cards may have moved while the deck kept its size, and in that case setSize() alone
    // would not redraw them.
    deck.repaint();
}
