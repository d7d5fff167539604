/*
 * Lays out and paints the overlays for onboarding, coach tips, FAQ and settings, and loads the FAQ
 * from a JSON file with built-in texts as fallback. The overlays report through callbacks such as
 * onDone and onClose and do not hide themselves; becoming visible sends onboarding and the tips
 * back to their start. Much of the layout spends a shrinking space through take(), so in a small
 * window later rows dwindle to nothing. Text is measured and drawn through the same wrappedText(),
 * which keeps heights and painting in step. SettingsOverlay needs build() once its callbacks and
 * tier names are set.
 */
#include "ui/ZoltShell.h"

#include "BuildSettings.h"
#include "app/Desktop.h"
#include "app/JsonDepth.h"
#include "app/Settings.h"
#include "ui/Views.h"

#include <algorithm>
#include <cmath>

namespace Zolt {

namespace {

constexpr int kSide = 24;
constexpr int kHeaderTop = 14, kHeaderHeight = 34, kHeaderBand = 52;
constexpr int kCloseWidth = 90;
constexpr int kWordmarkWidth = 110, kWordmarkHeight = 28, kWordmarkSlot = 120;
// The product is about 2.22, so shellLayout() counts a 28 px high mark as 62 px wide.
constexpr float kWordmarkAspect = 0.62f * 3.5743f;
constexpr int kTitleGap = 21;
constexpr const char* kCompanyLine = "ZOLT Audio - mastering made here";

// Takes up to `amount` px from what is left between `pos` and `end`; returns what it took.
int take(int& pos, int end, int amount)
{
    // With pos 90 and end 100, a request for 250 returns 10 and leaves pos at 100; further
    // requests then return 0. A pos already past end, or a negative amount, also gives 0 and does
    // not move pos.
    const int n = std::clamp(end - pos, 0, std::max(0, amount));
    pos += n;
    return n;
}

juce::AttributedString wrappedText(const juce::String& text, juce::Font font, juce::Colour colour)
{
    juce::AttributedString s;
    s.setWordWrap(juce::AttributedString::byWord);
    s.append(text, font, colour);
    return s;
}

// The colour does not affect the wrapping, so any will do here. The height is rounded up so that
// the last line is not cut, and the width is kept at 1 or more for layouts that have no room yet.
int measureWrapped(const juce::String& text, juce::Font font, int width)
{
    juce::TextLayout layout;
    layout.createLayout(wrappedText(text, font, juce::Colours::black), static_cast<float>(std::max(width, 1)));
    return static_cast<int>(std::ceil(layout.getHeight()));
}

// Wraps at the width of `area`. Callers that reserved a height with measureWrapped() must pass the
// same font and width, or the text may take more lines than were reserved.
void drawWrapped(juce::Graphics& g, const juce::String& text, juce::Font font, juce::Colour colour,
                 juce::Rectangle<int> area)
{
    juce::TextLayout layout;
    layout.createLayout(wrappedText(text, font, colour), static_cast<float>(area.getWidth()));
    layout.draw(g, area.toFloat());
}

void paintShellHeader(juce::Graphics& g, const juce::String& title, juce::Rectangle<int> titleArea, int topInset,
                      int width)
{
    g.setColour(kBlueBright);
    g.setFont(grotesk(11));
    g.drawText(title, titleArea, juce::Justification::centredLeft, false);
    g.setColour(kHairline);
    g.fillRect(0, topInset + kHeaderBand, width, 1);
}

int topSafeInset()
{
    // Without a primary display there is no inset to respect, and 0 keeps the header at the top
    // edge.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->safeAreaInsets.getTop();
    return 0;
}

// The header row of the FAQ and settings overlays and the content area under it.
struct ShellLayout {
    int inset = 0;
    juce::Rectangle<int> close, wordmark, title, content;
};

// Computes the header and content from the size alone, so both overlays match. For 1000 x 700 with
// no inset: close is at x 886, the wordmark at 29, the title from 112 to 886, and the content is
// 952 x 620 at (24, 66).
ShellLayout shellLayout(int width, int height)
{
    ShellLayout l;
    l.inset = topSafeInset();
    const int top = std::min(height, l.inset);
    const int h = height - top;
    const int rowTop = top + kHeaderTop;
    // The row gives way first in a very low window: below a height of 62 it is less than 34 px,
    // and at 28 it is gone.
    const int rowHeight = std::min(std::max(0, h - 28), kHeaderHeight);
    const int u = std::max(0, width - 2 * kSide);
    const int closeWidth = std::min(u, kCloseWidth);
    l.close = { width - kSide - closeWidth, rowTop, closeWidth, rowHeight };
    // Centres the 110 px mark in a slot of up to 120 px. When the close button leaves less than
    // 110, the offset turns negative and the mark moves left of the margin.
    const int markX = kSide + (std::min(u - closeWidth, kWordmarkSlot) - kWordmarkWidth) / 2;
    l.wordmark = { markX, rowTop + (rowHeight - kWordmarkHeight) / 2, kWordmarkWidth, kWordmarkHeight };
    const int titleX = markX + juce::roundToInt(kWordmarkHeight * kWordmarkAspect) + kTitleGap;
    l.title = { titleX, rowTop, std::max(0, l.close.getX() - titleX), rowHeight };
    const int band = std::min(h, kHeaderBand);
    // The 28 px taken off are 14 above the content and 14 below it.
    l.content = { kSide, top + band + 14, u, std::max(0, h - band - 28) };
    return l;
}

// A string or a number as text; anything else as empty text.
juce::String faqValueText(const juce::var& v)
{
    // The type is checked first because toString() would also turn a boolean into text.
    if (v.isString() || v.isInt() || v.isInt64() || v.isDouble())
        return v.toString();
    return {};
}

// The store's text when it is small enough and valid UTF-8 (a byte-order mark is skipped).
juce::String readFaqText(const juce::File& file)
{
    // The size is checked before loading, so an oversized file is not read into memory at all. A
    // file that does not exist has size 0 and fails at the load below.
    if (file.getSize() > kMaxFaqBytes)
        return {};
    juce::MemoryBlock data;
    if (!file.loadFileAsData(data))
        return {};
    auto* bytes = static_cast<const char*>(data.getData());
    auto size = static_cast<int>(data.getSize());
    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark(bytes)) {
        bytes += 3;
        size -= 3;
    }
    // The mark is removed before this test, so a file holding nothing but a byte-order mark counts
    // as empty. Every refusal here returns empty text, which ends in the default FAQ in loadFaq().
    if (size <= 0 || !juce::CharPointer_UTF8::isValidString(bytes, size))
        return {};
    return juce::String::fromUTF8(bytes, size);
}

// The onboarding card's rectangle inside `bounds`: as tall as the tallest body needs, centred.
juce::Rectangle<int> introCard(juce::Rectangle<int> bounds, const std::vector<OnboardCard>& cards)
{
    const int w = bounds.getWidth(), h = bounds.getHeight();
    const int a = std::min(w, 584);
    int tallest = 0;
    // The text width is the card's a - 64 less the 60 that introInner() removes. For a window 1000
    // wide, a is 584, the card 520 and the text 460.
    for (const auto& card : cards)
        tallest = std::max(tallest, measureWrapped(card.body, inter(15.5f), a - 124));
    const int cardWidth = a - 64;
    // The 192 cover 60 of inset, 46 of title, 10 of gap and 40 for the button strip, with 36 to
    // spare. In a low window h - 180 wins and can even be negative, which introInner() turns into
    // an empty inner area.
    const int cardHeight = std::min(h - 180, tallest + 192);
    return { bounds.getX() + w / 2 - cardWidth / 2, bounds.getY() + h / 2 - cardHeight / 2, cardWidth, cardHeight };
}

// The card's inner area: inset by 30, never negative.
juce::Rectangle<int> introInner(juce::Rectangle<int> card)
{
    return { card.getX() + 30, card.getY() + 30, std::max(0, card.getWidth() - 60), std::max(0, card.getHeight() - 60) };
}

}  // namespace

