// The album setup and preview panels: layouts at the window's size, controls, keys, the seek bar
// and the track list, with snapshots to look at.
#include "ui_harness.h"

#include "controller/MainComponent.h"
#include "float_buffers.h"
#include "ui/AlbumPreviewPanel.h"
#include "ui/AlbumSetupPanel.h"
#include "ui/ProPanel.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using R = juce::Rectangle<int>;

// The horizontal figures fit together: 24 px margins on both sides, so the viewport ends at 24 +
// 1232 = 1256, where Cancel also ends (1160 + 96). Master is centred, 460 + 360 / 2 = 640, half of
// 1280. A change to one margin moves several of these values at once.
TEST(AlbumPanelValues, SetupLayoutAtTheWindowSize)
{
    const auto p = albumsetup::panelLayout(1280, 762);
    EXPECT_EQ(p.cancel, R(1160, 14, 96, 34));
    EXPECT_EQ(p.title, R(24, 14, 1126, 34));
    EXPECT_EQ(p.viewport, R(24, 56, 1232, 634));
    EXPECT_EQ(p.contentWidth, 1220);
    EXPECT_EQ(p.master, R(460, 700, 360, 46));

    // The argument is the content width from the panel layout, 12 less than the viewport's 1232.
    // These rectangles are in the content's own coordinates, so they do not include the viewport's
    // position.
    const auto c = albumsetup::contentLayout(1220);
    EXPECT_EQ(c.cards[0], R(2, 2, 1216, 144));
    EXPECT_EQ(c.cards[3], R(2, 406, 1216, 72));
    EXPECT_EQ(c.knobs[0], R(14, 188, 192, 84));
    // The knobs repeat every 200 px, 192 wide with a gap of 8. The sixth starts at 1014 and ends
    // at 1206, which leaves the same 14 px on the right as the first has on the left.
    EXPECT_EQ(c.knobs[5], R(14 + 5 * 200, 188, 192, 84));
    EXPECT_EQ(c.profileLabel, R(186, 324, 1020, 30));
    // The rack starts 10 px below the last card, which ends at 406 + 72 = 478.
    EXPECT_EQ(c.rackOrigin, juce::Point<int>(2, 488));

    // Tiny sizes never give negative rectangles.
    const auto tiny = albumsetup::panelLayout(20, 10);
    EXPECT_GE(tiny.viewport.getWidth(), 0);
    EXPECT_GE(tiny.viewport.getHeight(), 0);
    // At width 0 the side margins and gaps alone exceed the space, so a knob width worked out by
    // plain subtraction would be negative. The last knob is checked because the gaps add up
    // towards it.
    EXPECT_GE(albumsetup::contentLayout(0).knobs[5].getWidth(), 0);
    EXPECT_EQ(albumsetup::titleText(3, "Demos"), "ALBUM SETUP  -  3 tracks  -  Demos");
}

