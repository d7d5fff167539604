// The feedback panel: texts and layout in both modes, the exact mail, the mail program started with
// an argument list (a fake xdg-email on PATH records it), the clipboard when no mail program
// starts or the note is too long for the link, "Don't ask again", and the controller's wiring.
#include "app_test_support.h"
#include "tempdir.h"
#include "ui_harness.h"

#include "app/FeedbackReporter.h"
#include "app/Settings.h"
#include "controller/MainComponent.h"
#include "ui/FeedbackPanel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <unistd.h>

namespace {

// A folder of fake desktop programs, the only folder on PATH while the object lives. Each program writes
// its arguments, one per line, into "<name>.args" in the folder, and exits with `exitCode`.
class FakeDesktop {
public:
    // The trailing default argument keeps this an initializer-list constructor, so `FakeDesktop
    // desktop {}` also lands here, with no programs. PATH is saved in the initialisers, before the
    // body replaces it.
    explicit FakeDesktop(std::initializer_list<const char*> programs, int exitCode = 0)
        : folder(juce::String(dir.path().string())), oldPath(juce::SystemStats::getEnvironmentVariable("PATH", {}))
    {
        for (const auto* name : programs) {
            const auto script = folder.getChildFile(name);
            // The explicit "\n" line ending matters: with a carriage return after "#!/bin/sh" the
            // kernel would look for an interpreter of another name. `$0` is the path the script
            // was started by, so the record lands beside it. With no arguments printf still writes
            // one blank line, so the record is not empty.
            script.replaceWithText("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nexit " + juce::String(exitCode)
                                       + "\n",
                                   false, false, "\n");
            script.setExecutePermission(true);
        }
        ::setenv("PATH", folder.getFullPathName().toRawUTF8(), 1);
    }
    // Runs before the members are destroyed, so PATH no longer points at the folder when `dir`
    // goes away.
    ~FakeDesktop() { ::setenv("PATH", oldPath.toRawUTF8(), 1); }

    // What `name` was started with, waiting up to 5 s for it; empty when it never ran.
    juce::StringArray argsOf(const char* name) const
    {
        const auto file = folder.getChildFile(juce::String(name) + ".args");
        // Waits for content, not just for the file: the shell's redirection creates it empty
        // before printf writes to it.
        apptest::pumpUntil([&] { return file.existsAsFile() && file.getSize() > 0; }, 60000);
        juce::StringArray lines;
        lines.addLines(file.loadFileAsString());
        // Drops the blank line of a start without arguments; `false` keeps arguments that are only
        // spaces.
        lines.removeEmptyStrings(false);
        return lines;
    }
    // Looks once and does not wait, so a caller that expects false must first give a program time
    // to start.
    bool ran(const char* name) const { return folder.getChildFile(juce::String(name) + ".args").exists(); }

