// Real playback for the tests: ALSA's file plugin as the default device. ALSA reads its
// configuration once per process, so a capturing test runs again in a child process whose HOME
// holds the plugin's .asoundrc. Wait for bytes, never for time.
#pragma once

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The file plugin writes into a FIFO; a reader thread drains it at a bounded pace into the capture
// file. A free-running device would write silence at over a gigabyte a second and fill the disk, and
// would race the test through whatever it plays. Each device that opens and writes starts a new capture
// file (the plugin's own truncation), which keeps at most kMaxCaptureBytes; the rest is read and dropped.
// Of a run of silence it keeps the first kMaxSilentRunBytes, so that a device left open while a slow
// machine masters still has room for what the test plays afterwards.
class CaptureReader {
public:
    static constexpr juce::int64 kMaxCaptureBytes = 64 << 20;
    static constexpr juce::int64 kMaxSilentRunBytes = 1 << 20;
    static constexpr juce::int64 kFrameBytes = 2 * sizeof(float);

    CaptureReader(std::string fifo, std::string file, double bytesPerSecond)
        : fifo_(std::move(fifo)), file_(std::move(file)), bytesPerSecond_(bytesPerSecond)
    {
        std::thread([this] { run(); }).detach();
    }

    // Closes the reading end: the device's next write fails (EPIPE), as on a vanished sound card.
    void fail() { failed_ = true; }
    // Reads again, for the device that opens next.
    void restore() { failed_ = false; }
    // How many capture files have been started.
    int files() const { return files_.load(); }

private:
    void run()
    {
        for (;;) {
            if (failed_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            // Non-blocking, so that no writer is needed to open; poll() reports a hang-up only once a
            // writer has come and gone.
            const int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
            if (fd < 0)
                return;
            drain(fd);
            ::close(fd);
        }
    }

    void drain(int fd)
    {
        int out = -1;
        juce::int64 total = 0, written = 0, silentRun = 0, dropped = 0;
        auto started = std::chrono::steady_clock::now();
        std::vector<char> chunk(1 << 16);
        while (!failed_) {
            pollfd p { fd, POLLIN, 0 };
            if (::poll(&p, 1, 5) <= 0)
                continue;
            const auto got = ::read(fd, chunk.data(), chunk.size());
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                break;  // the writer closed the device
            if (got < 0)
                continue;
            if (out < 0) {
                out = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                ++files_;
                started = std::chrono::steady_clock::now();
            }
            // Silence past the run's room is dropped a whole number of stereo float frames at a time, so that
            // what follows keeps its place in the frame.
            const bool silent = std::all_of(chunk.data(), chunk.data() + got, [](char c) { return c == 0; });
            const bool dropSilence = silent && silentRun >= kMaxSilentRunBytes;
            silentRun = silent ? silentRun + got : 0;
            const juce::int64 wanted = dropSilence ? (dropped + got) % kFrameBytes : got;
            const auto kept = std::clamp<juce::int64>(kMaxCaptureBytes - written, 0, wanted);
            if (out >= 0 && kept > 0 && ::write(out, chunk.data(), static_cast<size_t>(kept)) != kept)
                ADD_FAILURE() << "capture write failed";
            written += kept;
            if (dropSilence)
                dropped += got - kept;
            total += got;
            // No faster than bytesPerSecond_ from the first byte on, one chunk of slack.
            const auto due = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                           std::chrono::duration<double>((total - (1 << 16)) / bytesPerSecond_));
            while (!failed_ && std::chrono::steady_clock::now() < due)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (out >= 0)
            ::close(out);
    }

    const std::string fifo_, file_;
    const double bytesPerSecond_;
    std::atomic<bool> failed_ { false };
    std::atomic<int> files_ { 0 };
};

// The reader of this process's capture device, once useCaptureDevice has made it. It lives as long as
// the process: the device may write until the very end.
inline CaptureReader*& captureReader()
{
    static CaptureReader* reader = nullptr;
    return reader;
}

// Makes the file plugin the default device of this process (call before any device opens) and
// returns the file that receives what is played, as raw interleaved float32. The device takes at most
// `realTimes` times the real-time rate of 48 kHz stereo float32. Once per process.
inline juce::File useCaptureDevice(double realTimes = 8.0)
{
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    home.createDirectory();
    const auto capture = home.getChildFile("capture.raw");
    const auto fifo = home.getChildFile("device.fifo");
    fifo.deleteFile();
    capture.deleteFile();
    EXPECT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    // A write after the reader has gone must fail, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(captureReader(), nullptr) << "one capture device per process";
    captureReader() = new CaptureReader(fifo.getFullPathName().toStdString(), capture.getFullPathName().toStdString(),
                                        realTimes * 48000.0 * 2 * sizeof(float));
    home.getChildFile(".asoundrc").replaceWithText("pcm.!default { type file; slave.pcm \"null\"; file \""
                                                   + fifo.getFullPathName() + "\"; format \"raw\" }\n");
    return capture;
}

// The device's next write fails, and it stays failed until restoreCaptureDevice.
inline void failCaptureDevice()
{
    captureReader()->fail();
}

inline void restoreCaptureDevice()
{
    captureReader()->restore();
}

// How many capture files the device has started (one for each device that opened and wrote).
inline int captureFiles()
{
    return captureReader()->files();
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

// The largest |sample| captured from byte `from` on.
inline float capturePeak(const juce::File& capture, juce::int64 from = 0)
{
    float peak = 0.0f;
    for (const float v : capturedSamples(capture, from))
        peak = std::max(peak, std::abs(v));
    return peak;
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
