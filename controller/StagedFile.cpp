#include "controller/StagedFile.h"

#include "controller/ProcessRunner.h"
#include "app/PathText.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace zoltx {

namespace {

constexpr const char* kHiddenFolder = ".zolt-partial";
constexpr const char* kLockName = "lock";
constexpr const char* kPartPrefix = "part-";
constexpr const char* kLinkPrefix = ".zolt-";
constexpr int kNameAttempts = 100;

// --- what the signal handlers remove ---------------------------------------------------------
// Fixed slots, so the handlers read them without locks or allocation. A slot is free (0), being
// filled (1), or holds a path to remove (2).

enum class SlotKind { file, folder };

struct Slot {
    std::atomic<int> state { 0 };
    char path[PATH_MAX] {};
};

constexpr int kFileSlots = 128;
constexpr int kFolderSlots = 32;
Slot gFileSlots[kFileSlots];
Slot gFolderSlots[kFolderSlots];

Slot* slotsOf(SlotKind kind, int& count)
{
    count = kind == SlotKind::file ? kFileSlots : kFolderSlots;
    return kind == SlotKind::file ? gFileSlots : gFolderSlots;
}

int armSlot(SlotKind kind, const std::string& path)
{
    int count = 0;
    Slot* slots = slotsOf(kind, count);
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < count; ++i) {
        int expected = 0;
        if (slots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
            slots[i].state.store(2);
            return i;
        }
    }
    return -1;  // more than the slots hold: the file is still removed on every ordinary way out
}

void disarmSlot(SlotKind kind, int index)
{
    int count = 0;
    Slot* slots = slotsOf(kind, count);
    if (index >= 0 && index < count)
        slots[index].state.store(0);
}

void cleanupForSignal()
{
    stopChildrenForSignal();
    for (auto& slot : gFileSlots)
        if (slot.state.load() == 2)
            ::unlink(slot.path);
    // Twice: a process folder goes before the hidden folder that holds it.
    for (int pass = 0; pass < 2; ++pass)
        for (auto& slot : gFolderSlots)
            if (slot.state.load() == 2)
                ::rmdir(slot.path);
}

struct sigaction gPreviousInt {};
struct sigaction gPreviousTerm {};

std::atomic<bool> gEnding { false };

// Cleans up, then ends the process with the signal. A second signal while the first is handled (in
// another thread) leaves the ending to the first.
extern "C" void cleanupAndEnd(int signalNumber)
{
    if (gEnding.exchange(true))
        return;
    cleanupForSignal();
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signalNumber, &byDefault, nullptr);
    ::raise(signalNumber);
}

// --- the fallback's hidden folder of this process ----------------------------------------------

struct PrivateFolder {
    std::string path;  // <folder>/.zolt-partial/<pid>
    int lockFd = -1;
    int users = 0;
    int lockSlot = -1, folderSlot = -1, hiddenSlot = -1;
};

std::mutex gFoldersLock;
std::map<std::string, PrivateFolder> gFolders;  // by the destination folder
std::atomic<unsigned> gNameCounter { 0 };
std::atomic<bool> gUnnamedAllowed { true };

std::string hiddenOf(const std::string& folder)
{
    return folder + "/" + kHiddenFolder;
}

std::string uniqueSuffix()
{
    const auto n = gNameCounter.fetch_add(1);
    const auto ticks = static_cast<unsigned long long>(juce::Time::getHighResolutionTicks());
    return std::to_string(::getpid()) + "-" + std::to_string(n) + "-" + std::to_string(ticks % 1000000007ULL);
}