    // Declared before `folder`, whose initialiser reads this path; members are initialised in
    // declaration order.
    testsig::TempDir dir;
    juce::File folder;

private:
    juce::String oldPath;
};

// The file lies in the caller's `dir`, which has to live as long as the report is used. Its name
// matters too: the mail body quotes it in the heading of the crash extract.
juce::File writeCrashReport(const testsig::TempDir& dir)
{
    const juce::File file(juce::String((dir / "ZOLT-2026-12-16-101500.crash").string()));
    file.replaceWithText("Signal: SIGSEGV\nThread 0:\n#0 0x1234 in mastering::render\n");
    return file;
}

void dismissAlert()
{
    // JUCE finishes a modal state from the message loop, so the pump below is what lets the alert
    // really close. With nothing modal open this only pumps.
    if (auto* modal = uitest::modalComponent())
        modal->exitModalState(0);
    uitest::pump(50);
}

TEST(UiFeedback, TextsLayoutAndBodiesInBothModes)
{
    MainComponent mc;
    FeedbackPanel panel(mc);
    // Declared after the panel so that it is destroyed first: the stage does not own its content,
    // which must outlive it. 1280 x 762 is also the size the panel gets inside a 1280 x 860 main
    // window.
    uitest::Stage stage(panel, 1280, 762);
    testsig::TempDir dir;
    const auto report = writeCrashReport(dir);
    const auto env = Zolt::FeedbackReporter::environmentBlock();

    EXPECT_EQ(panel.titleLabel.getText(), "SEND FEEDBACK");
    EXPECT_EQ(panel.caption, "Your feedback");
    EXPECT_EQ(panel.sendButton.getButtonText(), "Send...");
    EXPECT_FALSE(panel.dontAskButton.isVisible());
    EXPECT_EQ(panel.subject(), "ZOLT feedback");
    // An empty note is left out together with its blank line. The three spaces in the next check
    // count as a note and stay untrimmed.
    EXPECT_EQ(panel.mailBody(""), "ZOLT feedback\n\n--- environment ---\n" + env);
    EXPECT_EQ(panel.mailBody("   "), "ZOLT feedback\n\n   \n\n--- environment ---\n" + env);
    EXPECT_EQ(panel.explanation,
              "Tell us what's wrong, or what you'd like ZOLT to do.\n\nZOLT does not send anything on its own. "
              "Choosing to report opens an email in your mail app, addressed to support@zolt.audio, which you can "
              "read and edit before sending. It contains your note, the ZOLT version, and your Linux and computer "
              "details.\n\nYour audio is never included.");

    // The column is centred and at most 620 wide; the pills follow each other from its left.
    EXPECT_EQ(panel.wordmark.getBounds(), juce::Rectangle<int>(330, 17, 110, 28));
    // 330 is (1280 - 620) / 2. The title starts 78 to the right of the wordmark and ends at 408 +
    // 542 = 950, the column's right edge.
    EXPECT_EQ(panel.titleLabel.getBounds(), juce::Rectangle<int>(408, 14, 542, 34));
    EXPECT_EQ(panel.bodyArea.getX(), 330);
    EXPECT_EQ(panel.bodyArea.getWidth(), 620);
    EXPECT_EQ(panel.bodyArea.getY(), 66);
    // From here down positions are checked relative to the element above, so the height of the
    // body text is not fixed by the test.
    EXPECT_EQ(panel.captionArea.getY(), panel.bodyArea.getBottom() + 22);
    EXPECT_EQ(panel.noteEditor.getBounds(), juce::Rectangle<int>(330, panel.captionArea.getBottom() + 6, 620, 74));
    const int pillY = panel.noteEditor.getBottom() + 22;
    EXPECT_EQ(panel.sendButton.getBounds(), juce::Rectangle<int>(330, pillY, 140, 38));
    // 482 is 330 + 140 + 12: the first pill's left edge, its width and a gap of 12. The third pill
    // below follows the same way, at 482 + 120 + 12 = 614.
    EXPECT_EQ(panel.notNowButton.getBounds(), juce::Rectangle<int>(482, pillY, 120, 38));
    stage.save("feedback");

    // Text left in the editor shows that configure() clears the note, so one message cannot leak
    // into the next.
    panel.noteEditor.setText("left over");
    panel.configure(true, report);
    EXPECT_TRUE(panel.noteEditor.getText().isEmpty());
    EXPECT_EQ(panel.titleLabel.getText(), "CRASH REPORT");
    EXPECT_EQ(panel.caption, "What were you doing? (optional)");
    EXPECT_EQ(panel.sendButton.getButtonText(), "Report it...");
    EXPECT_TRUE(panel.dontAskButton.isVisible());
    EXPECT_EQ(panel.dontAskButton.getBounds(), juce::Rectangle<int>(614, panel.sendButton.getY(), 160, 38));
    EXPECT_TRUE(panel.explanation.startsWith("It looks like ZOLT crashed last time. Reporting it helps get the cause "
                                             "fixed.\n\n"));
    EXPECT_TRUE(panel.explanation.endsWith(
        "details, plus a short extract of the crash report.\n\nYour audio is never included. The full crash report "
        "stays on your computer. ZOLT shows it to you in the file manager, so you can attach it only if you want to."));
    EXPECT_EQ(panel.subject(), "ZOLT crash report");
    // The environment block and the extract come from the reporter itself, so this checks how the
    // parts are ordered and separated, not what they contain.
    EXPECT_EQ(panel.mailBody("It froze on export."),
              "ZOLT crash report\n\nIt froze on export.\n\n--- environment ---\n" + env
                  + "\n--- crash extract (ZOLT-2026-12-16-101500.crash) ---\n"
                  + Zolt::FeedbackReporter::crashExtract(report)  // the report's head, checked by its own tests
                  + "\n[Full report attached separately, if the sender chose to.]\n");
    stage.save("feedback-crash");

    // Back to feedback: no gap is left for the hidden pill, and a narrow panel shrinks the pills.
    panel.configure(false, {});
    EXPECT_FALSE(panel.dontAskButton.isVisible());
    stage.resize(300, 762);
    EXPECT_EQ(panel.sendButton.getBounds().getWidth(), 140);
    // At a width of 300 the column is 252, which is 24 less on both sides. The first pill and its
    // gap use 140 + 12 = 152, so the second gets the remaining 100 instead of its usual 120.
    EXPECT_EQ(panel.notNowButton.getBounds().getWidth(), 252 - 152);
}

TEST(UiFeedback, TheMailProgramGetsTheLinkAsOneArgument)
{
    // Created before the component and the panel, so the fakes are the only programs on PATH for
    // the whole life of both.
    FakeDesktop desktop { "xdg-email", "xdg-open" };
    MainComponent mc;
    FeedbackPanel panel(mc);
    int closed = 0;
    panel.onClose = [&] { ++closed; };
    uitest::Stage stage(panel, 1280, 762);
    testsig::TempDir dir;
    const auto report = writeCrashReport(dir);
    const auto marker = juce::File::getCurrentWorkingDirectory().getChildFile("x");
    // A file of this name left in the working directory by an earlier run would fail the exists()
    // check below.
    marker.deleteFile();

    panel.configure(true, report);
    // Command substitution, an ampersand, a semicolon and quotes: a shell would expand or split
    // these, while an argument list passes them on unchanged.
    const juce::String note = "It crashed when I typed $(touch x) & `touch x`; \"quoted\"";
    panel.noteEditor.setText(note);
    stage.click(panel.sendButton.getBounds().getCentre().toFloat());
    EXPECT_EQ(closed, 1);
    const auto args = desktop.argsOf("xdg-email");
    // The fake records one argument per line, so a size of 1 means the link was neither split nor
    // accompanied by options.
    ASSERT_EQ(args.size(), 1) << args.joinIntoString("|");
    EXPECT_EQ(args[0], Zolt::FeedbackReporter::mailtoLink("ZOLT crash report", panel.mailBody(note)));
    // The report's folder is shown in the file manager.
    const auto opened = desktop.argsOf("xdg-open");
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], report.getParentDirectory().getFullPathName());
    EXPECT_FALSE(marker.exists());
    EXPECT_EQ(uitest::modalComponent(), nullptr);

    // A note too long for a mail link is shortened there and goes whole to the clipboard.
    desktop.folder.getChildFile("xdg-email.args").deleteFile();
    panel.configure(false, {});
    // 700 times 15 characters plus 7 makes 10507. The closing words mark the tail, so their
    // absence from the link shows that the end of the note was cut.
    const auto longNote = juce::String::repeatedString("lots of detail ", 700) + "THE END";
    panel.noteEditor.setText(longNote);
    // A known text first, so that finding the message there later proves this click wrote it.
    juce::SystemClipboard::copyTextToClipboard("before");
    stage.click(panel.sendButton.getBounds().getCentre().toFloat());
    // The record of the first start was deleted above; otherwise this would return the old link at
    // once.
    const auto longArgs = desktop.argsOf("xdg-email");
    ASSERT_EQ(longArgs.size(), 1);
    // If the link had no "&body=" this would be an empty string, and the check for the shortened
    // line would fail.
    const auto sentBody = juce::URL::removeEscapeChars(longArgs[0].fromFirstOccurrenceOf("&body=", false, false));
    EXPECT_TRUE(sentBody.contains(FeedbackPanel::kShortenedLine));
    EXPECT_FALSE(sentBody.contains("THE END"));
    EXPECT_LT(longArgs[0].length(), 40000);
    const auto whole = panel.mailBody(longNote);
    EXPECT_TRUE(apptest::pumpUntil([&] { return juce::SystemClipboard::getTextFromClipboard() == whole; }, 60000));
}

