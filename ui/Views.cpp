// The view base, the caption label, shared view helpers and the Home ("Library") view.
#include "ui/Views.h"

#include "controller/MainComponent.h"

namespace Zolt {

// The cast truncates, so adding 0.5 rounds to the nearest: 0.994 shows 99, 0.996 already shows
// 100.
int wholePercent(double progress)
{
    return static_cast<int>(progress * 100.0 + 0.5);
}

bool updatePeaks(WaveformView& view, const std::vector<float>& peaks)
{
    if (view.peaks == peaks)
        return false;
    // The new peaks must be in place before the cache is rebuilt from the view.
    view.peaks = peaks;
    view.rebuildCache();
    view.repaint();
    return true;
}

// Rebuilds even when nothing changed, so it suits setup; for a mere change of the lit state
// relight() repaints without rebuilding.
void stylePill(NeonPill& pill, float scale, bool lit)
{
    pill.scale = scale;
    pill.lit = lit;
    pill.rebuild();
}

void relight(NeonPill& pill, bool lit)
{
    if (pill.lit == lit)
        return;
    pill.lit = lit;
    pill.repaint();
}

void retext(juce::Button& button, const juce::String& text)
{
    if (button.getButtonText() != text)
        button.setButtonText(text);
}

juce::String withTildeHome(const juce::String& path)
{
    // The separator is part of the test so that a folder which only begins like the home folder is
    // left alone: with home /home/me, /home/me/Mixes becomes ~/Mixes but /home/media stays.
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName();
    if (home.isNotEmpty() && (path == home || path.startsWith(home + juce::File::getSeparatorString())))
        return "~" + path.substring(home.length());
    return path;
}

}  // namespace Zolt

CapsLabel::CapsLabel(const juce::String& text) : juce::Label({}, {})
{
    setText(text.toUpperCase(), juce::dontSendNotification);
    setFont(Zolt::grotesk(10));
    setColour(juce::Label::textColourId, Zolt::kLabel);
    // A scale of 1 keeps JUCE from squeezing a long caption, and the empty border lets the text
    // start at the edge of its narrow strip.
    setMinimumHorizontalScale(1.0f);
    setBorderSize({ 0, 0, 0, 0 });
}

// --- Home view ---

HomeView::HomeView(MainComponent& mc) : controller(mc)
{
    for (auto* pill : { &nextSongPill, &albumPill, &buildPill })
        Zolt::stylePill(*pill, 0.6f, false);

    trackLabel.setFont(Zolt::inter(14));
    trackLabel.setColour(juce::Label::textColourId, Zolt::kBlueBright);
    profileStatusLabel.setFont(Zolt::inter(11));
    profileStatusLabel.setColour(juce::Label::textColourId, Zolt::kBlueBright);
    profileStatusLabel.setJustificationType(juce::Justification::centred);

    addAndMakeVisible(wordmark);
    addAndMakeVisible(title);
    addAndMakeVisible(loadPill);
    // Added hidden; refresh() shows it once a track is loaded.
    addChildComponent(nextSongPill);
    addAndMakeVisible(albumPill);
    addAndMakeVisible(trackLabel);
    addAndMakeVisible(profileCaption);
    addAndMakeVisible(buildPill);
    addAndMakeVisible(profileStatusLabel);

    loadPill.onClick = [this] { controller.loadTrack(false); };
    nextSongPill.onClick = [this] { controller.loadTrack(true); };
    albumPill.onClick = [this] { controller.albumBatch(); };
    buildPill.onClick = [this] { controller.buildSonicProfile(); };
    // Comes last because it also runs resized(), which places the children added above. It reads
    // the controller's state, so that must be initialised before the view is built.
    refresh();
}

HomeView::~HomeView() = default;

void HomeView::refresh()
{
    const bool idle = !controller.busy;
    Zolt::retext(loadPill, controller.trackLoaded ? "Change track, keep settings" : "Load track");
    loadPill.setEnabled(idle);

    nextSongPill.setVisible(controller.trackLoaded);
    nextSongPill.setEnabled(idle);

    buildPill.setEnabled(idle);
    // A profile build is recognised by the start of the busy label, so rewording that label in the
    // controller would stop this pill from showing the progress.
    const bool building = controller.busy && controller.busyLabel.startsWith("Building");
    Zolt::retext(buildPill, building ? controller.busyLabel : juce::String("Build from reference(s)..."));
    buildPill.setPulsing(building);

    profileStatusLabel.setText(controller.profileStatus, juce::dontSendNotification);

    // This pill shows the label of whatever job runs, a profile build included, and pulses until
    // it ends.
    Zolt::retext(albumPill, controller.busy ? controller.busyLabel : juce::String("Album Batch..."));
    albumPill.setPulsing(controller.busy);
    albumPill.setEnabled(idle);

    trackLabel.setText(controller.trackLoaded ? controller.trackName() + "   " + controller.trackInfo()
                                              : juce::String("No track loaded"),
                       juce::dontSendNotification);
    // Called directly because a loaded track or a status alters the layout while the view's size
    // stays the same, in which case JUCE would not call it.
    resized();
}

void HomeView::resized()
{
    const auto l = Zolt::layoutHome(getWidth(), getHeight(), controller.trackLoaded, controller.profileStatus.isNotEmpty());
    // A track or a profile status changes the cards without a resize: paint them where they are now.
    if (l.trackCard != trackCard || l.profileCard != profileCard)
        repaint();
    wordmark.setBounds(l.wordmark);
    title.setBounds(l.title);
    // Stored only after the comparison above, which needs the old values; paint() draws the cards
    // from these members.
    trackCard = l.trackCard;
    profileCard = l.profileCard;
    loadPill.setBounds(l.loadPill);
    nextSongPill.setBounds(l.nextPill);
    trackLabel.setBounds(l.trackLabel);
    albumPill.setBounds(l.albumPill);
    profileCaption.setBounds(l.profileCaption);
    buildPill.setBounds(l.buildPill);
    profileStatusLabel.setBounds(l.profileStatus);
}

void HomeView::paint(juce::Graphics& g)
{
    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());
    g.fillAll(Zolt::kBlack);
    // A radial glow centred near the top left corner, fading out at the distance of the second
    // point. The fillAll() without a colour paints with this gradient over the black.
    g.setGradientFill(juce::ColourGradient(Zolt::kCobalt.withAlpha(0.1f), 0.12f * w, 0.04f * h,
                                           juce::Colours::transparentBlack, 0.6f * w, 0.5f * h, true));
    g.fillAll();
    Zolt::drawCardBg(g, trackCard, 12.0f);
    Zolt::drawCardBg(g, profileCard, 12.0f);
}
