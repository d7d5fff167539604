#include "app/CrashHandler.h"

#include "BuildSettings.h"
#include "engine/workers.h"

#include <csignal>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace Zolt {

namespace {

// Everything below that runs inside the signal handler uses only async-signal-safe calls
// (time, open, write, close, backtrace_symbols_fd) and fixed buffers.
constexpr size_t kFolderCapacity = 4096;
constexpr size_t kNameCapacity = 64;
constexpr int kMaxFrames = 64;
constexpr int kMaxNameTries = 10;
constexpr int kFatalSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS };

char gFolder[kFolderCapacity];  // the report folder with a trailing '/', set when installed
size_t gFolderLength = 0;

size_t textLength(const char* text)
{
    size_t n = 0;
    while (text[n] != '\0')
        ++n;
    return n;
}

void writeText(int fd, const char* text)
{
    auto left = textLength(text);
    while (left > 0) {
        const auto written = ::write(fd, text, left);
        if (written <= 0)
            return;
        text += written;
        left -= static_cast<size_t>(written);
    }
}

// Appends `value` with at least `width` digits; returns the new end.
char* appendNumber(char* out, long long value, int width)
{
    char digits[24];
    int n = 0;
    bool negative = value < 0;
    unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0 && n < 20);
    while (n < width && n < 20)
        digits[n++] = '0';
    if (negative)
        *out++ = '-';
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

char* appendText(char* out, const char* text)
{
    while (*text != '\0')
        *out++ = *text++;
    return out;
}

// "20231114T221320Z" (UTC) into out, which holds at least 24 characters.
void formatUtc(long long unixSeconds, char* out)
{
    constexpr long long kSecondsPerDay = 86400;
    auto days = unixSeconds / kSecondsPerDay;
    auto secondsOfDay = unixSeconds % kSecondsPerDay;
    if (secondsOfDay < 0) {
        secondsOfDay += kSecondsPerDay;
        --days;
    }
    // Civil date from a count of days since 1970-01-01 (proleptic Gregorian calendar).
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long dayOfEra = z - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long mp = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    out = appendNumber(out, year, 4);
    out = appendNumber(out, month, 2);
    out = appendNumber(out, day, 2);
    *out++ = 'T';
    out = appendNumber(out, secondsOfDay / 3600, 2);
    out = appendNumber(out, secondsOfDay / 60 % 60, 2);
    out = appendNumber(out, secondsOfDay % 60, 2);
    *out++ = 'Z';
    *out = '\0';
}

// "ZOLT-<time>.crash", or "ZOLT-<time>-<n>.crash" for n > 0.
void formatName(long long unixSeconds, int n, char* out)
{
    char stamp[24];
    formatUtc(unixSeconds, stamp);
    out = appendText(out, "ZOLT-");
    out = appendText(out, stamp);
    if (n > 0) {
        *out++ = '-';
        out = appendNumber(out, n, 1);
    }
    out = appendText(out, ".crash");
    *out = '\0';
}

const char* signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGSYS: return "SIGSYS";
    default: return "unknown signal";
    }
}

void writeReport(int sig)
{
    const auto now = static_cast<long long>(::time(nullptr));

    char path[kFolderCapacity + kNameCapacity];
    int fd = -1;
    for (int n = 0; n < kMaxNameTries && fd < 0; ++n) {
        char* end = path;
        for (size_t i = 0; i < gFolderLength; ++i)
            *end++ = gFolder[i];
        formatName(now, n, end);
        fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    }
    if (fd < 0)
        return;

    char line[128];
    char* end = appendText(line, "ZOLT ");
    end = appendText(end, build::version);
    end = appendText(end, " crashed\nTime: ");
    formatUtc(now, end);
    end += textLength(end);
    end = appendText(end, "\nSignal: ");
    end = appendNumber(end, sig, 1);
    end = appendText(end, " (");
    end = appendText(end, signalName(sig));
    end = appendText(end, ")\nStack:\n");
    *end = '\0';
    writeText(fd, line);

    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    ::backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
}

// Runs on the thread's alternate signal stack, so a stack overflow is reported too. The process then ends at
// once, as the framework's own handler ends it.
void handleFatalSignal(int sig)
{
    writeReport(sig);
    ::kill(::getpid(), SIGKILL);
}

}  // namespace

bool installCrashHandler(const juce::File& folder)
{
    if (folder.createDirectory().failed())
        return false;
    const auto path = folder.getFullPathName() + "/";
    const auto* utf8 = path.toRawUTF8();
    const auto length = textLength(utf8);
    if (length >= kFolderCapacity)
        return false;
    for (size_t i = 0; i <= length; ++i)
        gFolder[i] = utf8[i];
    gFolderLength = length;

    // The first backtrace() loads the unwinder, which may allocate: do it now, not in the handler.
    void* warmUp[1];
    ::backtrace(warmUp, 1);

    // The calling (main) thread's alternate stack, kept for the life of the process; the threads ZOLT starts
    // get their own (mastering::startThread).
    static const auto* const mainThreadStack = new mastering::SignalStack();
    (void)mainThreadStack;

    struct sigaction action {};
    action.sa_handler = handleFatalSignal;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int sig : kFatalSignals)
        ::sigaction(sig, &action, nullptr);
    return true;
}

std::string crashReportName(long long unixSeconds)
{
    char name[kNameCapacity];
    formatName(unixSeconds, 0, name);
    return name;
}

}  // namespace Zolt
