/*
 * Plays the mastered album through the controller's albumPlayer and paints its state as a
 * now-playing card, two figure tiles and a track list. layout works out the panel's rectangles
 * from its size; resized stores them, and painting and mouse hits read the stored copies, so both
 * agree on where things are. Pills, keys and clicks call the player directly. No playback state is
 * kept here: a 30 Hz tick reads the player back into the pills and repaints. The ways out of the
 * panel are std::function callbacks that may be left unset, and mc must outlive the panel.
 */
#include "ui/AlbumPreviewPanel.h"

#include "controller/AlbumJobs.h"
#include "controller/MainComponent.h"
#include "ui/NumberText.h"

#include <algorithm>
#include <cmath>

namespace albumpreview {

namespace {

constexpr int kMargin = 24;
constexpr int kHeaderY = 14;
constexpr int kWordmarkWidth = 110, kWordmarkHeight = 28, kWordmarkSlot = 120;
// Width over height of the painted mark. With kWordmarkInk it gives the mark's painted width, 28 *
// 0.62 * 3.5743 = 62 px, from which layout places the title.
constexpr float kWordmarkAspect = 3.5743f;
constexpr float kWordmarkInk = 0.62f;  // share of the component's height the painted mark takes
constexpr int kHairlineY = 52;

// Cuts `width` px off the left of `row` (no more than it has), then skips `gap`.
juce::Rectangle<int> takeLeft(juce::Rectangle<int>& row, int width, int gap)
{
    auto r = row.removeFromLeft(std::min(width, row.getWidth()));
    row.removeFromLeft(std::min(gap, row.getWidth()));
    return r;
}

// The mirror of takeLeft: the gap is dropped on the left of the piece cut, so successive calls
// fill the row from its right end inwards.
juce::Rectangle<int> takeRight(juce::Rectangle<int>& row, int width, int gap)
{
    auto r = row.removeFromRight(std::min(width, row.getWidth()));
    row.removeFromRight(std::min(gap, row.getWidth()));
    return r;
}

}  // namespace

juce::String mmss(double seconds)
{
    // Written as a negated test so that NaN, which fails every ordered comparison, becomes 0 as
    // well.
    if (!(seconds > 0))
        seconds = 0;
    // The cap keeps an infinite or huge length within the range of long long, where the cast below
    // is defined.
    const double whole = std::min(std::trunc(seconds + 0.5), 1.0e15);
    const auto total = static_cast<long long>(whole);
    return juce::String(total / 60) + ":" + juce::String(total % 60).paddedLeft('0', 2);
}

// paintList compares the result with "-" to leave out the unit, so the placeholder has to stay the
// same in both places.
juce::String level(double value)
{
    return std::isfinite(value) ? Zolt::decimal(value, 1) : juce::String("-");
}

// Reads the stored album figure and does not average the tracks; the Spread tile, by contrast, is
// worked out from the tracks' own values.
juce::String albumLoudness(const MainComponent& mc)
{
    return level(mc.albumLufs);
}

// Works from the top down and limits sizes to the space left, so that a small panel gives empty
// cards instead of negative ones. At 1100 x 760 the header starts at y 14, the now-playing band at
// 70, the transport at 250, the list at 328 and the bottom buttons at 700.
Layout layout(int width, int height)
{
    Layout l;
    const int iw = std::max(0, width - 2 * kMargin);
    const int ih = std::max(0, height - 28);
    const int bottom = kHeaderY + ih;

    const int hh = std::min(ih, 34);
    const int closeWidth = std::min(iw, 90);
    l.close = { kMargin + iw - closeWidth, kHeaderY, closeWidth, hh };
    const int slot = std::min(iw - closeWidth, kWordmarkSlot);
    // The mark keeps its full size and is centred in its slot: in a slot of 120 px its left edge
    // is at 24 + 5 = 29.
    l.wordmark = juce::Rectangle<int>(kMargin, kHeaderY, slot, hh)
                     .withSizeKeepingCentre(kWordmarkWidth, kWordmarkHeight);
    // The title starts 16 px after the painted mark, not after the component, which is wider: 29 +
    // 62 + 16 = 107.
    const int titleX = l.wordmark.getX() + juce::roundToInt(kWordmarkHeight * kWordmarkInk * kWordmarkAspect) + 16;
    l.title = { titleX, kHeaderY, std::max(0, l.close.getX() - titleX), hh };

    int y = std::min(bottom, kHeaderY + hh + 22);
    const int band = std::min(bottom - y, 166);
    const int column = std::min(iw, 260);
    l.nowPlayingCard = { kMargin, y, std::max(0, iw - column - 14), band };
    const int columnX = kMargin + iw - column;
    // The two tiles fill the band with a 14 px gap between them: 76 + 14 + 76 = 166.
    const int loudness = std::min(band, 76);
    l.loudnessTile = { columnX, y, column, loudness };
    l.spreadTile = { columnX, y + loudness + 14, column, std::max(0, band - loudness - 14) };
    const auto& card = l.nowPlayingCard;
    // At full height the bar starts 84 px below the card's top (16 + 68). paintNowPlaying stacks
    // its rows to 16 + 14 + 8 + 34 = 72, which leaves 12 px above the bar; change the two
    // together.
    l.progressBar = { card.getX() + 20, card.getY() + 16 + std::min(std::max(band - 32, 0), 68),
                      std::max(card.getWidth() - 40, 0), std::max(0, std::min(band - 100, 10)) };

    y = std::min(bottom, y + band + 14);
    l.transportCard = { kMargin, y, iw, std::min(bottom - y, 64) };
    auto pills = juce::Rectangle<int>(38, y + 13, std::max(0, kMargin + iw - 14 - 38),
                                      std::max(0, l.transportCard.getHeight() - 26));
    const int widths[6] = { 56, 100, 70, 56, 64, 64 };
    const int gaps[6] = { 6, 6, 6, 16, 6, 24 };
    // The first six pills are cut from the left, each followed by its own gap; the wider gaps, 16
    // and 24, set groups apart.
    for (size_t i = 0; i < 6; ++i)
        l.transport[i] = takeLeft(pills, widths[i], gaps[i]);
    // Volume, Mute, Shuffle and Repeat are then cut from the right, in that order, so Repeat gets
    // what remains. All ten need 474 + 500 = 974 px, reached at a panel width of 1050; just below
    // that, Repeat is the one that shrinks.
    auto volume = takeRight(pills, 180, 10);
    l.transport[9] = volume.withSizeKeepingCentre(volume.getWidth(), std::min(22, volume.getHeight()));
    l.transport[8] = takeRight(pills, 84, 6);
    l.transport[7] = takeRight(pills, 96, 6);
    l.transport[6] = takeRight(pills, 118, 0);

    const int listTop = std::min(bottom, y + l.transportCard.getHeight() + 14);
    const int row = std::min(std::max(0, bottom - listTop), 46);
    // The bottom row hangs from the panel's lower edge, and the list card takes the height left
    // between it and the transport.
    const int rowTop = height - 14 - row;
    // Half the width less 8 px, and at most 300: an inner width of 616 or more gives 308 - 8.
    const int exportWidth = std::max(0, std::min(iw, std::min(iw / 2, 308) - 8));
    l.exportButton = { kMargin, rowTop, exportWidth, row };
    const int backWidth = std::min(iw - exportWidth, 160);
    l.backButton = { kMargin + iw - backWidth, rowTop, backWidth, row };
    l.listCard = { kMargin, listTop, iw, std::max(0, rowTop - 16 - listTop) };
    // The card's height less 46: 38 px above the rows for the column headings and 8 px below them.
    l.rowsArea = { l.listCard.getX() + 8, l.listCard.getY() + 38, std::max(0, iw - 16),
                   std::max(l.listCard.getHeight(), 46) - 46 };
    return l;
}

}  // namespace albumpreview