// ---- onboarding and coach tips --------------------------------------------------------------

std::vector<OnboardCard> onboardingCards()
{
    // Shown in this order. A longer body makes the card taller on every step, since introCard()
    // sizes it for the tallest.
    return {
        { "Welcome to ZOLT",
          "Loud, clean, release-ready masters - made right here on your device. No account, no cloud. Let's get your "
          "track sounding finished." },
        { "Meet ZOLT Listen",
          "The brain listens to your track and tells you what to fix - boom, harshness, mud, phase - in plain "
          "English, with a number. Then it sets the chain for you." },
        { "Three simple steps",
          "Import a track, let Listen guide your settings, hit Master, then Export. That's the whole flow - you can "
          "skip straight in any time." },
        { "Private by design",
          "Everything runs locally. No uploads, no accounts, no listening in. Your music never leaves this device." },
    };
}

std::vector<CoachMark> coachMarks()
{
    // The bodies must stay short: CoachOverlay::paint() gives them 36 px, and the line below
    // starts 4 px under that.
    return {
        { "ZOLT Listen", "Tap Listen and the brain analyzes your track, then configures the chain to fix what it hears." },
        { "Presets", "Pick a starting voice - Studio, Streaming, Club, Trapsoul - then fine-tune with the macros." },
        { "Master", "When it sounds right, hit Master to render a preview you can A/B against the original." },
    };
}

