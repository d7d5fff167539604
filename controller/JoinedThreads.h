// Threads that are joined on every way out of the scope that holds them, an exception included.
#pragma once

#include <thread>
#include <vector>

namespace zoltx {

struct JoinedThreads {
    std::vector<std::thread> threads;

    void join()
    {
        for (auto& t : threads)
            if (t.joinable())
                t.join();
    }
    ~JoinedThreads() { join(); }
};

}  // namespace zoltx
