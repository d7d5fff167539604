// Files that get their name only when they are complete. A staged file is written without a name
// (O_TMPFILE in its destination's folder) and linked over its destination by commit(), so nothing
// half-written is ever seen there, and a process that dies, even by SIGKILL, leaves nothing behind.
// Where the file system cannot hold unnamed files it lives in a hidden folder of this process beside
// its destination (".zolt-partial/<pid>", held by a lock) until it is committed; SIGINT and SIGTERM
// remove such files, and a folder left by a process that is gone is cleared the next time one is made.
#pragma once

#include <juce_core/juce_core.h>

#include <csignal>
#include <string>
#include <sys/types.h>

namespace zoltx {

class StagedFile {
public:
    // Stages a file for `destination`. `ownerOnly` keeps it readable by the user alone (a scratch
    // file); otherwise it gets the mode a new file gets. On failure isOpen() is false and `error`
    // holds the system's reason.
    StagedFile(const juce::File& destination, bool ownerOnly, juce::String& error);
    ~StagedFile();  // an uncommitted file is removed
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    bool isOpen() const { return fd >= 0; }
    // A path that opens the staged file through its descriptor ("/proc/<pid>/fd/<n>"), in this process and in
    // the processes it starts.
    const juce::File& path() const { return openPath; }
    const juce::File& destination() const { return target; }
    // Puts the file at its destination, replacing a file (or a symbolic link, not its target) there in
    // one step; anything else at that name is refused (replaceProblem). False with the reason; the
    // staged file is then removed.
    bool commit(juce::String& error);

private:
    void removeStaged();

    juce::File target;
    juce::File openPath;
    std::string partName;    // the fallback's file in its process folder; empty for an unnamed file
    int partFolderFd = -1;   // that process folder, open while the file is staged
    int fd = -1;
    mode_t mode = 0644;
    int slot = -1;
};

// The text of the system's error number ("No space left on device").
juce::String systemReason(int errorNumber);

// Why files cannot be created in `folder` ("No such file or directory", "Permission denied",
// "Read-only file system", "Not a directory"), or empty when they can.
juce::String folderProblem(const juce::File& folder);
// Whether files can be created in `folder`.
bool folderWritable(const juce::File& folder);

// What stands at `path` (links followed), asked by the path's bytes: the framework's own calls miss a name
// that is not UTF-8. `isFile` holds for anything there but a folder, as File::existsAsFile() has it.
struct FileFacts {
    bool isFile = false;
    juce::int64 size = 0;
    juce::Time modified;
};
FileFacts fileFacts(const juce::File& path);

// What stands at `path` when it is neither missing, a regular file nor a symbolic link: "a folder",
// "a named pipe", "a socket", "a device" or "something other than a file"; otherwise empty.
juce::String specialFileKind(const juce::File& path);
// Why a commit may not replace `destination`, or empty when it may (nothing there, a regular file, a
// symbolic link): "not a regular file (a named pipe)", "(a folder)", "(a socket)", "(a device)".
juce::String replaceProblem(const juce::File& destination);

// Removes the hidden folders and the hidden links of processes that are gone under `folder`; files
// not made by ZOLT stay. A staged file does the same in its folder, once per process.
void clearStaleStaging(const juce::File& folder);

// Installs the SIGINT and SIGTERM handlers that remove this process's named staged files and stop
// its encoders before the process ends with the signal, for each of the two that would end the
// process at once (the window quits on SIGINT through its message loop). Safe to call more than once.
void installSignalCleanup();

// The signal handlers' work, without ending the process (for tests).
void runSignalCleanup();

// Whether staged files may be unnamed (default true); tests turn it off to use the hidden folder.
void allowUnnamedFiles(bool allowed);

}  // namespace zoltx
