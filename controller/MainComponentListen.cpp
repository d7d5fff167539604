// Listen, the Listen and Master Check panels and the resonance scan.
#include "controller/AnalysisJobs.h"
#include "controller/JobMemory.h"
#include "controller/MainComponent.h"
#include "controller/MasterJob.h"

#include "ui/ListenPanel.h"
#include "ui/MasterCheckPanel.h"
#include "ui/ViewLayouts.h"

#include "engine/cancel.h"
#include "engine/workers.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>

namespace {

// Makes the panel on first use as a hidden child whose onClose hides it.
template <typename Panel>
Panel& madePanel(MainComponent& mc, std::unique_ptr<Panel>& panel)
{
    // The caller's unique_ptr owns the panel and the window only holds it as a child. Later calls
    // return the same panel, with its callbacks still set.
    if (panel == nullptr) {
        panel = std::make_unique<Panel>(mc);
        mc.addChildComponent(*panel);
        juce::Component::SafePointer<Panel> safe(panel.get());
        panel->onClose = [safe] {
            if (safe != nullptr)
                safe->setVisible(false);
        };
    }
    return *panel;
}

// Places `panel` over the content area, shows it, raises it and refreshes it.
template <typename Panel>
void showOverContent(MainComponent& mc, Panel& panel)
{
    // The bounds are worked out on each showing, so the panel fits the window's present size
    // before it becomes visible.
    panel.setBounds(Zolt::layoutWindow(mc.getWidth(), mc.getHeight()).panel);
    panel.setVisible(true);
    panel.toFront(false);
    panel.refresh();
}

}  // namespace

// --- Listen ---

void MainComponent::runListen()
{
    // sourceAudio is read just below, so trackLoaded has to be tested first.
    if (busy || !trackLoaded)
        return;
    // A true return means that the refusal has already been reported to the user, so nothing more
    // is said here.
    if (refuseForMemory("listen to", trackName(), listenJobBytes(sourceAudio->frames(), sourceAudio->numChannels())))
        return;
    setBusy(true, "Listening...");
    auto source = sourceAudio;
    juce::Component::SafePointer<MainComponent> safe(this);
    // Read here on the message thread, so the worker does not touch the window's members.
    const bool knowsSmart = std::isfinite(smartTargetLufs);
    const bool started = startWorker([safe, source, knowsSmart, name = trackName(), progress = progressReporter()] {
        try {
            const mastering::ProgressNote note = [&progress](double fraction) { progress(fraction); };
            const mastering::ProgressScope scope(&note);
            // Read in the held floats, without a copy of the track in doubles.
            auto result = std::make_shared<mastering::ListenResult>(mastering::listen(floatChannels(*source)));
            // The panel shows the track's Smart target: worked out here unless a master already did.
            const double smartLufs =
                knowsSmart ? std::numeric_limits<double>::quiet_NaN() : smartTargetOf(*source);
            juce::MessageManager::callAsync([safe, result, smartLufs] {
                if (safe == nullptr)
                    return;
                // NaN stands for a target that was known when the job began; the stored value is
                // then left alone.
                if (std::isfinite(smartLufs))
                    safe->smartTargetLufs = smartLufs;
                safe->applyListenDone(std::move(*result));
            });
        } catch (const std::bad_alloc&) {
            // std::bad_alloc derives from std::exception, so it has to be caught first to get its
            // own message.
            juce::MessageManager::callAsync([safe, name] {
                if (safe != nullptr)
                    safe->ranOutOfMemory("listen to", name);
            });
        } catch (const std::exception& e) {
            // A cancel ("canceled").
            juce::MessageManager::callAsync([safe, error = juce::String(e.what())] {
                if (safe != nullptr)
                    safe->applyRenderFailed(error);
            });
        }
    });
    if (!started)
        applyRenderFailed("could not start the Listen thread");
}

void MainComponent::applyListenDone(mastering::ListenResult result)
{
    // The job's state is cleared before the cancel test, so both ways out leave the window ready
    // for another job.
    busy = false;
    busyLabel.clear();
    // A cancel can arrive after the analysis has ended but before this message runs. The finished
    // result is then dropped and hasListen stays as it was.
    if (cancelRequested.load()) {
        statusText = "Canceled";
        refreshViews();
        return;
    }
    listenResult = std::move(result);
    hasListen = true;
    refreshViews();
    openListenPanel();
}

void MainComponent::openListenPanel()
{
    // onApply is set only when the panel is first made; reopening it just places and refreshes it.
    if (listenPanel == nullptr) {
        auto& panel = madePanel(*this, listenPanel);
        juce::Component::SafePointer<MainComponent> safe(this);
        panel.onApply = [safe] {
            if (safe == nullptr)
                return;
            // The settings are taken over before the panel is hidden. The panel exists here, since
            // this callback is its own.
            safe->applyListenConfig();
            safe->listenPanel->setVisible(false);
        };
    }
    showOverContent(*this, *listenPanel);
}

void MainComponent::closeListenPanel()
{
    if (listenPanel != nullptr)
        listenPanel->setVisible(false);
}

