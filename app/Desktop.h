// Hands links and files to the desktop (xdg-open, xdg-email) as argument lists, never through a shell.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace Zolt {

// Full path of an executable found in the folders of $PATH, or the empty juce::File.
juce::File findOnPath(const juce::String& program);

// Starts `command` (program and arguments) without a shell and without waiting for it; its output goes nowhere.
// A thread of its own waits for it, so it is always reaped and the message thread never waits: the program may
// run in the foreground for as long as the user keeps it open. When it fails within about 2 s of its start (a
// non-zero exit, or a signal), `onFailure` runs on the message thread. Returns false when the program is not
// found or cannot be started (onFailure is not called then).
bool startDetached(const juce::StringArray& command, std::function<void()> onFailure = {});

// Opens a link (http, https, mailto, file) or a folder with the desktop's default handler: xdg-open, as
// startDetached does.
bool openInDesktop(const juce::String& link, std::function<void()> onFailure = {});

// From now until stopReapingLeftBehindChildren, reaps every child that ends and that no code in the
// process waits for (the framework's gsettings queries are started and left unwaited): one that stays
// unreaped for 10 s after it ended. The children that startDetached or an encoder launch waits for are
// never taken, and one the framework polls for is taken by it first, with its status. Message thread.
void reapLeftBehindChildren();
void stopReapingLeftBehindChildren();

}  // namespace Zolt
