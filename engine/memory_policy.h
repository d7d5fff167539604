// Process-wide allocator setting for programs that run the engine on whole tracks.
#pragma once

#include <cstddef>

namespace mastering {

// Buffers smaller than this come from the reusable heap; larger ones are mapped apart and go back to the system
// as soon as they are freed.
inline constexpr size_t kReusedBufferBytes = size_t(1) << 30;
// What the heap keeps free for the next render, and maps beyond what it hands out whenever it grows.
inline constexpr size_t kHeapKeptFreeBytes = size_t(1) << 30;

// Lets freed track-sized buffers (up to 1 GB) be reused by the next stage instead of being handed back
// to the system and faulted in again page by page, which dominates stage times on some machines.
// Up to 1.75 GB of free heap stays; beyond that all but 1 GB goes back to the system, so a render after a large
// one still finds its buffers. Threads share that heap: a thread's own heap would take track-sized buffers
// straight from the system.
// Call once at the start of main, before any large allocation. Larger buffers still go back to the system.
void reuseFreedTrackBuffers();

// Track-sized buffers fault in far faster as transparent huge pages. glibc reads its allocator settings only
// when a process starts, so this starts the program (its own executable with argv) once more with the setting
// added, unless it is already there; if that fails the process carries on as it is. Call first in main.
void restartWithHugePageAllocator(char* argv[]);

}  // namespace mastering
