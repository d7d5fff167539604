/*
 * Fetches an appcast, finds its highest version and reports whether that is newer than the running
 * one. checkUpdateFeed does the blocking work: readFeed brings the bytes into memory, xml::read
 * drives an AppcastReader over them, and compareVersions decides the outcome. Updater runs this on
 * a background thread and posts the result to the message thread, where `present` shows it. The
 * `checking` flag spans both threads: it is set before the launch and cleared on the message
 * thread just before the result is presented.
 */
#include "app/Updater.h"

#include "app/AudioDecoders.h"
#include "app/Desktop.h"
#include "app/XmlGate.h"
#include "BuildSettings.h"
#include "engine/workers.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace Zolt {

namespace {

constexpr int kConnectionTimeoutMs = 15000;
constexpr int kMaxRedirects = 5;
// kTooLarge spells this limit out in words, so the two have to change together.
constexpr int kMaxFeedBytes = 4 * 1024 * 1024;
constexpr int kHttpOk = 200;
constexpr int kMaxFeedDepth = 100;
constexpr const char* kTooLarge = "the update feed is larger than 4 MB";
constexpr const char* kNotAppcast = "the update feed is not an appcast";

// Returns while the box is still open; onButton runs later, so it must hold copies of what it
// needs.
void showBox(const juce::MessageBoxOptions& options, std::function<void(int)> onButton = {})
{
    juce::AlertWindow::showAsync(options, std::move(onButton));
}

bool isWebPage(const juce::String& link)
{
    return link.startsWithIgnoreCase("https://") || link.startsWithIgnoreCase("http://");
}

// The bytes of a feed, at most kMaxFeedBytes, or false with `problem` set.
bool readFeed(const juce::URL& feed, juce::MemoryBlock& bytes, juce::String& problem)
{
    if (feed.isLocalFile()) {
        const auto file = feed.getLocalFile();
        juce::String error;
        if (detail::readRegularFile(file, kMaxFeedBytes, bytes, error))
            return true;
        // The cause arrives as text, so an oversized file is told from other failures by its
        // wording; any other reason becomes "cannot read".
        problem = detail::reasonOf(error, file.getFullPathName()) == "too large" ? juce::String(kTooLarge)
                                                                                   : "cannot read " + file.getFullPathName();
        return false;
    }

    // Filled in through withStatusCode. Its starting 0 differs from kHttpOk, so a request that
    // sets no status fails below.
    int status = 0;
    auto stream = feed.createInputStream(juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress)
                                             .withConnectionTimeoutMs(kConnectionTimeoutMs)
                                             .withNumRedirectsToFollow(kMaxRedirects)
                                             .withStatusCode(&status));
    if (stream == nullptr) {
        problem = "cannot reach " + feed.toString(false);
        return false;
    }
    // A stream can also carry the body of an error answer such as 404, so the status is checked
    // before anything is read.
    if (status != kHttpOk) {
        problem = "the server answered " + juce::String(status);
        return false;
    }
    juce::MemoryOutputStream received;
    // Asks for one byte over the limit: 4194304 bytes received pass, while 4194305 prove the feed
    // too large without reading the rest.
    received.writeFromInputStream(*stream, kMaxFeedBytes + 1);
    if (received.getDataSize() > static_cast<size_t>(kMaxFeedBytes)) {
        problem = kTooLarge;
        return false;
    }
    bytes = received.getMemoryBlock();
    return true;
}

// One <item> of the feed's channel: the text of its first sparkle:shortVersionString, sparkle:version and
// link children, and the version attributes of its first enclosure.
struct FeedItem {
    // `fields` is the count that sizes the arrays below, so a new field goes before it.
    enum Field { shortVersion, version, enclosureShortVersion, enclosureVersion, link, fields };
    std::string text[fields];
    // Marks that an element was met, whatever it held: an empty first <link> still keeps a later
    // one out.
    bool seen[fields] = {};
    bool enclosureSeen = false;

    // A field's text, trimmed.
    juce::String operator[](Field field) const
    {
        return juce::String::fromUTF8(text[field].data(), static_cast<int>(text[field].size())).trim();
    }