TEST(UiFeedback, WithoutAMailProgramTheMessageGoesToTheClipboard)
{
    // No programs at all: PATH names an empty folder, so xdg-email cannot be found.
    FakeDesktop desktop {};
    MainComponent mc;
    FeedbackPanel panel(mc);
    uitest::Stage stage(panel, 1280, 762);
    juce::SystemClipboard::copyTextToClipboard("before");
    panel.noteEditor.setText("Please keep me");
    stage.click(panel.sendButton.getBounds().getCentre().toFloat());
    // Read without further waiting: when nothing can be started, the copy and the alert must be
    // there by the end of the click.
    EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), panel.mailBody("Please keep me"));
    EXPECT_NE(uitest::modalComponent(), nullptr);  // the user is told where the message went
    dismissAlert();
}

TEST(UiFeedback, AMailProgramThatFailsAtOnceLeavesTheMessageOnTheClipboard)
{
    // xdg-email without a mail program behind it: it starts, then exits with an error.
    FakeDesktop desktop({ "xdg-email", "xdg-open" }, 3);
    MainComponent mc;
    FeedbackPanel panel(mc);
    uitest::Stage stage(panel, 1280, 762);
    juce::SystemClipboard::copyTextToClipboard("before");
    panel.noteEditor.setText("Please keep me");
    stage.click(panel.sendButton.getBounds().getCentre().toFloat());
    // The start itself succeeds here. The failure shows only once the program has exited, so the
    // alert has to be waited for.
    ASSERT_TRUE(apptest::pumpUntil([] { return uitest::modalComponent() != nullptr; }, 60000));
    auto* alert = dynamic_cast<juce::AlertWindow*>(uitest::modalComponent());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->getName(), "No mail program");
    EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), panel.mailBody("Please keep me"));
    dismissAlert();
    // The program it started has been reaped.
    EXPECT_TRUE(apptest::pumpUntil(
        [] {
            // A child that has exited stays a zombie until its parent collects its exit status.
            // Polled, because that may happen after the alert appears.
            const auto zombies = apptest::zombieChildrenOf(::getpid());
            return std::find(zombies.begin(), zombies.end(), "xdg-email") == zombies.end();
        },
        60000));
}

