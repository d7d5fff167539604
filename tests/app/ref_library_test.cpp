// The reference library: the store, the loudness match, the band deltas, the selection rules and
// the compare and add tasks on the reference worker. No window; the player has no device.
#include "app_test_support.h"
#include "headless_fixtures.h"
#include "signals.h"
#include "tempdir.h"

#include "app/HeadlessSupport.h"
#include "controller/MainComponent.h"
#include "controller/RefLibrary.h"
#include "engine/loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

MainComponent::RefTrack entry(const juce::String& name, const juce::String& path, double lufs)
{
    MainComponent::RefTrack t;
    t.name = name;
    t.path = path;
    t.lufs = lufs;
    return t;
}

void writeText(const juce::File& file, const std::string& bytes)
{
    std::ofstream out(file.getFullPathName().toStdString(), std::ios::binary);
    out << bytes;
}

// Every test starts and ends without a store, so the other tests' controllers load none.
class RefLibrary : public testing::Test {
protected:
    void SetUp() override { refStoreFile().deleteFile(); }
    void TearDown() override { refStoreFile().deleteFile(); }

    std::string wav(const std::string& name, const mastering::AudioBuffer& audio)
    {
        const auto path = dir / name;
        headless::writeWav(path, audio);
        return path.string();
    }

    // A controller with a bound master: the source mix is the master itself, at `masterLufs` by
    // the report.
    static void bindMaster(MainComponent& mc, const mastering::AudioBuffer& master, double masterLufs)
    {
        mc.sourceAudio = holdAudio(master);
        mc.trackLoaded = true;
        mc.previewMaster = mc.sourceAudio;
        mc.report.valid = true;
        mc.report.integratedLufs = masterLufs;
        mc.hasPreview = true;
        mc.sourceMatchGain = 0.5f;
        mc.masterGain = 1.0f;
        mc.player.load(Zolt::toFloatChannels(master, 1), Zolt::toFloatChannels(master, 1), 0.5f, 1.0f,
                       master.sampleRate);
    }

    static bool settle(MainComponent& mc)
    {
        return apptest::pumpUntil([&] { return !mc.refTaskRunning && !mc.refComparePending && mc.refAddQueue.empty(); },
                                  60000);
    }

    testsig::TempDir dir;
};

TEST_F(RefLibrary, StoreRoundTripKeepsEntriesOrderAndUnmeasuredLoudness)
{
    const std::vector<MainComponent::RefTrack> refs = {
        entry("Song \"One\"", "/music/one.wav", -7.26),
        entry(juce::String::fromUTF8("Caf\xc3\xa9 \xe2\x80\x94 Two"), juce::String::fromUTF8("/m\xc3\xbcsic/two.flac"), -13.0),
        entry("Quiet", "/music/quiet.mp3", kNaN),
    };
    const auto text = refStoreText(refs);
    EXPECT_TRUE(text.contains("\r\n"));
    EXPECT_FALSE(text.replace("\r\n", "").containsChar('\n'));
    EXPECT_TRUE(text.contains("\"lufs\": null"));
    EXPECT_LT(text.indexOf("\"name\""), text.indexOf("\"path\""));
    EXPECT_LT(text.indexOf("\"path\""), text.indexOf("\"lufs\""));

    const auto back = parseRefStore(text);
    ASSERT_EQ(back.size(), refs.size());
    for (size_t i = 0; i < refs.size(); ++i) {
        EXPECT_EQ(back[i].name, refs[i].name);
        EXPECT_EQ(back[i].path, refs[i].path);
        EXPECT_EQ(refMeasured(back[i]), refMeasured(refs[i]));
        if (refMeasured(refs[i])) {
            EXPECT_DOUBLE_EQ(back[i].lufs, refs[i].lufs);
        }
    }
    EXPECT_EQ(refLoudnessText(back[0]), "-7.3 LUFS");
    EXPECT_EQ(refLoudnessText(back[2]), "unmeasured");

    // Through the file: a new controller reads what the last one saved, bytes without a BOM.
    {
        MainComponent mc;
        mc.refs = refs;
        mc.saveRefStore();
    }
    juce::MemoryBlock bytes;
    ASSERT_TRUE(refStoreFile().loadFileAsData(bytes));
    EXPECT_EQ(static_cast<const char*>(bytes.getData())[0], '[');
    EXPECT_EQ(refStoreFile().getParentDirectory().getFileName(), "ZOLT");
    MainComponent reread;
    ASSERT_EQ(reread.refs.size(), 3u);
    EXPECT_EQ(reread.refs[1].name, refs[1].name);
    EXPECT_FALSE(refMeasured(reread.refs[2]));
}

