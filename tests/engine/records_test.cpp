/*
 * Pins the default settings, the frame count of a buffer and the values stored under the preset
 * names. Both preset tables work alike: each row is looked up by key and the returned settings are
 * compared field by field with that row. The numeric comparisons are exact, so a preset value that
 * is computed rather than written as the same literal can fail through rounding alone. The last
 * test covers the refusal path, where a bad key must throw std::invalid_argument with a fixed
 * text.
 */
#include "records.h"

#include <gtest/gtest.h>

using namespace mastering;

TEST(Records, DefaultSettingsDifferFromPresetBaseOnlyInShimmer)
{
    MasterSettings d;
    EXPECT_EQ(d.name, "Custom");
    EXPECT_EQ(d.shimmer, 0);
    EXPECT_EQ(d.targetLufs, -14);
    EXPECT_EQ(d.compThresholdDb, -18);
    EXPECT_EQ(d.bassProtectLowHz, 110);
    EXPECT_EQ(d.bassProtectReleaseMs, 170);
    EXPECT_EQ(d.clipOversampling, 16);
    EXPECT_TRUE(d.allowHarshFix);
    EXPECT_FALSE(d.loudAuto);
}

TEST(Records, FramesIgnoreTrailingPartialFrame)
{
    // Five samples in two channels make two whole frames, 5 / 2 = 2, and the fifth sample is not
    // counted. With zero channels the answer must be 0 rather than a division by zero.
    AudioBuffer b;
    b.channels = 2;
    b.samples.assign(5, 0.0);
    EXPECT_EQ(b.frames(), 2u);
    b.channels = 0;
    EXPECT_EQ(b.frames(), 0u);
}

TEST(Presets, BasicTable)
{
    // Rows are filled by position, so adding or moving a field here means editing each row in the
    // same order.
    struct Case {
        const char* key;
        const char* name;
        double target, ceiling, lowShelf, highShelf, tilt, presence, comp, thresh, factor, lowX, sat, shimmer, release,
            character;
        bool bassProtect;
        double highPass, extraPeak;
    };
    const Case cases[] = {
        {"studio", "Studio (streaming-safe, fully manual)", -14, -1, 0, 0, 0, 0, 0.2, -18, 1.0, 120, 0.08, 0.3, 120, 0.3, false, 0, 0},
        {"streaming", "Streaming (transparent -14)", -14, -1, 0, 0, 0, 0, 0.15, -18, 1.0, 120, 0.05, 0.3, 120, 0.3, false, 0, 0},
        {"club", "Loud & Punchy (drill/club)", -8.5, -0.8, 1.5, 0, 0, 1.0, 0.45, -16, 1.0, 140, 0.06, 0.4, 80, 0.15, true, 30, -2.5},
        {"trapsoul", "Warm & Smooth (trapsoul)", -11, -1, 1.0, -1.0, -0.8, 0.8, 0.3, -18, 1.08, 110, 0.06, 0.4, 120, 0.55, true, 30, -2.0},
    };
    for (const Case& c : cases) {
        // Adds the key to a failure message inside the loop, since the failing line is the same
        // for each row.
        SCOPED_TRACE(c.key);
        const MasterSettings s = presetByName(c.key);
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.targetLufs, c.target);
        EXPECT_EQ(s.ceilingDbtp, c.ceiling);
        EXPECT_EQ(s.lowShelfDb, c.lowShelf);
        EXPECT_EQ(s.highShelfDb, c.highShelf);
        EXPECT_EQ(s.tiltDb, c.tilt);
        EXPECT_EQ(s.presenceDb, c.presence);
        EXPECT_EQ(s.compAmount, c.comp);
        EXPECT_EQ(s.compThresholdDb, c.thresh);
        EXPECT_EQ(s.presetFactor, c.factor);
        EXPECT_EQ(s.stereoLowCrossoverHz, c.lowX);
        EXPECT_EQ(s.saturation, c.sat);
        EXPECT_EQ(s.shimmer, c.shimmer);
        EXPECT_EQ(s.releaseMs, c.release);
        EXPECT_EQ(s.character, c.character);
        EXPECT_EQ(s.bassProtect, c.bassProtect);
        EXPECT_EQ(s.highPassHz, c.highPass);
        EXPECT_EQ(s.extraPeakDb, c.extraPeak);
        // From here on the values are shared by the four presets and so are not table columns. The
        // 300 Hz centre is expected even where the extra peak gain is 0.
        EXPECT_EQ(s.extraPeakHz, 300);
        EXPECT_EQ(s.width, 0.5);
        EXPECT_EQ(s.depth, 0);
        EXPECT_TRUE(s.allowHarshFix);
        // One expectation covers the whole group, so a failure says that some flag is set but not
        // which.
        EXPECT_FALSE(s.loudAuto || s.smartBass || s.anticipatoryBass || s.bassLimiter || s.audiophile || s.linearPhase ||
                     s.widthByBand);
        EXPECT_EQ(s.clipAmount, 0);
        EXPECT_EQ(s.multibandAmount, 0);
    }
}