OnboardingOverlay::OnboardingOverlay() : cards(onboardingCards())
{
    addAndMakeVisible(wordmark);
    addAndMakeVisible(skipButton);
    addAndMakeVisible(nextButton);
    stylePill(skipButton, 0.5f, false);
    stylePill(nextButton, 0.9f, true);
    // The handlers look at onDone when clicked, so the owner may assign it after construction.
    skipButton.onClick = [this] {
        if (onDone)
            onDone();
    };
    nextButton.onClick = [this] {
        // Advances until the last card and then finishes, the same exit as the skip button. With
        // no cards index is -1 and the first click finishes.
        if (index < static_cast<int>(cards.size()) - 1)
            show(index + 1);
        else if (onDone)
            onDone();
    };
    show(0);
    // The overlay takes clicks on its empty areas itself, so they do not reach what lies behind
    // it, while its buttons still get theirs.
    setInterceptsMouseClicks(true, true);
}

// Keeps the index, the button text and the skip button in step, so a change of card has to go
// through here. With four cards, index 3 shows "Get started" and hides skip. With none, index
// becomes -1 and the result is the same.
void OnboardingOverlay::show(int i)
{
    const int count = static_cast<int>(cards.size());
    index = count == 0 ? -1 : std::clamp(i, 0, count - 1);
    retext(nextButton, index + 1 == count ? "Get started" : "Next");
    skipButton.setVisible(index < count - 1);
    repaint();
}

void OnboardingOverlay::visibilityChanged()
{
    // Replaying the intro starts at the first card, wherever it was left last time.
    if (isVisible())
        show(0);
}

void OnboardingOverlay::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    g.fillAll(kBlack);
    // The last argument makes the gradient radial: a faint glow centred near the top left corner
    // that has faded out by the middle of the window.
    g.setGradientFill(juce::ColourGradient(kCobalt.withAlpha(0.1f), 0.12f * w, 0.04f * h,
                                           juce::Colours::transparentBlack, 0.6f * w, 0.5f * h, true));
    g.fillAll();

    const auto card = introCard(getLocalBounds(), cards);
    drawCardBg(g, card, 16.0f);
    const auto inner = introInner(card);
    const int count = static_cast<int>(cards.size());
    if (index >= 0 && index < count) {
        const auto& c = cards[static_cast<size_t>(index)];
        int y = inner.getY();
        const int end = inner.getBottom();
        const int titleTop = y;
        const int titleHeight = take(y, end, 46);
        g.setColour(kInk);
        g.setFont(grotesk(27));
        g.drawText(c.title, inner.getX(), titleTop, inner.getWidth(), titleHeight, juce::Justification::topLeft, false);
        const int gap = take(y, end, 10);
        // What remains under the title. Taking off the gap and the 40 px strip keeps the body
        // clear of the dots and buttons: an inner height of 192 leaves 146, and the body gets 96.
        const int rest = inner.getHeight() - titleHeight;
        drawWrapped(g, c.body, inter(15.5f), kLabel, { inner.getX(), y, inner.getWidth(), std::max(0, rest - gap - 40) });
    }
    if (count > 0) {
        // The same strip as in resized(), so the dots sit level with the buttons; change both
        // together.
        const int stripHeight = std::min(inner.getHeight(), 40);
        const float cy = static_cast<float>(inner.getBottom() - stripHeight) + static_cast<float>(stripHeight) / 2.0f;
        for (int i = 0; i < count; ++i) {
            g.setColour(i == index ? kCore : kHairline);
            g.fillEllipse(static_cast<float>(inner.getX() + 18 * i), cy - 4.0f, 8.0f, 8.0f);
        }
    }
}

void OnboardingOverlay::resized()
{
    const auto card = introCard(getLocalBounds(), cards);
    const auto inner = introInner(card);
    // The mark is 56 high and starts 86 above the card, which leaves 30 px between them.
    wordmark.setBounds(getWidth() / 2 - 62, card.getY() - 86, 124, 56);
    const int stripHeight = std::min(inner.getHeight(), 40);
    const int stripTop = inner.getBottom() - stripHeight;
    const int pillTop = stripTop + (stripHeight - 36) / 2;
    const int nextSlot = std::min(inner.getWidth(), 140);
    const juce::Rectangle<int> nextArea(inner.getRight() - nextSlot, stripTop, nextSlot, stripHeight);
    nextButton.setBounds(nextArea.getCentreX() - 70, pillTop, 140, 36);
    // The next button has first claim on the width and skip gets the rest, up to 90. The slots can
    // shrink but the buttons do not: they keep their size and are centred on their slot.
    const int skipSlot = std::min(inner.getWidth() - nextSlot, 90);
    const juce::Rectangle<int> skipArea(nextArea.getX() - skipSlot, stripTop, skipSlot, stripHeight);
    skipButton.setBounds(skipArea.getCentreX() - 45, pillTop, 90, 36);
}

