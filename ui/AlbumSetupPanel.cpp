/*
 * Edits the settings for mastering an album directly in the controller, with a fixed header and
 * Master button around a scrolling content. The controls write their values into mc as they
 * change, and refresh copies mc back into the controls, so it has to run after mc changes
 * elsewhere. The width flows down from the panel to the content and its rack, while the height
 * flows back up from the rack to the content. Master and Cancel only call the owner's callbacks.
 */
#include "ui/AlbumSetupPanel.h"

#include "controller/MainComponent.h"
#include "ui/ProPanel.h"

#include <algorithm>

namespace albumsetup {

namespace {

constexpr int kMargin = 24;
constexpr int kHeaderY = 14;
constexpr int kHeaderHeight = 34;
constexpr int kCancelWidth = 96;
constexpr int kBottomRow = 50;
constexpr int kMasterWidth = 360;
constexpr int kMasterHeight = 46;
constexpr int kScrollBarRoom = 12;
constexpr int kRackTop = 488;
constexpr int kBelowRack = 12;
constexpr int kHairlineY = 52;

}  // namespace

// Header and button row have fixed places, and the viewport takes the height between them. At 1000
// x 700 the header ends at y 48, the viewport runs from 56 to 628 and the button row starts at
// 636.
PanelLayout panelLayout(int width, int height)
{
    PanelLayout l;
    const int b = std::max(0, width - 2 * kMargin);
    const int hh = std::max(0, std::min(height - 28, kHeaderHeight));
    const int cancelWidth = std::min(b, kCancelWidth);
    l.cancel = { kMargin + b - cancelWidth, kHeaderY, cancelWidth, hh };
    l.title = { kMargin, kHeaderY, std::max(0, b - cancelWidth - 10), hh };
    const int rowTop = height - 14 - kBottomRow;
    const int masterWidth = std::min(b, kMasterWidth);
    l.master = { kMargin + (b - masterWidth) / 2, rowTop + (kBottomRow - kMasterHeight) / 2, masterWidth, kMasterHeight };
    const int viewTop = kHeaderY + hh + 8;
    l.viewport = { kMargin, viewTop, b, std::max(0, rowTop - 8 - viewTop) };
    // Keeps 12 px free for the vertical scroll bar, so it does not cover the cards.
    l.contentWidth = std::max(0, b - kScrollBarRoom);
    return l;
}

// Only the widths depend on the argument; the vertical places are fixed. The four cards and the
// rack are 10 px apart, the last card ending at 406 + 72 = 478 and the rack starting at 488. The
// first card holds two captions, hence five captions for four cards.
ContentLayout contentLayout(int width)
{
    ContentLayout l;
    const int d = std::max(0, width - 28);
    const int cardWidth = std::max(0, width - 4);
    l.cards = { { { 2, 2, cardWidth, 144 }, { 2, 156, cardWidth, 128 }, { 2, 294, cardWidth, 102 },
                  { 2, 406, cardWidth, 72 } } };
    l.captions = { { { 14, 14, d, 14 }, { 14, 80, d, 14 }, { 14, 168, d, 14 }, { 14, 306, d, 14 }, { 14, 418, d, 14 } } };
    l.preset = { 14, 32, d, 36 };
    l.tier = { 14, 98, d, 36 };
    // Six knobs with five gaps of 8 px share the width: for d = 912, (912 - 40) / 6 = 145, so they
    // start 153 px apart and the 2 px left over stay at the right.
    const int knobWidth = std::max(0, (d - 40) / 6);
    for (int i = 0; i < 6; ++i)
        l.knobs[static_cast<size_t>(i)] = { 14 + i * (knobWidth + 8), 188, knobWidth, 84 };
    const int a = std::min(d, 160);
    l.profilePill = { 14, 324, a, 30 };
    l.profileLabel = { 26 + a, 324, std::max(0, d - a - 12), 30 };
    l.strength = { 14, 362, d, 22 };
    l.listen = { 14, 436, std::min(d, 160), 30 };
    l.rackOrigin = { 2, kRackTop };
    l.rackWidth = cardWidth;
    return l;
}

juce::String titleText(int tracks, const juce::String& albumName)
{
    return "ALBUM SETUP  -  " + juce::String(tracks) + " tracks  -  " + albumName;
}

}  // namespace albumsetup

