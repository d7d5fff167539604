// The window's layout and view switching.
#include "controller/MainComponent.h"

#include "app/Settings.h"
#include "ui/AlbumPreviewPanel.h"
#include "ui/AlbumSetupPanel.h"
#include "ui/ListenPanel.h"
#include "ui/RefPanel.h"
#include "ui/ViewLayouts.h"
#include "ui/Views.h"
#include "ui/ZoltShell.h"

#include <algorithm>

// The hairline is drawn after the fill, which would otherwise cover it. It takes the single pixel
// row at y = 33, across the full width.
void MainComponent::paint(juce::Graphics& g)
{
    g.fillAll(Zolt::kBlack);
    g.setColour(Zolt::kHairline);
    g.fillRect(0, 33, getWidth(), 1);
}

void MainComponent::resized()
{
    const auto l = Zolt::layoutWindow(getWidth(), getHeight());
    wordmark.setBounds(l.wordmark);
    nav.setBounds(l.nav);
    // Views are placed even while hidden, so gotoView() can switch between them by visibility
    // alone.
    for (auto* view : std::initializer_list<juce::Component*> { homeView.get(), studioView.get(), exportView.get(),
                                                               refPanel.get() })
        if (view != nullptr)
            view->setBounds(l.content);
    for (auto* panel : std::initializer_list<juce::Component*> { listenPanel.get(), albumSetup.get(), albumPreview.get() })
        if (panel != nullptr)
            panel->setBounds(l.panel);
    // Unlike the views and panels, a hidden overlay is skipped here, so it needs its bounds set
    // when it is shown.
    for (auto* overlay : std::initializer_list<juce::Component*> { onboarding.get(), faq.get(), settings.get() })
        if (overlay != nullptr && overlay->isVisible())
            overlay->setBounds(getLocalBounds());
    if (coach != nullptr && coach->isVisible())
        coach->setBounds(l.panel);
}

void MainComponent::gotoView(int index)
{
    // An index out of range is clamped: -1 selects the first view and 5 the last, so the loop
    // below leaves exactly one of the existing views visible.
    currentView = std::clamp(index, 0, 2);
    juce::Component* views[] = { homeView.get(), studioView.get(), exportView.get() };
    // Only visibility changes: an open panel or overlay stays in front of the views.
    for (int i = 0; i < 3; ++i)
        if (views[i] != nullptr)
            views[i]->setVisible(i == currentView);
    nav.selected = currentView;
    nav.repaint();
    if (currentView != 1 && coach != nullptr && coach->isVisible())
        coach->setVisible(false);
    if (currentView == 1 && Zolt::storedFlag(Zolt::keys::hasOnboarded) && !Zolt::storedFlag(Zolt::keys::coachMarksShown)
        && (coach == nullptr || !coach->isVisible()) && (onboarding == nullptr || !onboarding->isVisible())) {
        // The call is posted, so it runs after this switch has finished. The safe pointer covers a
        // window destroyed before the message is delivered.
        juce::Component::SafePointer<MainComponent> safe(this);
        juce::MessageManager::callAsync([safe] {
            if (safe != nullptr)
                safe->maybeShowCoachMarks();
        });
    }
    refreshViews();
}