CoachOverlay::CoachOverlay() : tips(coachMarks())
{
    setInterceptsMouseClicks(true, true);
}

void CoachOverlay::visibilityChanged()
{
    // Each showing starts at the first tip and announces it, so an owner that highlights something
    // through onTip is told before the first click.
    if (isVisible()) {
        index = 0;
        if (onTip && !tips.empty())
            onTip(index);
    }
}

void CoachOverlay::paint(juce::Graphics& g)
{
    g.fillAll(kBlack.withAlpha(0.82f));
    // After the last click index stays past the end, so just the dark veil is drawn until the
    // overlay is shown again.
    if (index < 0 || index >= static_cast<int>(tips.size()))
        return;
    const int w = getWidth(), h = getHeight();
    // In a window at least 464 wide the card is 400 and the text m - 108 = 356, which leaves 22 px
    // on either side. The vertical positions below are offsets from the middle of the window, 75
    // px under the card's top.
    const int m = std::min(w, 464);
    const juce::Rectangle<int> card(w / 2 - (m - 64) / 2, h / 2 - 75, m - 64, 150);
    drawCardBg(g, card, 14.0f);
    const int left = card.getX() + 22;
    const int width = std::max(0, m - 108);
    const auto& tip = tips[static_cast<size_t>(index)];
    drawCapsLabel(g, "TIP " + juce::String(index + 1) + " / " + juce::String(static_cast<int>(tips.size())),
                  { left, h / 2 - 53, width, 16 }, kCobalt, 11.0f, 2.0f, juce::Justification::centredLeft);
    g.setColour(kInk);
    g.setFont(grotesk(19));
    g.drawText(tip.title, left, h / 2 - 31, width, 26, juce::Justification::topLeft, false);
    drawWrapped(g, tip.body, inter(14), kLabel, { left, h / 2 - 1, width, 36 });
    g.setColour(kLabelDim);
    g.setFont(inter(12));
    g.drawText("Click to continue", left, h / 2 + 39, width, 14, juce::Justification::centredRight, false);
}

void CoachOverlay::mouseUp(const juce::MouseEvent&)
{
    // A click anywhere moves on. onTip is told the new index before the repaint; past the last tip
    // onDone is called instead.
    ++index;
    if (index < static_cast<int>(tips.size())) {
        if (onTip)
            onTip(index);
        repaint();
    } else if (onDone)
        onDone();
}

// ---- FAQ store ------------------------------------------------------------------------------

juce::File faqFile()
{
    const auto folder = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("ZOLT");
    // Made here so that the first write of the file has a folder to go into. The file itself may
    // still be missing when this returns.
    folder.createDirectory();
    return folder.getChildFile("faq.json");
}

std::vector<FaqItem> defaultFaq()
{
    // Used twice by loadFaq(): as the content of a new file and as the fallback when the stored
    // one gives no items. Existing files do not pick up edits made here.
    return {
        { "Does my audio get uploaded?",
          "No. Everything - analysis, mastering, and export - runs on your device. Nothing is sent to a server, and "
          "ZOLT works fully offline." },
        { "What is ZOLT Listen?",
          "It's the analysis brain. It listens to your track and detects issues - 808 boom, harsh highs, mud, phase "
          "problems, source clipping - then explains each one in plain English and sets the chain to fix it." },
        { "How loud should my master be?",
          "Pick a loudness tier. Low (about -14 LUFS) suits streaming and a natural, dynamic sound; Mid (about -11) "
          "is a balanced modern level; High (about -9) is club-loud. Smart lets ZOLT choose per track. Louder isn't "
          "always better - ZOLT protects your low end at every tier." },
        { "What file formats can I export?",
          "WAV (24- or 16-bit), FLAC, AAC and MP3. A true-peak safety catch keeps every export at or under -1.0 dBTP "
          "so nothing clips on playback." },
        { "What's a Dozer Ivozedo / reference?",
          "Load a reference track you love and ZOLT builds a Dozer Ivozedo from it - its tone, width, and loudness "
          "signature - then matches your master toward that sound at a strength you choose." },
        { "Why can my export sound different from the preview?",
          "It shouldn't - the export is the same master you auditioned. The A/B preview is level-matched so you "
          "compare tone, not loudness, which can make the two feel different in the moment. If a file sounds off, "
          "check your system volume first." },
        { "How do I master a whole album?",
          "Use the album flow: pick your tracks and ZOLT masters each one for its own issues, then glues them into a "
          "coherent record with consistent loudness and tone across the set." },
    };
}

