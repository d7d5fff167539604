// The headless modes: the same executable runs without a window when its first argument names one.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// Runs the mode named by args[0] (exact, case-sensitive) to its end and returns its exit code;
// std::nullopt when no mode takes the arguments (the window application starts then).
// A mode's reports go to standard output. Want of memory ends a mode with "error: not enough memory for "
// and its files, exit code 1; other engine errors propagate as exceptions.
std::optional<int> runCommandLine(const juce::StringArray& args);
