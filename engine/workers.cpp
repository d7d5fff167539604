#include "workers.h"

#include "cancel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include <csignal>
#include <sys/mman.h>
#include <unistd.h>

namespace mastering {

namespace {

constexpr size_t kMaxWorkers = 8;
constexpr size_t kLinkDepth = 4;  // batches in flight between two threads

// The first exception of several threads.
class FirstError {
public:
    void keep(std::exception_ptr e)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!error_)
            error_ = std::move(e);
    }
    void rethrow()
    {
        if (error_)
            std::rethrow_exception(error_);
    }

private:
    std::mutex mutex_;
    std::exception_ptr error_;
};

// Frames one stage has finished, as the pushes that made them (counts[k] frames each). In the batch marked last,
// the last count is the end of the stream's (it may be 0).
struct Batch {
    std::vector<double> data;
    std::vector<size_t> counts;
    size_t frames = 0;
    bool last = false;
};

// Batches from one thread to the next, the used ones coming back for reuse so that their storage stays warm.
class Link {
public:
    // Waits for room; false once the pipeline has stopped.
    bool put(Batch&& b)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        roomy_.wait(lock, [&] { return stopped_ || full_.size() < kLinkDepth; });
        if (stopped_)
            return false;
        full_.push_back(std::move(b));
        filled_.notify_one();
        return true;
    }
    // Waits for a batch; false once the pipeline has stopped.
    bool take(Batch& b)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        filled_.wait(lock, [&] { return stopped_ || !full_.empty(); });
        if (stopped_)
            return false;
        b = std::move(full_.front());
        full_.pop_front();
        roomy_.notify_one();
        return true;
    }
    Batch spare()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Batch b;
        if (!spare_.empty()) {
            b = std::move(spare_.back());
            spare_.pop_back();
        }
        b.data.clear();
        b.counts.clear();
        b.frames = 0;
        b.last = false;
        return b;
    }
    void giveBack(Batch&& b)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        spare_.push_back(std::move(b));
    }
    void stop()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        roomy_.notify_all();
        filled_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable roomy_, filled_;
    std::deque<Batch> full_;
    std::vector<Batch> spare_;
    bool stopped_ = false;
};

// One stage's thread: the input pushes in order, their output gathered into batches for the next link.
class StageRunner {
public:
    StageRunner(FrameStream& stage, Link& out, size_t channels, size_t batchFrames)
        : stage_(stage), out_(out), channels_(channels), batchFrames_(batchFrames), batch_(out.spare())
    {
    }
    // One push of runStages' flow; false once the pipeline has stopped.
    bool flow(const double* x, size_t count, bool end)
    {
        const size_t before = batch_.data.size();
        if (count > 0)
            stage_.push(x, count, batch_.data);
        if (end)
            stage_.finish(batch_.data);
        const size_t made = (batch_.data.size() - before) / channels_;
        if (made > 0 || end) {
            batch_.counts.push_back(made);
            batch_.frames += made;
        }
        if (!end && batch_.frames < batchFrames_)
            return true;
        batch_.last = end;
        if (!out_.put(std::move(batch_)))
            return false;
        batch_ = out_.spare();
        return true;
    }

private:
    FrameStream& stage_;
    Link& out_;
    size_t channels_, batchFrames_;
    Batch batch_;
};

// What a crash handler needs on top of the frame the system puts on the signal stack: the report's buffers and
// the stack trace's walk.
constexpr size_t kSignalHandlerBytes = 64 * 1024;

}  // namespace

SignalStack::SignalStack() noexcept
{
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const auto frame = std::max<long>(::sysconf(_SC_SIGSTKSZ), MINSIGSTKSZ);
    const size_t usable = (kSignalHandlerBytes + static_cast<size_t>(frame) + page - 1) / page * page;
    stack_t current {};
    if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_ONSTACK) != 0 ||
        ((current.ss_flags & SS_DISABLE) == 0 && current.ss_size >= usable))
        return;
    // One page more below the stack, kept unreadable, so that a handler overrunning it faults.
    const size_t bytes = usable + page;
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED)
        return;
    stack_t stack {};
    stack.ss_sp = static_cast<char*>(memory) + page;
    stack.ss_size = usable;
    if (::mprotect(memory, page, PROT_NONE) != 0 || ::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, bytes);
        return;
    }
    previous_ = current;
    memory_ = memory;
    bytes_ = bytes;
}