std::vector<FaqItem> parseFaq(const juce::String& text)
{
    std::vector<FaqItem> items;
    // Nesting is measured before parsing, because the JSON parser recurses into nested values and
    // very deep text could exhaust the stack.
    if (jsonDepth(text, kMaxFaqDepth) > kMaxFaqDepth)
        return items;
    juce::var parsed;
    if (juce::JSON::parse(text, parsed).failed() || !parsed.isArray())
        return items;
    for (const auto& element : *parsed.getArray())
        items.push_back({ faqValueText(element["q"]), faqValueText(element["a"]) });
    return items;
}

juce::String faqText(const std::vector<FaqItem>& items)
{
    juce::Array<juce::var> array;
    for (const auto& item : items) {
        // The object is reference-counted and the var made from it below takes it over, so there
        // is no delete.
        auto* object = new juce::DynamicObject();
        object->setProperty("q", item.q);
        object->setProperty("a", item.a);
        array.add(juce::var(object));
    }
    // Line ends are first reduced to a plain newline; otherwise an existing "\r\n" would become
    // "\r\r\n".
    return juce::JSON::toString(juce::var(array), false).replace("\r\n", "\n").replace("\n", "\r\n");
}

std::vector<FaqItem> loadFaq()
{
    const auto file = faqFile();
    // With no version above 0 stored, an existing file is dropped and the defaults are written
    // anew. Once one is stored, the file is left as it is, including edits made by hand.
    if (storedFaqVersion() <= 0) {
        file.deleteFile();
        storeFaqVersion(1);
    }
    // Written as UTF-8 without a byte-order mark, which readFaqText() accepts.
    if (!file.existsAsFile())
        file.replaceWithText(faqText(defaultFaq()), false, false, "\r\n");
    // The file is read back even when it was just written, so a failed write ends in the defaults
    // like an unreadable file. A valid but empty array does too; the file is not overwritten in
    // these cases.
    auto items = parseFaq(readFaqText(file));
    return items.empty() ? defaultFaq() : items;
}

// ---- FAQ overlay ----------------------------------------------------------------------------

FaqOverlay::Content::Content()
{
    reload();
}

void FaqOverlay::Content::reload()
{
    items = loadFaq();
    // Must have one flag per item before relayout() runs, as that indexes it by item. Reloading
    // closes all answers.
    expanded.assign(items.size(), false);
    relayout();
}

void FaqOverlay::Content::relayout()
{
    const int w = std::max(200, getWidth());
    // The text starts at 20 and ends 36 short of the right edge, where the chevron's 20 px slot
    // and its 16 px margin begin.
    const int textWidth = w - 56;
    tops.resize(items.size());
    heights.resize(items.size());
    int y = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const int qh = std::max(24, measureWrapped(items[i].q, grotesk(16), textWidth));
        // A one-line question of 24 px gives a closed card of 48; opened with an answer of 40 it
        // becomes 106. The next card follows 10 px lower.
        const int h = expanded[i] ? qh + measureWrapped(items[i].a, inter(14.5f), textWidth) + 42 : qh + 24;
        tops[i] = y;
        heights[i] = h;
        y += h + 10;
    }
    // Changing the size calls resized() and so this method once more. That pass finds the same
    // width, computes the same height, and setSize() then has nothing to change, which ends the
    // loop.
    setSize(w, std::max(1, y));
}

void FaqOverlay::Content::resized()
{
    relayout();
}