namespace {

constexpr int kTimerHz = 30;
constexpr double kKeySeekSeconds = 5.0;
constexpr double kPillSeekSeconds = 10.0;
constexpr int kSeekSlop = 8;

// Mode 1 repeats one track and 2 the whole album by their captions; other values show the plain
// caption, which tick leaves unlit for 0.
juce::String repeatText(int mode)
{
    return mode == 1 ? "Repeat 1" : mode == 2 ? "Repeat All" : "Repeat";
}

// The final argument of drawText shortens a string that does not fit its area with an ellipsis.
void text(juce::Graphics& g, const juce::String& s, const juce::Font& font, juce::Colour colour,
          juce::Rectangle<int> area, juce::Justification justification)
{
    g.setFont(font);
    g.setColour(colour);
    g.drawText(s, area, justification, true);
}

}  // namespace

AlbumPreviewPanel::AlbumPreviewPanel(MainComponent& controller) : mc(controller)
{
    addAndMakeVisible(wordmark);
    titleLabel.setFont(Zolt::grotesk(11.0f));
    titleLabel.setColour(juce::Label::textColourId, Zolt::kBlueBright);
    addAndMakeVisible(titleLabel);

    // The click handlers below hold a reference to this player, not a copy, so they act on the
    // same player that tick and the paint methods read.
    auto& player = mc.albumPlayer;
    // Wires one pill: the click runs the action, then refresh if asked. The two seek pills go
    // without it, since the next tick repaints the bar and the times anyway.
    const auto transport = [this](Zolt::NeonPill& pill, std::function<void()> action, bool refreshAfter) {
        pill.onClick = [this, action = std::move(action), refreshAfter] {
            action();
            if (refreshAfter)
                refresh();
        };
        addAndMakeVisible(pill);
    };
    transport(prevButton, [&player] { player.prev(); }, true);
    transport(playButton, [&player] { player.togglePlay(); }, true);
    transport(stopButton, [&player] { player.stop(); }, true);
    transport(nextButton, [&player] { player.next(); }, true);
    transport(backTenButton, [&player] { player.seekRelative(-kPillSeekSeconds); }, false);
    transport(forwardTenButton, [&player] { player.seekRelative(kPillSeekSeconds); }, false);
    // Steps through the modes in a circle: 0, 1, 2, then 0 again.
    transport(repeatButton, [&player] { player.setRepeat((player.repeat.load() + 1) % 3); }, true);
    transport(shuffleButton, [&player] { player.setShuffle(!player.shuffle.load()); }, true);
    transport(muteButton, [&player] { player.setMute(!player.muted.load()); }, true);
    for (auto* pill : { &prevButton, &stopButton, &nextButton })
        pill->lit = false;
    for (auto* pill : { &backTenButton, &forwardTenButton, &repeatButton, &shuffleButton, &muteButton, &backButton,
                        &closeButton }) {
        pill->scale = 0.55f;
        pill->lit = false;
    }
    volumeSlider.value = std::clamp(static_cast<double>(player.volume.load()), 0.0, 1.0);
    volumeSlider.onChange = [&player](double v) { player.setVolume(static_cast<float>(v)); };
    addAndMakeVisible(volumeSlider);

    // Takes a pointer to the callback member and looks the callback up at the click, so the owner
    // can set or replace it after construction. An unset callback makes the click do nothing.
    const auto leave = [this](Zolt::NeonPill& pill, std::function<void()> AlbumPreviewPanel::*callback) {
        pill.onClick = [this, callback] {
            if (this->*callback)
                (this->*callback)();
        };
        addAndMakeVisible(pill);
    };
    leave(exportButton, &AlbumPreviewPanel::onExportAlbum);
    leave(backButton, &AlbumPreviewPanel::onBack);
    leave(closeButton, &AlbumPreviewPanel::onClose);

    // Without keyboard focus keyPressed would not receive the shortcuts.
    setWantsKeyboardFocus(true);
    startTimerHz(kTimerHz);
}

