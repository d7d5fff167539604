#include "app/CommandLine.h"

#include "app/HeadlessModes.h"
#include "app/HeadlessSupport.h"
#include "BuildSettings.h"
#include "controller/StagedFile.h"

#include <csignal>
#include <iostream>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace {

using ModeFunction = int (*)(const juce::StringArray& args);

struct Mode {
    const char* option;
    ModeFunction run;
    int fileArgument;  // the argument naming the file the mode works on (from there on for --album); 0 none
    bool moreFiles;
    const char* usage;  // what --help prints for the mode
};

// The modes in the order their options are compared; the first match wins.
const std::vector<Mode>& modes()
{
    static const std::vector<Mode> table {
        {"--icon", runIconMode, 1, false, "usage: --icon [outPath] [blue]"},
        {"--album", runAlbumMode, 4, true,
         "usage: --album <preset> <tier> <feats:none|aud|mb|listen|combos> <wav1> <wav2> ..."},
        {"--master", runMasterMode, 1, false, "usage: --master <in> <preset> <tier> [outDir]"},
        {"--meters", runMetersMode, 1, false, "usage: --meters <in> <preset> <tier>"},
        {"--check", runCheckMode, 1, false, "usage: --check <master.wav> [source.wav] [ceilingDbtp]"},
        {"--exporttime", runExportTimeMode, 1, false, "usage: --exporttime <in> <preset> [aud]"},
        {"--abtest", runHeadlessAb, 1, false, "usage: --abtest <in> <preset>"},
        {"--difftest", runHeadlessDiff, 1, false, "usage: --difftest <goldenDir>"},
        {"--aptime", runHeadlessApTime, 1, false, "usage: --aptime <in> <preset>"},
        {"--audiophile", runHeadlessAudiophile, 0, false, "usage: --audiophile"},
        {"--reflib", runHeadlessRefLib, 1, false, "usage: --reflib <in> <preset> <ref>"},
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

// Every mode's usage line, then how the window and these texts are asked for.
void printUsage()
{
    for (const auto& mode : modes())
        std::cout << mode.usage << "\n";
    std::cout << "usage: [file]  (no mode: opens the window)\n";
    std::cout << "usage: --help | -h | --version\n";
}

}  // namespace

std::optional<int> runCommandLine(const juce::StringArray& args)
{
    if (args.isEmpty())
        return std::nullopt;
    if (args[0] == "--help" || args[0] == "-h") {
        printUsage();
        std::cout.flush();
        return 0;
    }
    if (args[0] == "--version") {
        std::cout << "ZOLT " << Zolt::build::version << "\n";
        std::cout.flush();
        return 0;
    }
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
            } catch (const std::system_error& e) {
                // A thread the system would not start: too little address space for its stack, or the process
                // limit.
                if (e.code() != std::errc::resource_unavailable_try_again)
                    throw;
                const auto files = filesOf(mode, args);
                std::cout << "error: cannot start a worker thread"
                          << (files.isEmpty() ? "" : " for " + Zolt::printedText(files).toStdString()) << ": "
                          << e.code().message() << "\n";
            }
            std::cout.flush();
            return exitCode;
        }
    }
    // An option that names no mode is a mistake, not a file to open in the window.
    if (args[0].startsWithChar('-')) {
        std::cout << "error: unknown option: " << Zolt::printedText(args[0]) << "\n";
        printUsage();
        std::cout.flush();
        return Zolt::kUsageExit;
    }
    return std::nullopt;
}
