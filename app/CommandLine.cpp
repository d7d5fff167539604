#include "app/CommandLine.h"

#include <csignal>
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
    static const std::vector<Mode> table {};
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
            return mode.run(args);
        }
    }
    return std::nullopt;
}