AlbumPreviewPanel::~AlbumPreviewPanel()
{
    stopTimer();
}

// Leaves the transport pills alone: their captions and lights follow at the next tick, about 33 ms
// later.
void AlbumPreviewPanel::refresh()
{
    titleLabel.setText("ALBUM PREVIEW", juce::dontSendNotification);
    volumeSlider.value = std::clamp(static_cast<double>(mc.albumPlayer.volume.load()), 0.0, 1.0);
    volumeSlider.repaint();
    repaint();
}

void AlbumPreviewPanel::visibilityChanged()
{
    // A hidden panel costs nothing; shown again, it follows the player from the first tick.
    if (isVisible()) {
        tick();
        startTimerHz(kTimerHz);
    } else {
        stopTimer();
    }
}

void AlbumPreviewPanel::timerCallback()
{
    tick();
}

void AlbumPreviewPanel::tick()
{
    auto& player = mc.albumPlayer;
    const bool playing = player.isPlaying();
    playButton.setButtonText(playing ? "Pause" : "Play");
    playButton.lit = playing;
    // Called only when the state changes, not on each of the 30 ticks a second.
    if (playButton.pulsing != playing)
        playButton.setPulsing(playing);
    // Advances by 1 in 30 ticks, about one unit a second, and feeds the seek bar's animation in
    // paintNowPlaying.
    phase += 1.0f / kTimerHz;
    const int mode = player.repeat.load();
    repeatButton.setButtonText(repeatText(mode));
    repeatButton.lit = mode != 0;
    shuffleButton.lit = player.shuffle.load();
    const bool muted = player.muted.load();
    muteButton.setButtonText(muted ? "Muted" : "Mute");
    muteButton.lit = muted;
    repaint();
}

