/*
 * Checks how a destination name turns a base MasterSettings into the settings of one master, and
 * how exportTargets renders a list of such names. The first tests pin the numbers that
 * targetSettings writes over the base, and compare clubSettings, vinylSettings and
 * streamingSettings against the same results. The later ones send audio through exportTargets and
 * compare it with masterChain called directly, so sharing work between versions may not change a
 * single sample. Errors are expected as std::invalid_argument with exact texts.
 */
#include "targets.h"

#include "chain.h"
#include "loudness.h"

#include "signals.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace mastering;

TEST(TargetSettings, ClubClampsCompressionReleaseAndCharacter)
{
    struct Case {
        double compAmount, releaseMs, character;
        double wantComp, wantRelease, wantCharacter;
    };
    // Amount and character have upper limits of 0.12 and 0.3, so lower base values such as 0.10
    // and 0.15 survive. Release is scaled by 0.6 with a floor of 40 ms: 120 gives 72 and 80 gives
    // 48.
    const Case cases[] = {
        {0.25, 120, 0.3, 0.12, 72, 0.3},
        {0.10, 50, 0.55, 0.10, 40, 0.3},  // release 30 raised to 40
        {0.45, 80, 0.15, 0.12, 48, 0.15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.releaseMs);
        MasterSettings base;
        base.compAmount = c.compAmount;
        base.releaseMs = c.releaseMs;
        base.character = c.character;
        base.ceilingDbtp = -0.3;
        const MasterSettings s = targetSettings("club", base);
        EXPECT_DOUBLE_EQ(s.compAmount, c.wantComp);
        EXPECT_DOUBLE_EQ(s.releaseMs, c.wantRelease);
        EXPECT_DOUBLE_EQ(s.character, c.wantCharacter);
        EXPECT_EQ(s.targetLufs, -8);
        EXPECT_EQ(s.ceilingDbtp, -1);
        EXPECT_DOUBLE_EQ(clubSettings(base).releaseMs, c.wantRelease);
    }
}

TEST(TargetSettings, VinylCrossoverAndShelf)
{
    // Vinyl subtracts 1.5 dB from the base shelf instead of setting a fixed value: 2 becomes 0.5,
    // 0 becomes -1.5 and -1 becomes -2.5.
    for (double shelf : {0.0, 2.0, -1.0}) {
        SCOPED_TRACE(shelf);
        MasterSettings base = presetByName("club");
        base.highShelfDb = shelf;
        const MasterSettings s = targetSettings("vinyl", base);
        EXPECT_DOUBLE_EQ(s.highShelfDb, shelf - 1.5);
        EXPECT_EQ(s.stereoLowCrossoverHz, 150);
        EXPECT_EQ(s.targetLufs, -14);
        EXPECT_EQ(s.ceilingDbtp, -1);
        // Unlike club, vinyl leaves the compression amount of its base alone.
        EXPECT_EQ(s.compAmount, base.compAmount);
        EXPECT_EQ(vinylSettings(base).highShelfDb, s.highShelfDb);
    }
}

TEST(TargetSettings, StreamingChangesOnlyTargetAndCeiling)
{
    MasterSettings base = presetByName("trapsoul");
    // Both values differ from the expected -14 and -1, so the test fails if either is merely
    // carried over from the base.
    base.targetLufs = -9;
    base.ceilingDbtp = -0.5;
    const MasterSettings s = targetSettings("streaming", base);
    EXPECT_EQ(s.targetLufs, -14);
    EXPECT_EQ(s.ceilingDbtp, -1);
    EXPECT_EQ(s.name, base.name);
    EXPECT_EQ(s.compAmount, base.compAmount);
    EXPECT_EQ(s.releaseMs, base.releaseMs);
    EXPECT_EQ(s.highShelfDb, base.highShelfDb);
    EXPECT_EQ(s.stereoLowCrossoverHz, base.stereoLowCrossoverHz);
    EXPECT_EQ(streamingSettings(base).targetLufs, -14);
}

TEST(TargetSettings, NamesAreExact)
{
    // A misspelt name gets 1.0 here without an exception, while targetSettings rejects it below,
    // so the multiband amount can't be used to detect a wrong name.
    EXPECT_EQ(targetMbAmount("vinyl"), 1.3);
    EXPECT_EQ(targetMbAmount("Vinyl"), 1.0);
    EXPECT_EQ(targetMbAmount("club"), 1.0);
    EXPECT_EQ(targetMbAmount(""), 1.0);
    for (const char* name : {"Vinyl", "", "streaming "}) {
        SCOPED_TRACE(name);
        try {
            targetSettings(name, MasterSettings{});
            // Without this, a call that returns normally would skip the catch block and the test
            // would pass.
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), std::string("unknown target: ") + name);
        }
    }
}