TEST_F(RefLibrary, MalformedStoresLoadEmptyOrPartial)
{
    struct Case {
        const char* label;
        std::string text;
        std::vector<std::string> paths;
    };
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const Case cases[] = {
        { "empty", "", {} },
        { "garbage", "\x01\x02 not json at all {[", {} },
        { "object", "{\"path\": \"/a.wav\"}", {} },
        { "scalar", "42", {} },
        { "deep nesting", deep, {} },
        { "elements that are not objects", "[1, \"x\", null, [], true]", {} },
        { "missing and empty path", "[{\"name\": \"a\"}, {\"name\": \"b\", \"path\": \"\"}]", {} },
        { "partial", "[{\"path\": \"/a.wav\", \"lufs\": -9}, 5, {\"name\": \"x\"}, {\"path\": \"/b.wav\"}]", { "/a.wav", "/b.wav" } },
        { "path of the wrong type", "[{\"path\": {\"x\": 1}}, {\"path\": [\"/c\"]}]", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto refs = parseRefStore(juce::String::fromUTF8(c.text.data(), static_cast<int>(c.text.size())));
        ASSERT_EQ(refs.size(), c.paths.size());
        for (size_t i = 0; i < refs.size(); ++i)
            EXPECT_EQ(refs[i].path.toStdString(), c.paths[i]);
    }

    // Missing, null or non-numeric loudness reads as unmeasured, never as 0.
    const auto loud = parseRefStore("[{\"path\": \"/a\"}, {\"path\": \"/b\", \"lufs\": null}, {\"path\": \"/c\", "
                                    "\"lufs\": \"loud\"}, {\"path\": \"/d\", \"lufs\": 0}, {\"path\": \"/e\", \"lufs\": -11}]");
    ASSERT_EQ(loud.size(), 5u);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(refMeasured(loud[static_cast<size_t>(i)])) << i;
    EXPECT_EQ(loud[3].lufs, 0.0);
    EXPECT_EQ(loud[4].lufs, -11.0);

    // Files: a huge one and one that is not UTF-8 load as an empty library.
    {
        std::ofstream out(refStoreFile().getFullPathName().toStdString(), std::ios::binary);
        out << "[{\"path\": \"/a.wav\", \"lufs\": -9}";
        const std::string pad(1 << 20, ' ');
        for (int i = 0; i < 5; ++i)
            out << pad;
        out << "]";
    }
    EXPECT_TRUE(MainComponent().refs.empty());
    writeText(refStoreFile(), "[{\"path\": \"/a\xff\xfe.wav\"}]");
    EXPECT_TRUE(MainComponent().refs.empty());
    writeText(refStoreFile(), "[{\"path\": \"/ok.wav\", \"lufs\": -8.5}, 17]");
    MainComponent partial;
    ASSERT_EQ(partial.refs.size(), 1u);
    EXPECT_EQ(partial.refs[0].lufs, -8.5);
}

TEST_F(RefLibrary, GainMatchesLoudnessAndIsCappedAtThirtyDb)
{
    struct Case {
        double master, reference, gain;
    };
    const Case cases[] = {
        { -9, -7, 0.7943282 },  // a louder reference plays 2 dB down
        { -9, -9, 1.0 },
        { -9, -15, 1.9952623 },
        { -9, -21, 3.9810717 },  // +12 dB
        { -9, -39, 31.622777 },  // +30 dB: just at the cap
        { -9, -45, 31.622777 },  // a very quiet reference is raised by 30 dB, not 36
        { -9, kNaN, 1.0 },
        { -std::numeric_limits<double>::infinity(), -9, 1.0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        EXPECT_NEAR(refPlaybackGain(refMatchDb(c.master, c.reference)), c.gain, 1e-6);
    }
}

TEST_F(RefLibrary, BandEnergiesSplitLowMidHigh)
{
    double out[3];
    bandEnergiesDb(mastering::AudioBuffer {}, out);
    for (double v : out)
        EXPECT_EQ(v, -120.0);

    struct Case {
        double hz;
        int band;
    };
    for (const auto& c : { Case { 80, 0 }, Case { 1000, 1 }, Case { 6000, 2 } }) {
        SCOPED_TRACE(c.hz);
        bandEnergiesDb(testsig::sine(c.hz, 0.5, 2.0, 44100), out);
        for (int k = 0; k < 3; ++k)
            if (k != c.band) {
                EXPECT_GT(out[c.band], out[k] + 40.0);
            }
        // The planar float form measures the same.
        double planar[3];
        bandEnergiesDb(Zolt::toFloatChannels(testsig::sine(c.hz, 0.5, 2.0, 44100), 1), 44100, planar);
        EXPECT_NEAR(planar[c.band], out[c.band], 0.01);
    }
}

TEST_F(RefLibrary, SelectionAndRemovalFollowTheIndexRules)
{
    MainComponent mc;
    mc.refs = { entry("a", "/a.wav", -9), entry("b", "/b.wav", -9), entry("c", "/c.wav", -9) };

    mc.selectReference(5);
    EXPECT_EQ(mc.selectedRef, -1);
    mc.selectReference(-3);
    EXPECT_EQ(mc.selectedRef, -1);
    mc.selectReference(2);  // no master yet: the choice is only recorded
    EXPECT_EQ(mc.selectedRef, 2);
    EXPECT_FALSE(mc.refTaskRunning);

    mc.removeReference(7);
    mc.removeReference(-1);
    EXPECT_EQ(mc.refs.size(), 3u);
    mc.removeReference(0);  // below the selection: the same song stays selected
    EXPECT_EQ(mc.selectedRef, 1);
    EXPECT_EQ(mc.refs[1].name, "c");
    mc.removeReference(1);  // the selection itself: back to the source mix
    EXPECT_EQ(mc.selectedRef, -1);
    ASSERT_EQ(mc.refs.size(), 1u);
    EXPECT_EQ(parseRefStore(refStoreFile().loadFileAsString()).size(), 1u);
}

TEST_F(RefLibrary, CompareMatchesLoudnessAndDeltasAgainstTheMaster)
{
    const auto master = testsig::music(6.0, 44100);
    const double masterLufs = mastering::integratedLoudness(master);
    MainComponent mc;
    bindMaster(mc, master, masterLufs);
    mc.refs = { entry("same", wav("same.wav", master), masterLufs), entry("louder", wav("louder.wav", master), masterLufs + 2) };

    mc.selectReference(0);
    EXPECT_EQ(mc.refComparedIndex, -1);  // nothing to show before the compare has run
    ASSERT_TRUE(settle(mc));
    EXPECT_EQ(mc.selectedRef, 0);
    EXPECT_EQ(mc.refComparedIndex, 0);
    for (double d : mc.refBandDeltaDb)
        EXPECT_NEAR(d, 0.0, 0.05);  // identical spectra and loudness
    ASSERT_NE(mc.player.source, nullptr);
    EXPECT_NEAR(mc.player.source->gainA, 1.0f, 1e-6);
    EXPECT_EQ(mc.player.source->gainB, 1.0f);
    EXPECT_EQ(mc.player.source->sideA.getNumSamples(), static_cast<int>(master.frames()));

    // A -9 master against a reference stored at -7 plays the reference at 0.794 (-2 dB); the same
    // audio turned down 2 dB has 2 dB less in every band than the master.
    mc.report.integratedLufs = -9;
    mc.refs[1].lufs = -7;
    mc.selectReference(1);
    ASSERT_TRUE(settle(mc));
    EXPECT_NEAR(mc.player.source->gainA, 0.7943282f, 1e-5);
    for (double d : mc.refBandDeltaDb)
        EXPECT_NEAR(d, 2.0, 0.05);

    // Back to the source mix: the master job's pair returns.
    mc.selectReference(-1);
    EXPECT_FALSE(mc.refTaskRunning);
    EXPECT_EQ(mc.player.source->gainA, 0.5f);
    EXPECT_NEAR(mc.refBandDeltaDb[0], 2.0, 0.05);  // kept from the last compare
}

TEST_F(RefLibrary, ReferenceAtAnotherRateIsConvertedToTheMastersRate)
{
    const auto master = testsig::sine(440.0, 0.25, 3.0, 44100);
    MainComponent mc;
    bindMaster(mc, master, mastering::integratedLoudness(master));
    const auto ref48 = testsig::sine(1000.0, 0.25, 2.0, 48000, 1);
    mc.refs = { entry("mono 48k", wav("ref48.wav", ref48), mastering::integratedLoudness(ref48)) };
    mc.selectReference(0);
    ASSERT_TRUE(settle(mc));
    ASSERT_EQ(mc.refComparedIndex, 0);

    const auto& a = mc.player.source->sideA;
    EXPECT_EQ(a.getNumChannels(), 1);  // mono stays mono; the mixer plays it on both sides
    EXPECT_NEAR(a.getNumSamples(), 88200, 2);
    // 1 kHz at 44.1 kHz: count rising zero crossings over the middle second.
    int crossings = 0;
    const float* x = a.getReadPointer(0);
    for (int i = 22050; i < 66150; ++i)
        crossings += x[i - 1] < 0.0f && x[i] >= 0.0f;
    EXPECT_NEAR(crossings, 1000, 2);
}

TEST_F(RefLibrary, FailedComparesFallBackToTheSourceMix)
{
    const auto master = testsig::music(3.0, 44100);
    MainComponent mc;
    bindMaster(mc, master, mastering::integratedLoudness(master));
    const auto garbage = dir / "garbage.wav";
    writeText(juce::File(garbage.string()), "RIFF but not really a wave file");
    const auto measurable = testsig::music(2.0, 44100, 2, 3);
    mc.refs = {
        entry("missing", (dir / "missing.wav").string(), -9),
        entry("garbage", garbage.string(), -9),
        entry("silent, unmeasured", wav("silent.wav", testsig::silence(2.0, 44100)), kNaN),
        entry("unmeasured", wav("measurable.wav", measurable), kNaN),
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        mc.refStatus.clear();
        mc.selectReference(i);
        ASSERT_TRUE(settle(mc));
        EXPECT_EQ(mc.selectedRef, -1);
        EXPECT_EQ(mc.player.source->gainA, 0.5f);
        EXPECT_TRUE(mc.refStatus.contains("Comparing with your original mix.")) << mc.refStatus;
        EXPECT_EQ(mc.refs.size(), 4u);  // the entry stays
    }
    EXPECT_FALSE(refMeasured(mc.refs[2]));

    // An unmeasured entry is measured by its compare and the store keeps the figure.
    mc.selectReference(3);
    ASSERT_TRUE(settle(mc));
    EXPECT_EQ(mc.selectedRef, 3);
    EXPECT_NEAR(mc.refs[3].lufs, mastering::integratedLoudness(measurable), 0.01);
    const auto stored = parseRefStore(refStoreFile().loadFileAsString());
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_TRUE(refMeasured(stored[3]));
}

TEST_F(RefLibrary, NewerRequestsAndNewMastersWinOverRunningCompares)
{
    const auto master = testsig::music(4.0, 44100);
    const double lufs = mastering::integratedLoudness(master);
    MainComponent mc;
    bindMaster(mc, master, lufs);
    const auto quiet = testsig::music(4.0, 44100, 2, 5);
    mc.refs = { entry("first", wav("first.wav", master), lufs), entry("second", wav("second.wav", quiet), lufs - 6) };

    // Three clicks in a row: only the last one's result reaches the player.
    mc.selectReference(0);
    mc.selectReference(1);
    mc.selectReference(0);
    mc.selectReference(1);
    ASSERT_TRUE(settle(mc));
    EXPECT_EQ(mc.refComparedIndex, 1);
    EXPECT_NEAR(mc.player.source->gainA, std::pow(10.0, 6.0 / 20.0), 1e-4);

    // A new master bound while a compare runs drops its result (selection back to the mix).
    mc.selectReference(0);
    EXPECT_TRUE(mc.refTaskRunning);
    mc.selectedRef = -1;  // what binding a new master does
    mc.player.load(Zolt::toFloatChannels(master, 1), Zolt::toFloatChannels(master, 1), 0.25f, 1.0f, 44100);
    ASSERT_TRUE(settle(mc));
    EXPECT_EQ(mc.player.source->gainA, 0.25f);
    EXPECT_EQ(mc.refComparedIndex, -1);
}

TEST_F(RefLibrary, AddingMeasuresOnTheWorkerAndRefusesWhatCannotBeMeasured)
{
    MainComponent mc;
    const auto song = testsig::music(2.0, 44100);
    const auto garbage = dir / "noise.mp3";
    writeText(juce::File(garbage.string()), "definitely not audio");

    mc.addReferenceFile(juce::File(wav("silence.wav", testsig::silence(3.0, 44100))));
    mc.addReferenceFile(juce::File(wav("blip.wav", testsig::sine(1000, 0.5, 0.2, 44100))));  // shorter than one block
    mc.addReferenceFile(juce::File(garbage.string()));
    mc.addReferenceFile(juce::File(wav("Song A.wav", song)));
    mc.addReferenceFile(juce::File(wav("Song B.wav", song)));
    EXPECT_TRUE(mc.refTaskRunning);  // the first runs, the rest wait; the call returned at once
    EXPECT_EQ(mc.refAddQueue.size(), 4u);
    ASSERT_TRUE(settle(mc));

    ASSERT_EQ(mc.refs.size(), 2u);
    EXPECT_EQ(mc.refs[0].name, "Song A");
    EXPECT_EQ(mc.refs[1].name, "Song B");
    EXPECT_NEAR(mc.refs[0].lufs, mastering::integratedLoudness(song), 0.01);
    EXPECT_EQ(mc.selectedRef, -1);  // a new entry is not selected
    EXPECT_EQ(parseRefStore(refStoreFile().loadFileAsString()).size(), 2u);
    EXPECT_TRUE(mc.refStatus.isEmpty());  // the last addition went well

    mc.addReferenceFile(juce::File(wav("silence2.wav", testsig::silence(3.0, 44100))));
    ASSERT_TRUE(settle(mc));
    EXPECT_EQ(mc.refStatus, "Not added: \"silence2\" is silent or too short to measure its loudness.");
    mc.addReferenceFile(juce::File(garbage.string()));
    ASSERT_TRUE(settle(mc));
    EXPECT_TRUE(mc.refStatus.startsWith("Could not add \"noise\": ")) << mc.refStatus;
    EXPECT_EQ(mc.refs.size(), 2u);
}

TEST_F(RefLibrary, ClosingDuringATaskWaitsForIt)
{
    const auto song = testsig::music(20.0, 44100);
    const auto path = wav("long.wav", song);
    {
        MainComponent mc;
        mc.addReferenceFile(juce::File(path));
        EXPECT_TRUE(mc.refTaskRunning);
    }  // joined here; its result is dropped
    apptest::pumpFor(50);
    EXPECT_FALSE(refStoreFile().existsAsFile());
}

}  // namespace