// --- the content --------------------------------------------------------------------------------

AlbumSetupPanel::Content::Cap::Cap(const juce::String& text) : juce::Label({}, text.toUpperCase())
{
    setFont(Zolt::grotesk(10.0f));
    setColour(juce::Label::textColourId, Zolt::kLabel);
}

AlbumSetupPanel::Content::Content(MainComponent& controller)
    : mc(controller),
      presetSelector(MainComponent::presetNames(), 0.6f),
      tierSelector(MainComponent::tierNames(), 0.6f)
{
    for (auto* cap : { &presetCap, &loudnessCap, &macrosCap, &profileCap, &listenCap })
        addAndMakeVisible(cap);
    listenPill.scale = 0.6f;
    listenPill.onClick = [this] {
        mc.albumListen = !mc.albumListen;
        refresh();
    };
    addAndMakeVisible(listenPill);

    // After setPreset the controls are read again from the controller, so they show whatever
    // values it holds then.
    presetSelector.onChange = [this](int index) {
        mc.setPreset(index);
        refresh();
    };
    addAndMakeVisible(presetSelector);
    tierSelector.onChange = [this](int index) { mc.tierIndex = index; };
    addAndMakeVisible(tierSelector);

    // The order must match knobs() and the values in refresh; otherwise a knob would show one
    // setting and write another.
    double* targets[6] = { &mc.warmth, &mc.air, &mc.punch, &mc.glue, &mc.smooth, &mc.width };
    const auto all = knobs();
    for (size_t i = 0; i < all.size(); ++i) {
        // Copies the pointer out of the array, which is gone once the constructor returns; the
        // pointer itself leads to the controller's member.
        all[i]->onChange = [target = targets[i]](double v) { *target = v; };
        addAndMakeVisible(all[i]);
    }

    profilePill.scale = 0.6f;
    profilePill.onClick = [this] { mc.loadProfile(); };
    addAndMakeVisible(profilePill);
    profileLabel.setFont(Zolt::inter(13.0f));
    profileLabel.setColour(juce::Label::textColourId, Zolt::kInk);
    addAndMakeVisible(profileLabel);
    strengthSlider.value = 0.5;
    strengthSlider.onChange = [this](double v) { mc.profileStrength = v; };
    addAndMakeVisible(strengthSlider);
    // The rack has to exist before the refresh below, which uses it without a null test.
    rack = std::make_unique<ProContent>(mc, true);
    addAndMakeVisible(*rack);
    refresh();
}

// Defined here, where ProContent is a complete type, as destroying the rack requires.
AlbumSetupPanel::Content::~Content() = default;

std::array<Zolt::RotaryKnob*, 6> AlbumSetupPanel::Content::knobs()
{
    return { &warmthKnob, &airKnob, &punchKnob, &glueKnob, &smoothKnob, &widthKnob };
}

void AlbumSetupPanel::Content::refresh()
{
    // An index of 4 or more leaves the selector with no choice marked.
    presetSelector.setSelected(mc.presetIndex < 4 ? mc.presetIndex : -1, false);
    tierSelector.setSelected(mc.tierIndex, false);
    const double values[6] = { mc.warmth, mc.air, mc.punch, mc.glue, mc.smooth, mc.width };
    const auto all = knobs();
    for (size_t i = 0; i < all.size(); ++i)
        all[i]->setValue(values[i], false);
    strengthSlider.value = std::clamp(mc.profileStrength, 0.0, 1.0);
    strengthSlider.highlighted = mc.profileActive;
    strengthSlider.repaint();
    profileLabel.setText("Profile: " + mc.profileName, juce::dontSendNotification);
    listenPill.lit = mc.albumListen;
    listenPill.repaint();
    profilePill.lit = mc.profileActive;
    profilePill.repaint();
    rack->refresh();
    // Called directly because the content's size may not have changed, while the rack's height may
    // have after its own refresh.
    resized();
}

