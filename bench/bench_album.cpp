// Album mastering on the 4-minute mix cut into four 1-minute tracks at a -11 LUFS target: masterAlbum against
// one masterFull of the whole mix, the high-quality album (in a forked child, whose own peak resident memory is
// the figure), and the Listen-guided album.
#include "bench.h"

#include "album.h"
#include "chain.h"

#include <vector>

namespace {

// Shared by every render in this group, so the times differ through the work done and not through
// the loudness asked for.
constexpr double kTargetLufs = -11;
constexpr int kTracks = 4;

// Cuts the mix into equal consecutive tracks, each owning a copy of its samples. Integer division
// may drop up to three frames at the end, which keeps every range inside the mix. 240 s at 44100
// Hz is 10584000 frames, so a track gets 2646000.
std::vector<mastering::AudioBuffer> fourMinutes()
{
    const mastering::AudioBuffer& m = bench::mix();
    const size_t frames = m.frames() / kTracks;
    const size_t channels = static_cast<size_t>(m.channels);
    std::vector<mastering::AudioBuffer> tracks(kTracks);
    for (size_t t = 0; t < kTracks; ++t) {
        tracks[t].channels = m.channels;
        tracks[t].sampleRate = m.sampleRate;
        // Samples are interleaved, so a frame offset is multiplied by the channel count: stereo
        // track 1 starts at sample 1 * 2646000 * 2 = 5292000.
        const auto first = m.samples.begin() + static_cast<ptrdiff_t>(t * frames * channels);
        tracks[t].samples.assign(first, first + static_cast<ptrdiff_t>(frames * channels));
    }
    return tracks;
}

}  // namespace

BENCH_GROUP(90, "album")
{
    constexpr double kMaxAlbumToFull = 3;
    constexpr double kMaxHighQualityMb = 8 * 1024;

    const std::vector<mastering::AudioBuffer> tracks = fourMinutes();
    mastering::MasterSettings s = mastering::presetByName("streaming");
    s.targetLufs = kTargetLufs;
    // Each render adds one value of its result to this volatile, so the compiler cannot drop the
    // work as unused.
    volatile double sink = 0;

    // Measured first because the album's time limit is derived from it: a 4 s render here allows
    // the album 12 s.
    const double full = bench::medianSeconds(3, [&] {
        sink = sink + mastering::masterFull(bench::mix(), s, nullptr, nullptr, {}).samples[0];
    });
    bench::report("masterFull, 4-minute mix at -11 LUFS", full);

    const double album = bench::medianSeconds(3, [&] {
        const mastering::AlbumResult r =
            mastering::masterAlbum(tracks, s, mastering::AlbumRefMode::Album, nullptr, nullptr, 1.0, {}, false);
        sink = sink + r.albumLufs;
    });
    bench::report("masterAlbum, 4 x 1 min at -11 LUFS, album ref", album, kMaxAlbumToFull * full);
    bench::figure("masterAlbum / masterFull of the same length", album / full, "x", kMaxAlbumToFull);

    mastering::MasterSettings hq = s;
    hq.audiophile = true;
    // One run in a child that inherits the tracks already cut. The 0 leaves the time without a
    // target, so only memory is judged, against 8192 MB. The child's additions to sink stay in the
    // child.
    bench::reportChild("masterAlbum, high quality 16x", bench::inChild(1, [&] {
                           const mastering::AlbumResult r = mastering::masterAlbum(
                               tracks, hq, mastering::AlbumRefMode::Album, nullptr, nullptr, 1.0, {}, false);
                           sink = sink + r.albumLufs;
                       }),
                       0, kMaxHighQualityMb);

    const mastering::AlbumCoherenceOptions options{true, 0.35, 1.5, 3.0};
    bench::report("masterAlbumListen, 4 x 1 min at -11 LUFS", bench::medianSeconds(1, [&] {
                      const mastering::AlbumListenResult r =
                          mastering::masterAlbumListen(tracks, s, options, nullptr, 1.0, {}, false);
                      sink = sink + r.albumLufs;
                  }));
}
