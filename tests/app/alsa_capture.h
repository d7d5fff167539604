// Real playback for the tests: ALSA's file plugin as the default device. ALSA reads its
// configuration once per process, so a capturing test runs again in a child process whose HOME
// holds the plugin's .asoundrc. The device is not paced: wait for bytes, never for time.
#pragma once

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace apptest {

inline constexpr const char* kCaptureVariable = "ZOLT_ALSA_CAPTURE_CHILD";

// In the test process: runs the test `fullName` in a child process that captures, checks that it
// passed and returns true (the caller then returns). In that child: returns false.
inline bool runInCaptureChild(const char* fullName)
{
    if (std::getenv(kCaptureVariable) != nullptr)
        return false;
    ::setenv(kCaptureVariable, "1", 1);
    juce::ChildProcess child;
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    const bool started = child.start(juce::StringArray { self, juce::String("--gtest_filter=") + fullName });
    ::unsetenv(kCaptureVariable);
    EXPECT_TRUE(started);
    if (!started)
        return true;
    const auto output = child.readAllProcessOutput().toStdString();
    EXPECT_EQ(child.getExitCode(), 0u) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    return true;
}

// Makes the file plugin the default device of this process (call before any device opens) and
// returns the file that receives what is played, as raw interleaved float32.
inline juce::File useCaptureDevice()
{
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    home.createDirectory();
    const auto capture = home.getChildFile("capture.raw");
    home.getChildFile(".asoundrc").replaceWithText("pcm.!default { type file; slave.pcm \"null\"; file \""
                                                   + capture.getFullPathName() + "\"; format \"raw\" }\n");
    return capture;
}

// Files of this process may grow to `bytes` at most (RLIM_INFINITY: no limit): the device's
// write past it fails, as on a full disk or a vanished sound card.
inline void limitFileSize(rlim_t bytes)
{
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit {};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
}

// The captured float32 samples from byte `from` on.
inline std::vector<float> capturedSamples(const juce::File& capture, juce::int64 from = 0)
{
    juce::MemoryBlock data;
    capture.loadFileAsData(data);
    const auto* samples = static_cast<const float*>(data.getData());
    const auto count = static_cast<juce::int64>(data.getSize() / sizeof(float));
    std::vector<float> out;
    for (juce::int64 i = std::max<juce::int64>(0, from / 4); i < count; ++i)
        out.push_back(samples[i]);
    return out;
}

// The largest |sample| of the last `bytes` captured: the device writes silence while nothing plays,
// and a busy machine may keep the player from starting for a while.
inline float recentPeak(const juce::File& capture, juce::int64 bytes = 1 << 16)
{
    juce::FileInputStream in(capture);
    if (!in.openedOk())
        return 0.0f;
    const auto from = std::max<juce::int64>(0, (in.getTotalLength() - bytes) / 4 * 4);
    in.setPosition(from);
    std::vector<float> samples(static_cast<size_t>(bytes / 4));
    const int got = std::max(0, in.read(samples.data(), static_cast<int>(bytes))) / 4;
    float peak = 0.0f;
    for (int i = 0; i < got; ++i)
        peak = std::max(peak, std::abs(samples[static_cast<size_t>(i)]));
    return peak;
}

// One channel of the captured interleaved frames.
inline std::vector<float> captureChannel(const juce::File& capture, int channels, int channel)
{
    const auto all = capturedSamples(capture);
    std::vector<float> out;
    for (size_t i = static_cast<size_t>(channel); i < all.size(); i += static_cast<size_t>(channels))
        out.push_back(all[i]);
    return out;
}

}  // namespace apptest
