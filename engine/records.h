// Audio buffer, render settings, profile record and the eight named presets.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mastering {

// Interleaved 64-bit samples (frame f, channel c at f * channels + c), full scale 1.0.
struct AudioBuffer {
    // The size need not be a multiple of channels: 7 samples with 2 channels make 3 frames, and a
    // loop bounded by samples.size() reaches the leftover value that frames() hides.
    std::vector<double> samples;
    int32_t channels = 0;
    int32_t sampleRate = 0;

    // Whole frames; a trailing partial frame is ignored. 0 without channels.
    size_t frames() const { return channels > 0 ? samples.size() / static_cast<size_t>(channels) : 0; }
};

// Every knob of one render.
struct MasterSettings {
    // The preset functions overwrite just the fields their tables have columns for, so the
    // defaults from here down are preset values too: changing saturation leaves the eight presets
    // alone, while changing clipOversampling changes them all.
    std::string name = "Custom";
    double targetLufs = -14;
    double ceilingDbtp = -1;
    double lowShelfDb = 0;
    double highShelfDb = 0;
    double tiltDb = 0;
    double presenceDb = 0;
    double compAmount = 0.25;
    double compThresholdDb = -18;
    double presetFactor = 1.0;
    double stereoLowCrossoverHz = 120;
    // The basic presets have no width column and keep this 0.5; the advanced rows replace it with
    // 0.475 to 0.75.
    double width = 0.5;
    bool widthByBand = false;
    double sideGainLow = 0;
    double sideGainMid = 1;
    double sideGainHigh = 1;
    double stereoHighCrossoverHz = 2500;
    double saturation = 0.1;
    double shimmer = 0;
    double clipAmount = 0;
    int32_t clipOversampling = 16;
    double clipCrossoverHz = 150;
    bool loudAuto = false;
    bool allowHarshFix = true;
    double releaseMs = 120;
    double character = 0.3;
    bool bassProtect = false;
    double bassProtectLowHz = 110;
    double bassProtectReleaseMs = 170;
    bool bassLimiter = false;
    bool smartBass = false;
    double smartBassStrength = 1;
    double smartBassThresholdDb = -3;
    double smartBassLookaheadMs = 6;
    double smartBassReleaseMs = 140;
    double bassSplitHz = 120;
    bool anticipatoryBass = false;
    double anticipatoryThresholdDb = -4;
    double anticipatoryStrength = 1;
    double anticipatoryLookaheadMs = 8;
    double anticipatoryReleaseMs = 180;
    double highPassHz = 0;
    double extraPeakDb = 0;
    double extraPeakHz = 300;
    double multibandAmount = 0;
    double bandAmounts[4] = {1, 1, 1, 1};  // "sub", "boom", "body", "harsh"
    double depth = 0;
    bool audiophile = false;
    int32_t oversampling = 16;
    bool linearPhase = false;
};

// A tonal profile as the chain applies it. spectrum point j of F lies at j * (spectrumFs / 2) / (F - 1) Hz.
struct Profile {
    std::string name;
    int32_t nRefs = 0;
    std::vector<std::string> refNames;
    // The grid formula divides by F - 1, so it needs at least two points; 2049 points at a
    // spectrumFs of 44100 lie 22050 / 2048, about 10.77 Hz, apart, with the last one at 22050 Hz.
    std::vector<double> spectrum;
    int32_t spectrumFs = 44100;
    double lufs = 0;
    double crestDb = 0;
    double width = 0;
    double lowCorr = 0;
    double highCorr = 0;
    double bassMonoHz = 0;
    double spreadDb = 0;
};

// Receives the finished fraction 0..1; returning false cancels (the engine throws "canceled").
using ProgressFn = std::function<bool(double)>;

namespace detail {
// Shared start of both preset families. The shimmer set here survives in the advanced presets,
// whose table has no column for it; the basic ones overwrite it with the 0.3 or 0.4 of their rows.
inline MasterSettings presetBase()
{
    MasterSettings s;
    s.shimmer = 0.4;
    return s;
}
}  // namespace detail

