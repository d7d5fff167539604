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
// filled (1), or holds a name to remove inside an open folder (2).

enum class SlotKind { file, folder };

struct Slot {
    std::atomic<int> state { 0 };
    int folderFd = -1;
    char name[NAME_MAX + 1] {};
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

int armSlot(SlotKind kind, int folderFd, const std::string& name)
{
    int count = 0;
    Slot* slots = slotsOf(kind, count);
    if (name.size() > NAME_MAX)
        return -1;
    for (int i = 0; i < count; ++i) {
        int expected = 0;
        if (slots[i].state.compare_exchange_strong(expected, 1)) {
            slots[i].folderFd = folderFd;
            std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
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
            ::unlinkat(slot.folderFd, slot.name, 0);
    // Twice: a process folder goes before the hidden folder that holds it.
    for (int pass = 0; pass < 2; ++pass)
        for (auto& slot : gFolderSlots)
            if (slot.state.load() == 2)
                ::unlinkat(slot.folderFd, slot.name, AT_REMOVEDIR);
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
// The hidden folder and the process folders in it are opened themselves, never through a symbolic link,
// and everything inside them is done by descriptor: a link planted at either name leads nowhere.

struct PrivateFolder {
    std::string name;  // <pid>
    int folderFd = -1, hiddenFd = -1, ownFd = -1;  // <folder>, its .zolt-partial and <pid> in that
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

// The folder `name` in the folder open as `parentFd`, opened itself: -1 when it is a symbolic link (or
// not a folder).
int openFolderAt(int parentFd, const char* name)
{
    return ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void closeIfOpen(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// Calls `each` with the name of every entry of the folder open as `folderFd`.
template <class Each>
void forEachEntry(int folderFd, Each&& each)
{
    // A description of its own: listing does not move the folder descriptor's position.
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return;
    }
    while (const dirent* entry = ::readdir(dir))
        each(entry->d_name);
    ::closedir(dir);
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

// Removes the parts ZOLT left in the process folder open as `ownFd`.
void removeParts(int ownFd)
{
    forEachEntry(ownFd, [ownFd](const char* name) {
        if (std::strncmp(name, kPartPrefix, std::strlen(kPartPrefix)) == 0)
            ::unlinkat(ownFd, name, 0);  // a link goes, not what it leads to
    });
}

// Clears the process folders in the folder open as `folderFd` whose lock no process holds, except `keep`.
// Neither the hidden folder nor a process folder is followed when it is a symbolic link.
void clearStale(int folderFd, const std::string& keep)
{
    const int hiddenFd = openFolderAt(folderFd, kHiddenFolder);
    if (hiddenFd < 0)
        return;
    forEachEntry(hiddenFd, [hiddenFd, &keep](const char* name) {
        if (!allDigits(name) || keep == name)
            return;
        const int ownFd = openFolderAt(hiddenFd, name);
        if (ownFd < 0)
            return;
        const int lock = ::openat(ownFd, kLockName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat info {};
        if (lock < 0) {
            ::unlinkat(hiddenFd, name, AT_REMOVEDIR);  // only when empty
        } else if (::fstat(lock, &info) == 0 && S_ISREG(info.st_mode) && ::flock(lock, LOCK_EX | LOCK_NB) == 0) {
            removeParts(ownFd);
            ::unlinkat(ownFd, kLockName, 0);
            ::unlinkat(hiddenFd, name, AT_REMOVEDIR);  // only when empty
        }
        closeIfOpen(lock);
        ::close(ownFd);
    });
    ::close(hiddenFd);
    ::unlinkat(folderFd, kHiddenFolder, AT_REMOVEDIR);  // only when empty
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

// What a file of `mode` that is no regular file is: "a folder", "a named pipe", "a socket", "a device" or
// "something other than a file".
const char* kindOf(mode_t mode)
{
    return S_ISDIR(mode)                     ? "a folder"
           : S_ISFIFO(mode)                  ? "a named pipe"
           : S_ISSOCK(mode)                  ? "a socket"
           : S_ISCHR(mode) || S_ISBLK(mode)  ? "a device"
                                             : "something other than a file";
}

// Why the entry `name` of the folder open as `parentFd` (at `path`) could not be opened as a folder of ZOLT's:
// a link is never followed and says so, as does anything else that stands there; otherwise the system's
// reason `errorNumber`.
juce::String notAFolder(int parentFd, const char* name, const std::string& path, int errorNumber)
{
    struct stat info {};
    if (::fstatat(parentFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode))
            return Zolt::textOfPathBytes(path) + " is a link, not a folder";
        if (!S_ISDIR(info.st_mode))
            return Zolt::textOfPathBytes(path) + " is not a folder";
    }
    return systemReason(errorNumber);
}

// This process's folder beside `folder`, made and locked on first use; nullptr with `why` set on failure.
PrivateFolder* acquireFolder(const std::string& folder, juce::String& why)
{
    std::lock_guard<std::mutex> guard(gFoldersLock);
    auto found = gFolders.find(folder);
    if (found != gFolders.end()) {
        ++found->second.users;
        return &found->second;
    }
    const auto mine = std::to_string(::getpid());
    const auto hidden = hiddenOf(folder);
    const auto own = hidden + "/" + mine;
    int folderFd = -1, hiddenFd = -1, ownFd = -1, lock = -1;
    const auto fail = [&](const juce::String& reason) -> PrivateFolder* {
        for (int fd : { lock, ownFd, hiddenFd, folderFd })
            closeIfOpen(fd);
        why = reason;
        return nullptr;
    };
    folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return fail(systemReason(errno));
    clearStale(folderFd, mine);
    if (::mkdirat(folderFd, kHiddenFolder, 0700) != 0 && errno != EEXIST)
        return fail(systemReason(errno));
    hiddenFd = openFolderAt(folderFd, kHiddenFolder);
    if (hiddenFd < 0)
        return fail(notAFolder(folderFd, kHiddenFolder, hidden, errno));
    if (::mkdirat(hiddenFd, mine.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(systemReason(errno));
    ownFd = openFolderAt(hiddenFd, mine.c_str());
    if (ownFd < 0)
        return fail(notAFolder(hiddenFd, mine.c_str(), own, errno));
    // The lock is a file of its own: a link is not followed, and a pipe or anything else there is not taken for it.
    const auto lockPath = Zolt::textOfPathBytes(own + "/" + kLockName);
    lock = ::openat(ownFd, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (lock < 0)
        return fail(errno == ELOOP ? lockPath + " is a link, not a file" : systemReason(errno));
    struct stat lockInfo {};
    if (::fstat(lock, &lockInfo) != 0)
        return fail(systemReason(errno));
    if (!S_ISREG(lockInfo.st_mode))
        return fail(lockPath + " is not a regular file (" + kindOf(lockInfo.st_mode) + ")");
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0)
        return fail(systemReason(EBUSY));
    removeParts(ownFd);  // what an earlier process of the same number left
    auto& entry = gFolders[folder];
    entry.name = mine;
    entry.folderFd = folderFd;
    entry.hiddenFd = hiddenFd;
    entry.ownFd = ownFd;
    entry.lockFd = lock;
    entry.users = 1;
    entry.hiddenSlot = armSlot(SlotKind::folder, folderFd, kHiddenFolder);
    entry.folderSlot = armSlot(SlotKind::folder, hiddenFd, mine);
    entry.lockSlot = armSlot(SlotKind::file, ownFd, kLockName);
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
    ::unlinkat(entry.ownFd, kLockName, 0);
    ::unlinkat(entry.hiddenFd, entry.name.c_str(), AT_REMOVEDIR);
    ::unlinkat(entry.folderFd, kHiddenFolder, AT_REMOVEDIR);
    // The handlers let go of the descriptors before they are closed.
    disarmSlot(SlotKind::file, entry.lockSlot);
    disarmSlot(SlotKind::folder, entry.folderSlot);
    disarmSlot(SlotKind::folder, entry.hiddenSlot);
    for (int fd : { entry.lockFd, entry.ownFd, entry.hiddenFd, entry.folderFd })
        ::close(fd);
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

FileFacts fileFacts(const juce::File& path)
{
    struct stat info {};
    FileFacts facts;
    if (::stat(Zolt::pathBytes(path).c_str(), &info) != 0 || S_ISDIR(info.st_mode))
        return facts;
    facts.isFile = true;
    facts.size = static_cast<juce::int64>(info.st_size);
    facts.modified = juce::Time(static_cast<juce::int64>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000);
    return facts;
}

juce::String specialFileKind(const juce::File& path)
{
    struct stat info {};
    if (::lstat(Zolt::pathBytes(path).c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))
        return {};
    return kindOf(info.st_mode);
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
    const int folderFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        clearStale(folderFd, own != gFolders.end() ? own->second.name : std::string());
        ::close(folderFd);
    }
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
        PrivateFolder* own = acquireFolder(folder, error);
        if (own == nullptr)
            return;
        for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
            const auto name = kPartPrefix + uniqueSuffix();
            fd = ::openat(own->ownFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, wanted);
            if (fd >= 0) {
                partName = name;
                partFolderFd = own->ownFd;
                slot = armSlot(SlotKind::file, partFolderFd, name);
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
    // Written and read through its descriptor, named or not: a link planted on the way to a named part leads
    // nowhere, and the path holds no bytes of the folder's name. By this process's number, which its
    // children's "/proc/self" is not.
    openPath = juce::File("/proc/" + juce::String(::getpid()) + "/fd/" + juce::String(fd));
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
    if (!partName.empty()) {
        ::unlinkat(partFolderFd, partName.c_str(), 0);
        disarmSlot(SlotKind::file, slot);
        releaseFolder(Zolt::pathBytes(target.getParentDirectory()));
        partName.clear();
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
    if (!partName.empty()) {
        ok = ::renameat(partFolderFd, partName.c_str(), AT_FDCWD, dest.c_str()) == 0;
        if (ok) {
            disarmSlot(SlotKind::file, slot);
            ::close(fd);
            fd = -1;
            releaseFolder(Zolt::pathBytes(target.getParentDirectory()));
            partName.clear();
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
