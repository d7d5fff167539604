// The process entry: JUCE's application main with ZOLTApplication as its application.
#include "app/Main.h"
#include "memory_policy.h"

juce::JUCEApplicationBase* juce_CreateApplication();

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new ZOLTApplication();
}

int main(int argc, char* argv[])
{
    mastering::restartWithHugePageAllocator(argv);
    mastering::reuseFreedTrackBuffers();
    Zolt::useUtf8CharacterTypes();
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
