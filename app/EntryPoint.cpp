// The process entry: JUCE's application main with ZOLTApplication as its application.
#include "app/Main.h"
#include "memory_policy.h"

#include <csignal>

juce::JUCEApplicationBase* juce_CreateApplication();

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new ZOLTApplication();
}

int main(int argc, char* argv[])
{
    // A write beyond the file-size limit fails with "File too large" instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    mastering::restartWithHugePageAllocator(argv);
    mastering::reuseFreedTrackBuffers();
    Zolt::useUtf8CharacterTypes();
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