void FaqOverlay::Content::paint(juce::Graphics& g)
{
    const int w = getWidth();
    for (size_t i = 0; i < items.size() && i < tops.size(); ++i) {
        const juce::Rectangle<int> card(0, tops[i], w, heights[i]);
        drawCardBg(g, card, 12.0f);

        const int innerWidth = std::max(0, w - 32);
        const float slot = static_cast<float>(std::min(20, innerWidth));
        const float cx = static_cast<float>(card.getX() + 16 + innerWidth) - slot / 2.0f;
        // This is the middle of the card, so the chevron moves down as the card opens.
        const float cy = static_cast<float>(card.getY() + 16) + static_cast<float>(std::max(0, heights[i] - 32)) / 2.0f;
        juce::Path chevron;
        // Points up on an open card and to the right on a closed one.
        if (expanded[i]) {
            chevron.startNewSubPath(cx - 4.0f, cy + 2.4f);
            chevron.lineTo(cx, cy - 2.4f);
            chevron.lineTo(cx + 4.0f, cy + 2.4f);
        } else {
            chevron.startNewSubPath(cx - 2.4f, cy - 4.0f);
            chevron.lineTo(cx + 2.4f, cy);
            chevron.lineTo(cx - 2.4f, cy + 4.0f);
        }
        g.setColour(kCobalt);
        g.strokePath(chevron, juce::PathStrokeType(1.8f));

        // Must be the width relayout() used, or the text wraps differently from the stored heights
        // and runs out of its card.
        const int textWidth = std::max(200, w) - 56;
        const int qh = std::max(24, measureWrapped(items[i].q, grotesk(16), textWidth));
        drawWrapped(g, items[i].q, grotesk(16), expanded[i] ? kCore : kInk, { 20, tops[i] + 16, textWidth, qh });
        if (expanded[i]) {
            const int ah = measureWrapped(items[i].a, inter(14.5f), textWidth);
            drawWrapped(g, items[i].a, inter(14.5f), kLabel, { 20, tops[i] + qh + 28, textWidth, ah });
        }
    }
}

void FaqOverlay::Content::mouseUp(const juce::MouseEvent& e)
{
    const int y = e.getPosition().y;
    for (size_t i = 0; i < tops.size(); ++i) {
        // The ranges leave out the 10 px gaps, so a click between two cards does nothing.
        if (tops[i] <= y && y < tops[i] + heights[i]) {
            expanded[i] = !expanded[i];
            relayout();
            if (auto* viewport = findParentComponentOfClass<juce::Viewport>())
                viewport->resized();
            repaint();
            return;
        }
    }
}

FaqOverlay::FaqOverlay() : content(std::make_unique<Content>())
{
    // The false keeps ownership with the unique_ptr; the viewport just shows the component.
    viewport.setViewedComponent(content.get(), false);
    viewport.setScrollBarsShown(true, false);
    addAndMakeVisible(viewport);
    addAndMakeVisible(wordmark);
    stylePill(closeButton, 0.6f, true);
    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    addAndMakeVisible(closeButton);
    setInterceptsMouseClicks(true, true);
}

FaqOverlay::~FaqOverlay()
{
    // Detaches the content before the members are destroyed, so the viewport does not refer to a
    // deleted component in either order of destruction.
    viewport.setViewedComponent(nullptr, false);
}

void FaqOverlay::reload()
{
    content->reload();
}

void FaqOverlay::paint(juce::Graphics& g)
{
    g.fillAll(kBlack);
    paintShellHeader(g, "FAQ", titleArea, topSafeInset(), getWidth());
}

void FaqOverlay::resized()
{
    const auto l = shellLayout(getWidth(), getHeight());
    closeButton.setBounds(l.close);
    wordmark.setBounds(l.wordmark);
    titleArea = l.title;
    viewport.setBounds(l.content);
    // Leaves 12 px for the scroll bar. The old height is passed on as a placeholder, since a new
    // width makes Content::relayout() work out the real one.
    content->setSize(std::max(0, viewport.getWidth() - 12), content->getHeight());
}

// ---- settings overlay -----------------------------------------------------------------------

SettingsOverlay::SettingsOverlay()
{
    // All five start hidden. The folder and updates buttons stay so until build() finds their
    // callbacks set.
    for (auto* pill : { &closeButton, &replayButton, &faqButton, &changeFolderButton, &updatesButton }) {
        addChildComponent(*pill);
        stylePill(*pill, 0.6f, pill == &closeButton);
    }
    addAndMakeVisible(wordmark);
    closeButton.setVisible(true);
    replayButton.setVisible(true);
    faqButton.setVisible(true);

    // The inner lambda keeps a reference to the member, not a copy of the function it holds now.
    // That is why callbacks assigned after construction are still called.
    const auto runs = [](const std::function<void()>& callback) {
        return [&callback] {
            if (callback)
                callback();
        };
    };
    closeButton.onClick = runs(onClose);
    replayButton.onClick = runs(onReplayIntro);
    faqButton.onClick = runs(onOpenFaq);
    changeFolderButton.onClick = runs(onChangeExportFolder);
    updatesButton.onClick = runs(onCheckForUpdates);
    setInterceptsMouseClicks(true, true);
}

juce::String SettingsOverlay::websiteAddress()
{
    // A name before :: is looked up among scopes and types, so this does not clash with the
    // build() method.
    return build::website;
}