void AlbumSetupPanel::Content::resized()
{
    // Moving the rack below triggers childBoundsChanged, which would resize the content halfway
    // through; the flag holds it back. The setter restores the value it found, so a nested run
    // started by setSize leaves the flag set for the outer one.
    const juce::ScopedValueSetter<bool> flag(layingOut, true);
    const int w = getWidth();
    const auto l = albumsetup::contentLayout(w);
    cards = l.cards;
    Cap* caps[5] = { &presetCap, &loudnessCap, &macrosCap, &profileCap, &listenCap };
    for (size_t i = 0; i < 5; ++i)
        caps[i]->setBounds(l.captions[i]);
    presetSelector.setBounds(l.preset);
    tierSelector.setBounds(l.tier);
    const auto all = knobs();
    for (size_t i = 0; i < all.size(); ++i)
        all[i]->setBounds(l.knobs[i]);
    profilePill.setBounds(l.profilePill);
    profileLabel.setBounds(l.profileLabel);
    strengthSlider.setBounds(l.strength);
    listenPill.setBounds(l.listen);
    int rackHeight = 0;
    if (rack != nullptr) {
        // The rack gets the new width but keeps its height, which is read again afterwards in case
        // it changed with the width.
        rack->setBounds(l.rackOrigin.x, l.rackOrigin.y, l.rackWidth, rack->getHeight());
        rackHeight = rack->getHeight();
    }
    // 500 is the rack's top, 488, plus 12 px below it: a rack of 900 px gives a content of 1400.
    // At an unchanged size setSize does not call resized again, which ends the recursion.
    setSize(w, rackHeight + 500);
}

// Catches the rack changing its height by itself, outside resized, and fits the content to it so
// the viewport can scroll to the end.
void AlbumSetupPanel::Content::childBoundsChanged(juce::Component* child)
{
    if (!layingOut && child != nullptr && child == rack.get())
        setSize(getWidth(), rack->getBottom() + 12);
}

void AlbumSetupPanel::Content::paint(juce::Graphics& g)
{
    g.fillAll(Zolt::kBlack);
    for (const auto& card : cards)
        Zolt::drawCardBg(g, card, 12.0f);
}

// --- the panel ----------------------------------------------------------------------------------

AlbumSetupPanel::AlbumSetupPanel(MainComponent& controller) : mc(controller)
{
    title.setFont(Zolt::grotesk(11.0f));
    title.setColour(juce::Label::textColourId, Zolt::kBlueBright);
    addAndMakeVisible(title);
    cancelPill.scale = 0.55f;
    cancelPill.lit = false;
    cancelPill.onClick = [this] {
        if (onCancel)
            onCancel();
    };
    addAndMakeVisible(cancelPill);
    masterPill.onClick = [this] {
        if (onMasterAlbum)
            onMasterAlbum();
    };
    addAndMakeVisible(masterPill);
    viewport.setScrollBarsShown(true, false);
    content = std::make_unique<Content>(mc);
    // False leaves ownership with the content pointer; the viewport must not delete it as well.
    viewport.setViewedComponent(content.get(), false);
    addAndMakeVisible(viewport);
}

// The track count and album name are written only here, so the owner has to call it once the
// album's files are set.
void AlbumSetupPanel::refresh()
{
    const int n = static_cast<int>(mc.albumFiles.size());
    title.setText(albumsetup::titleText(n, mc.albumName), juce::dontSendNotification);
    masterPill.setButtonText("Master Album (" + juce::String(n) + ")");
    masterPill.lit = true;
    masterPill.repaint();
    content->refresh();
}

void AlbumSetupPanel::resized()
{
    const auto l = albumsetup::panelLayout(getWidth(), getHeight());
    cancelPill.setBounds(l.cancel);
    title.setBounds(l.title);
    masterPill.setBounds(l.master);
    viewport.setBounds(l.viewport);
    // Only the width is imposed; the content's own resized then settles the height from the rack.
    content->setSize(l.contentWidth, content->getHeight());
}

void AlbumSetupPanel::paint(juce::Graphics& g)
{
    g.fillAll(Zolt::kBlack);
    g.setColour(Zolt::kHairline);
    g.fillRect(0, albumsetup::kHairlineY, getWidth(), 1);
}
