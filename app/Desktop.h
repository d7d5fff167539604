// Hands links and files to the desktop (xdg-open, xdg-email) as argument lists, never through a shell.
#pragma once

#include <juce_core/juce_core.h>

namespace Zolt {

// Full path of an executable found in the folders of $PATH, or the empty juce::File.
juce::File findOnPath(const juce::String& program);

// Starts `command` (program and arguments) without waiting for it; its output goes nowhere.
// Returns false when the program is not found or cannot be started. Message thread only.
bool startDetached(const juce::StringArray& command);

// Opens a link (http, https, mailto, file) with the desktop's default handler: xdg-open.
bool openInDesktop(const juce::String& link);

}  // namespace Zolt
