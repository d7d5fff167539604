/*
 * Computes widget rectangles by slicing strips off the edges of a remainder. Each helper cuts a
 * strip from the rectangle it is given and returns it, so the order of calls is the order on
 * screen, and a gap is a strip whose result is dropped. The layout functions keep no state and
 * touch no component; HomeView::resized(), for one, copies the returned rectangles to its
 * children. Card heights are literals that must cover the strips cut inside them, so a changed row
 * needs its card's height changed too. When space runs out, later strips come out smaller or
 * empty.
 */
#include "ui/ViewLayouts.h"

#include <algorithm>

namespace Zolt {

namespace {

// Slicing from an edge: the strip takes the smaller of its request and what is left.
Rect top(Rect& r, int n)
{
    // A negative n, which a width computed for a very narrow view can be, would make JUCE enlarge
    // the remainder, so it counts as 0.
    return r.removeFromTop(std::max(0, n));
}

Rect left(Rect& r, int n)
{
    return r.removeFromLeft(std::max(0, n));
}

// Successive cuts from the right run right to left: the first call gets the outermost piece.
Rect right(Rect& r, int n)
{
    return r.removeFromRight(std::max(0, n));
}

Rect bottom(Rect& r, int n)
{
    return r.removeFromBottom(std::max(0, n));
}

// A box of at most w x h centred in `piece` (shrunk to the piece when the piece is smaller).
Rect centredIn(Rect piece, int w, int h)
{
    // For example, a 14 px caption in a 38 px row sits 12 px below the row's top.
    return piece.withSizeKeepingCentre(std::min(w, piece.getWidth()), std::min(h, piece.getHeight()));
}

// A box of exactly w x h centred on `piece`, whatever the piece's size.
Rect fixedBox(Rect piece, int w, int h)
{
    // Unlike centredIn, the box keeps its size and may stick out of a squeezed slot.
    return piece.withSizeKeepingCentre(w, h);
}

// The Studio deck's four cards with their gaps, and the room around them in the deck viewport:
// the whole margin at the sides, where the glow of a pill near a card's edge reaches.
constexpr int kDeckCards = 76 + 8 + 116 + 8 + 176 + 8 + 132;
// Equals the view's side margin and the gap between the columns, so the viewport can spread over
// both without covering the rack.
constexpr int kDeckMargin = 24;
// The closed-up cards of a short deck.
constexpr int kCompactPresetCard = 10 + 38 + 10;
// The compact heights list padding, rows and gaps in the order layoutStudio cuts them: 58, 96, 130
// and 54, or 362 with the three gaps, against 524 for the full cards. A row changed in a compact
// branch must be changed here as well.
constexpr int kCompactMacrosCard = 10 + 76 + 10;
constexpr int kCompactProfileCard = 10 + 14 + 4 + 30 + 6 + 56 + 10;
constexpr int kCompactMonitorCard = 10 + 34 + 10;  // the Volume row moves beside the action row
constexpr int kCompactDeckCards =
    kCompactPresetCard + 8 + kCompactMacrosCard + 8 + kCompactProfileCard + 8 + kCompactMonitorCard;
// A caption at the head of a row (Volume; Preset in a short deck).
constexpr int kRowCaption = 64;
// Premaster, Play and A/B with their gaps.
constexpr int kTransportWidth = 122 + 12 + 104 + 12 + 120;

}  // namespace

// The strip and the navigation bar are cut first, so the content takes the loss in a short window:
// at height 800 it gets 702, at 98 or less nothing.
WindowLayout layoutWindow(int width, int height)
{
    WindowLayout l;
    Rect area(0, 0, std::max(0, width), std::max(0, height));
    l.strip = top(area, 34);
    auto strip = l.strip;
    left(strip, 12);
    const auto slot = left(strip, 150);
    // The wordmark keeps 140 x 26 whatever the strip's size; normally it lands at x 17, y 4.
    l.wordmark = { slot.getX() + (slot.getWidth() - 140) / 2, l.strip.getY() + (l.strip.getHeight() - 26) / 2, 140, 26 };
    l.nav = bottom(area, 64);
    l.content = area;
    // Worked out from the height rather than sliced, with the same result as the content's height:
    // 98 is the 34 px strip plus the 64 px navigation bar.
    l.panel = { 0, 34, std::max(0, width), height - 34 > 64 ? height - 98 : 0 };
    return l;
}

HomeLayout layoutHome(int width, int height, bool loaded, bool status)
{
    HomeLayout l;
    // The column stops growing at 560 px, reached at a width of 624; below that it keeps 32 px
    // free on each side.
    const int column = std::min(width, 624) - 64;
    const int usable = std::max(0, height - 48);
    Rect col((width - column) / 2, 24, std::max(0, column), usable);
    // With a track loaded, 376 is everything from the wordmark to the gap above the profile card
    // (64 + 2 + 16 + 26 + 252 + 16), and half the spare height goes above it. At height 800 with a
    // status: (752 - 376 - 122) / 2 = 127. If the cards do not fit, the gap is 0 and the lower
    // card is cut short.
    const int gap = std::clamp((usable - (loaded ? 376 : 258) - (status ? 122 : 98)) / 2, 0, usable);
    top(col, gap);
    l.wordmark = top(col, 64);
    top(col, 2);
    l.title = top(col, 16);
    top(col, 26);
    l.trackCard = top(col, loaded ? 252 : 200);
    top(col, 16);
    l.profileCard = top(col, status ? 122 : 98);

    // Inside the 16 px padding the strips use the card up: 64 + 12 + 40 + 20 + 20 + 12 + 52 = 220
    // of 252 with a track, 168 of 200 without.
    auto track = l.trackCard.reduced(16);
    l.loadPill = top(track, 64);
    top(track, loaded ? 12 : 20);
    if (loaded) {
        l.nextPill = top(track, 40);
        top(track, 20);
    }
    l.trackLabel = top(track, 20);
    top(track, 12);
    l.albumPill = top(track, 52);

    auto profile = l.profileCard.reduced(16);
    l.profileCaption = top(profile, 14);
    top(profile, 6);
    l.buildPill = top(profile, 46);
    // Without a status the 98 px card is used up by the build pill, so the status label gets
    // height 0.
    top(profile, status ? 8 : 0);
    l.profileStatus = top(profile, 16);
    return l;
}

StudioLayout layoutStudio(int width, int height)
{
    StudioLayout l;
    const int contentWidth = std::max(0, width - 48);
    Rect area(24, 14, contentWidth, std::max(0, height - 28));

    l.headerCard = top(area, 118);
    top(area, 8);
    auto header = l.headerCard.reduced(10);
    l.deckCaption = top(header, 14);
    top(header, 4);
    auto row = top(header, 26);
    top(header, 10);
    l.waveform = top(header, 44);
    // The right-hand items take 380 px with their gaps and the title gets the rest. The boxes have
    // set sizes, so the 10 px progress bar is centred in the 26 px row.
    l.cancelPill = fixedBox(right(row, 94), 94, 26);
    right(row, 12);
    l.progressArea = fixedBox(right(row, 200), 200, 10);
    right(row, 10);
    l.percentArea = fixedBox(right(row, 52), 52, 26);
    right(row, 12);
    l.trackTitle = row;

    // At width 1200 the content is 1152 wide and the left column (1152 - 24) x 0.56 = 631, leaving
    // 497 for the rack.
    const int leftWidth = std::clamp(static_cast<int>((contentWidth - 24) * 0.56), 0, contentWidth);
    auto body = area;
    auto leftCol = left(body, leftWidth);
    left(body, 24);
    const auto rightCol = body;

    // Master and Next are cut off before the deck is measured, so they stay outside the scrolled
    // area. The deck column is then the view's height less 210, which makes the cards close up
    // below a height of 734.
    auto actions = bottom(leftCol, 48);
    const int masterWidth = std::clamp((leftWidth - 14) / 2, 0, leftWidth);
    l.masterPill = left(actions, masterWidth);
    left(actions, 14);
    // Next takes the remainder, including the odd pixel: 308 and 309 of 631.
    l.nextPill = actions;
    bottom(leftCol, 8);

    // Where the cards do not fit, they close up: the preset and macros captions beside their
    // controls, strength beside loudness, Listen in the transport row. What still does not fit is scrolled to. The
    // viewport takes the gaps around the column too, and its scroll bar sits in the gap to the rack.
    l.compact = leftCol.getHeight() < kDeckCards;
    const int deckCards = l.compact ? kCompactDeckCards : kDeckCards;
    l.deckViewport = { leftCol.getX() - kDeckMargin, leftCol.getY() - 8,
                       std::max(0, leftCol.getWidth() + 2 * kDeckMargin), std::max(0, leftCol.getHeight() + 16) };
    l.deckWidth = std::max(0, l.deckViewport.getWidth() - kDeckScrollBar);
    // At height 500 the viewport is 306 high and the compact deck 362 + 16 = 378, so 72 px scroll.
    // In a taller view the deck just fills the viewport.
    l.deckHeight = std::max(l.deckViewport.getHeight(), deckCards + 16);
    // Stretched to the full need before slicing; otherwise the last cards would be cut to the
    // visible height instead of being scrolled to.
    auto cards = leftCol.withHeight(std::max(leftCol.getHeight(), deckCards));
    l.presetCard = top(cards, l.compact ? kCompactPresetCard : 76);
    top(cards, 8);
    l.macrosCard = top(cards, l.compact ? kCompactMacrosCard : 116);
    top(cards, 8);
    l.profileCard = top(cards, l.compact ? kCompactProfileCard : 176);
    top(cards, 8);
    l.monitorCard = top(cards, l.compact ? kCompactMonitorCard : 132);

    auto preset = l.presetCard.reduced(10);
    if (l.compact) {
        auto row = top(preset, 38);
        l.presetCaption = centredIn(left(row, kRowCaption), kRowCaption, 14);
        l.presetSelector = row;
    } else {
        l.presetCaption = top(preset, 14);
        top(preset, 4);
        l.presetSelector = top(preset, 38);
    }

    auto macros = l.macrosCard.reduced(10);
    Rect knobs;
    if (l.compact) {
        knobs = top(macros, 76);
        l.macrosCaption = centredIn(left(knobs, kRowCaption), kRowCaption, 14);
    } else {
        l.macrosCaption = top(macros, 14);
        top(macros, 6);
        knobs = top(macros, 76);
    }
    // Six gaps of 6 px make the 36. From 611 px each knob gets 575 / 7 = 82, and the pixel left
    // over stays unused at the right.
    const int knobWidth = (knobs.getWidth() - 36) / 7;
    for (size_t i = 0; i < l.knobs.size(); ++i) {
        if (i > 0)
            left(knobs, 6);
        l.knobs[i] = left(knobs, knobWidth);
    }

    auto profile = l.profileCard.reduced(10);
    l.profileCaption = top(profile, 14);
    top(profile, 4);
    auto profileRow = top(profile, 30);
    const int pillWidth = std::min(160, profileRow.getWidth());
    l.profilePill = profileRow.withWidth(pillWidth);
    l.profileLabel = { profileRow.getX() + pillWidth + 14, profileRow.getY(),
                       std::max(0, profileRow.getWidth() - pillWidth - 14), profileRow.getHeight() };
    top(profile, 6);
    if (l.compact) {
        // Strength at the left, loudness at the right, their controls level.
        auto both = top(profile, 56);
        auto strength = left(both, (both.getWidth() - 24) / 2);
        left(both, 24);
        l.strengthCaption = top(strength, 14);
        top(strength, 4);
        // The 24 px slider is centred in a 38 px strip, the height of the tier selector beside it,
        // which puts both on one middle line.
        l.strengthSlider = centredIn(top(strength, 38), strength.getWidth(), 24);
        l.loudnessCaption = top(both, 14);
        top(both, 4);
        l.tierSelector = top(both, 38);
    } else {
        l.strengthCaption = top(profile, 14);
        top(profile, 2);
        l.strengthSlider = top(profile, 24);
        top(profile, 6);
        l.loudnessCaption = top(profile, 14);
        top(profile, 4);
        l.tierSelector = top(profile, 38);
    }

    auto monitor = l.monitorCard.reduced(10);
    Rect transport;
    if (l.compact) {
        // Listen at the head of the transport row, as wide as the row leaves it (at most 200).
        transport = top(monitor, 34);
        // The slot is what remains after the 370 px of transport controls and a 12 px gap: 117 px
        // of a 499 px row, the full 200 from 582 up. A negative result becomes an empty slot, so
        // Listen gives way before Premaster, Play and A/B do.
        const auto listenSlot = left(transport, std::min(200, transport.getWidth() - kTransportWidth - 12));
        l.listenPill = centredIn(listenSlot, listenSlot.getWidth(), 32);
        left(transport, 12);
    } else {
        auto listenRow = top(monitor, 32);
        l.listenPill = left(listenRow, 200);
        top(monitor, 10);
        transport = top(monitor, 34);
    }
    l.premasterPill = left(transport, 122);
    left(transport, 12);
    l.playPill = left(transport, 104);
    left(transport, 12);
    l.abSelector = left(transport, 120);
    Rect volume;
    if (l.compact) {
        // Closed up, the Volume row sits on a card of its own at the foot of the rack column, as wide as
        // the rack's cards and level with Master and Next, where it is never scrolled out of view.
        l.volumeCard = { rightCol.getX() + 14, l.masterPill.getY(), std::max(0, rightCol.getWidth() - 14 - 28),
                         l.masterPill.getHeight() };
        volume = centredIn(l.volumeCard.reduced(10, 0), l.volumeCard.getWidth() - 20, 26);
    } else {
        top(monitor, 10);
        volume = top(monitor, 26);
    }
    // The same split serves both places of the row: caption at the left, mute at the outer right,
    // the label inside it, and the slider in between, inset 6 px on all sides to 14 px high.
    l.volumeCaption = left(volume, kRowCaption);
    l.mutePill = right(volume, 72);
    l.volumeLabel = right(volume, 58);
    l.volumeSlider = volume.reduced(6);

    l.rackCaption = { rightCol.getX() + 14, rightCol.getY(), std::max(0, rightCol.getWidth() - 14),
                      std::min(14, rightCol.getHeight()) };
    auto rack = rightCol;
    top(rack, 14 + 8);
    if (l.compact)
        bottom(rack, l.masterPill.getHeight() + 8);
    l.rackViewport = rack;
    // layoutProRack takes this width and insets its cards 14 px on each side, so they come out 42
    // px narrower than the column, like the volume card above.
    l.rackWidth = std::max(0, rightCol.getWidth() - 14);
    return l;
}

ExportLayout layoutExport(int width, int height)
{
    ExportLayout l;
    const int contentWidth = std::max(0, width - 48);
    Rect area(24, 16, contentWidth, std::max(0, height - 32));
    const int leftWidth = std::clamp((contentWidth - 24) / 2, 0, contentWidth);
    auto leftCol = left(area, leftWidth);
    left(area, 24);
    auto rightCol = area;

    l.waveformCard = top(leftCol, 204);
    top(leftCol, 10);
    l.reportCard = top(leftCol, 174);

    auto wave = l.waveformCard.reduced(12);
    l.waveform = top(wave, 96);
    top(wave, 16);
    l.statusLabel = top(wave, 24);
    top(wave, 4);
    auto row = top(wave, 16);
    top(wave, 8);
    l.folderLabel = top(wave, 16);
    const auto cancel = right(row, 94);
    // The pill reaches 3 px above and below its 16 px row, into the 4 and 8 px gaps around it, to
    // be 22 px high.
    l.cancelPill = { cancel.getX(), cancel.getY() - 3, 94, cancel.getHeight() + 6 };
    right(row, 12);
    l.progressArea = row.reduced(2, 3);

    auto report = l.reportCard.reduced(12);
    l.reportCaption = top(report, 14);
    top(report, 6);
    l.reportArea = top(report, 130);

    // The right column's cards, pills and gaps use 470 px before the results list, so at height
    // 800 the list gets 768 - 470 = 298.
    l.formatCard = top(rightCol, 121);
    top(rightCol, 10);
    l.deliverablesCard = top(rightCol, 120);
    top(rightCol, 10);
    l.metadataCard = top(rightCol, 101);
    top(rightCol, 10);
    l.exportPill = top(rightCol, 42);
    top(rightCol, 10);
    auto actions = top(rightCol, 32);
    top(rightCol, 14);
    // The written files' list takes the rest of the column (it scrolls when that is too little).
    l.resultsArea = top(rightCol, std::max(44, rightCol.getHeight()));

    auto format = l.formatCard.reduced(12);
    l.formatCaption = top(format, 13);
    top(format, 4);
    l.formatSelector = top(format, 32);
    top(format, 6);
    l.qualityCaption = top(format, 12);
    top(format, 2);
    l.qualityBox = top(format, 28).withWidth(std::min(280, format.getWidth()));

    auto deliver = l.deliverablesCard.reduced(12);
    l.deliverablesCaption = top(deliver, 13);
    top(deliver, 2);
    l.deliverablesNote = top(deliver, 26);
    top(deliver, 4);
    auto toggles = top(deliver, 36);
    top(deliver, 2);
    auto captions = top(deliver, 13);
    // Three gaps of 8 px make the 24. Toggles and captions are sliced in step with the same
    // widths, which keeps each caption under its toggle.
    const int column = (toggles.getWidth() - 24) / 4;
    for (size_t i = 0; i < l.toggles.size(); ++i) {
        if (i > 0) {
            left(toggles, 8);
            left(captions, 8);
        }
        l.toggles[i] = left(toggles, column);
        l.toggleCaptions[i] = left(captions, column);
    }

    auto meta = l.metadataCard.reduced(12);
    l.metadataCaption = top(meta, 13);
    top(meta, 4);
    auto names = top(meta, 26);
    l.artistEditor = left(names, std::min(names.getWidth(), (names.getWidth() - 8) / 2));
    left(names, 8);
    l.albumEditor = names;
    top(meta, 8);
    auto more = top(meta, 26);
    l.yearEditor = left(more, 84);
    left(more, 8);
    // Year and cover have set widths, so the genre field absorbs changes of the view's width.
    l.coverPill = right(more, 150);
    right(more, 8);
    l.genreEditor = more;

    const int pill = (actions.getWidth() - 20) / 3;
    l.folderPill = left(actions, pill);
    left(actions, 10);
    l.revealPill = left(actions, pill);
    left(actions, 10);
    l.meterPill = actions;
    return l;
}

ProRackLayout layoutProRack(int width, const ProRackShape& shape)
{
    ProRackLayout l;
    // 28 px of card margins and 28 px of padding.
    const int inner = std::max(0, width - 56);
    const int chips = shape.albumMode ? 0 : std::max(0, shape.chipCount);
    // Rounds up to whole rows of four: 5 chips give 2 rows and a grid of 32 x 2 + 6 = 70 px, which
    // the repair card grows by. Album mode counts as no chips.
    const int chipRows = (chips + 3) / 4;
    const int grid = chips > 0 ? 32 * chipRows + 6 : 0;

    int y = 10;
    // Each call moves y past the card and a 12 px gap, so the calls must stay in top-to-bottom
    // order.
    auto card = [&](int h) {
        Rect r(14, y, std::max(0, width - 28), h);
        y += h + 12;
        return r;
    };
    // The card's inner area below its painted title and description.
    auto body = [](Rect c) {
        auto r = c.reduced(14);
        top(r, 46);
        return r;
    };

    l.repairCard = card(188 + grid);
    l.boomCard = card(152);
    l.multibandCard = card(152);
    l.bassCard = card(192);
    l.widthCard = card(shape.widthByBand ? 190 : 110);
    l.presetsCard = card(shape.depthShown ? 194 : 110);
    l.audiophileCard = card(114);
    // With no chips, width by band or depth knob the last card ends at 1100 and the rack is 1122
    // high.
    l.height = l.audiophileCard.getBottom() + 22;

    auto repair = body(l.repairCard);
    auto repairRow = top(repair, 32);
    if (shape.albumMode) {
        l.albumRepairToggle = centredIn(left(repairRow, 86), 86, 32);
    } else {
        l.scanPill = left(repairRow, 86);
        left(repairRow, 10);
        l.statusLabel = repairRow;
    }
    top(repair, 4);
    if (grid > 0) {
        const auto area = top(repair, grid);
        const int columnWidth = (inner - 18) / 4;
        for (int i = 0; i < chips; ++i)
            l.chips.push_back({ area.getX() + (i % 4) * (columnWidth + 6), area.getY() + (i / 4) * 32, columnWidth, 28 });
    }
    l.repairKnob = centredIn(left(repair, 86), 72, 76);

    // The card arrives by value, so slicing it leaves the caller's rectangle alone; the results go
    // out through the two references.
    auto toggleAndKnob = [](Rect c, Rect& toggle, Rect& knob) {
        auto row = top(c, 78);
        toggle = centredIn(left(row, 86), 86, 32);
        left(row, 24);
        knob = centredIn(left(row, 90), 72, 76);
    };
    toggleAndKnob(body(l.boomCard), l.boomToggle, l.boomKnob);
    toggleAndKnob(body(l.multibandCard), l.multibandToggle, l.multibandKnob);

    auto bass = body(l.bassCard);
    auto bassRow = top(bass, 34);
    l.bassLimiterToggle = centredIn(left(bassRow, 168), 168, 32);
    left(bassRow, 10);
    l.smartBassToggle = centredIn(left(bassRow, 160), 160, 32);
    top(bass, 6);
    auto bassKnobs = top(bass, 78);
    const int bassKnob = (inner - 24) / 3;
    l.bassTameKnob = left(bassKnobs, bassKnob);
    left(bassKnobs, 12);
    l.engageKnob = left(bassKnobs, bassKnob);
    left(bassKnobs, 12);
    l.clubKnob = left(bassKnobs, bassKnob);

    auto widthArea = body(l.widthCard);
    auto widthRow = top(widthArea, 32);
    l.widthToggle = centredIn(left(widthRow, 86), 86, 32);
    if (shape.widthByBand) {
        top(widthArea, 4);
        auto knobs = top(widthArea, 80);
        // Four gaps of 6 px between five knobs; a 427 px inner width gives 80 px each.
        const int bandKnob = (inner - 24) / 5;
        for (size_t i = 0; i < l.widthKnobs.size(); ++i) {
            if (i > 0)
                left(knobs, 6);
            l.widthKnobs[i] = left(knobs, bandKnob);
        }
    }

    auto presets = body(l.presetsCard);
    l.presetSelector = top(presets, 34);
    if (shape.depthShown) {
        top(presets, 8);
        const auto row = top(presets, 76);
        l.depthKnob = centredIn(row, 74, 76);
    }

    auto audio = body(l.audiophileCard);
    auto audioRow = top(audio, 36);
    l.audiophileToggle = centredIn(left(audioRow, 80), 80, 32);
    left(audioRow, 10);
    l.oversamplingSelector = left(audioRow, 140);
    // Cut from the right edge, so spare width opens up between it and the oversampling selector.
    l.linearPhaseToggle = centredIn(right(audioRow, 168), 168, 32);
    return l;
}

}  // namespace Zolt