void MainComponent::applyListenConfig()
{
    if (!hasListen)
        return;
    const auto& r = listenResult;
    // Taken before clubLufs is changed below, because targetLufs() itself reads clubLufs.
    const double f = listenTierFactor(targetLufs());
    // The on/off decision gets the raw factor, the amount the clamped one. With an amount of 0.8,
    // a factor of 0.5 gives 0.4, while a factor of 1.3 counts as 1 and gives 0.8.
    const double fc = std::clamp(f, 0.0, 1.0);
    smartBass = listenSmartBassOn(r.smartBass, f);
    bassTame = std::clamp(r.smartBassAmount * fc, 0.0, 1.0);
    engageDb = std::clamp(r.smartBassThresholdDb, -12.0, 0.0);
    tameBoom = r.tameBoom;
    boomAmount = r.tameBoomAmount;
    multiband = r.tameHarshness;
    repairIntensity = r.repairIntensity;
    if (tierIndex == 2)
        clubLufs = std::clamp(r.cleanCeilingLufs, -12.0, -6.0);
    // Smart Repair shows "On": its resonances are found now, so that the next master repairs them.
    if (r.repairIntensity > 0)
        scanRepair();
    refreshViews();
}

// --- Master Check panel ---

void MainComponent::openCheckPanel()
{
    showOverContent(*this, madePanel(*this, checkPanel));
}

void MainComponent::closeCheckPanel()
{
    if (checkPanel != nullptr)
        checkPanel->setVisible(false);
}

// --- resonance scan ---

void MainComponent::scanRepair()
{
    // Only one scan runs at a time. A call made during a scan does nothing by itself; after a
    // track change, rescanPending lets finishScan() start the scan later.
    if (!trackLoaded || scanning || busy)
        return;
    const auto refusal = memoryRefusalText(
        "scan", trackName(), scanJobBytes(sourceAudio->frames(), sourceAudio->numChannels()) + kDrawingRoomBytes);
    if (refusal.isNotEmpty()) {
        // Has to be cleared before finishScan(), which may start a waiting master: master() would
        // see the pending scan, call back into this method and be refused again without end.
        rescanPending = false;
        // A refusal takes the same path as a failed scan. The current serial makes it count for
        // this track, so the warning is shown and a waiting master still starts.
        finishScan(*this, loadSerial, { {}, true, refusal, true });
        return;
    }
    scanning = true;
    rescanPending = false;
    scanStatus = "Scanning...";
    refreshViews();

    auto source = sourceAudio;
    juce::Component::SafePointer<MainComponent> safe(this);
    // The serial of the track being scanned travels with the result, so finishScan() can tell
    // whether another track has been installed since.
    const int tag = loadSerial;
    // The previous scan has posted its result already (scanning was clear).
    if (scanThread.joinable())
        scanThread.join();
    try {
        scanThread = std::jthread(mastering::withSignalStack([safe, source, tag, name = trackName()](std::stop_token stop) {
            const mastering::StopFn stopped = [&stop] { return stop.stop_requested(); };
            std::shared_ptr<ScanOutcome> outcome;
            {
                const mastering::CancelScope scope(&stopped);
                outcome = std::make_shared<ScanOutcome>(runResonanceScan(*source));
            }
            if (outcome->forMemory)
                outcome->error = ranOutOfMemoryText("scan", name, freeMemoryBytes());
            // A scan stopped through its token posts nothing, neither findings nor a failure.
            if (stop.stop_requested())
                return;
            juce::MessageManager::callAsync([safe, tag, outcome] {
                if (safe != nullptr)
                    finishScan(*safe, tag, std::move(*outcome));
            });
        }));
    } catch (const std::system_error&) {
        finishScan(*this, tag, { {}, true, "could not start the scan thread" });
    }
}

void finishScan(MainComponent& mc, int loadTag, ScanOutcome outcome)
{
    // For example, a scan started at serial 3 that ends after the next load carries 3 against 4,
    // and its findings are dropped.
    if (loadTag != mc.loadSerial) {
        // Another track was loaded while it ran: its frequencies belong to the old one. The new track's
        // own scan, when its load asked for one, runs now; a Master pressed since the load runs after it.
        mc.scanning = false;
        mc.scanStatus.clear();
        if (mc.rescanPending) {
            mc.scanRepair();
        } else {
            mc.refreshViews();
            mc.startMasterAfterScan();
        }
    } else if (outcome.failed) {
        // Cleared before startMasterAfterScan(), since master() would otherwise see a running scan
        // and put itself off again.
        mc.scanning = false;
        mc.scanStatus = outcome.forMemory ? outcome.error : scanFailedText(outcome.error);
        mc.refreshViews();
        if (outcome.forMemory)
            mc.showWarning("Not enough memory", outcome.error);
        mc.startMasterAfterScan();
    } else {
        mc.applyScanResult(std::move(outcome.findings));
    }
}

void MainComponent::applyScanResult(std::vector<RepairFinding> findings)
{
    repairFindings = std::move(findings);
    // The old choice is dropped and each new finding starts out selected, so a master repairs all
    // of them until the user turns some off.
    repairSelected.clear();
    for (const auto& f : repairFindings)
        repairSelected.insert(f.freqHz);
    scanning = false;
    scanStatus = scanStatusText(repairFindings.size());
    refreshViews();
    startMasterAfterScan();
}

void MainComponent::startMasterAfterScan()
{
    if (!masterAfterScan)
        return;
    // Cleared before the call, because master() may set it again if another scan has to come
    // first.
    masterAfterScan = false;
    master();
}

bool MainComponent::repairKept(double hz) const
{
    // The frequency is the key and is matched exactly, without tolerance, so callers need to pass
    // a finding's own freqHz.
    return repairSelected.count(hz) > 0;
}

void MainComponent::toggleRepair(double hz)
{
    // erase() returns 0 when the frequency was not selected; only then is it inserted, so one call
    // flips the state either way.
    if (repairSelected.erase(hz) == 0)
        repairSelected.insert(hz);
    refreshViews();
}
