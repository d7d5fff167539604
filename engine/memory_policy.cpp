#include "memory_policy.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace mastering {

void reuseFreedTrackBuffers()
{
    constexpr int kReuseLimitBytes = 1 << 30;          // buffers up to this size come from the reusable heap
    constexpr int kTrimAboveBytes = 7 << 28;           // free heap beyond this goes back to the system...
    constexpr int kKeepFreeBytes = 1 << 30;            // ...all but this much, which stays for the next render
    constexpr int kOneHeap = 1;                        // worker threads allocate from the same reusable heap
    mallopt(M_MMAP_THRESHOLD, kReuseLimitBytes);
    mallopt(M_TRIM_THRESHOLD, kTrimAboveBytes);
    mallopt(M_TOP_PAD, kKeepFreeBytes);
    mallopt(M_ARENA_MAX, kOneHeap);
}

void restartWithHugePageAllocator(char* argv[])
{
    constexpr const char* kTunables = "GLIBC_TUNABLES";
    constexpr const char* kHugePages = "glibc.malloc.hugetlb=1";
    const char* current = std::getenv(kTunables);
    if (current && std::strstr(current, "glibc.malloc.hugetlb"))
        return;
    const std::string value = current && *current ? std::string(current) + ":" + kHugePages : kHugePages;
    if (setenv(kTunables, value.c_str(), 1) == 0)
        execv("/proc/self/exe", argv);
}

}  // namespace mastering
