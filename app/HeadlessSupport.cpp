/*
 * Supplies what the command-line modes share: turning argument text into files, decoding audio
 * into interleaved doubles, replacing output files, and parsing and printing numbers independently
 * of the locale. Audio comes from the decoder through readAudio, which prints nothing and reports
 * a status with a message; readAudioFile reduces that to a bool, while readModeInput prints it and
 * turns it into an exit code. Output goes the other way through replaceFileSafely, which checks
 * the destination, lets the caller fill a staged file and commits it last. No function here keeps
 * state between calls.
 */
#include "app/HeadlessSupport.h"

#include "app/AudioDecoders.h"
#include "app/PathText.h"
#include "engine/cancel.h"
#include "controller/StagedFile.h"
#include "controller/TierTarget.h"
#include "engine/workers.h"

#include <algorithm>
#include <cmath>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace Zolt {

namespace {

// The answer of smartTarget when its JSON holds no usable number.
constexpr double kDefaultTargetLufs = kTierLufs[0];

// Frames decoded per step; the decoder's floats are widened straight into the engine's buffer.
constexpr int kReadBlockFrames = 1 << 16;

std::ostringstream classicStream()
{
    // The classic locale fixes "." as the decimal point and leaves out digit grouping, whatever
    // global locale is set; otherwise the same value could print as "0,50".
    std::ostringstream out;
    out.imbue(std::locale::classic());
    return out;
}

}  // namespace

juce::String argumentText(const char* raw)
{
    return textOfPathBytes(raw);
}

juce::File fileFromArgument(const juce::String& path)
{
    // "~" names the home folder, as the framework reads it.
    if (path.startsWithChar('~'))
        return juce::File::getCurrentWorkingDirectory().getChildFile(path);
    std::string absolute = pathBytes(path);
    if (absolute.empty() || absolute.front() != '/') {
        // The working folder by its own bytes: the framework's reading takes bytes that are not UTF-8 apart.
        std::vector<char> folder(PATH_MAX + 1);
        // The framework's reading of the working folder is only the fallback for a failed getcwd.
        const std::string here = ::getcwd(folder.data(), folder.size()) != nullptr
                                     ? std::string(folder.data())
                                     : pathBytes(juce::File::getCurrentWorkingDirectory());
        absolute = here + "/" + absolute;
    }
    std::vector<std::string> names;
    // Empty pieces are dropped, so "/a//b/" gives a and b. Without a further slash, find returns
    // npos, which min clamps to the size, and the step past it ends the loop.
    for (size_t at = 0; at < absolute.size();) {
        const size_t end = std::min(absolute.find('/', at), absolute.size());
        if (end > at)
            names.push_back(absolute.substr(at, end - at));
        at = end + 1;
    }
    // Name by name: "." goes, and ".." leads to the parent of the folder that the names before it reach through
    // their links, as the system takes it. The last name stays itself, a link included.
    std::string resolved;  // empty for the root
    // Turns false at the first ".." whose folder cannot be resolved and stays false for the rest
    // of the path.
    bool reached = true;
    for (const auto& name : names) {
        if (name == ".")
            continue;
        if (name != "..") {
            resolved += "/" + name;
            continue;
        }
        // The appended "/." makes realpath fail on anything that is not a folder. With /a/link
        // pointing to /b/c, "/a/link/../x" becomes /b/x, where cutting the text alone would give
        // /a/x.
        std::vector<char> real(PATH_MAX + 1);
        // Past a folder that cannot be reached, the names stay under it: the path names nothing, as for the system.
        reached = reached && ::realpath((resolved + "/.").c_str(), real.data()) != nullptr;
        // Only the ".." is skipped: with no folder /gone, "/gone/../x" becomes /gone/x.
        if (!reached)
            continue;
        resolved = real.data();
        // For "/b", and for "/" itself, this leaves the empty string, so ".." at the root stays at
        // the root.
        resolved.erase(resolved.rfind('/'));
    }
    return juce::File(textOfPathBytes(resolved.empty() ? std::string("/") : resolved));
}

