#include "memory_policy.h"

#include <malloc.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace mastering {

void reuseFreedTrackBuffers()
{
    constexpr int kTrimAboveBytes = 7 << 28;           // free heap beyond this goes back to the system...
    constexpr int kOneHeap = 1;                        // worker threads allocate from the same reusable heap
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kReusedBufferBytes));
    mallopt(M_TRIM_THRESHOLD, kTrimAboveBytes);
    mallopt(M_TOP_PAD, static_cast<int>(kHeapKeptFreeBytes));  // ...all but this much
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
    // The executable's own path, so that the process keeps its name (executing /proc/self/exe names it "exe").
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return;
    self[length] = '\0';
    if (setenv(kTunables, value.c_str(), 1) == 0)
        execv(self, argv);
}

}  // namespace mastering
