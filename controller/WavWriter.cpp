/*
 * Turns tag metadata and planar float audio into a complete WAV byte stream. Tags first become key
 * and text pairs, which the stream writer packs into one padded chunk body. Every size is worked
 * out from the frame count and that body before the first byte goes out, so the header is built in
 * memory, written once and never patched. The samples follow in interleaved blocks, and the first
 * failed write ends the job with whatever was already written left in the stream.
 */
#include "controller/WavWriter.h"

#include "app/PathText.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

namespace zoltx {

namespace {

// Bounds the conversion buffer whatever the track length: stereo at 24 bits needs 8192 * 6 = 49152
// bytes.
constexpr int kBlockFrames = 8192;
constexpr uint64_t kRiffSizeLimit = 0xFFFFFFFFull;
constexpr uint32_t kFormatPcm = 1;
constexpr uint32_t kFormatExtensible = 0xFFFE;
constexpr uint32_t kFmtPcmBytes = 16;
constexpr uint32_t kFmtExtensibleBytes = 40;
// Valid bits (2), speaker mask (4) and format GUID (16); with the 16 plain bytes and this 2-byte
// count itself they make the 40 of the extensible form.
constexpr uint32_t kExtensionBytes = 22;
constexpr uint32_t kDs64Bytes = 28;
// KSDATAFORMAT_SUBTYPE_PCM.
constexpr unsigned char kPcmGuid[16] = { 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };

// Low byte first, as RIFF needs on any host; bits above the sixteenth are dropped.
void put16(std::string& s, uint32_t v)
{
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& s, uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

void put64(std::string& s, uint64_t v)
{
    put32(s, static_cast<uint32_t>(v & 0xFFFFFFFFull));
    put32(s, static_cast<uint32_t>(v >> 32));
}

// Copies exactly four bytes without looking for a NUL, so `id` must point to at least four.
void putId(std::string& s, const char* id)
{
    s.append(id, 4);
}

// "INFO" and its entries, each text with its closing NUL and padded to an even length.
std::string infoBody(const std::vector<InfoEntry>& info)
{
    std::string body = "INFO";
    for (const auto& [key, text] : info) {
        const char* bytes = text.toRawUTF8();
        const size_t n = std::strlen(bytes) + 1;
        // Short keys are filled with spaces, since an id must take four bytes.
        const auto id = (key + "    ").substring(0, 4);
        putId(body, id.toRawUTF8());
        // The size counts the closing NUL but not the pad byte: "Abba" stores 5 and takes 6.
        put32(body, static_cast<uint32_t>(n));
        body.append(bytes, n);
        if ((n & 1) != 0)
            body.push_back('\0');
    }
    return body;
}

// The framework writer's conversion of a float sample to 32 bits.
int32_t toInt32(float sample)
{
    const double x = sample;
    if (x <= -1.0)
        return INT_MIN;
    if (x >= 1.0)
        return INT_MAX;
    // Worked in double because a float cannot hold INT_MAX exactly: 0.25 gives 536870911.75,
    // rounded to 536870912.
    return juce::roundToInt(static_cast<double>(INT_MAX) * x);
}

}  // namespace

std::vector<InfoEntry> infoEntries(const Meta& meta)
{
    std::vector<InfoEntry> entries;
    const std::pair<const char*, const juce::String*> texts[] = {
        { "INAM", &meta.title }, { "IART", &meta.artist }, { "IPRD", &meta.album },
        { "IGNR", &meta.genre }, { "ICMT", &meta.comment },
    };
    for (const auto& [key, value] : texts)
        if (value->isNotEmpty())
            entries.emplace_back(key, Zolt::shownText(*value));  // a title from a name that is not UTF-8 as shown
    if (meta.year > 0)
        entries.emplace_back("ICRD", juce::String(meta.year));
    if (meta.trackNumber > 0)
        entries.emplace_back("IPRT", juce::String(meta.trackNumber));
    return entries;
}

bool writeWavStream(juce::OutputStream& out, const juce::AudioBuffer<float>& planar, int sampleRate,
                    int bitsPerSample, const std::vector<InfoEntry>& info)
{
    const int channels = planar.getNumChannels();
    const int frames = planar.getNumSamples();
    if (channels <= 0 || frames <= 0 || sampleRate <= 0 || (bitsPerSample != 16 && bitsPerSample != 24))
        return false;

    const uint32_t bytesPerSample = static_cast<uint32_t>(bitsPerSample / 8);
    const uint32_t bytesPerFrame = bytesPerSample * static_cast<uint32_t>(channels);
    // Widened before multiplying, as a long track's byte count can pass 32 bits.
    const uint64_t dataBytes = static_cast<uint64_t>(frames) * bytesPerFrame;
    const std::string list = info.empty() ? std::string() : infoBody(info);
    const uint64_t listBytes = list.empty() ? 0 : 8 + list.size();
    // Mono and stereo as plain PCM, which every reader takes; more channels need the extensible form.
    const bool extensible = channels > 2;
    const uint32_t fmtBytes = extensible ? kFmtExtensibleBytes : kFmtPcmBytes;
    // Counts everything after the 8-byte RIFF header: 1000 stereo frames at 16 bits without tags
    // give 4 + 8 + 16 + 8 + 4000 = 4036. Keep it in step with the chunks written below.
    uint64_t riffBytes = 4 + 8 + fmtBytes + listBytes + 8 + dataBytes + (dataBytes & 1);
    const bool rf64 = riffBytes > kRiffSizeLimit;
    if (rf64)
        riffBytes += 8 + kDs64Bytes;

    std::string header;
    putId(header, rf64 ? "RF64" : "RIFF");
    // In RF64 the 32-bit sizes hold all ones, and readers take the real ones from ds64, which must
    // come straight after "WAVE".
    put32(header, rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(riffBytes));
    putId(header, "WAVE");
    if (rf64) {
        putId(header, "ds64");
        put32(header, kDs64Bytes);
        put64(header, riffBytes);
        put64(header, dataBytes);
        put64(header, static_cast<uint64_t>(frames));
        put32(header, 0);  // no table
    }
    putId(header, "fmt ");
    put32(header, fmtBytes);
    put16(header, extensible ? kFormatExtensible : kFormatPcm);
    put16(header, static_cast<uint32_t>(channels));
    put32(header, static_cast<uint32_t>(sampleRate));
    put32(header, static_cast<uint32_t>(sampleRate) * bytesPerFrame);
    put16(header, bytesPerFrame);
    put16(header, static_cast<uint32_t>(bitsPerSample));
    if (extensible) {
        put16(header, kExtensionBytes);
        put16(header, static_cast<uint32_t>(bitsPerSample));  // valid bits
        put32(header, 0);                                     // no speaker positions
        header.append(reinterpret_cast<const char*>(kPcmGuid), sizeof kPcmGuid);
    }
    if (!list.empty()) {
        putId(header, "LIST");
        put32(header, static_cast<uint32_t>(list.size()));
        header += list;
    }
    putId(header, "data");
    put32(header, rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(dataBytes));
    if (!out.write(header.data(), header.size()))
        return false;

    std::vector<unsigned char> block(static_cast<size_t>(kBlockFrames) * bytesPerFrame);
    for (int start = 0; start < frames; start += kBlockFrames) {
        const int n = std::min(kBlockFrames, frames - start);
        for (int c = 0; c < channels; ++c) {
            const float* in = planar.getReadPointer(c, start);
            // Each channel starts at its own offset in the frame and steps a whole frame at a
            // time, which interleaves the planar input.
            unsigned char* dest = block.data() + static_cast<size_t>(c) * bytesPerSample;
            for (int f = 0; f < n; ++f, dest += bytesPerFrame) {
                const int32_t v = toInt32(in[f]);
                if (bitsPerSample == 24) {
                    // The shift keeps the sign, so full scale lands on 8388607 and -8388608.
                    const int32_t s = v >> 8;
                    dest[0] = static_cast<unsigned char>(s & 0xFF);
                    dest[1] = static_cast<unsigned char>((s >> 8) & 0xFF);
                    dest[2] = static_cast<unsigned char>((s >> 16) & 0xFF);
                } else {
                    const auto s = static_cast<uint16_t>(v >> 16);
                    dest[0] = static_cast<unsigned char>(s & 0xFF);
                    dest[1] = static_cast<unsigned char>(s >> 8);
                }
            }
        }
        // The last block is usually shorter, so only its `n` frames are written: 10000 frames go
        // out as 8192 and 1808.
        if (!out.write(block.data(), static_cast<size_t>(n) * bytesPerFrame))
            return false;
    }
    // Only an odd channel count and odd frame count at 24 bits get here, such as 1001 mono frames
    // making 3003 bytes. The pad is in the RIFF size but not in the data size.
    if ((dataBytes & 1) != 0 && !out.writeByte(0))
        return false;
    return true;
}

}  // namespace zoltx
