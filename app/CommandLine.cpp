#include "app/CommandLine.h"

#include "app/HeadlessModes.h"

#include <csignal>
#include <iostream>
#include <vector>

namespace {

using ModeFunction = int (*)(const juce::StringArray& args);

struct Mode {
    const char* option;
    ModeFunction run;
};

// The modes in the order their options are compared; the first match wins.
const std::vector<Mode>& modes()
{
    static const std::vector<Mode> table {
        {"--icon", runIconMode},
        {"--album", runAlbumMode},
        {"--master", runMasterMode},
        {"--meters", runMetersMode},
        {"--check", runCheckMode},
        {"--exporttime", runExportTimeMode},
        {"--abtest", runHeadlessAb},
        {"--difftest", runHeadlessDiff},
        {"--aptime", runHeadlessApTime},
        {"--audiophile", runHeadlessAudiophile},
        {"--reflib", runHeadlessRefLib},
    };
    return table;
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
            const int exitCode = mode.run(args);
            std::cout.flush();
            return exitCode;
        }
    }
    return std::nullopt;
}
