#include "controller/MainComponent.h"
#include "controller/MasterJob.h"

#include "app/Settings.h"
#include "ui/AlbumPreviewPanel.h"
#include "ui/AlbumSetupPanel.h"
#include "ui/CommandCenter.h"
#include "ui/FeedbackPanel.h"
#include "ui/ListenPanel.h"
#include "ui/MasterCheckPanel.h"
#include "ui/RefPanel.h"
#include "ui/Views.h"
#include "ui/ZoltShell.h"

#include "engine/cancel.h"
#include "engine/workers.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <malloc.h>
#include <system_error>

namespace {

constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 860;

// One progress line on standard error, flushed at once.
void trace(const juce::String& line)
{
    std::cerr << line << std::endl;
}

// The whole percentage a progress value shows.
int wholePercent(double p)
{
    return static_cast<int>(p * 100.0 + 0.5);
}

}  // namespace

MainComponent::MainComponent()
{
    exportDir = defaultExportDir();
    setLookAndFeel(&lookAndFeel);
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    tooltips = std::make_unique<juce::TooltipWindow>(this);
    formatManager.registerBasicFormats();
    player.onDeviceFailure = [this](const juce::String& reason) { showDeviceFailure(reason); };
    player.onDeviceReopened = [this] { clearDeviceFailure(); };
    albumPlayer.onDeviceFailure = player.onDeviceFailure;
    albumPlayer.onDeviceReopened = player.onDeviceReopened;

    loadRefStore();
    loadExportPrefs();
    tierIndex = Zolt::storedDefaultTier();
    if (const auto folder = Zolt::storedExportFolder(); folder != juce::File())
        exportDir = folder;

    homeView = std::make_unique<HomeView>(*this);
    studioView = std::make_unique<StudioView>(*this);
    exportView = std::make_unique<ExportView>(*this);
    for (auto* view : std::initializer_list<ZoltView*> { homeView.get(), studioView.get(), exportView.get() })
        addChildComponent(view);
    addAndMakeVisible(wordmark);
    ensureRefPanel();

    addAndMakeVisible(nav);
    nav.onSelect = [this](int i) {
        if (busy)
            return;
        // A panel over the content would hide the chosen view: it closes first.
        closeAlbumSetup();
        closeAlbumPreview();
        closeListenPanel();
        closeCheckPanel();
        gotoView(i);
    };

    gotoView(0);
    setSize(kDefaultWidth, kDefaultHeight);

    // First launch: the onboarding comes up over the window once the message loop runs.
    if (!Zolt::storedFlag(Zolt::keys::hasOnboarded)) {
        juce::MessageManager::callAsync([self = juce::Component::SafePointer<MainComponent>(this)] {
            if (self != nullptr)
                self->showOnboarding();
        });
    }
}

MainComponent::~MainComponent()
{
    // Whatever runs is canceled: its results die with the window, and a canceled export deletes
    // what it wrote, so the files from earlier runs stay as they were.
    cancelRequested = true;
    refWorker.stopRequested = true;
    scanThread.request_stop();
    commandCenter.reset();
    // A running job reads cancelRequested through this object until it ends.
    if (worker.joinable())
        worker.join();
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    setLookAndFeel(nullptr);
}

// --- job lifecycle ---

void MainComponent::setBusy(bool on, const juce::String& label)
{
    busy = on;
    busyLabel = label;
    if (on) {
        jobProgress = 0;
        progressKnown = false;
        jobFailed = false;
        cancelRequested.exchange(false);
        trace("export: START -> " + label);
    } else {
        progressKnown = false;
    }
    refreshViews();
}

void MainComponent::finishJob(const juce::String& status, bool ok)
{
    if (ok)
        jobProgress = 1.0;
    progressKnown = false;
    busy = false;
    busyLabel.clear();
    statusText = status;
    trace(juce::String("export: ALL DONE (") + (ok ? "ok" : "err/cancel") + ") -> "
          + (status.isEmpty() ? juce::String("(idle)") : status));
    refreshViews();
}

void MainComponent::noteUnitDone(int done, int total)
{
    trace("export: file done " + juce::String(done) + "/" + juce::String(total));
}

void MainComponent::setProgress(double p)
{
    // NaN compares false everywhere: it would pass the clamp untouched.
    if (std::isnan(p))
        return;
    p = std::clamp(p, 0.0, 1.0);
    if (p < jobProgress)
        return;
    const bool percentChanged = wholePercent(p) != wholePercent(jobProgress);
    jobProgress = p;
    progressKnown = true;
    if (percentChanged)
        refreshViews();
}

void MainComponent::refreshViews()
{
    // The visible reference panel refreshes here once it exists.
    ++refreshCount;
    for (auto* view : std::initializer_list<ZoltView*> { homeView.get(), studioView.get(), exportView.get() })
        if (view != nullptr)
            view->refresh();
    if (refPanel != nullptr && refPanel->isVisible())
        refPanel->refresh();
    if (albumSetup != nullptr && albumSetup->isVisible())
        albumSetup->refresh();
}

void releaseFreeMemory()
{
    malloc_trim(0);
}

bool MainComponent::startWorker(std::function<void()> job)
{
    if (worker.joinable())
        worker.join();
    try {
        // The engine's loops on the worker poll the cancel request, so every job stops soon after Cancel.
        worker = mastering::startThread([this, job = std::move(job)]() mutable {
            {
                const mastering::StopFn stop = [this] { return cancelRequested.load(); };
                const mastering::CancelScope scope(&stop);
                job();
            }
            job = nullptr;  // what the job held goes before the heap is handed back
            releaseFreeMemory();
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

std::function<bool(double)> MainComponent::progressReporter()
{
    juce::Component::SafePointer<MainComponent> safe(this);
    // The destructor joins the worker, so the controller outlives every call of this callback.
    const auto* cancel = &cancelRequested;
    return [safe, cancel](double fraction) {
        juce::MessageManager::callAsync([safe, fraction] {
            if (safe != nullptr)
                safe->setProgress(fraction);
        });
        return !cancel->load();
    };
}