bool allDigits(const char* name)
{
    if (*name == '\0')
        return false;
    for (; *name != '\0'; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

// Removes the parts ZOLT left in one process folder.
void removeParts(const std::string& path)
{
    if (DIR* dir = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (std::strncmp(entry->d_name, kPartPrefix, std::strlen(kPartPrefix)) == 0)
                ::unlinkat(::dirfd(dir), entry->d_name, 0);
        ::closedir(dir);
    }
}

// Removes what ZOLT left in one process folder (its parts and its lock), then the folder when empty.
void clearProcessFolder(const std::string& path)
{
    removeParts(path);
    ::unlink((path + "/" + kLockName).c_str());
    ::rmdir(path.c_str());
}

// Clears the process folders under `hidden` whose lock no process holds, except `keep`.
void clearStale(const std::string& hidden, const std::string& keep)
{
    DIR* dir = ::opendir(hidden.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        if (!allDigits(entry->d_name))
            continue;
        const auto path = hidden + "/" + entry->d_name;
        if (path == keep)
            continue;
        const int lock = ::open((path + "/" + kLockName).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (lock < 0) {
            ::rmdir(path.c_str());  // only when empty
            continue;
        }
        if (::flock(lock, LOCK_EX | LOCK_NB) == 0)
            clearProcessFolder(path);
        ::close(lock);
    }
    ::closedir(dir);
    ::rmdir(hidden.c_str());  // only when empty
}

// The name commit() links a finished file under before it renames it over what stands at the
// destination: "<prefix><pid>-<n>-<inode>". The file's own inode number marks the name as ZOLT's.
std::string linkName(ino_t inode)
{
    return kLinkPrefix + std::to_string(::getpid()) + "-" + std::to_string(gNameCounter.fetch_add(1)) + "-"
           + std::to_string(inode);
}

// The number written from `at` up to `stop` (the end of the text when `stop` is 0), `at` moved past
// it; -1 when that is not a run of digits.
long long digitsUpTo(const char*& at, char stop)
{
    long long value = 0;
    const char* start = at;
    for (; *at >= '0' && *at <= '9'; ++at) {
        if (at - start >= 18)
            return -1;
        value = value * 10 + (*at - '0');
    }
    if (at == start || *at != stop)
        return -1;
    if (stop != '\0')
        ++at;
    return value;
}

// Whether the entry `name` of the folder open as `dirFd` is a link that commit() made and that its
// process left behind when it died between its last two steps: the exact name form with the entry's
// own inode number, a regular file of this user with no other name, made within the last week, by a
// process that is gone. Anything else is left alone.
bool isStaleLink(int dirFd, const char* name)
{
    const auto prefix = std::strlen(kLinkPrefix);
    if (std::strncmp(name, kLinkPrefix, prefix) != 0)
        return false;
    const char* at = name + prefix;
    const auto pid = digitsUpTo(at, '-');
    const auto counter = digitsUpTo(at, '-');
    const auto inode = digitsUpTo(at, '\0');
    if (pid <= 0 || pid > INT_MAX || counter < 0 || inode < 0)
        return false;
    struct stat info {};
    if (::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)
        || static_cast<long long>(info.st_ino) != inode || info.st_uid != ::geteuid() || info.st_nlink != 1)
        return false;
    constexpr time_t kStaleLinkAgeSeconds = 7 * 24 * 3600;
    const time_t now = ::time(nullptr);
    if (info.st_ctime > now + 60 || now - info.st_ctime > kStaleLinkAgeSeconds)
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes the hidden links that commit() left in `folder` when its process died between its last two steps.
void clearStaleLinks(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir))
        if (isStaleLink(::dirfd(dir), entry->d_name))
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    ::closedir(dir);
}

std::mutex gSweptLock;
std::set<std::string> gSwept;  // folders whose stale links this process has removed

// clearStaleLinks once per folder and process.
void clearStaleLinksOnce(const std::string& folder)
{
    {
        std::lock_guard<std::mutex> guard(gSweptLock);
        if (!gSwept.insert(folder).second)
            return;
    }
    clearStaleLinks(folder);
}

// This process's folder beside `folder`, made and locked on first use. Empty with errno set on failure.
PrivateFolder* acquireFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> guard(gFoldersLock);
    auto found = gFolders.find(folder);
    if (found != gFolders.end()) {
        ++found->second.users;
        return &found->second;
    }
    const auto hidden = hiddenOf(folder);
    const auto mine = hidden + "/" + std::to_string(::getpid());
    clearStale(hidden, mine);
    if (::mkdir(hidden.c_str(), 0700) != 0 && errno != EEXIST)
        return nullptr;
    if (::mkdir(mine.c_str(), 0700) != 0 && errno != EEXIST)
        return nullptr;
    const int lock = ::open((mine + "/" + kLockName).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0)
        return nullptr;
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        errno = EBUSY;
        return nullptr;
    }
    removeParts(mine);  // what an earlier process of the same number left
    auto& entry = gFolders[folder];
    entry.path = mine;
    entry.lockFd = lock;
    entry.users = 1;
    entry.hiddenSlot = armSlot(SlotKind::folder, hidden);
    entry.folderSlot = armSlot(SlotKind::folder, mine);
    entry.lockSlot = armSlot(SlotKind::file, mine + "/" + kLockName);
    return &entry;
}