TEST(AlbumPanelValues, PreviewLayoutAtTheWindowSize)
{
    const auto l = albumpreview::layout(1280, 762);
    EXPECT_EQ(l.close, R(1166, 14, 90, 34));
    EXPECT_EQ(l.wordmark, R(29, 17, 110, 28));
    EXPECT_EQ(l.title.getX(), 107);
    EXPECT_EQ(l.title.getRight(), 1166);
    // The card ends at 24 + 958 = 982, and the tiles follow after a 14 px gap at 996. Two 76 px
    // tiles with 14 between them make 166, the card's height, so both columns end level.
    EXPECT_EQ(l.nowPlayingCard, R(24, 70, 958, 166));
    EXPECT_EQ(l.loudnessTile, R(996, 70, 260, 76));
    EXPECT_EQ(l.spreadTile, R(996, 160, 260, 76));
    EXPECT_EQ(l.progressBar, R(44, 154, 918, 10));
    EXPECT_EQ(l.transportCard, R(24, 250, 1232, 64));
    // The first six controls are pinned by their left edges, since their widths differ and the
    // spacing is uneven.
    const int xs[6] = { 38, 100, 206, 282, 354, 424 };
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(l.transport[i].getX(), xs[i]) << i;
        EXPECT_EQ(l.transport[i].getY(), 263);
        EXPECT_EQ(l.transport[i].getHeight(), 38);
    }
    // The right-hand group is placed against the card's right edge: the slider ends at 1242, 14 px
    // inside 1256, and Mute ends at 1052, 10 px before the slider. The slider is only 22 high, so
    // it starts at 271 to share the centre line y = 282 with the 38 px pills.
    EXPECT_EQ(l.transport[9], R(1062, 271, 180, 22));  // the volume slider
    EXPECT_EQ(l.transport[8], R(968, 263, 84, 38));   // Mute
    EXPECT_EQ(l.transport[6], R(742, 263, 118, 38));  // Repeat
    EXPECT_EQ(l.listCard, R(24, 328, 1232, 358));
    EXPECT_EQ(l.rowsArea, R(32, 366, 1216, 312));
    EXPECT_EQ(l.exportButton, R(24, 702, 300, 46));
    EXPECT_EQ(l.backButton, R(1096, 702, 160, 46));

    // These sizes are smaller than the fixed margins, cards and buttons need together, so each
    // subtraction in the layout has to stop at zero.
    for (const auto& size : { juce::Point<int>(0, 0), juce::Point<int>(60, 40), juce::Point<int>(300, 120) }) {
        const auto small = albumpreview::layout(size.x, size.y);
        for (const auto& r : { small.nowPlayingCard, small.listCard, small.rowsArea, small.progressBar, small.transport[9] })
            EXPECT_TRUE(r.getWidth() >= 0 && r.getHeight() >= 0) << size.toString();
    }
}

TEST(AlbumPanelValues, MinutesAndSeconds)
{
    struct Case {
        double seconds;
        const char* text;
    };
    // Times round to the nearest second before they are split: 59.5 becomes 60 and reads 1:00,
    // never 0:60, while 61.4 drops to 61. Minutes are not carried into hours, so 3725 = 62 x 60 +
    // 5 reads 62:05. Negative and NaN input read as zero.
    const Case cases[] = { { -3, "0:00" },   { 0, "0:00" },      { 59.5, "1:00" },
                           { 59.6, "1:00" }, { 61.4, "1:01" },   { 3725, "62:05" },
                           { std::numeric_limits<double>::quiet_NaN(), "0:00" } };
    for (const auto& c : cases)
        EXPECT_EQ(albumpreview::mmss(c.seconds), c.text) << c.seconds;
    // 1e300 fits no integer type, and converting such a double directly is undefined in C++. The
    // test asks only for some text, not for a particular one.
    EXPECT_FALSE(albumpreview::mmss(1e300).isEmpty());
}

// --- on the screen ------------------------------------------------------------------------------

// A controller with a mastered album of `count` tracks of `seconds` each at 1 kHz (cheap to hold).
void loadAlbum(MainComponent& mc, int count, double seconds)
{
    auto tracks = std::make_shared<AlbumPlayer::Tracks>();
    // Metadata is matched to tracks by index, so entries left from an earlier call would shift the
    // pairing.
    mc.albumMeta.clear();
    const char* names[] = { "Opening Lights", "Night Drive", "Glass Harbour", "Paper Moons", "Slow Signal",
                            "Undertow", "Silent Interlude", "Copper Sky", "Last Train", "Afterglow" };
    for (int i = 0; i < count; ++i) {
        // The length is in samples at 1 kHz, so 30 s gives 30000 per channel. The factor 1000 must
        // equal the rate passed to load below, or every time in the tests is off.
        tracks->push_back(apptest::makeBuffer(2, static_cast<int>(seconds * 1000), [](int, int) { return 0.1f; }));
        // The seventh track gets minus infinity and -180 in its metadata, so the list has to show
        // a value that is not finite. Its samples are still 0.1, and albums of six tracks or fewer
        // never contain it.
        const bool silent = i == 6;
        mc.albumMeta.push_back({ names[i % 10], silent ? -std::numeric_limits<double>::infinity() : -11.0 + 0.3 * (i % 4),
                                 silent ? -180.0 : -1.2 + 0.1 * i, 44100 });
    }
    // The controller and the player share ownership of one set of buffers.
    mc.albumBuffers = tracks;
    mc.albumName = "Demos";
    mc.albumPlayer.load(tracks, 1000);
}

