/*
 * Turns a typed note, and in crash mode a crash file, into a mail draft. configure() picks the
 * mode and stores the texts, resized() measures the explanation to place what sits below it, and
 * paint() draws the two texts that are not child components into the rectangles resized() saved. A
 * click on the send button runs send(), which builds the message from the note and the current
 * mode, hands it to the reporter and uses the clipboard when the mail cannot carry it whole. Mode
 * and crash file are shared state, so configure() has to run before a report is sent.
 */
#include "ui/FeedbackPanel.h"

#include "BuildSettings.h"
#include "app/Desktop.h"
#include "app/FeedbackReporter.h"
#include "ui/Views.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kSide = 24;
constexpr int kColumnMax = 620;
constexpr int kHeaderTop = 14, kHeaderHeight = 34, kHairlineY = 52;
constexpr int kWordmarkWidth = 110, kWordmarkHeight = 28;
constexpr float kWordmarkAspect = 0.62f * 3.5743f;
constexpr int kTitleGap = 16;

// Takes up to `amount` px from what is left between `pos` and `end`; returns what it took.
int take(int& pos, int end, int amount)
{
    // A negative remainder or a negative amount gives 0, so `pos` neither moves back nor crosses
    // `end`. With pos 90, end 100 and amount 18 it returns 10 and leaves pos at 100, and later
    // calls return 0.
    const int n = std::clamp(end - pos, 0, std::max(0, amount));
    pos += n;
    return n;
}

// The first `maxBytes` bytes of `text` at most, never cutting a character in two.
juce::String headBytes(const juce::String& text, int maxBytes)
{
    auto p = text.getCharPointer();
    int bytes = 0;
    int chars = 0;
    while (!p.isEmpty()) {
        const auto size = static_cast<int>(juce::CharPointer_UTF8::getBytesRequiredFor(*p));
        // The character is measured before it is counted, so one that would pass the limit is left
        // out whole. With a limit of 4, "aéé" counts 1, then 3, and stops because 5 is too many,
        // which gives "aé".
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        ++chars;
        ++p;
    }
    // substring() counts characters, not bytes, which is why the loop keeps both totals.
    return text.substring(0, chars);
}

}  // namespace

FeedbackPanel::FeedbackPanel(MainComponent& controller) : mc(controller)
{
    addAndMakeVisible(wordmark);
    titleLabel.setFont(Zolt::grotesk(11));
    titleLabel.setColour(juce::Label::textColourId, Zolt::kBlueBright);
    titleLabel.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(titleLabel);

    noteEditor.setMultiLine(true, true);
    noteEditor.setReturnKeyStartsNewLine(true);
    noteEditor.setFont(Zolt::inter(14));
    noteEditor.setColour(juce::TextEditor::textColourId, Zolt::kInk);
    noteEditor.setColour(juce::CaretComponent::caretColourId, Zolt::kNeon);
    addAndMakeVisible(noteEditor);

    Zolt::stylePill(sendButton, 0.55f, true);
    Zolt::stylePill(notNowButton, 0.55f, false);
    Zolt::stylePill(dontAskButton, 0.55f, false);
    // onClose is looked up at the click, so the owner may set it after construction or leave it
    // empty.
    const auto close = [this] {
        if (onClose)
            onClose();
    };
    // send() comes first because it reads the note, the mode and the crash file, which the owner's
    // close handler is free to reset. The local `close` is captured by value since the button
    // outlives the constructor.
    sendButton.onClick = [this, close] {
        send();
        close();
    };
    notNowButton.onClick = close;
    dontAskButton.onClick = [close] {
        Zolt::FeedbackReporter::setCrashPromptsEnabled(false);
        close();
    };
    addAndMakeVisible(sendButton);
    addAndMakeVisible(notNowButton);
    addChildComponent(dontAskButton);
    configure(false, {});
}

