// The application tests' entry: HOME and the XDG folders point into a temporary folder before
// anything reads them, so no test touches the user's settings or crash reports. The store starts as
// a returning user's (apptest::returningUser).
#include "app/Main.h"
#include "app/Settings.h"
#include "main_window_support.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

juce::JUCEApplicationBase* makeApplication()
{
    return new ZOLTApplication();
}

}  // namespace

// A job's memory measured in a process of its own (job_memory_test.cpp).
bool isJobMemoryChild(int argc, char** argv);
int runJobMemoryChild(int argc, char** argv);

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    Zolt::useUtf8CharacterTypes();

    testsig::TempDir root;
    const auto home = root / "home";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    // The ZOLT processes the tests start keep the default allocator: restarting each short run with
    // huge pages costs more than it saves.
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    const std::string noHugePages = "glibc.malloc.hugetlb=0";
    ::setenv("GLIBC_TUNABLES", tunables && *tunables ? (std::string(tunables) + ":" + noHugePages).c_str()
                                                     : noHugePages.c_str(), 1);

    // The tests make ZOLTApplication objects as the framework's own factory would.
    juce::JUCEApplicationBase::createInstance = &makeApplication;

    Zolt::prefs()->setFallbackPropertySet(&apptest::returningUser());

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI framework;
        if (isJobMemoryChild(argc, argv))
            return runJobMemoryChild(argc, argv);
        result = RUN_ALL_TESTS();
        Zolt::prefs()->saveIfNeeded();
    }
    return result;
}