TEST(UiAlbum, SetupPanelShowsAndEditsTheDeck)
{
    MainComponent mc;
    mc.albumFiles = { juce::File("/x/Demos/a.wav"), juce::File("/x/Demos/b.wav"), juce::File("/x/Demos/c.wav") };
    mc.albumName = "Demos";
    // The controller's state is set before the panel is built and refreshed, so the checks below
    // show what the panel reads from it.
    mc.presetIndex = 5;  // an advanced preset chosen in the rack
    AlbumSetupPanel panel(mc);
    uitest::Stage stage(panel, 1280, 762);
    panel.refresh();
    EXPECT_EQ(panel.title.getText(), "ALBUM SETUP  -  3 tracks  -  Demos");
    EXPECT_EQ(panel.masterPill.getButtonText(), "Master Album (3)");
    EXPECT_EQ(panel.cancelPill.getBounds(), R(1160, 14, 96, 34));
    EXPECT_EQ(panel.viewport.getBounds(), R(24, 56, 1232, 634));
    EXPECT_EQ(panel.content->getWidth(), 1220);
    auto& content = *panel.content;
    // Preset 5 has no pill in the basic selector, so nothing is selected there, though the
    // controller does have a preset.
    EXPECT_EQ(content.presetSelector.selected, -1);
    EXPECT_EQ(content.profileLabel.getText(), "Profile: None");
    EXPECT_FALSE(content.profilePill.lit);
    EXPECT_FALSE(content.strengthSlider.highlighted);
    EXPECT_EQ(content.presetCap.getText(), "PRESET");
    ASSERT_NE(content.rack, nullptr);
    EXPECT_TRUE(content.rack->albumMode);
    EXPECT_EQ(content.rack->getPosition(), juce::Point<int>(2, 488));
    // The height is the rack's origin 488, plus the rack, plus 12 px below it: 488 + 12 = 500.
    EXPECT_EQ(content.getHeight(), content.rack->getHeight() + 500);
    stage.save("album-setup");

    // Width by band grows the rack; the content follows it, so the viewport scrolls to its end.
    const int rackHeight = content.rack->getHeight();
    content.rack->widthButton.onClick();
    EXPECT_GT(content.rack->getHeight(), rackHeight);
    EXPECT_EQ(content.getHeight(), content.rack->getBottom() + 12);
    // JUCE limits the view position to the end of the content, so 1500 need not match the real
    // height.
    panel.viewport.setViewPosition(0, 1500);
    stage.save("album-setup-rack");
    // The click below is worked out without a scroll offset, so the view must be back at the top
    // first.
    panel.viewport.setViewPosition(0, 0);

    // A basic preset resets the macros through the controller, and the knobs show them at once.
    const auto club = content.presetSelector.pills[2]->getBounds().getCentre() + content.presetSelector.getPosition()
                      + panel.viewport.getPosition();
    // The pill's centre is relative to the selector. Adding the selector's and the viewport's
    // positions turns it into panel coordinates.
    stage.click(club.toFloat());
    EXPECT_EQ(mc.presetIndex, 2);
    EXPECT_EQ(content.presetSelector.selected, 2);
    EXPECT_EQ(content.smoothKnob.value, mc.smooth);
    // The tier and the strength write the controller's members; the strength works without a profile.
    content.tierSelector.setSelected(0, true);
    EXPECT_EQ(mc.tierIndex, 0);
    content.strengthSlider.onChange(0.25);
    EXPECT_EQ(mc.profileStrength, 0.25);
    content.listenPill.onClick();
    EXPECT_TRUE(mc.albumListen);
    EXPECT_TRUE(content.listenPill.lit);

    // Without callbacks the pills do nothing; with them they run.
    stage.click(panel.cancelPill.getBounds().getCentre().toFloat());
    stage.click(panel.masterPill.getBounds().getCentre().toFloat());
    // The clicks above ran with both callbacks empty, and calling an empty std::function throws,
    // so the panel has to test them first.
    int cancels = 0, masters = 0;
    panel.onCancel = [&] { ++cancels; };
    panel.onMasterAlbum = [&] { ++masters; };
    stage.click(panel.cancelPill.getBounds().getCentre().toFloat());
    stage.click(panel.masterPill.getBounds().getCentre().toFloat());
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(masters, 1);
}