void FeedbackPanel::configure(bool crash, juce::File file)
{
    crashMode = crash;
    crashFile = file;
    titleLabel.setText(crash ? "CRASH REPORT" : "SEND FEEDBACK", juce::dontSendNotification);
    caption = crash ? "What were you doing? (optional)" : "Your feedback";
    Zolt::retext(sendButton, crash ? "Report it..." : "Send...");
    dontAskButton.setVisible(crash);

    explanation.clear();
    explanation << (crash ? "It looks like ZOLT crashed last time. Reporting it helps get the cause fixed."
                          : "Tell us what's wrong, or what you'd like ZOLT to do.")
                << "\n\n"
                << "ZOLT does not send anything on its own. Choosing to report opens an email in your mail app, "
                   "addressed to "
                << Zolt::build::supportEmail
                << ", which you can read and edit before sending. It contains your note, the ZOLT version, and your "
                   "Linux and computer details"
                << (crash ? ", plus a short extract of the crash report." : ".") << "\n\n"
                << "Your audio is never included.";
    if (crash)
        explanation << " The full crash report stays on your computer. ZOLT shows it to you in the file manager, so "
                       "you can attach it only if you want to.";

    noteEditor.clear();
    // Called directly because a new text does not change the panel's size, so JUCE would not lay
    // it out again. The explanation has to be complete by now: its measured height moves the
    // caption, the editor and the buttons.
    resized();
    repaint();
}

juce::String FeedbackPanel::subject() const
{
    return crashMode ? "ZOLT crash report" : "ZOLT feedback";
}

// The subject doubles as the first line of the body. An empty note adds nothing, not even its
// blank line, and the crash file is read only in crash mode.
juce::String FeedbackPanel::mailBody(const juce::String& note) const
{
    juce::String body = subject() + "\n\n";
    if (note.isNotEmpty())
        body << note << "\n\n";
    body << "--- environment ---\n" << Zolt::FeedbackReporter::environmentBlock();
    if (crashMode)
        body << "\n--- crash extract (" << crashFile.getFileName() << ") ---\n"
             << Zolt::FeedbackReporter::crashExtract(crashFile)
             << "\n[Full report attached separately, if the sender chose to.]\n";
    return body;
}

namespace {

// The no-mail-program path: the whole message to the clipboard, and the user told where it went.
void keepMessageOnClipboard(const juce::String& body)
{
    juce::SystemClipboard::copyTextToClipboard(body);
    juce::AlertWindow::showMessageBoxAsync(
        juce::MessageBoxIconType::WarningIcon, "No mail program",
        juce::String("No mail program could be opened. Your message was copied to the clipboard: paste it into "
                     "an email to ")
            + Zolt::build::supportEmail + ".");
}

}  // namespace

// Two bodies are built: `body` with the whole note for the clipboard, and `linkBody` for the mail
// program. The failure callback holds its own copy of `body` and does not use the panel, because
// it can run after the panel was closed or set up anew.
void FeedbackPanel::send()
{
    const auto note = noteEditor.getText();
    const auto body = mailBody(note);
    // Only the note counts towards the limit, not the environment or crash text added around it. A
    // note of exactly 8192 bytes goes out whole; one of 8193 is shortened.
    const bool shortened = note.getNumBytesAsUTF8() > static_cast<size_t>(kMaxLinkNoteBytes);
    const auto linkBody = shortened ? mailBody(headBytes(note, kMaxLinkNoteBytes) + "\n" + kShortenedLine) : body;
    // A mail program that starts and then fails (none behind xdg-email) takes the same path as none at all.
    const bool started =
        Zolt::FeedbackReporter::sendMail(subject(), linkBody, [body] { keepMessageOnClipboard(body); });
    // The note is never lost: whenever the mail cannot carry it whole, the clipboard has it.
    if (!started)
        keepMessageOnClipboard(body);
    else if (shortened)
        juce::SystemClipboard::copyTextToClipboard(body);

    // The folder is opened rather than the file, so the user can attach the report by hand. The
    // check covers a report that was deleted in the meantime.
    if (crashMode && crashFile.existsAsFile())
        Zolt::openInDesktop(crashFile.getParentDirectory().getFullPathName());
}