TEST(ExportTargets, RendersEachNameInOrderAtCeilingMinusOne)
{
    const AudioBuffer source = testsig::music(2, 44100);
    MasterSettings base = presetByName("streaming");
    base.ceilingDbtp = -0.2;
    // The repeated name shows that the result has one entry per list entry, in list order, with
    // duplicates kept.
    const std::vector<std::string> names = {"vinyl", "club", "streaming", "vinyl"};
    const std::vector<TargetMaster> versions = exportTargets(source, base, names, nullptr, 1, true, 1.5, true);
    ASSERT_EQ(versions.size(), names.size());
    const double targets[] = {-14, -8, -14, -14};
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const TargetMaster& v = versions[i];
        EXPECT_EQ(v.target, names[i]);
        EXPECT_EQ(v.ceilingDb, -1);
        EXPECT_EQ(v.audio.frames(), source.frames());
        // Exact equality: the reported figures must be measurements of the finished audio, not
        // estimates or values kept from an earlier step.
        EXPECT_EQ(v.integratedLufs, integratedLoudness(v.audio));
        EXPECT_EQ(v.truePeakDb, truePeakDb(v.audio));
        // Loudness may miss its target by 0.15, but the true peak gets no tolerance above the
        // ceiling.
        EXPECT_NEAR(v.integratedLufs, targets[i], 0.15);
        EXPECT_LE(v.truePeakDb, -1);
    }
    // Each version is the destination chain with that destination's settings and multiband amount (1.3 for
    // vinyl), also where the versions share their dynamics steps.
    for (size_t i : {0, 2}) {
        SCOPED_TRACE(names[i]);
        // The arguments around the settings repeat those given to exportTargets above; a
        // sample-exact match depends on keeping the two calls in step.
        const AudioBuffer chain = masterChain(source, targetSettings(names[i], base), nullptr, 1, true, 1.5, true,
                                              names[i] == "vinyl" ? 1.3 : 1.0);
        EXPECT_EQ(versions[i].audio.samples, chain.samples);
    }
    // The second vinyl entry must hold the full audio too, not a buffer emptied when the first one
    // was filled.
    EXPECT_EQ(versions[3].audio.samples, versions[0].audio.samples);
}

TEST(ExportTargets, EmptyListAndUnknownName)
{
    const AudioBuffer source = testsig::music(0.5, 44100);
    EXPECT_TRUE(exportTargets(source, MasterSettings{}, {}, nullptr, 1, false, 1.5, true).empty());
    try {
        // The valid name comes first, yet the whole call ends in an exception, so the caller gets
        // no partial list. The message names the entry that failed.
        exportTargets(source, MasterSettings{}, {"streaming", "Vinyl"}, nullptr, 1, false, 1.5, true);
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "unknown target: Vinyl");
    }
}

TEST(ExportTargets, ChainErrorPassesThroughFromEveryVersion)
{
    const AudioBuffer source = testsig::music(0.5, 44100);
    const Profile unusable;  // no spectrum
    try {
        // Other tests pass nullptr in this place and render normally. A Profile without a spectrum
        // makes the chain throw, and the caller must see that exception's type and text even
        // though three versions were requested.
        exportTargets(source, MasterSettings{}, {"streaming", "club", "vinyl"}, &unusable, 1, false, 1.5, true);
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "profile: unusable spectrum");
    }
}

TEST(ExportTargets, ASourceGivenUpRendersTheSameVersions)
{
    // Versions that share a multiband result (streaming and club) and one that has it alone (vinyl), with and
    // without the resonance repair that runs before the multiband step.
    const AudioBuffer source = testsig::music(2, 44100);
    const MasterSettings base = presetByName("streaming");
    for (const bool autoDynamics : {false, true}) {
        for (const std::vector<std::string>& names :
             {std::vector<std::string> {"streaming", "club", "vinyl"}, std::vector<std::string> {"club"}}) {
            SCOPED_TRACE(names.size());
            const auto kept = exportTargets(source, base, names, nullptr, 1, autoDynamics, 1.5, true);
            // The temporary copy is an rvalue, so exportTargets may take over its storage, while
            // source stays intact for the next combinations.
            const auto given = exportTargets(AudioBuffer(source), base, names, nullptr, 1, autoDynamics, 1.5, true);
            ASSERT_EQ(given.size(), kept.size());
            for (size_t i = 0; i < kept.size(); ++i) {
                // Reusing a given-up buffer must not disturb a version rendered later from the
                // same data, hence the exact comparison for each name.
                EXPECT_EQ(given[i].audio.samples, kept[i].audio.samples) << names[i];
                EXPECT_EQ(given[i].integratedLufs, kept[i].integratedLufs);
                EXPECT_EQ(given[i].truePeakDb, kept[i].truePeakDb);
            }
        }
    }
}