namespace {

std::string seconds(int64_t frames, double rate)
{
    // 441000 frames at 44100 give "10.00".
    return fixed(static_cast<double>(frames) / rate, 2);
}

juce::String invalidSamplesText(const juce::String& path, size_t invalid)
{
    return path + " holds " + juce::String(static_cast<juce::int64>(invalid)) +
           (invalid == 1 ? " invalid sample" : " invalid samples") + " (NaN or infinite)";
}

// Faults in the pages of a buffer about to be filled, on helper threads while the decoder fills it from the front:
// fresh memory costs far more to touch the first time than to fill. The contents stay as they are.
class Prefault {
public:
    // Splits the whole pages of the range between at most two threads and returns without waiting
    // for them; the destructor waits. A byte count of 0 starts none, which is how readAudio
    // switches this off for compressed files.
    Prefault(const void* data, size_t bytes)
    {
        constexpr size_t kMinBytes = 16 << 20;
        constexpr size_t kHelpers = 2;
        const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        const auto begin = reinterpret_cast<uintptr_t>(data);
        // The mask arithmetic below needs a power of two. A failed sysconf returns -1, which as an
        // unsigned number is none and ends here too.
        if (bytes < kMinBytes || page == 0 || (page & (page - 1)) != 0)
            return;
        // Whole pages inside the buffer only.
        const uintptr_t first = (begin + page - 1) & ~(page - 1);
        // The start rounds up and the end rounds down, so memory that shares a page with the
        // buffer is left out. With 4096-byte pages a start of 4100 becomes 8192 and an end of
        // 20000 becomes 16384.
        const uintptr_t end = (begin + bytes) & ~(page - 1);
        // Rounded up to a page because madvise wants a page-aligned start: 4097 pages split into
        // 2049 and 2048.
        const uintptr_t share = ((end - first) / kHelpers + page - 1) & ~(page - 1);
        for (uintptr_t at = first; at < end; at += share) {
            const uintptr_t to = std::min(end, at + share);
            try {
                // Populating does not change what the pages hold, so it can overlap with the
                // decoder's writes. The result is ignored: where the kernel refuses the request,
                // the pages are faulted in on first use.
                helpers.push_back(mastering::startThread(
                    [at, to] { ::madvise(reinterpret_cast<void*>(at), to - at, MADV_POPULATE_WRITE); }));
            } catch (const std::system_error&) {
                return;  // no thread to spare: the decoder faults the pages in itself
            }
        }
    }

    ~Prefault()
    {
        // A std::thread destroyed while still joinable ends the process, and the helpers must be
        // done before the memory goes away.
        for (auto& helper : helpers)
            helper.join();
    }

    Prefault(const Prefault&) = delete;
    Prefault& operator=(const Prefault&) = delete;

private:
    std::vector<std::thread> helpers;
};

}  // namespace