TEST(Presets, AdvancedTable)
{
    struct Case {
        const char* key;
        const char* name;
        double target, lowShelf, highShelf, tilt, presence, comp, thresh, factor, lowX, width, sat, release, character,
            depth;
    };
    const Case cases[] = {
        {"radio_mix", "Radio Mix", -11, -0.5, 1.0, 0.5, 2.0, 0.5, -16, 0.95, 150, 0.475, 0.12, 90, 0.5, 0},
        {"thump", "Thump", -10, 3.0, 0, -1.0, 0.5, 0.45, -16, 1.1, 110, 0.55, 0.06, 150, 0.4, 0},
        {"super_depth", "Super Depth", -12, 0.5, 1.5, 0, 1.0, 0.3, -18, 1.3, 120, 0.65, 0.08, 120, 0.4, 0.4},
        {"spatial", "Spatial", -12, 0, 2.0, 0, 0.8, 0.25, -18, 1.5, 120, 0.75, 0.06, 120, 0.4, 0.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const MasterSettings s = advancedPresetByName(c.key);
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.targetLufs, c.target);
        // The ceiling and, further down, the shimmer of 0.4 are the same for these four presets.
        // Bass protection, high-pass and extra peak values are not compared in this test.
        EXPECT_EQ(s.ceilingDbtp, -1);
        EXPECT_EQ(s.lowShelfDb, c.lowShelf);
        EXPECT_EQ(s.highShelfDb, c.highShelf);
        EXPECT_EQ(s.tiltDb, c.tilt);
        EXPECT_EQ(s.presenceDb, c.presence);
        EXPECT_EQ(s.compAmount, c.comp);
        EXPECT_EQ(s.compThresholdDb, c.thresh);
        EXPECT_EQ(s.presetFactor, c.factor);
        EXPECT_EQ(s.stereoLowCrossoverHz, c.lowX);
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.saturation, c.sat);
        EXPECT_EQ(s.shimmer, 0.4);
        EXPECT_EQ(s.releaseMs, c.release);
        EXPECT_EQ(s.character, c.character);
        EXPECT_EQ(s.depth, c.depth);
        EXPECT_TRUE(s.allowHarshFix);
        EXPECT_FALSE(s.loudAuto);
    }
}

// Lookup is case-sensitive and does not trim: "Studio" and "studio " are both refused. Each lookup
// also refuses a key that belongs to the other table. The message repeats the key unchanged, which
// is why the "studio " row expects two spaces before the bracket.
TEST(Presets, UnknownKeysGiveExactMessages)
{
    struct Case {
        bool advanced;
        std::string key;
        std::string message;
    };
    const Case cases[] = {
        {false, "Studio", "unknown preset: Studio (studio|streaming|club|trapsoul)"},
        {false, "studio ", "unknown preset: studio  (studio|streaming|club|trapsoul)"},
        {false, "radio_mix", "unknown preset: radio_mix (studio|streaming|club|trapsoul)"},
        {false, "", "unknown preset:  (studio|streaming|club|trapsoul)"},
        {true, "Radio Mix", "unknown advanced preset: Radio Mix"},
        {true, "studio", "unknown advanced preset: studio"},
        {true, "", "unknown advanced preset: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        try {
            c.advanced ? advancedPresetByName(c.key) : presetByName(c.key);
            // Reached only when the lookup did not throw. The failure is non-fatal, so the
            // remaining rows still run.
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}