void AlbumPreviewPanel::resized()
{
    const auto l = albumpreview::layout(getWidth(), getHeight());
    closeButton.setBounds(l.close);
    wordmark.setBounds(l.wordmark);
    titleLabel.setBounds(l.title);
    nowPlayingCard = l.nowPlayingCard;
    loudnessTile = l.loudnessTile;
    spreadTile = l.spreadTile;
    progressBar = l.progressBar;
    transportCard = l.transportCard;
    // The order has to match the indices of Layout::transport, where entry 9 is the volume slider;
    // a pill out of order would take another's place and width.
    Zolt::NeonPill* pills[9] = { &prevButton,       &playButton,   &stopButton,    &nextButton, &backTenButton,
                                 &forwardTenButton, &repeatButton, &shuffleButton, &muteButton };
    for (size_t i = 0; i < 9; ++i)
        pills[i]->setBounds(l.transport[i]);
    volumeSlider.setBounds(l.transport[9]);
    listCard = l.listCard;
    rowsArea = l.rowsArea;
    exportButton.setBounds(l.exportButton);
    backButton.setBounds(l.backButton);
}

// --- painting -----------------------------------------------------------------------------------

void AlbumPreviewPanel::paint(juce::Graphics& g)
{
    // The panel paints its own background first and the rows last, since paintList draws on top of
    // the list card.
    g.fillAll(Zolt::kBlack);
    g.setColour(Zolt::kHairline);
    g.fillRect(0, 52, getWidth(), 1);
    paintNowPlaying(g);
    paintTiles(g);
    Zolt::drawCardBg(g, transportCard, 12.0f);
    Zolt::drawCardBg(g, listCard, 12.0f);
    paintList(g);
}

void AlbumPreviewPanel::paintNowPlaying(juce::Graphics& g)
{
    using albumpreview::mmss;
    auto& player = mc.albumPlayer;
    Zolt::drawCardBg(g, nowPlayingCard, 12.0f);
    auto inner = nowPlayingCard.reduced(20, 0).withTrimmedTop(16);
    const auto captionRow = inner.removeFromTop(14);
    const bool playing = player.isPlaying();
    const double elapsed = player.elapsedSeconds();
    // While not playing, a position under 0.05 s counts as the start, so a stopped track reads as
    // ready and not as paused.
    juce::String status = playing ? "Now playing" : elapsed < 0.05 ? "Ready to play" : "Paused";
    Zolt::drawCardCaption(g, status, captionRow, playing ? Zolt::kBlueBright : Zolt::kLabel, 10.0f,
                          juce::Justification::centredLeft);
    const int count = static_cast<int>(mc.albumMeta.size());
    const int current = player.currentTrack.load();
    Zolt::drawCardCaption(g,
                          mc.albumName + "  -  track " + juce::String(current + 1) + " of " + juce::String(count),
                          captionRow, Zolt::kLabel, 10.0f, juce::Justification::centredRight);
    inner.removeFromTop(8);
    const auto nameRow = inner.removeFromTop(34);
    // The player's index is checked against the track list first, so an empty album or an index of
    // -1 paints no name instead of reading outside the vector.
    const auto name = current >= 0 && current < count ? mc.albumMeta[static_cast<size_t>(current)].name : juce::String();
    text(g, name, Zolt::grotesk(26.0f), Zolt::kInk, nameRow, juce::Justification::centredLeft);

    Zolt::drawLightsaber(g, progressBar.toFloat(), player.positionFraction(), phase, false);
    // Follows the stored bar, and its height is cut to what the card has left below it: on the
    // full card 60 px remain and the row takes 30.
    const auto timeRow = juce::Rectangle<int>(inner.getX(), progressBar.getBottom() + 12, inner.getWidth(),
                                              std::max(0, std::min(30, nowPlayingCard.getBottom() - progressBar.getBottom() - 12)));
    const double length = player.trackSeconds(current);
    text(g, mmss(elapsed), Zolt::grotesk(24.0f), Zolt::kInk, timeRow, juce::Justification::centredLeft);
    // If the position runs past the length, mmss turns the negative remainder into 0:00.
    text(g, "-" + mmss(length - elapsed) + "   of " + mmss(length), Zolt::inter(14.0f), Zolt::kLabel, timeRow,
         juce::Justification::centredRight);
}

