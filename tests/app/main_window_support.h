// The application's main window, for the tests that start the whole application.
#pragma once

#include "app/Main.h"

namespace apptest {

// The application's main window on the desktop, if there is one.
inline ZOLTApplication::MainWindow* findMainWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = dynamic_cast<ZOLTApplication::MainWindow*>(desktop.getComponent(i)))
            return window;
    return nullptr;
}

}  // namespace apptest
