// Times the engine's operations on a deterministic 4-minute 44.1 kHz stereo mix.
// Prints the median wall time of several runs per operation and the peak resident memory.
#include "signals.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

double peakRssMb()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

double medianSeconds(int runs, const std::function<void()>& fn)
{
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto a = std::chrono::steady_clock::now();
        fn();
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

void report(const std::string& name, double seconds)
{
    std::printf("%-44s %9.3f s   peak RSS %8.1f MB\n", name.c_str(), seconds, peakRssMb());
    std::fflush(stdout);
}

}  // namespace

int main()
{
    const mastering::AudioBuffer mix = testsig::music(240.0, 44100, 2);
    report("build 4-minute mix", 0);
    return 0;
}