juce::String SettingsOverlay::privacyAddress()
{
    return websiteAddress() + "/privacy";
}

juce::String SettingsOverlay::licensesAddress()
{
    return websiteAddress() + "/licenses";
}

// Applies what the owner has set; call it again after changing callbacks or defaultTier. The
// selector is made once from tierNames, so the names must be there before the first call.
void SettingsOverlay::build()
{
    if (tierSelector == nullptr) {
        tierSelector = std::make_unique<SegmentedSelector>(tierNames, 0.6f);
        addAndMakeVisible(*tierSelector);
    }
    // With three names a stored tier of 5 becomes 2. With no names the upper limit stays at 0,
    // because std::clamp needs it not to lie below the lower one.
    tierSelector->setSelected(std::clamp(defaultTier, 0, std::max(0, tierNames.size() - 1)), false);
    tierSelector->onChange = [this](int index) {
        // Stored before the owner is told, so a later build() selects the same tier again.
        defaultTier = index;
        if (onDefaultTierChanged)
            onDefaultTierChanged(index);
    };
    // The row needs both callbacks, one to show the folder and one to change it. resized() and
    // paint() both use this flag, so they agree on whether it exists.
    folderRowShown = exportFolderText != nullptr && onChangeExportFolder != nullptr;
    changeFolderButton.setVisible(folderRowShown);
    updatesButton.setVisible(onCheckForUpdates != nullptr);
    // Called directly because the overlay's size may be unchanged while the selector and the
    // optional buttons still need their places.
    resized();
    repaint();
}

void SettingsOverlay::resized()
{
    const auto l = shellLayout(getWidth(), getHeight());
    closeButton.setBounds(l.close);
    wordmark.setBounds(l.wordmark);
    titleArea = l.title;

    const auto c = l.content;
    const int u = c.getWidth();
    int y = c.getY();
    const int bottom = c.getBottom();
    // Values in braces are evaluated from left to right, so y is read before take() moves it. The
    // 250 less 36 of inset are exactly the 214 that the rows below use up.
    generalCard = { c.getX(), y, u, take(y, bottom, 250) };
    take(y, bottom, 16);
    // Without the folder row 146 fits exactly: 36 of inset and 110 of rows. The row adds 64, and 4
    // px stay free. In a low window this card shrinks before the general one.
    prefsCard = { c.getX(), y, u, take(y, bottom, folderRowShown ? 214 : 146) };

    // GENERAL
    {
        const auto inner = generalCard.reduced(18);
        const int d = std::max(0, u - 36);
        const int left = inner.getX();
        const int end = inner.getBottom();
        int iy = inner.getY();
        take(iy, end, 26);
        const int rowTop = iy;
        const int rowHeight = take(iy, end, 40);
        int x = left;
        const int right = left + d;
        // Copied first because the order in which function arguments are evaluated is not fixed,
        // and take() in the same call moves x.
        const int replayX = x;
        replayButton.setBounds(replayX, rowTop, take(x, right, 150), rowHeight);
        take(x, right, 12);
        const int faqX = x;
        faqButton.setBounds(faqX, rowTop, take(x, right, 130), rowHeight);
        if (onCheckForUpdates) {
            take(x, right, 12);
            const int updX = x;
            // Last in the row, so it is the first to be squeezed: with 364 px available, the other
            // two and the gaps use 304 and 60 remain of the 190 wanted.
            updatesButton.setBounds(updX, rowTop, take(x, right, 190), rowHeight);
        } else {
            updatesButton.setBounds({});
        }
        // Skips a gap and cuts the next full-width row, moving iy past both, so the order of the
        // calls below is the order on screen.
        const auto row = [&](int gap, int height) {
            take(iy, end, gap);
            const int top = iy;
            return juce::Rectangle<int>(left, top, d, take(iy, end, height));
        };
        versionArea = row(18, 26);
        companyArea = row(4, 14);
        websiteArea = row(12, 22);
        privacyArea = row(4, 22);
        licensesArea = row(4, 22);
        // Shorter than the rows, so that a click on the blank space far to the right of a link
        // does not open it.
        websiteHit = websiteArea.withWidth(150);
        privacyHit = privacyArea.withWidth(150);
        licensesHit = licensesArea.withWidth(200);
    }

    // PREFERENCES
    {
        const auto inner = prefsCard.reduced(18);
        const int p = std::max(0, u - 36);
        const int left = inner.getX();
        const int end = inner.getBottom();
        int iy = inner.getY();
        // Room for the card's caption, which paint() draws in the top 14 px.
        take(iy, end, 26);
        int top = iy;
        defaultLabelArea = { left, top, p, take(iy, end, 20) };
        top = iy;
        tierHintArea = { left, top, p, take(iy, end, 18) };
        take(iy, end, 8);
        top = iy;
        const int selectorHeight = take(iy, end, 38);
        if (tierSelector != nullptr)
            tierSelector->setBounds(left, top, std::min(p, 360), selectorHeight);
        // Cleared first so that no old areas remain when the folder row is turned off.
        folderLabelArea = {};
        folderPathArea = {};
        if (folderRowShown) {
            take(iy, end, 20);
            top = iy;
            const int rowHeight = take(iy, end, 44);
            const int slot = std::min(p, 120);
            const juce::Rectangle<int> slotArea(left + p - slot, top, slot, rowHeight);
            // Keeps its size of 120 x 34 and is centred in the slot, with 5 px above and below in
            // a full 44 px row.
            changeFolderButton.setBounds(juce::Rectangle<int>(120, 34).withCentre(slotArea.getCentre()));
            const int labelHeight = std::min(rowHeight, 22);
            folderLabelArea = { left, top, p - slot, labelHeight };
            // The label takes the upper half of the row and the path the rest; the path ends 16 px
            // before the button's slot.
            folderPathArea = { left, top + labelHeight, std::max(0, p - slot - 16), rowHeight - labelHeight };
        } else {
            changeFolderButton.setBounds({});
        }
    }
}