// Decodes in blocks into a local buffer and hands it to the caller only at the end, so an
// unreadable or overlong file leaves the caller's buffer empty. Memory failures become a status;
// other exceptions pass through.
AudioRead readAudio(const juce::File& file, mastering::AudioBuffer& out, int maxChannels, double firstSeconds)
{
    constexpr int64_t kMaxFrames = std::numeric_limits<int32_t>::max();
    AudioRead result;
    out = {};
    const auto path = file.getFullPathName();
    try {
        const auto decoder = detail::openDecoder(file, std::max(1, maxChannels), result.message);
        if (decoder == nullptr)
            return result;
        const double rate = decoder->sampleRate;
        // The rate is cast to int32_t below, so one outside that range is refused first. A
        // fraction is cut: 44100.5 is stored as 44100.
        if (rate < 1 || rate >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
            result.message = "cannot read " + path + ": unusable sample rate";
            return result;
        }
        // One frame past the limit tells a file that is too long.
        int64_t limit = kMaxFrames + 1;
        // 2.5 s at 44100 make 110250 frames. Zero, a negative length or less than one frame reads
        // the whole file. The range is compared as double because casting a huge value to int64_t
        // would be undefined.
        const double wanted = std::trunc(firstSeconds * rate);
        if (firstSeconds > 0 && wanted >= 1 && wanted < static_cast<double>(limit))
            limit = static_cast<int64_t>(wanted);

        const int channels = decoder->keptChannels;
        mastering::AudioBuffer audio;
        audio.channels = channels;
        audio.sampleRate = static_cast<int32_t>(rate);
        // Reserving the expected size keeps the resizes below from moving the samples while the
        // helper threads work on their address, as long as the file delivers no more than this.
        const size_t reserved =
            static_cast<size_t>(std::min(decoder->reserveFrames, limit)) * static_cast<size_t>(channels);
        audio.samples.reserve(reserved);
        // A file of stored samples fills what it reserves (a compressed one's reserve is a generous bound).
        const Prefault prefault(audio.samples.data(), decoder->storedSamples ? reserved * sizeof(double) : 0);
        juce::AudioBuffer<float> block(channels, kReadBlockFrames);
        int64_t frames = 0;
        // Tells a source that ran dry from a loop stopped by the limit; only the first can earn
        // the note about a short file.
        bool ended = false;
        while (frames < limit) {
            mastering::checkCancel();
            // The request shrinks to what the limit leaves: 110250 frames arrive as 65536 and then
            // 44714 when the decoder fills each request.
            const int n = decoder->read(block.getArrayOfWritePointers(), channels,
                                        static_cast<int>(std::min<int64_t>(kReadBlockFrames, limit - frames)));
            if (n <= 0) {
                ended = true;
                break;
            }
            // Widened into the buffer's end, one channel at a time.
            const size_t at = audio.samples.size();
            audio.samples.resize(at + static_cast<size_t>(n) * static_cast<size_t>(channels));
            // Hides the parameter of the same name inside the loop and points at this block's
            // first new sample.
            double* out = audio.samples.data() + at;
            for (int c = 0; c < channels; ++c) {
                const float* in = block.getReadPointer(c);
                size_t invalid = 0;
                for (int i = 0; i < n; ++i) {
                    // Frame i of channel c lands at i * channels + c, so in stereo the right
                    // sample of frame 3 has index 7.
                    out[static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(c)] = in[i];
                    // NaN and infinite samples are counted but still stored; the caller decides
                    // through the status whether to use them.
                    invalid += std::isfinite(in[i]) ? 0 : 1;
                }
                result.invalidSamples += invalid;
            }
            frames += n;
            // Without a claimed length there is nothing to measure against. The cap covers files
            // that deliver more frames than they claim.
            if (decoder->claimedFrames > 0)
                mastering::noteProgress(std::min(1.0, static_cast<double>(frames) / decoder->claimedFrames));
        }
        // Reached only through the one extra frame that the default limit allows.
        if (frames > kMaxFrames) {
            result.message = "cannot read " + path + ": longer than " + juce::String(kMaxFrames) + " frames";
            return result;
        }
        // A shortfall within the decoder's slack is accepted silently. Beyond it, 240000 of 480000
        // frames at 48000 read as "5.00 s of 10.00 s".
        if (ended && decoder->claimedFrames > frames + decoder->claimSlack)
            result.shortNote = path + " is shorter than its header says: read " + seconds(frames, rate) + " s of " +
                               seconds(decoder->claimedFrames, rate) + " s";
        // A good read can therefore still carry a message. Invalid samples replace it below, while
        // shortNote keeps its text.
        result.message = result.shortNote;
        if (result.invalidSamples > 0) {
            result.status = AudioRead::Status::invalidSamples;
            result.message = invalidSamplesText(path, result.invalidSamples);
        } else {
            result.status = AudioRead::Status::read;
        }
        out = std::move(audio);
    } catch (const std::bad_alloc&) {
        out = {};
        result.status = AudioRead::Status::outOfMemory;
        result.message = notEnoughMemory(path);
    } catch (const std::length_error&) {
        // Thrown instead of bad_alloc when the requested size exceeds what the container can ever
        // hold, as an absurd length in a header may ask for.
        out = {};
        result.status = AudioRead::Status::outOfMemory;
        result.message = notEnoughMemory(path);
    }
    return result;
}

// Stricter than readAudio: invalid samples count as failure and the buffer is emptied. On success
// the error text may still hold the note about a short file.
bool readAudioFile(const juce::File& file, mastering::AudioBuffer& out, juce::String& error, int maxChannels)
{
    const auto result = readAudio(file, out, maxChannels);
    error = result.message;
    if (result.status == AudioRead::Status::read)
        return true;
    out = {};
    return false;
}

bool readAudioFile(const juce::File& file, mastering::AudioBuffer& out, int maxChannels)
{
    juce::String error;
    return readAudioFile(file, out, error, maxChannels);
}

