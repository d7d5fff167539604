#include "app/CommandLine.h"

#include "app/HeadlessModes.h"
#include "app/HeadlessSupport.h"
#include "controller/StagedFile.h"

#include <csignal>
#include <iostream>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

using ModeFunction = int (*)(const juce::StringArray& args);

struct Mode {
    const char* option;
    ModeFunction run;
    int fileArgument;  // the argument naming the file the mode works on (from there on for --album); 0 none
    bool moreFiles;
};

// The modes in the order their options are compared; the first match wins.
const std::vector<Mode>& modes()
{
    static const std::vector<Mode> table {
        {"--icon", runIconMode, 1, false},
        {"--album", runAlbumMode, 4, true},
        {"--master", runMasterMode, 1, false},
        {"--meters", runMetersMode, 1, false},
        {"--check", runCheckMode, 1, false},
        {"--exporttime", runExportTimeMode, 1, false},
        {"--abtest", runHeadlessAb, 1, false},
        {"--difftest", runHeadlessDiff, 1, false},
        {"--aptime", runHeadlessApTime, 1, false},
        {"--audiophile", runHeadlessAudiophile, 0, false},
        {"--reflib", runHeadlessRefLib, 1, false},
    };
    return table;
}

// The files a mode works on, as full paths joined by ", ".
juce::String filesOf(const Mode& mode, const juce::StringArray& args)
{
    juce::StringArray files;
    const int last = mode.moreFiles ? args.size() - 1 : mode.fileArgument;
    for (int i = mode.fileArgument; i > 0 && i <= last && i < args.size(); ++i)
        files.add(Zolt::fileFromArgument(args[i]).getFullPathName());
    return files.joinIntoString(", ");
}

}  // namespace

std::optional<int> runCommandLine(const juce::StringArray& args)
{
    if (args.isEmpty())
        return std::nullopt;
    for (const auto& mode : modes()) {
        if (args[0] == mode.option) {
            // JUCE's message manager swallows Ctrl-C until its loop runs; a headless run stops on it.
            std::signal(SIGINT, SIG_DFL);
            zoltx::installSignalCleanup();
            int exitCode = 1;
            try {
                exitCode = mode.run(args);
            } catch (const std::bad_alloc&) {
                std::cout << "error: " << Zolt::notEnoughMemory(filesOf(mode, args)) << "\n";
            } catch (const std::length_error&) {
                std::cout << "error: " << Zolt::notEnoughMemory(filesOf(mode, args)) << "\n";
            }
            std::cout.flush();
            return exitCode;
        }
    }
    return std::nullopt;
}
