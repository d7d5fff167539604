#include "app/Updater.h"

#include "app/Desktop.h"
#include "app/Settings.h"
#include "BuildSettings.h"
#include "engine/workers.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace Zolt {

namespace {

constexpr int kConnectionTimeoutMs = 15000;
constexpr int kMaxRedirects = 5;
constexpr int kMaxFeedBytes = 4 * 1024 * 1024;
constexpr int kHttpOk = 200;
constexpr int kMaxFeedDepth = 100;

void showBox(const juce::MessageBoxOptions& options, std::function<void(int)> onButton = {})
{
    juce::AlertWindow::showAsync(options, std::move(onButton));
}

bool isWebPage(const juce::String& link)
{
    return link.startsWithIgnoreCase("https://") || link.startsWithIgnoreCase("http://");
}

// Text of a feed, or an empty text with `problem` set.
juce::String readFeed(const juce::URL& feed, juce::String& problem)
{
    if (feed.isLocalFile()) {
        const auto file = feed.getLocalFile();
        if (!file.existsAsFile() || file.getSize() > kMaxFeedBytes) {
            problem = "cannot read " + file.getFullPathName();
            return {};
        }
        return file.loadFileAsString();
    }

    int status = 0;
    auto stream = feed.createInputStream(juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress)
                                             .withConnectionTimeoutMs(kConnectionTimeoutMs)
                                             .withNumRedirectsToFollow(kMaxRedirects)
                                             .withStatusCode(&status));
    if (stream == nullptr) {
        problem = "cannot reach " + feed.toString(false);
        return {};
    }
    if (status != kHttpOk) {
        problem = "the server answered " + juce::String(status);
        return {};
    }
    juce::MemoryOutputStream text;
    text.writeFromInputStream(*stream, kMaxFeedBytes);
    return text.toString();
}

// sparkle:shortVersionString, else sparkle:version, of an <item>; empty when it has neither.
juce::String itemVersion(const juce::XmlElement& item)
{
    const auto* enclosure = item.getChildByName("enclosure");
    for (const char* name : { "sparkle:shortVersionString", "sparkle:version" }) {
        if (const auto* element = item.getChildByName(name))
            if (const auto text = element->getAllSubText().trim(); text.isNotEmpty())
                return text;
        if (enclosure != nullptr)
            if (const auto text = enclosure->getStringAttribute(name).trim(); text.isNotEmpty())
                return text;
    }
    return {};
}

}  // namespace

int compareVersions(const juce::String& a, const juce::String& b)
{
    const auto partsA = juce::StringArray::fromTokens(a.trim(), ".", {});
    const auto partsB = juce::StringArray::fromTokens(b.trim(), ".", {});
    for (int i = 0; i < std::max(partsA.size(), partsB.size()); ++i) {
        const auto x = partsA[i].getLargeIntValue();
        const auto y = partsB[i].getLargeIntValue();
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

UpdateCheck checkUpdateFeed(const juce::URL& feed, const juce::String& runningVersion)
{
    UpdateCheck result;
    const auto text = readFeed(feed, result.problem);
    if (text.isEmpty()) {
        if (result.problem.isEmpty())
            result.problem = "the update feed is empty";
        return result;
    }

    // The framework's reader expands declared entities without bound and recurses once per level.
    const auto raw = text.toStdString();
    if (const auto markup = xmlMarkupProblem(raw, false); markup.isNotEmpty()) {
        result.problem = "the update feed " + markup;
        return result;
    }
    if (xmlDepth(raw, kMaxFeedDepth) > kMaxFeedDepth) {
        result.problem = "the update feed is nested deeper than " + juce::String(kMaxFeedDepth) + " levels";
        return result;
    }
    const auto xml = juce::parseXML(text);
    const auto* channel = xml != nullptr ? xml->getChildByName("channel") : nullptr;
    if (channel == nullptr) {
        result.problem = "the update feed is not an appcast";
        return result;
    }

    const juce::XmlElement* newest = nullptr;
    juce::String newestVersion;
    for (const auto* item : channel->getChildWithTagNameIterator("item")) {
        const auto version = itemVersion(*item);
        if (version.isNotEmpty() && (newest == nullptr || compareVersions(version, newestVersion) > 0)) {
            newest = item;
            newestVersion = version;
        }
    }
    if (newest == nullptr) {
        result.problem = "the update feed lists no version";
        return result;
    }

    result.newestVersion = newestVersion;
    if (compareVersions(newestVersion, runningVersion) <= 0) {
        result.outcome = UpdateCheck::Outcome::upToDate;
        return result;
    }
    result.outcome = UpdateCheck::Outcome::newerVersion;
    const auto* link = newest->getChildByName("link");
    const auto page = link != nullptr ? link->getAllSubText().trim() : juce::String();
    result.downloadPage = isWebPage(page) ? page : juce::String(build::website);
    return result;
}

Updater::Updater(juce::URL feedAddress)
    : present(showUpdateResult), feed(std::move(feedAddress))
{
}

void Updater::checkForUpdates()
{
    if (checking.exchange(true))
        return;
    // The updater lives until the process ends, so the thread and the posted result may refer to it.
    const bool started = juce::Thread::launch([this, address = feed] {
        const mastering::SignalStack stack;
        auto result = checkUpdateFeed(address, build::version);
        juce::MessageManager::callAsync([this, result] {
            checking = false;
            if (present)
                present(result);
        });
    });
    if (!started)
        checking = false;
}

void showUpdateResult(const UpdateCheck& result)
{
    using Outcome = UpdateCheck::Outcome;
    const juce::String running(build::version);
    const auto box = juce::MessageBoxOptions().withIconType(result.outcome == Outcome::failed
                                                                ? juce::MessageBoxIconType::WarningIcon
                                                                : juce::MessageBoxIconType::InfoIcon);
    if (result.outcome == Outcome::upToDate) {
        showBox(box.withTitle("You're up to date")
                    .withMessage("ZOLT " + running + " is the newest version.")
                    .withButton("OK"));
    } else if (result.outcome == Outcome::newerVersion) {
        showBox(box.withTitle("A new version of ZOLT is available")
                    .withMessage("ZOLT " + result.newestVersion + " is available; you have " + running + ".")
                    .withButton("Download")
                    .withButton("Later"),
                [page = result.downloadPage](int button) {
                    if (button == 1)
                        openInDesktop(page);
                });
    } else {
        showBox(box.withTitle("Update check failed")
                    .withMessage("ZOLT could not check for updates: " + result.problem + ".")
                    .withButton("OK"));
    }
}

}  // namespace Zolt

namespace {
Zolt::Updater* gUpdater = nullptr;
}

void zoltStartUpdater()
{
    if (gUpdater == nullptr)
        gUpdater = new Zolt::Updater(juce::URL(Zolt::build::updateFeed));
}

void zoltCheckForUpdates()
{
    zoltStartUpdater();
    gUpdater->checkForUpdates();
}

Zolt::Updater* zoltUpdater()
{
    return gUpdater;
}