// An empty result means go on with the buffer; a number is the exit code the mode should return,
// with the reason already printed.
std::optional<int> readModeInput(const juce::File& file, mastering::AudioBuffer& out, const ModeInput& how)
{
    constexpr int kMemoryExit = 1;
    const auto result = readAudio(file, out, how.maxChannels, how.firstSeconds);
    // A caller that takes the note gets it whatever the status, and then it is not printed here.
    if (how.shortNote != nullptr)
        *how.shortNote = result.shortNote;
    switch (result.status) {
    case AudioRead::Status::read:
        if (result.message.isNotEmpty() && how.shortNote == nullptr)
            std::cout << "note: " << printedText(result.message) << "\n";
        // A file without a frame is no input, as a missing one is none.
        if (out.frames() == 0) {
            out = {};
            std::cout << "error: " << printedText(file.getFullPathName()) << " holds no audio\n";
            return how.inputErrorExit;
        }
        return std::nullopt;
    case AudioRead::Status::invalidSamples:
        // The buffer stays as readAudio filled it, and nothing is printed about the invalid
        // samples.
        if (how.keepInvalidSamples)
            return std::nullopt;
        out = {};
        std::cout << "error: " << printedText(result.message) << "\n";
        return how.inputErrorExit;
    case AudioRead::Status::outOfMemory:
        std::cout << "error: " << printedText(result.message) << "\n";
        // Lack of memory is not the input's fault, so it has its own exit code instead of the
        // caller's inputErrorExit.
        return kMemoryExit;
    case AudioRead::Status::unreadable:
        // The other cases return, so only an unreadable file reaches the line after the switch,
        // which opens with the caller's own wording.
        break;
    }
    std::cout << how.unreadableLine << ": " << printedText(detail::reasonOf(result.message, file.getFullPathName())) << "\n";
    return how.inputErrorExit;
}

std::string readErrorLine(const juce::File& file)
{
    return "read error: " + printedText(file.getFullPathName()).toStdString();
}

std::string notEnoughMemory(const juce::String& what)
{
    return what.isEmpty() ? "not enough memory" : "not enough memory for " + printedText(what).toStdString();
}

juce::String writeProblem(const juce::File& destination)
{
    // A problem with the folder takes precedence over one with the file itself. An empty text
    // means that neither was found.
    const auto folder = zoltx::folderProblem(destination.getParentDirectory());
    return folder.isNotEmpty() ? folder : zoltx::replaceProblem(destination);
}

bool replaceFileSafely(const juce::File& destination,
                       const std::function<bool(const juce::File& temp, juce::String& why)>& write, juce::String& why)
{
    why = writeProblem(destination);
    if (why.isNotEmpty())
        return false;
    // Written unnamed beside the destination: Ctrl-C, SIGTERM or SIGKILL leave nothing behind.
    zoltx::StagedFile staged(destination, false, why);
    if (!staged.isOpen())
        return false;
    if (!write(staged.path(), why)) {
        // Gives callers a reason to print even when the writer returned false without one.
        if (why.isEmpty())
            why = "the write did not complete";
        return false;
    }
    // The commit comes only after the writer has reported success.
    return staged.commit(why);
}

juce::String tierWord(const juce::String& word)
{
    // Returns the list's spelling, so "HIGH" becomes "High". tierTarget compares exactly and would
    // take "HIGH" for Low, so user input should pass through here first.
    for (const char* tier : {"Low", "Mid", "High", "Smart"})
        if (word.equalsIgnoreCase(tier))
            return tier;
    return {};
}

std::string unknownTierLine(const juce::String& word)
{
    return "error: unknown tier: " + printedText(word).toStdString() + " (Low|Mid|High|Smart)";
}

std::optional<mastering::MasterSettings> presetOrSay(const juce::String& word)
{
    try {
        // An unknown name arrives as invalid_argument and becomes a printed line and an empty
        // result instead of ending the mode.
        return mastering::presetByName(word.toStdString());
    } catch (const std::invalid_argument& e) {
        std::cout << "error: " << printedText(juce::String::fromUTF8(e.what())) << "\n";
        return std::nullopt;
    }
}