TEST(UiAlbum, PreviewPanelTransportKeysSeekBarAndRows)
{
    MainComponent mc;
    loadAlbum(mc, 10, 30.0);
    AlbumPreviewPanel panel(mc);
    uitest::Stage stage(panel, 1280, 762);
    panel.refresh();
    panel.grabKeyboardFocus();
    auto& player = mc.albumPlayer;
    EXPECT_EQ(panel.titleLabel.getText(), "ALBUM PREVIEW");
    // A fixed phase keeps the snapshot the same from run to run.
    panel.phase = 0.0f;
    stage.save("album-preview-ready");

    stage.key(juce::KeyPress(juce::KeyPress::spaceKey));
    EXPECT_TRUE(player.isPlaying());
    stage.key(juce::KeyPress(juce::KeyPress::rightKey));
    // The exact value holds only while no audio block moves the position between the key and the
    // check.
    EXPECT_DOUBLE_EQ(player.elapsedSeconds(), 5.0);
    stage.key(juce::KeyPress(juce::KeyPress::leftKey));
    EXPECT_DOUBLE_EQ(player.elapsedSeconds(), 0.0);
    // Down and ] both step forward, from track 0 to 2; [ and Up both step back.
    stage.key(juce::KeyPress(juce::KeyPress::downKey));
    stage.key(juce::KeyPress(']', juce::ModifierKeys(), ']'));
    EXPECT_EQ(player.currentTrack.load(), 2);
    stage.key(juce::KeyPress('[', juce::ModifierKeys(), '['));
    EXPECT_EQ(player.currentTrack.load(), 1);
    stage.key(juce::KeyPress(juce::KeyPress::upKey));
    EXPECT_EQ(player.currentTrack.load(), 0);
    // Paused, so playback cannot move the position during the exact seek checks below.
    player.pause();

    // The pills move 10 s; a press that misses the bar by a few pixels still seeks.
    panel.forwardTenButton.onClick();
    EXPECT_DOUBLE_EQ(player.elapsedSeconds(), 10.0);
    const auto bar = panel.progressBar;
    // x is 44 + 459 = 503, half of the bar's 918 px, and y is 148, six px above its top edge.
    stage.click({ static_cast<float>(bar.getX() + bar.getWidth() / 2), static_cast<float>(bar.getY() - 6) });
    EXPECT_NEAR(player.positionFraction(), 0.5, 0.01);
    const juce::Point<float> middle(static_cast<float>(bar.getCentreX()), static_cast<float>(bar.getCentreY()));
    // The drag ends at x = 5, left of the bar's start at 44, so the fraction is held at 0. The
    // next one ends at 1270, past the right end at 962, and 40 px lower: once begun, a drag seeks
    // by x alone.
    stage.drag(middle, { 5.0f, middle.y });
    EXPECT_EQ(player.positionFraction(), 0.0);
    stage.drag(middle, { 1270.0f, middle.y + 40 });
    EXPECT_EQ(player.positionFraction(), 1.0);
    EXPECT_FALSE(panel.seeking);

    // A click on a row plays that track.
    const auto rows = panel.rowsArea;
    // Rows are 44 px high, so 2 x 44 + 20 = 108 falls 20 px into the third row, index 2.
    stage.click({ static_cast<float>(rows.getCentreX()), static_cast<float>(rows.getY() + 2 * 44 + 20) });
    EXPECT_EQ(player.currentTrack.load(), 2);
    EXPECT_TRUE(player.isPlaying());

    // Repeat cycles, the pills follow the player at the tick.
    const char* repeats[] = { "Repeat 1", "Repeat All", "Repeat" };
    // Three presses go through both repeat modes and return to off. The text is read after a tick
    // because the pills take their state from the player there.
    for (const char* text : repeats) {
        panel.repeatButton.onClick();
        panel.tick();
        EXPECT_EQ(panel.repeatButton.getButtonText(), text);
    }
    panel.muteButton.onClick();
    panel.tick();
    EXPECT_EQ(panel.muteButton.getButtonText(), "Muted");
    EXPECT_EQ(panel.playButton.getButtonText(), "Pause");
    panel.muteButton.onClick();
    panel.volumeSlider.onChange(0.4);
    EXPECT_FLOAT_EQ(player.volume.load(), 0.4f);

    // 0.35 of a 30 s track puts the snapshot at 10.5 s.
    player.seekFraction(0.35);
    panel.tick();
    // Set after the tick, so the picture does not depend on what the tick did to the phase.
    panel.phase = 0.0f;
    stage.save("album-preview-playing");

    // Export, Back and Close run their callbacks only when set.
    int exports = 0, backs = 0, closes = 0;
    stage.click(panel.exportButton.getBounds().getCentre().toFloat());
    panel.onExportAlbum = [&] { ++exports; };
    panel.onBack = [&] { ++backs; };
    panel.onClose = [&] { ++closes; };
    for (auto* pill : { &panel.exportButton, &panel.backButton, &panel.closeButton })
        stage.click(pill->getBounds().getCentre().toFloat());
    EXPECT_EQ(exports + backs + closes, 3);
    player.pause();
}

