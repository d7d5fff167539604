#include "envelope.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>

namespace mastering {

std::vector<double> expRunningMax(std::vector<double> x, double decay)
{
    double prev = 0;
    for (double& v : x) {
        prev = std::max(v, prev * decay);
        v = prev;
    }
    return x;
}

std::vector<double> windowedMin(std::vector<double> x, size_t before, size_t after, WindowEdge edge)
{
    const size_t n = x.size();
    if (n == 0)
        return x;

    // Beyond 2n positions past either end the mirrored signal only repeats its end values, which a window of
    // that reach already holds: wider windows give the same result.
    before = std::min(before, 2 * n);
    after = std::min(after, 2 * n);
    const bool mirror = edge == WindowEdge::Mirror;
    const int64_t count = static_cast<int64_t>(n);
    const int64_t last = mirror ? count - 1 + static_cast<int64_t>(after) : count - 1;

    // The output overwrites x behind the window. A value is read when the window's front reaches its
    // position, ahead of every write, except for the mirrored right end, which reads the last values back:
    // those are kept aside first.
    const size_t kept = mirror ? std::min(after, n) : 0;
    const std::vector<double> lastValues(x.end() - static_cast<std::ptrdiff_t>(kept), x.end());
    auto valueAt = [&](int64_t q) {
        if (q < 0)
            return x[static_cast<size_t>(std::min(-1 - q, count - 1))];
        if (q >= count) {
            const int64_t fromEnd = std::min(q - count, static_cast<int64_t>(kept) - 1);  // 0 is the last value
            return lastValues[kept - 1 - static_cast<size_t>(fromEnd)];
        }
        return x[static_cast<size_t>(q)];
    };

    // Monotonic queue of (position, value), values increasing from front to back, in a ring buffer that
    // holds one window plus the position being pushed.
    const size_t capacity = std::bit_ceil(before + after + 2);
    const size_t mask = capacity - 1;
    std::vector<int64_t> qPos(capacity);
    std::vector<double> qVal(capacity);
    size_t head = 0, back = 0;

    int64_t next = mirror ? -static_cast<int64_t>(before) : 0;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t reach = std::min(i + static_cast<int64_t>(after), last);
        for (; next <= reach; ++next) {
            const double v = valueAt(next);
            while (back != head && qVal[(back - 1) & mask] >= v)
                --back;
            qPos[back & mask] = next;
            qVal[back & mask] = v;
            ++back;
        }
        const int64_t start = i - static_cast<int64_t>(before);
        while (qPos[head & mask] < start)
            ++head;
        x[static_cast<size_t>(i)] = qVal[head & mask];
    }
    return x;
}

std::vector<double> lookaheadMin(std::vector<double> values, int window)
{
    if (window <= 0)
        return values;
    // Offset of the window's first value: 0 for an even width, -1 for an odd one.
    const int offset = window / 2 - (window + 1) / 2;
    const size_t before = static_cast<size_t>(-offset);
    return windowedMin(std::move(values), before, static_cast<size_t>(window) - before, WindowEdge::Mirror);
}

}  // namespace mastering
