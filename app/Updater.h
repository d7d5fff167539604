// The updater: reads the appcast feed (a build setting) on a background thread, compares its
// newest item's version with the running version and tells the user on the message thread.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace Zolt {

// What one check found.
struct UpdateCheck {
    enum class Outcome { upToDate, newerVersion, failed };
    Outcome outcome = Outcome::failed;
    juce::String newestVersion;  // the feed's newest version (empty when the check failed)
    juce::String downloadPage;   // its http(s) page, else the maker's website (newerVersion only)
    juce::String problem;        // why the check failed
};

// Compares dotted version texts numerically: negative, 0 or positive as a is older than, equal to
// or newer than b; missing parts count as 0 ("1.2" equals "1.2.0").
int compareVersions(const juce::String& a, const juce::String& b);

// Reads the feed (blocking; file://, http or https) and compares its newest item's version with
// runningVersion. An item's version is sparkle:shortVersionString, else sparkle:version, as an
// element or as an attribute of its enclosure; its page is its <link>. Only expat reads the feed: at
// most 4 MB of UTF-8, no document type or entity declaration, elements at most 100 deep, versions at
// most 256 bytes; anything else fails the check.
UpdateCheck checkUpdateFeed(const juce::URL& feed, const juce::String& runningVersion);

// The process's updater object.
class Updater {
public:
    explicit Updater(juce::URL feedAddress);

    // Starts a check on a background thread unless one is running; the result goes to `present`
    // on the message thread.
    void checkForUpdates();
    bool isChecking() const { return checking.load(); }

    // The feed's address. Set through a copy that is moved in: JUCE's copy assignment of a URL hands a null
    // pointer to memcpy for an empty body.
    const juce::URL& feedAddress() const { return feed; }
    void setFeed(juce::URL address) { feed = std::move(address); }

    // Shows the result: a message box, with a button that opens the download page when a newer
    // version exists. Tests replace it.
    std::function<void(const UpdateCheck&)> present;

private:
    juce::URL feed;
    std::atomic<bool> checking { false };
};

// Shows a check's result in a message box.
void showUpdateResult(const UpdateCheck& result);

}  // namespace Zolt

// Makes the process's updater (feed: the build setting) if it does not exist yet; it is never
// destroyed before the process ends.
void zoltStartUpdater();
// Starts the updater as zoltStartUpdater does, then asks it to check.
void zoltCheckForUpdates();
// The process's updater, null until started.
Zolt::Updater* zoltUpdater();