// Basic presets: "studio", "streaming", "club", "trapsoul" (exact, case-sensitive keys).
inline MasterSettings presetByName(const std::string& key)
{
    // Rows are filled by position, so the member order here and the value order below must change
    // together. In the club row -8.5 lands in targetLufs and the closing -2.5 in extraPeakDb.
    // Values left off the end of a row become zero or false without an error.
    struct Column {
        const char* key;
        const char* name;
        double targetLufs, ceilingDbtp, lowShelfDb, highShelfDb, tiltDb, presenceDb, compAmount, compThresholdDb,
            presetFactor, stereoLowCrossoverHz, saturation, shimmer, releaseMs, character;
        bool bassProtect;
        double highPassHz, extraPeakDb;
    };
    static const Column kColumns[] = {
        {"studio", "Studio (streaming-safe, fully manual)", -14, -1, 0, 0, 0, 0, 0.2, -18, 1.0, 120, 0.08, 0.3, 120,
         0.3, false, 0, 0},
        {"streaming", "Streaming (transparent -14)", -14, -1, 0, 0, 0, 0, 0.15, -18, 1.0, 120, 0.05, 0.3, 120, 0.3,
         false, 0, 0},
        {"club", "Loud & Punchy (drill/club)", -8.5, -0.8, 1.5, 0, 0, 1.0, 0.45, -16, 1.0, 140, 0.06, 0.4, 80, 0.15,
         true, 30, -2.5},
        {"trapsoul", "Warm & Smooth (trapsoul)", -11, -1, 1.0, -1.0, -0.8, 0.8, 0.3, -18, 1.08, 110, 0.06, 0.4, 120,
         0.55, true, 30, -2.0},
    };
    for (const Column& c : kColumns) {
        if (key != c.key)
            continue;
        MasterSettings s = detail::presetBase();
        s.name = c.name;
        s.targetLufs = c.targetLufs;
        s.ceilingDbtp = c.ceilingDbtp;
        s.lowShelfDb = c.lowShelfDb;
        s.highShelfDb = c.highShelfDb;
        s.tiltDb = c.tiltDb;
        s.presenceDb = c.presenceDb;
        s.compAmount = c.compAmount;
        s.compThresholdDb = c.compThresholdDb;
        s.presetFactor = c.presetFactor;
        s.stereoLowCrossoverHz = c.stereoLowCrossoverHz;
        s.saturation = c.saturation;
        s.shimmer = c.shimmer;
        s.releaseMs = c.releaseMs;
        s.character = c.character;
        s.bassProtect = c.bassProtect;
        s.highPassHz = c.highPassHz;
        // extraPeakHz has no column, so the -2.5 and -2 dB of the club and trapsoul rows go with
        // its default of 300 Hz.
        s.extraPeakDb = c.extraPeakDb;
        return s;
    }
    // An empty key and the advanced keys end here too: neither lookup tries the other's table, so
    // a caller that accepts all eight keys has to pick the function itself.
    throw std::invalid_argument("unknown preset: " + key + " (studio|streaming|club|trapsoul)");
}

// Advanced presets: "radio_mix", "thump", "super_depth", "spatial".
inline MasterSettings advancedPresetByName(const std::string& key)
{
    MasterSettings s = detail::presetBase();
    s.compThresholdDb = -16;
    // There is no column for ceilingDbtp, bassProtect, highPassHz or extraPeakDb, so the advanced
    // presets keep -1, false, 0 and 0 there. A further setting that differs between these rows
    // needs a member, a value in each row and an assignment in the loop.
    struct Column {
        const char* key;
        const char* name;
        double targetLufs, lowShelfDb, highShelfDb, tiltDb, presenceDb, compAmount, compThresholdDb,
            presetFactor, stereoLowCrossoverHz, width, saturation, releaseMs, character, depth;
    };
    static const Column kColumns[] = {
        {"radio_mix", "Radio Mix", -11, -0.5, 1.0, 0.5, 2.0, 0.5, -16, 0.95, 150, 0.475, 0.12, 90, 0.5, 0},
        {"thump", "Thump", -10, 3.0, 0, -1.0, 0.5, 0.45, -16, 1.1, 110, 0.55, 0.06, 150, 0.4, 0},
        {"super_depth", "Super Depth", -12, 0.5, 1.5, 0, 1.0, 0.3, -18, 1.3, 120, 0.65, 0.08, 120, 0.4, 0.4},
        {"spatial", "Spatial", -12, 0, 2.0, 0, 0.8, 0.25, -18, 1.5, 120, 0.75, 0.06, 120, 0.4, 0.7},
    };
    for (const Column& c : kColumns) {
        if (key != c.key)
            continue;
        s.name = c.name;
        s.targetLufs = c.targetLufs;
        s.lowShelfDb = c.lowShelfDb;
        s.highShelfDb = c.highShelfDb;
        s.tiltDb = c.tiltDb;
        s.presenceDb = c.presenceDb;
        s.compAmount = c.compAmount;
        s.compThresholdDb = c.compThresholdDb;
        s.presetFactor = c.presetFactor;
        s.stereoLowCrossoverHz = c.stereoLowCrossoverHz;
        s.width = c.width;
        s.saturation = c.saturation;
        s.releaseMs = c.releaseMs;
        s.character = c.character;
        s.depth = c.depth;
        return s;
    }
    // Without a match s still holds the base values under the name "Custom"; throwing keeps a
    // mistyped key from passing them off as a preset.
    throw std::invalid_argument("unknown advanced preset: " + key);
}

}  // namespace mastering