    // sparkle:shortVersionString, else sparkle:version, as an element or on the enclosure; empty when none.
    juce::String itemVersion() const
    {
        // The short version wins wherever it stands: with a sparkle:version element "120" and an
        // enclosure short version "1.9", the result is "1.9". Blank text is trimmed to empty and
        // passed over.
        for (const auto& [element, attribute] :
             { std::pair(shortVersion, enclosureShortVersion), std::pair(version, enclosureVersion) })
            for (const auto field : { element, attribute })
                if (const auto found = (*this)[field]; found.isNotEmpty())
                    return found;
        return {};
    }
};

// Picks the newest item out of an appcast as expat reads it, from the items of the root's first <channel>:
// the first item of the highest version.
class AppcastReader : public xml::Reader {
public:
    juce::String problem;  // why the reader stopped
    bool channelSeen = false;
    std::optional<FeedItem> newest;
    juce::String newestVersion;

    // The root has depth 1, so a channel stands at 2, an item at 3 and an item's fields at 4; the
    // same names deeper down are ignored. Returning false ends the parse as Verdict::refused.
    bool startElement(const char* name, const char** attributes, int depth) override
    {
        using std::strcmp;
        if (depth == 2 && !channelSeen && strcmp(name, "channel") == 0) {
            channelSeen = inChannel = true;
        } else if (depth == 3 && inChannel && strcmp(name, "item") == 0) {
            item.emplace();
        } else if (depth == 4 && item) {
            if (strcmp(name, "enclosure") == 0 && !std::exchange(item->enclosureSeen, true)) {
                // Expat lists attributes as name, value, name, value, closed by a null pointer,
                // hence the step of two.
                for (auto** attribute = attributes; *attribute != nullptr; attribute += 2) {
                    const bool isShort = strcmp(attribute[0], kShortVersion) == 0;
                    if (!isShort && strcmp(attribute[0], kVersion) != 0)
                        continue;
                    if (std::strlen(attribute[1]) > kMaxVersionBytes)
                        return versionTooLong();
                    item->text[isShort ? FeedItem::enclosureShortVersion : FeedItem::enclosureVersion] = attribute[1];
                }
            }
            for (const auto& [tag, field] : { std::pair(kShortVersion, FeedItem::shortVersion),
                                              std::pair(kVersion, FeedItem::version), std::pair("link", FeedItem::link) })
                if (strcmp(name, tag) == 0 && !std::exchange(item->seen[field], true)) {
                    // Points into `item`, which stays in place until its own end at depth 3; the
                    // field's end at depth 4 has cleared the pointer by then.
                    capture = &item->text[field];
                    // A link has no limit of its own; the size of the feed bounds it.
                    captureLimit = field == FeedItem::link ? std::string::npos : kMaxVersionBytes;
                }
        }
        return true;
    }

    bool endElement(int depth) override
    {
        if (depth == 4) {
            capture = nullptr;
        } else if (depth == 3 && item) {
            const auto version = item->itemVersion();
            // The strict comparison keeps the first of equals: 1.2, 1.3, 1.3.0 in that order
            // leaves 1.3. An item without a version never competes.
            if (version.isNotEmpty() && (!newest || compareVersions(version, newestVersion) > 0)) {
                newest = std::move(item);
                newestVersion = version;
            }
            // Needed after the move too, since a moved-from optional still holds a value and
            // depth-4 elements outside an item would be taken for its fields.
            item.reset();
        } else if (depth == 2) {
            // channelSeen stays true, so the items of a second channel are not read.
            inChannel = false;
        }
        return true;
    }

    // An element's text, that of the elements in it included.
    bool text(const char* data, int length) override
    {
        if (capture == nullptr)
            return true;
        // Expat may deliver one text in several pieces, so each is appended.
        capture->append(data, static_cast<size_t>(length));
        return capture->size() <= captureLimit || versionTooLong();
    }

private:
    // The parser does no namespace processing: names are compared as written, and the prefix must
    // be "sparkle" itself.
    static constexpr const char* kShortVersion = "sparkle:shortVersionString";
    static constexpr const char* kVersion = "sparkle:version";
    // Each item's version is compared with the newest one's: a bound on their length keeps that linear.
    static constexpr size_t kMaxVersionBytes = 256;
    bool inChannel = false;
    std::optional<FeedItem> item;  // the item being read
    std::string* capture = nullptr;
    size_t captureLimit = 0;

    // Returns false so that the handlers can set the reason and stop the parse in one expression.
    bool versionTooLong()
    {
        problem = "the update feed holds a version longer than " + juce::String(kMaxVersionBytes) + " bytes";
        return false;
    }
};

}  // namespace