void SettingsOverlay::paint(juce::Graphics& g)
{
    g.fillAll(kBlack);
    paintShellHeader(g, "SETTINGS", titleArea, topSafeInset(), getWidth());

    const auto caption = [&g](const juce::String& text, juce::Rectangle<int> card) {
        const auto inner = card.reduced(18);
        drawCardCaption(g, text, inner.withHeight(std::min(inner.getHeight(), 14)), kLabel, 10.0f,
                        juce::Justification::centredLeft);
    };
    // A card that got no height in resized() is skipped together with its texts.
    if (!generalCard.isEmpty()) {
        drawCardBg(g, generalCard, 14.0f);
        caption("GENERAL", generalCard);
        g.setColour(kInk);
        g.setFont(grotesk(22));
        g.drawText("Version " + versionText, versionArea, juce::Justification::centredLeft, false);
        drawCardCaption(g, kCompanyLine, companyArea, kLabel, 10.0f, juce::Justification::centredLeft);
        g.setColour(kBlueBright);
        g.setFont(inter(15));
        // Shows just the domain; linkAt() returns the full address for a click.
        g.drawText(juce::URL(websiteAddress()).getDomain(), websiteArea, juce::Justification::centredLeft, false);
        g.drawText("Privacy Policy", privacyArea, juce::Justification::centredLeft, false);
        g.drawText("Third-Party Licenses", licensesArea, juce::Justification::centredLeft, false);
    }
    if (!prefsCard.isEmpty()) {
        drawCardBg(g, prefsCard, 14.0f);
        caption("PREFERENCES", prefsCard);
        g.setColour(kInk);
        g.setFont(inter(15.5f));
        g.drawText("Default loudness", defaultLabelArea, juce::Justification::centredLeft, false);
        g.setColour(kLabel);
        g.setFont(inter(13.5f));
        g.drawText("Every new track starts at this loudness tier.", tierHintArea, juce::Justification::centredLeft,
                   true);
    }
    if (folderRowShown) {
        g.setColour(kInk);
        g.setFont(inter(15.5f));
        g.drawText("Export folder", folderLabelArea, juce::Justification::centredLeft, false);
        g.setColour(kBlueBright);
        g.setFont(inter(14));
        // Asked for on every paint, so a changed folder appears with the next repaint. The
        // callback is tested again because it may have been cleared since build().
        g.drawText(withTildeHome(exportFolderText ? exportFolderText() : juce::String()), folderPathArea,
                   juce::Justification::centredLeft, true);
    }
}

// Empty text means there is no link at this point, which mouseUp() takes as nothing to open. The 4
// px gaps between the rows belong to no link.
juce::String SettingsOverlay::linkAt(juce::Point<int> p) const
{
    if (websiteHit.contains(p))
        return websiteAddress();
    if (privacyHit.contains(p))
        return privacyAddress();
    if (licensesHit.contains(p))
        return licensesAddress();
    return {};
}

void SettingsOverlay::mouseUp(const juce::MouseEvent& e)
{
    const auto link = linkAt(e.getPosition());
    if (link.isNotEmpty())
        openInDesktop(link);
}

}  // namespace Zolt