void AlbumPreviewPanel::paintTiles(juce::Graphics& g)
{
    // Gathered afresh at each paint, so a change in albumMeta shows without any call to this
    // panel.
    std::vector<double> loudness;
    for (const auto& m : mc.albumMeta)
        loudness.push_back(m.lufs);
    const auto stats = loudnessStats(loudness);
    // No track with a measurable loudness: no spread ("-"); no tracks at all: 0.0.
    const bool none = stats.count == 0 && !mc.albumMeta.empty();
    const auto value = [none](double v) { return none ? juce::String("-") : Zolt::decimal(v, 1); };
    Zolt::drawStatTile(g, loudnessTile, "Album loudness", albumpreview::albumLoudness(mc), "LUFS", false, Zolt::kNeon,
                       28.0f);
    Zolt::drawStatTile(g, spreadTile, "Spread", value(stats.spread),
                       "LU  -  " + albumpreview::mmss(mc.albumTotalSeconds()) + " total", false, Zolt::kNeon, 28.0f);
}

void AlbumPreviewPanel::paintList(juce::Graphics& g)
{
    // Headings are placed from the card's right edge, with column widths of 80, 140 and 120. The
    // rows below cut their cells to the same widths, so a change to one needs the other.
    const int right = listCard.getRight() - 40;
    const auto header = [&](const juce::String& s, int x, int w, juce::Justification j) {
        Zolt::drawCardCaption(g, s, { x, listCard.getY() + 12, w, 16 }, Zolt::kLabel, 10.0f, j);
    };
    header("Tracks", listCard.getX() + 20, std::max(0, right - 320 - listCard.getX() - 20),
           juce::Justification::centredLeft);
    header("Length", right - 320, 80, juce::Justification::centred);
    header("Loudness", right - 240, 140, juce::Justification::centred);
    header("True peak", right - 100, 120, juce::Justification::centredRight);

    auto& player = mc.albumPlayer;
    const bool playing = player.isPlaying();
    const int current = player.currentTrack.load();
    const int count = static_cast<int>(mc.albumMeta.size());
    // The figures take 80 + 140 + 120 = 340 px. The 54 px held back are the 16 px margins at both
    // ends and the 22 px number cell.
    const int blockWidth = std::max(0, std::min(rowsArea.getWidth() - 54, 340));
    for (int i = 0; i < count; ++i) {
        const int top = rowsArea.getY() + rowHeight * i;
        // A row is drawn only if its middle lies above the area's lower edge. With 310 px and rows
        // of 44, row 6 has its middle at 286 and is drawn, and row 7, at 330, ends the loop.
        if (top + rowHeight / 2 >= rowsArea.getBottom())
            break;
        const auto& meta = mc.albumMeta[static_cast<size_t>(i)];
        const bool isCurrent = i == current;
        // The highlight is 38 px high in a 44 px row, with 3 px free above and below, and is
        // painted before the texts that lie on it.
        if (isCurrent)
            Zolt::drawNeonCard(g, { rowsArea.getX(), top + 3, rowsArea.getWidth(), 38 }, Zolt::kNeon,
                               playing ? 0.6f : 0.3f, 10.0f);
        const juce::Rectangle<int> number(rowsArea.getX() + 16, top, 22, rowHeight);
        if (isCurrent)
            Zolt::drawGlowDot(g, number.getCentre().toFloat(), 3.5f, playing ? Zolt::kNeon : Zolt::kLabel);
        else
            text(g, juce::String(i + 1), Zolt::inter(13.0f), Zolt::kLabel, number, juce::Justification::centredLeft);

        juce::Rectangle<int> block(rowsArea.getRight() - 16 - blockWidth, top, blockWidth, rowHeight);
        const juce::Rectangle<int> nameArea(number.getRight(), top, std::max(0, block.getX() - number.getRight()),
                                            rowHeight);
        text(g, meta.name, Zolt::inter(15.5f), Zolt::kInk, nameArea, juce::Justification::centredLeft);
        const auto colour = isCurrent ? Zolt::kInk : Zolt::kLabel;
        // Each cut shortens block, so what is left after length and loudness is the true peak's
        // cell.
        const auto lengthArea = block.removeFromLeft(std::min(80, block.getWidth()));
        const auto loudnessArea = block.removeFromLeft(std::min(140, block.getWidth()));
        text(g, albumpreview::mmss(player.trackSeconds(i)), Zolt::inter(14.0f), colour, lengthArea,
             juce::Justification::centred);
        const auto lufs = albumpreview::level(meta.lufs);
        const auto peak = albumpreview::level(meta.truePeakDb);
        text(g, lufs == "-" ? lufs : lufs + " LUFS", Zolt::inter(14.0f), colour, loudnessArea,
             juce::Justification::centred);
        text(g, peak == "-" ? peak : peak + " dBTP", Zolt::inter(14.0f), colour, block,
             juce::Justification::centredRight);

        // No divider touches the highlighted row or follows the last one: with five tracks and
        // index 2 current, lines are drawn only under rows 0 and 3.
        if (!isCurrent && i + 1 != current && i + 1 < count) {
            g.setColour(Zolt::kHairline);
            g.fillRect(rowsArea.getX() + 12, top + rowHeight, std::max(0, rowsArea.getWidth() - 24), 1);
        }
    }
}