// Gives up one use of the folder; the last one removes it (and the hidden folder when it is empty).
void releaseFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> guard(gFoldersLock);
    auto found = gFolders.find(folder);
    if (found == gFolders.end() || --found->second.users > 0)
        return;
    auto& entry = found->second;
    ::unlink((entry.path + "/" + kLockName).c_str());
    ::rmdir(entry.path.c_str());
    ::rmdir(hiddenOf(folder).c_str());
    ::close(entry.lockFd);
    disarmSlot(SlotKind::file, entry.lockSlot);
    disarmSlot(SlotKind::folder, entry.folderSlot);
    disarmSlot(SlotKind::folder, entry.hiddenSlot);
    gFolders.erase(found);
}

bool lacksUnnamedFiles(int errorNumber)
{
    return errorNumber == EOPNOTSUPP || errorNumber == EISDIR || errorNumber == EINVAL;
}

}  // namespace

juce::String systemReason(int errorNumber)
{
    char buffer[256];
    return juce::String::fromUTF8(::strerror_r(errorNumber, buffer, sizeof buffer));
}

juce::String folderProblem(const juce::File& folder)
{
    const auto path = Zolt::pathBytes(folder);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return systemReason(errno);
    if (!S_ISDIR(info.st_mode))
        return systemReason(ENOTDIR);
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return systemReason(errno);
    return {};
}

bool folderWritable(const juce::File& folder)
{
    return folderProblem(folder).isEmpty();
}

juce::String specialFileKind(const juce::File& path)
{
    struct stat info {};
    if (::lstat(Zolt::pathBytes(path).c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))
        return {};
    return S_ISDIR(info.st_mode)                              ? "a folder"
           : S_ISFIFO(info.st_mode)                           ? "a named pipe"
           : S_ISSOCK(info.st_mode)                           ? "a socket"
           : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)   ? "a device"
                                                              : "something other than a file";
}

juce::String replaceProblem(const juce::File& destination)
{
    const auto kind = specialFileKind(destination);
    return kind.isEmpty() ? kind : "not a regular file (" + kind + ")";
}

void clearStaleStaging(const juce::File& folder)
{
    const auto path = Zolt::pathBytes(folder);
    std::lock_guard<std::mutex> guard(gFoldersLock);
    const auto own = gFolders.find(path);
    clearStale(hiddenOf(path), own != gFolders.end() ? own->second.path : std::string());
    clearStaleLinks(path);
}

StagedFile::StagedFile(const juce::File& destination, bool ownerOnly, juce::String& error) : target(destination)
{
    const auto folder = Zolt::pathBytes(destination.getParentDirectory());
    const mode_t wanted = ownerOnly ? 0600 : 0666;
    clearStaleLinksOnce(folder);
    if (gUnnamedAllowed.load())
        fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, wanted);
    else
        errno = EOPNOTSUPP;
    if (fd < 0 && lacksUnnamedFiles(errno)) {
        PrivateFolder* own = acquireFolder(folder);
        if (own == nullptr) {
            error = systemReason(errno);
            return;
        }
        for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
            const auto path = own->path + "/" + kPartPrefix + uniqueSuffix();
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, wanted);
            if (fd >= 0) {
                namedPath = Zolt::textOfPathBytes(path);
                slot = armSlot(SlotKind::file, path);
            } else if (errno != EEXIST) {
                break;
            }
        }
        if (fd < 0) {
            error = systemReason(errno);
            releaseFolder(folder);
            return;
        }
    } else if (fd < 0) {
        error = systemReason(errno);
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0)
        mode = info.st_mode & 07777;
    openPath = namedPath.isNotEmpty() ? juce::File(namedPath)
                                      : juce::File("/proc/" + juce::String(::getpid()) + "/fd/" + juce::String(fd));
}