// Both resized() and paint() build their text layout from this string, so a change of font or
// spacing here keeps the measured height and the drawn text in step.
juce::AttributedString FeedbackPanel::bodyText() const
{
    juce::AttributedString s;
    s.setWordWrap(juce::AttributedString::byWord);
    s.setJustification(juce::Justification::topLeft);
    s.setLineSpacing(5.0f);
    s.append(explanation, Zolt::inter(14.5f), Zolt::kInk);
    return s;
}

void FeedbackPanel::resized()
{
    const int w = getWidth(), h = getHeight();
    const int d = std::max(0, w - 2 * kSide);
    // The column is capped at 620 px and centred between the side margins. At a width of 800, d is
    // 752, c is 620 and left is 24 + 66 = 90.
    const int c = std::min(d, kColumnMax);
    const int left = kSide + (d - c) / 2;

    // The 28 is the top margin taken twice, so the header row shrinks once the panel is less than
    // 62 px high.
    const int rowHeight = std::min(std::max(0, h - 28), kHeaderHeight);
    const int markX = d <= kWordmarkWidth ? left + (c - kWordmarkWidth) / 2 : left;
    wordmark.setBounds(markX, kHeaderTop + (rowHeight - kWordmarkHeight) / 2, kWordmarkWidth, kWordmarkHeight);
    // The title follows the drawn width of the wordmark, 28 * 2.216 or about 62 px, not its 110 px
    // box. The two boxes therefore overlap, and the title lets clicks through.
    const int titleX = markX + juce::roundToInt(kWordmarkHeight * kWordmarkAspect) + kTitleGap;
    titleLabel.setBounds(titleX, kHeaderTop, std::max(0, left + c - titleX), rowHeight);

    int y = kHeaderTop + rowHeight;
    take(y, h, 18);
    juce::TextLayout layout;
    layout.createLayout(bodyText(), static_cast<float>(c));
    // take() changes `y`, and C++ does not fix the order in which function arguments are
    // evaluated, so the top edge is saved before each call that also takes the height.
    int top = y;
    bodyArea = { left, top, c, take(y, h, static_cast<int>(std::ceil(layout.getHeight()))) };
    take(y, h, 22);
    top = y;
    captionArea = { left, top, c, take(y, h, 14) };
    take(y, h, 6);
    top = y;
    noteEditor.setBounds(left, top, c, take(y, h, 74));
    take(y, h, 22);
    top = y;
    const int pillHeight = take(y, h, 38);
    int x = left;
    const int right = left + c;
    // `px` keeps the left edge for the same reason. Space is given from left to right, so a narrow
    // column squeezes the last buttons first: with 200 px, "Send" gets 140, the gap 12 and "Not
    // now" the remaining 48.
    int px = x;
    sendButton.setBounds(px, top, take(x, right, std::min(d, 140)), pillHeight);
    take(x, right, 12);
    px = x;
    notNowButton.setBounds(px, top, take(x, right, 120), pillHeight);
    if (crashMode) {
        take(x, right, 12);
        px = x;
        dontAskButton.setBounds(px, top, take(x, right, 160), pillHeight);
    }
}

void FeedbackPanel::paint(juce::Graphics& g)
{
    g.fillAll(Zolt::kBlack);
    g.setColour(Zolt::kHairline);
    g.fillRect(0, kHairlineY, getWidth(), 1);
    juce::TextLayout layout;
    // The width has to be the one resized() measured with; otherwise the lines would break
    // elsewhere and the text would not match the height reserved for it.
    layout.createLayout(bodyText(), static_cast<float>(bodyArea.getWidth()));
    layout.draw(g, bodyArea.toFloat());
    Zolt::drawCapsLabel(g, caption, captionArea, Zolt::kLabel, 10.0f, 2.0f, juce::Justification::centredLeft);
}