// --- mouse and keys -----------------------------------------------------------------------------

void AlbumPreviewPanel::seekToX(int x)
{
    // The width test avoids a division by zero before the first layout. The fraction is not
    // limited here: dragging left of the bar passes a negative one, and past its end one above 1.
    if (progressBar.getWidth() > 0)
        mc.albumPlayer.seekFraction(static_cast<double>(x - progressBar.getX()) / progressBar.getWidth());
}

void AlbumPreviewPanel::seekFromMouse(const juce::MouseEvent& e)
{
    seekToX(e.getPosition().x);
}

void AlbumPreviewPanel::mouseDown(const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    // The target reaches 8 px above and below the bar, so a 10 px bar can be caught over 26 px. It
    // is tested before the rows, and the flag then lets mouseDrag go on seeking when the pointer
    // leaves the bar.
    if (progressBar.expanded(0, kSeekSlop).contains(p)) {
        seeking = true;
        seekToX(p.x);
        return;
    }
    if (rowsArea.contains(p)) {
        // Whole-number division turns the height within the area into a track index: 100 px down
        // is 100 / 44 = 2, the third track. Clicks below the last track fail the test that
        // follows.
        const int row = (p.y - rowsArea.getY()) / rowHeight;
        if (row >= 0 && row < static_cast<int>(mc.albumMeta.size())) {
            mc.albumPlayer.playTrack(row);
            refresh();
        }
    }
}

void AlbumPreviewPanel::mouseDrag(const juce::MouseEvent& e)
{
    if (seeking)
        seekFromMouse(e);
}

void AlbumPreviewPanel::mouseUp(const juce::MouseEvent&)
{
    seeking = false;
}

// The arrows seek by 5 s where the pills seek by 10 s. Only the keys that switch playback or track
// call refresh; after a seek the next tick redraws the bar.
bool AlbumPreviewPanel::keyPressed(const juce::KeyPress& key)
{
    auto& player = mc.albumPlayer;
    const bool plain = !key.getModifiers().isAnyModifierKeyDown();
    const auto typed = key.getTextCharacter();
    if (plain && key.getKeyCode() == juce::KeyPress::spaceKey) {
        player.togglePlay();
        refresh();
    } else if (plain && key.getKeyCode() == juce::KeyPress::leftKey) {
        player.seekRelative(-kKeySeekSeconds);
    } else if (plain && key.getKeyCode() == juce::KeyPress::rightKey) {
        player.seekRelative(kKeySeekSeconds);
    } else if ((plain && key.getKeyCode() == juce::KeyPress::upKey) || typed == '[') {
        player.prev();
        refresh();
    } else if ((plain && key.getKeyCode() == juce::KeyPress::downKey) || typed == ']') {
        player.next();
        refresh();
    } else {
        // Reports the key as unused, so that JUCE can offer it to the parent components.
        return false;
    }
    return true;
}