StagedFile::~StagedFile()
{
    removeStaged();
}

void StagedFile::removeStaged()
{
    if (fd < 0)
        return;
    ::close(fd);
    fd = -1;
    if (namedPath.isNotEmpty()) {
        ::unlink(Zolt::pathBytes(namedPath).c_str());
        disarmSlot(SlotKind::file, slot);
        releaseFolder(Zolt::pathBytes(target.getParentDirectory()));
        namedPath.clear();
    }
}

bool StagedFile::commit(juce::String& error)
{
    if (fd < 0) {
        error = "nothing to commit";
        return false;
    }
    // Only a file (or a link, replaced as a link) gives way: a pipe, device, socket or folder stays.
    if (const auto problem = replaceProblem(target); problem.isNotEmpty()) {
        error = problem;
        removeStaged();
        return false;
    }
    // An encoder may have given the file its input's mode: it gets the one it was made with.
    ::fchmod(fd, mode);
    const auto dest = Zolt::pathBytes(target);
    bool ok = false;
    if (namedPath.isNotEmpty()) {
        ok = ::rename(Zolt::pathBytes(namedPath).c_str(), dest.c_str()) == 0;
        if (ok) {
            disarmSlot(SlotKind::file, slot);
            ::close(fd);
            fd = -1;
            releaseFolder(Zolt::pathBytes(target.getParentDirectory()));
            namedPath.clear();
            return true;
        }
    } else {
        const auto self = "/proc/self/fd/" + std::to_string(fd);
        ok = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, dest.c_str(), AT_SYMLINK_FOLLOW) == 0;
        if (!ok && errno == EEXIST) {
            // Something is there already: link under a fresh hidden name, then rename over it.
            const auto folder = Zolt::pathBytes(target.getParentDirectory());
            struct stat own {};
            ::fstat(fd, &own);
            for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
                const auto hidden = folder + "/" + linkName(own.st_ino);
                if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                    if (errno == EEXIST)
                        continue;
                    break;
                }
                ok = ::rename(hidden.c_str(), dest.c_str()) == 0;
                if (!ok) {
                    const int why = errno;
                    ::unlink(hidden.c_str());
                    errno = why;
                }
                break;
            }
        }
        if (ok) {
            ::close(fd);
            fd = -1;
            return true;
        }
    }
    error = systemReason(errno);
    removeStaged();
    return false;
}

void installSignalCleanup()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signalNumber : { SIGINT, SIGTERM }) {
            auto& previous = signalNumber == SIGINT ? gPreviousInt : gPreviousTerm;
            ::sigaction(signalNumber, nullptr, &previous);
            // Only a signal that would end the process at once is taken over: one that is ignored
            // stays ignored, and the window's own SIGINT handling quits it through its message loop
            // (closing the window discards the run's files).
            if ((previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL)
                continue;
            struct sigaction action {};
            action.sa_handler = cleanupAndEnd;
            sigemptyset(&action.sa_mask);
            sigaddset(&action.sa_mask, SIGINT);
            sigaddset(&action.sa_mask, SIGTERM);
            ::sigaction(signalNumber, &action, nullptr);
        }
    });
}

void runSignalCleanup()
{
    cleanupForSignal();
    resumeChildLaunches();
}

void allowUnnamedFiles(bool allowed)
{
    gUnnamedAllowed.store(allowed);
}

}  // namespace zoltx
