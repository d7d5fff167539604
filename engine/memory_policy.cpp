#include "memory_policy.h"

#include <malloc.h>

namespace mastering {

void reuseFreedTrackBuffers()
{
    constexpr int kReuseLimitBytes = 1 << 30;      // buffers up to this size come from the reusable heap
    constexpr int kKeepFreeBytes = 1 << 30;        // free heap kept for reuse before trimming
    mallopt(M_MMAP_THRESHOLD, kReuseLimitBytes);
    mallopt(M_TRIM_THRESHOLD, kKeepFreeBytes);
}

}  // namespace mastering