SignalStack::~SignalStack()
{
    if (memory_ == nullptr)
        return;
    // The thread's stack before (none, or a sanitizer's smaller one) is its again.
    ::sigaltstack(&previous_, nullptr);
    ::munmap(memory_, bytes_);
}

size_t workerThreads()
{
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxWorkers);
}

void parallelFor(size_t count, size_t threads, const std::function<void(size_t, size_t)>& job)
{
    threads = std::min(threads, count);
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i) {
            checkCancel();
            job(i, 0);
        }
        return;
    }
    std::atomic<size_t> next {0};
    std::atomic<bool> failed {false};
    FirstError error;
    const StopFn* stop = boundStop();
    auto work = [&](size_t worker) {
        CancelScope scope(stop);
        while (!failed.load(std::memory_order_relaxed)) {
            const size_t i = next.fetch_add(1);
            if (i >= count)
                return;
            try {
                checkCancel();
                job(i, worker);
            } catch (...) {
                error.keep(std::current_exception());
                failed = true;
            }
        }
    };
    std::vector<std::thread> pool;
    try {
        for (size_t w = 1; w < threads; ++w)
            pool.push_back(startThread(work, w));
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones started share the jobs.
    }
    work(0);
    for (std::thread& t : pool)
        t.join();
    error.rethrow();
}

void runStagesConcurrently(const std::vector<FrameStream*>& stages, const double* x, size_t frames, size_t channels,
                           size_t blockFrames, size_t batchFrames,
                           const std::function<void(const double*, size_t)>& sink)
{
    if (stages.empty() || channels == 0) {
        runStages(stages, x, frames, channels, blockFrames, sink);
        return;
    }
    const size_t n = stages.size();
    std::vector<Link> links(n);  // links[i] carries stage i's output
    FirstError error;
    auto stopAll = [&] {
        for (Link& link : links)
            link.stop();
    };
    auto guarded = [&](auto body) {
        try {
            body();
        } catch (...) {
            error.keep(std::current_exception());
            stopAll();
        }
    };

    auto first = [&] {
        guarded([&] {
            StageRunner runner(*stages[0], links[0], channels, batchFrames);
            for (size_t f0 = 0; f0 < frames; f0 += blockFrames)
                if (!runner.flow(x + f0 * channels, std::min(blockFrames, frames - f0), false))
                    return;
            runner.flow(nullptr, 0, true);
        });
    };
    auto later = [&](size_t i) {
        guarded([&] {
            StageRunner runner(*stages[i], links[i], channels, batchFrames);
            Batch in;
            while (links[i - 1].take(in)) {
                const double* data = in.data.data();
                for (size_t k = 0; k < in.counts.size(); ++k) {
                    const bool end = in.last && k + 1 == in.counts.size();
                    if (!runner.flow(data, in.counts[k], end))
                        return;
                    data += in.counts[k] * channels;
                }
                const bool last = in.last;
                links[i - 1].giveBack(std::move(in));
                if (last)
                    return;
            }
        });
    };

    std::vector<std::thread> threads;
    guarded([&] {
        threads.reserve(n);
        threads.push_back(startThread(first));
        for (size_t i = 1; i < n; ++i)
            threads.push_back(startThread(later, i));
    });
    guarded([&] {
        Batch in;
        while (links[n - 1].take(in)) {
            const double* data = in.data.data();
            checkCancel();
            for (size_t count : in.counts) {
                if (count > 0)
                    sink(data, count);
                data += count * channels;
            }
            const bool last = in.last;
            links[n - 1].giveBack(std::move(in));
            if (last)
                return;
        }
    });
    for (std::thread& t : threads)
        t.join();
    error.rethrow();
}

}  // namespace mastering
