#include "controller/JobMemory.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Whole-track buffers of doubles a master job holds at its peak besides the window's floats: the render's buffer
// and the one it renders into, or the master and the widened source while it is checked (measured about 2.0),
// with a margin.
constexpr double kMasterTrackCopies = 2.5;
// The master widened for its writer and the writer's floats.
constexpr double kMasterWriteCopies = 1.5;

double trackBytes(size_t frames, int channels)
{
    return static_cast<double>(frames) * static_cast<double>(std::max(channels, 1)) * sizeof(double);
}

double memAvailableBytes()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string name;
    double kb = 0;
    while (meminfo >> name >> kb) {
        if (name == "MemAvailable:")
            return kb * 1024.0;
        meminfo.ignore(1 << 10, '\n');
    }
    return std::numeric_limits<double>::infinity();
}

// Bytes the address-space limit still allows; infinite without one.
double addressSpaceLeft()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<double>::infinity();
    double pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const double used = pages * static_cast<double>(sysconf(_SC_PAGESIZE));
    return std::max(0.0, static_cast<double>(limit.rlim_cur) - used);
}

}  // namespace

double freeMemoryBytes()
{
    return std::min(memAvailableBytes(), addressSpaceLeft());
}

double masterJobBytes(size_t frames, int channels)
{
    return kMasterTrackCopies * trackBytes(frames, channels);
}

double exportJobBytes(size_t frames, int channels, bool writeMaster, int versions)
{
    const double master = writeMaster ? kMasterWriteCopies * trackBytes(frames, channels) : 0.0;
    // The versions render one after another, each as a master job does, after the master is written.
    const double version = versions > 0 ? masterJobBytes(frames, channels) : 0.0;
    return std::max(master, version);
}

juce::String notEnoughMemoryText(const juce::String& track, double neededBytes, double freeBytes)
{
    // The need rounded up and the free memory down, so that the one never reads as the other.
    const auto gb = [](double tenths) { return juce::String(std::max(0.0, tenths) / 10.0, 1); };
    return "Not enough memory to master " + track + ": about " + gb(std::ceil(neededBytes / 1e8)) + " GB needed, "
           + gb(std::floor(freeBytes / 1e8)) + " GB free";
}
