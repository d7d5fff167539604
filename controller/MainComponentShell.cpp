// The controller's side of the overlays (onboarding, coach tips, FAQ, settings) and of the feedback panel.
#include "controller/MainComponent.h"

#include "BuildSettings.h"
#include "app/Settings.h"
#include "app/Updater.h"
#include "ui/FeedbackPanel.h"
#include "ui/Views.h"
#include "ui/ViewLayouts.h"
#include "ui/ZoltShell.h"

#include <algorithm>

namespace {

// Gives a full-window overlay the window, shows it and brings it to the front with the focus.
void showOverWindow(MainComponent& mc, juce::Component& overlay)
{
    overlay.setBounds(mc.getLocalBounds());
    overlay.setVisible(true);
    overlay.toFront(true);
}

// The running JUCE application's own version comes first; the build constant serves when there is
// no application object.
juce::String applicationVersion()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        return app->getApplicationVersion();
    return Zolt::build::version;
}

}  // namespace

void MainComponent::showOnboarding()
{
    // Built on first use and kept, so later calls show the same overlay again. Finishing hides it
    // rather than deleting it, because onDone is stored inside the very overlay that calls it.
    if (onboarding == nullptr) {
        onboarding = std::make_unique<Zolt::OnboardingOverlay>();
        onboarding->onDone = [this] {
            onboarding->setVisible(false);
            Zolt::storeFlag(Zolt::keys::hasOnboarded, true);
            maybeShowCoachMarks();
        };
        addChildComponent(*onboarding);
    }
    showOverWindow(*this, *onboarding);
}

// Does nothing once the tips have been finished or while they are on screen. The flag is stored in
// onDone, not on opening, so tips that were never finished are shown again at the next call.
void MainComponent::maybeShowCoachMarks()
{
    if (Zolt::storedFlag(Zolt::keys::coachMarksShown) || (coach != nullptr && coach->isVisible()))
        return;
    if (coach == nullptr) {
        coach = std::make_unique<Zolt::CoachOverlay>();
        coach->onDone = [this] {
            coach->setVisible(false);
            Zolt::storeFlag(Zolt::keys::coachMarksShown, true);
        };
        // Each tip's subject is scrolled into view: Listen, the presets, Master (always shown).
        coach->onTip = [this](int tip) {
            if (tip == 0)
                studioView->revealInDeck(studioView->listenPill);
            else if (tip == 1)
                studioView->revealInDeck(studioView->presetSelector);
        };
        addChildComponent(*coach);
    }
    // The view changes before the overlay is raised, so the tips end up in front of whatever
    // gotoView brings up.
    if (currentView != 1)
        gotoView(1);
    coach->setBounds(Zolt::layoutWindow(getWidth(), getHeight()).panel);
    coach->setVisible(true);
    coach->toFront(true);
}

void MainComponent::replayIntro()
{
    // Cleared before the overlay opens: finishing the onboarding calls maybeShowCoachMarks, which
    // would return at once with the flag still set.
    Zolt::storeFlag(Zolt::keys::coachMarksShown, false);
    showOnboarding();
}

void MainComponent::openFaq()
{
    if (faq == nullptr) {
        faq = std::make_unique<Zolt::FaqOverlay>();
        faq->onClose = [this] { faq->setVisible(false); };
        addChildComponent(*faq);
    }
    faq->reload();
    showOverWindow(*this, *faq);
}

void MainComponent::openSettings()
{
    if (settings == nullptr) {
        settings = std::make_unique<Zolt::SettingsOverlay>();
        // The lambdas below capture s by reference, which binds them to the overlay itself and not
        // to this local name; they stay valid for as long as the overlay that stores them.
        auto& s = *settings;
        s.onClose = [&s] { s.setVisible(false); };
        s.onOpenFaq = [this, &s] {
            s.setVisible(false);
            openFaq();
        };
        s.onReplayIntro = [this, &s] {
            s.setVisible(false);
            replayIntro();
        };
        s.onDefaultTierChanged = [](int tier) { Zolt::storeDefaultTier(tier); };
        // A callback rather than a stored text, so each call reads exportDir as it is then.
        s.exportFolderText = [this] { return exportDir.getFullPathName(); };
        s.onChangeExportFolder = [this] { changeDefaultExportFolder(); };
        s.onCheckForUpdates = [&s] {
            s.setVisible(false);
            zoltCheckForUpdates();
        };
        addChildComponent(s);
    }
    // Refreshed on every opening, and before build(), since the overlay outlives a single showing
    // and the stored tier may have changed meanwhile.
    settings->versionText = applicationVersion();
    settings->defaultTier = Zolt::storedDefaultTier();
    settings->build();
    showOverWindow(*this, *settings);
}

void MainComponent::openFeedback(bool afterCrash, juce::File crashLog)
{
    if (feedbackPanel == nullptr) {
        feedbackPanel = std::make_unique<FeedbackPanel>(*this);
        addChildComponent(*feedbackPanel);
        feedbackPanel->onClose = [this] { feedbackPanel->setVisible(false); };
    }
    // The panel is reused, so each opening configures it anew before it becomes visible.
    feedbackPanel->configure(afterCrash, crashLog);
    feedbackPanel->setBounds(Zolt::layoutWindow(getWidth(), getHeight()).panel);
    feedbackPanel->setVisible(true);
    feedbackPanel->toFront(true);
}

void MainComponent::closeFeedback()
{
    if (feedbackPanel != nullptr)
        feedbackPanel->setVisible(false);
}