TEST(UiAlbum, ControllerPlacesThePanelsOverTheContentArea)
{
    MainComponent mc;
    mc.setSize(1280, 860);
    mc.albumFiles = { juce::File("/x/Demos/a.wav"), juce::File("/x/Demos/b.wav") };
    mc.albumName = "Demos";
    mc.openAlbumSetup();
    ASSERT_NE(mc.albumSetup, nullptr);
    EXPECT_TRUE(mc.albumSetup->isVisible());
    // The panel starts 34 px down and ends at 796, which leaves 64 px of the 860 below it. Its
    // size is the 1280 x 762 used by the layout tests.
    EXPECT_EQ(mc.albumSetup->getBounds(), R(0, 34, 1280, 762));
    // Cancel only hides the panel; the object stays and is shown again later.
    mc.albumSetup->onCancel();
    EXPECT_FALSE(mc.albumSetup->isVisible());

    loadAlbum(mc, 3, 2.0);
    mc.openAlbumPreview();
    ASSERT_NE(mc.albumPreview, nullptr);
    EXPECT_TRUE(mc.albumPreview->isVisible());
    // Playback is started first, so the check after Back proves that it was paused.
    mc.albumPlayer.play();
    mc.albumPreview->onBack();  // pauses, hides the preview, opens the setup
    EXPECT_FALSE(mc.albumPlayer.isPlaying());
    EXPECT_FALSE(mc.albumPreview->isVisible());
    EXPECT_TRUE(mc.albumSetup->isVisible());
    mc.openAlbumPreview();
    mc.albumPlayer.play();
    mc.albumPreview->onClose();
    EXPECT_FALSE(mc.albumPlayer.isPlaying());
    EXPECT_FALSE(mc.albumPreview->isVisible());
    // Three tracks of 2000 samples at 1 kHz make 6 s; closing the preview leaves the album loaded.
    EXPECT_NEAR(mc.albumTotalSeconds(), 6.0, 1e-9);
}

}  // namespace