// Parts compare as numbers, so "1.10" is newer than "1.9". Reading a part stops at its first
// non-digit: "1.3-beta" equals "1.3".
int compareVersions(const juce::String& a, const juce::String& b)
{
    const auto partsA = juce::StringArray::fromTokens(a.trim(), ".", {});
    const auto partsB = juce::StringArray::fromTokens(b.trim(), ".", {});
    for (int i = 0; i < std::max(partsA.size(), partsB.size()); ++i) {
        // An index past the end of a StringArray gives an empty string, which reads as 0.
        const auto x = partsA[i].getLargeIntValue();
        const auto y = partsB[i].getLargeIntValue();
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

UpdateCheck checkUpdateFeed(const juce::URL& feed, const juce::String& runningVersion)
{
    // The outcome starts as failed, so the early returns below need only set `problem`.
    UpdateCheck result;
    juce::MemoryBlock bytes;
    if (!readFeed(feed, bytes, result.problem))
        return result;
    if (bytes.isEmpty()) {
        result.problem = "the update feed is empty";
        return result;
    }

    // Only expat reads the feed: it stops at any declaration, so no entity is ever expanded.
    AppcastReader appcast;
    switch (xml::read(bytes.getData(), bytes.getSize(), kMaxFeedDepth, appcast)) {
    case xml::Verdict::read: break;
    case xml::Verdict::notUtf8: result.problem = "the update feed is not UTF-8"; return result;
    case xml::Verdict::declaration: result.problem = "the update feed holds a document type or entity declaration"; return result;
    case xml::Verdict::tooDeep: result.problem = "the update feed is nested deeper than " + juce::String(kMaxFeedDepth) + " levels"; return result;
    case xml::Verdict::malformed: result.problem = kNotAppcast; return result;
    // AppcastReader's handlers return false only through versionTooLong, which has set this text
    // by then.
    case xml::Verdict::refused: result.problem = appcast.problem; return result;
    }
    // Catches well-formed XML that is no feed, such as an XHTML page.
    if (!appcast.channelSeen) {
        result.problem = kNotAppcast;
        return result;
    }

    if (!appcast.newest) {
        result.problem = "the update feed lists no version";
        return result;
    }

    result.newestVersion = appcast.newestVersion;
    // Equal counts as up to date: a feed at 1.4 and a running 1.4.0 compare as 0.
    if (compareVersions(result.newestVersion, runningVersion) <= 0) {
        result.outcome = UpdateCheck::Outcome::upToDate;
        return result;
    }
    result.outcome = UpdateCheck::Outcome::newerVersion;
    const auto page = (*appcast.newest)[FeedItem::link];
    result.downloadPage = isWebPage(page) ? page : juce::String(build::website);
    return result;
}

Updater::Updater(juce::URL feedAddress)
    : present(showUpdateResult), feed(std::move(feedAddress))
{
}

void Updater::checkForUpdates()
{
    // Tests and sets in one atomic step, so two calls cannot both launch; a call during a check is
    // dropped, not queued.
    if (checking.exchange(true))
        return;
    // The updater lives until the process ends, so the thread and the posted result may refer to it.
    const bool started = juce::Thread::launch([this, address = feed] {
        const mastering::SignalStack stack;
        // `address` is the thread's own copy, so setFeed during a check affects only the next one.
        auto result = checkUpdateFeed(address, build::version);
        juce::MessageManager::callAsync([this, result] {
            // Cleared before `present` runs, so that `present` may start another check.
            checking = false;
            if (present)
                present(result);
        });
    });
    // Without a thread no callback will clear the flag, and later checks would all return at once.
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
                    // 1 is Download, the first button added. `page` is a copy because `result` may
                    // be gone when the button is pressed.
                    if (button == 1)
                        openInDesktop(page);
                });
    } else {
        // `problem` is set inside a sentence, so its texts start in lower case and carry no full
        // stop.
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
    // Repeated calls keep the first updater. The test and the assignment take no lock, so first
    // calls must not overlap on two threads.
    if (gUpdater == nullptr)
        gUpdater = new Zolt::Updater(juce::URL(Zolt::build::updateFeed));
}

void zoltCheckForUpdates()
{
    // Makes gUpdater non-null for the call below.
    zoltStartUpdater();
    gUpdater->checkForUpdates();
}

Zolt::Updater* zoltUpdater()
{
    return gUpdater;
}