TEST(UiDesktop, RevealWithoutAFileManagerPutsTheFolderOnTheClipboard)
{
    testsig::TempDir dir;
    const juce::File file(juce::String((dir / "master.wav").string()));
    file.replaceWithText("x");
    const auto folder = file.getParentDirectory().getFullPathName();
    MainComponent mc;
    uitest::Stage stage(mc, 1280, 860);
    // Set directly, so revealExport() has a file to show without an export having run.
    mc.lastExport = file;
    // xdg-open that fails at once, and none at all.
    for (const bool present : { true, false }) {
        SCOPED_TRACE(present ? "xdg-open fails" : "no xdg-open");
        // Lives for one pass: it is destroyed at the end of the loop body, so PATH is restored
        // before the next pass saves and replaces it.
        std::optional<FakeDesktop> desktop;
        if (present)
            desktop.emplace(std::initializer_list<const char*> { "xdg-open" }, 1);
        else
            desktop.emplace(std::initializer_list<const char*> {});
        // Reset on both passes, or the folder copied in the first would satisfy the check in the
        // second.
        juce::SystemClipboard::copyTextToClipboard("before");
        mc.revealExport();
        ASSERT_TRUE(apptest::pumpUntil([] { return uitest::modalComponent() != nullptr; }, 60000));
        auto* alert = dynamic_cast<juce::AlertWindow*>(uitest::modalComponent());
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->getName(), "No file manager");
        EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), folder);
        // An alert left open would be taken for the next pass's own.
        dismissAlert();
        if (present) {
            EXPECT_EQ(desktop->argsOf("xdg-open"), juce::StringArray(folder));
        }
    }
}

TEST(UiFeedback, DontAskAgainTurnsThePromptOffWithoutSending)
{
    FakeDesktop desktop { "xdg-email", "xdg-open" };
    // The setting is stored, so it outlasts this test's objects. It is put to a known value here
    // and switched on again at the end.
    Zolt::FeedbackReporter::setCrashPromptsEnabled(true);
    MainComponent mc;
    testsig::TempDir dir;
    uitest::Stage stage(mc, 1280, 860);
    mc.openFeedback(true, writeCrashReport(dir));
    ASSERT_NE(mc.feedbackPanel, nullptr);
    auto& panel = *mc.feedbackPanel;
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.getBounds(), juce::Rectangle<int>(0, 34, 1280, 762));
    stage.save("feedback-in-window");
    // The stage's content is the main window here, so the panel's own position, 34 down, is added
    // to the button's centre.
    stage.click(panel.dontAskButton.getBounds().getCentre().toFloat() + panel.getPosition().toFloat());
    EXPECT_FALSE(panel.isVisible());
    // Checked both in the stored setting, where the flag means off, and through the reporter,
    // which gives the opposite sense.
    EXPECT_TRUE(Zolt::storedFlag(Zolt::keys::crashPromptsOff));
    EXPECT_FALSE(Zolt::FeedbackReporter::crashPromptsEnabled());
    // Gives a wrongly started program time to leave its record, since ran() does not wait.
    uitest::pump(100);
    EXPECT_FALSE(desktop.ran("xdg-email"));
    EXPECT_FALSE(desktop.ran("xdg-open"));

    // The Help menu's opening: feedback mode, one panel kept; Not now and closeFeedback hide it.
    mc.openFeedback(false, {});
    // The same object is reused, which also keeps the `panel` reference valid for the checks that
    // follow.
    EXPECT_EQ(mc.feedbackPanel.get(), &panel);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_FALSE(panel.dontAskButton.isVisible());
    stage.click(panel.notNowButton.getBounds().getCentre().toFloat() + panel.getPosition().toFloat());
    EXPECT_FALSE(panel.isVisible());
    mc.openFeedback(false, {});
    mc.closeFeedback();
    EXPECT_FALSE(panel.isVisible());
    Zolt::FeedbackReporter::setCrashPromptsEnabled(true);
}

}  // namespace
