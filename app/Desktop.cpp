#include "app/Desktop.h"

#include <memory>
#include <unistd.h>
#include <vector>

namespace Zolt {

juce::File findOnPath(const juce::String& program)
{
    if (program.containsChar('/'))
        return juce::File::isAbsolutePath(program) && ::access(program.toRawUTF8(), X_OK) == 0 ? juce::File(program)
                                                                                                : juce::File();
    const auto folders = juce::StringArray::fromTokens(juce::SystemStats::getEnvironmentVariable("PATH", {}), ":", {});
    for (const auto& folder : folders) {
        if (!juce::File::isAbsolutePath(folder))
            continue;
        const auto candidate = juce::File(folder).getChildFile(program);
        if (candidate.existsAsFile() && ::access(candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    }
    return {};
}

bool startDetached(const juce::StringArray& command)
{
    // Children that have finished are reaped here, so none is left as a zombie for long.
    static std::vector<std::unique_ptr<juce::ChildProcess>> started;
    std::erase_if(started, [](const auto& p) { return !p->isRunning(); });

    if (command.isEmpty())
        return false;
    const auto program = findOnPath(command[0]);
    if (program == juce::File())
        return false;

    auto args = command;
    args.set(0, program.getFullPathName());
    auto process = std::make_unique<juce::ChildProcess>();
    if (!process->start(args, 0))
        return false;
    started.push_back(std::move(process));
    return true;
}

bool openInDesktop(const juce::String& link)
{
    return startDetached({ "xdg-open", link });
}

}  // namespace Zolt