std::optional<double> decimalNumber(const juce::String& text)
{
    // [+-] digits [. digits] [e [+-] digits], with a digit before or after the point; scanned by hand, since
    // a regular expression recurses once per character.
    const auto trimmed = text.trim().toStdString();
    size_t i = 0;
    // Moves the shared index past a run of digits and returns the length of the run, so 0 means
    // there was none.
    const auto digits = [&] {
        const auto start = i;
        while (i < trimmed.size() && trimmed[i] >= '0' && trimmed[i] <= '9')
            ++i;
        return i - start;
    };
    if (i < trimmed.size() && (trimmed[i] == '+' || trimmed[i] == '-'))
        ++i;
    // Counts the digits on both sides of the point: "5." and ".5" pass, while "." and "-" fail.
    auto mantissa = digits();
    if (i < trimmed.size() && trimmed[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return std::nullopt;
    if (i < trimmed.size() && (trimmed[i] == 'e' || trimmed[i] == 'E')) {
        ++i;
        if (i < trimmed.size() && (trimmed[i] == '+' || trimmed[i] == '-'))
            ++i;
        if (digits() == 0)
            return std::nullopt;
    }
    // Any leftover character rejects the whole text, as in "1,5", "0x10" or "3 dB".
    if (i != trimmed.size())
        return std::nullopt;
    std::istringstream in(trimmed);
    in.imbue(std::locale::classic());
    double value = 0;
    in >> value;
    // Well-formed text can still be out of range: "1e999" passes the scan and fails here.
    if (in.fail() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

double tierTarget(const juce::String& tier)
{
    // No club target is set here (High takes its default), and Smart is not known: it counts as Low.
    const int index = tier == "Mid" ? 1 : tier == "High" ? kHighTier : tier == "Smart" ? kSmartTier : 0;
    return tierTargetLufs(index, kTierLufs[kHighTier], kTierLufs[0]);
}

double smartTarget(const juce::String& json)
{
    juce::var parsed;
    if (juce::JSON::parse(json, parsed).failed())
        return kDefaultTargetLufs;
    // Gives a void value for a missing key and for JSON that is not an object; the type check
    // below turns both into the default.
    const auto target = parsed.getProperty("target_lufs", juce::var());
    // A number in quotes also falls back. Without this check the cast would convert strings and
    // booleans to some number.
    if (!(target.isDouble() || target.isInt() || target.isInt64()))
        return kDefaultTargetLufs;
    return static_cast<double>(target);
}

juce::String withoutNameCharacters(const juce::String& text)
{
    // The characters are dropped, not replaced: "a/b" becomes "ab", and text made only of them
    // becomes empty.
    return text.removeCharacters("/\\:*?\"<>|");
}

std::string fixed(double value, int decimals)
{
    auto out = classicStream();
    out.setf(std::ios_base::fixed, std::ios_base::floatfield);
    out.precision(decimals);
    out << value;
    return out.str();
}

std::string streamFormat(double value)
{
    // The stream's default format keeps six significant digits: 1234567 prints as "1.23457e+06".
    auto out = classicStream();
    out << value;
    return out.str();
}

std::string truncatedInteger(double value)
{
    // NaN and infinity have no integer part and print as the stream writes them.
    if (!std::isfinite(value))
        return streamFormat(value);
    // Cuts toward zero: -2.7 gives "-2" and -0.4 gives "0".
    return fixed(std::trunc(value) + 0.0, 0);  // + 0.0 turns -0 into 0
}

juce::AudioBuffer<float> toFloatChannels(const mastering::AudioBuffer& buffer, int minChannels)
{
    // Channels beyond the source's own stay silent: mono with a minimum of 2 gets an empty second
    // channel.
    const int channels = std::max(buffer.channels, minChannels);
    const auto frames = buffer.frames();
    juce::AudioBuffer<float> result(channels, static_cast<int>(frames));
    // The constructor leaves the memory uninitialised, so the added channels need this.
    result.clear();
    for (int c = 0; c < buffer.channels; ++c) {
        float* dest = result.getWritePointer(c);
        for (size_t i = 0; i < frames; ++i)
            dest[i] = static_cast<float>(buffer.samples[i * static_cast<size_t>(buffer.channels) + static_cast<size_t>(c)]);
    }
    return result;
}

double maxSampleDifference(const mastering::AudioBuffer& a, const mastering::AudioBuffer& b)
{
    // Compares only the common length and ignores a longer tail; two buffers without a common
    // sample give 0. Equal positions mean the same frame and channel only when both have the same
    // channel count.
    const size_t n = std::min(a.samples.size(), b.samples.size());
    double largest = 0;
    for (size_t i = 0; i < n; ++i)
        largest = std::max(largest, std::abs(a.samples[i] - b.samples[i]));
    return largest;
}

}  // namespace Zolt
