// Tonal profiles: loading one from its file, and building one from reference tracks.
#include "controller/AnalysisJobs.h"
#include "controller/JobMemory.h"
#include "controller/MainComponent.h"
#include "controller/MasterJob.h"

#include <memory>

namespace {

// The modal result of the Build button. It must differ from the 0 given to Cancel, because the
// callback tells the two apart by this number alone.
constexpr int kBuildResult = 1;

}  // namespace

void askProfileName(MainComponent& mc, std::vector<juce::File> files)
{
    // The default name below comes from files.front(), which needs at least one file.
    if (files.empty())
        return;
    mc.profileNameDialog = std::make_unique<juce::AlertWindow>(
        "Build Dozer Ivozedo", profileDialogMessage(static_cast<int>(files.size())), juce::MessageBoxIconType::NoIcon);
    auto& dialog = *mc.profileNameDialog;
    // The suggested name is that of the folder holding the first file: "Techno/a.wav" offers
    // "Techno".
    dialog.addTextEditor("name", files.front().getParentDirectory().getFileName());
    dialog.addButton("Build", kBuildResult, juce::KeyPress(juce::KeyPress::returnKey));
    dialog.addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));

    juce::Component::SafePointer<MainComponent> safe(&mc);
    // The list is moved into the callback here, so files is no longer usable in this function; the
    // count and the default name have to be taken before this point.
    auto done = [safe, files = std::move(files)](int result) {
        if (safe == nullptr)
            return;
        // The text is copied out before the reset below, which destroys the dialog together with
        // its editor.
        juce::String text;
        if (safe->profileNameDialog != nullptr)
            text = safe->profileNameDialog->getTextEditorContents("name");
        safe->profileNameDialog.reset();
        const auto name = text.trim();
        // A name of nothing but spaces is empty after the trim and ends like Cancel, with no
        // build.
        if (result == kBuildResult && name.isNotEmpty())
            safe->runProfileBuild(files, name);
    };
    // The last argument keeps JUCE from deleting the window when it is dismissed:
    // profileNameDialog owns it, and the callback resets it.
    dialog.enterModalState(true, juce::ModalCallbackFunction::create(std::move(done)), false);
}

void MainComponent::loadProfile()
{
    if (busy)
        return;
    // Where the last build saved its profile, else the export folder's profile folder.
    auto start = builtProfileFolder;
    if (!start.isDirectory())
        start = exportDir.getChildFile("Profiles");
    // The chooser is kept in a member because launchAsync returns at once and the object has to
    // live until the user answers.
    chooser = std::make_unique<juce::FileChooser>("Load a Dozer Ivozedo (.json)",
                                                  start.isDirectory() ? start : juce::File(), "*.json;*.JSON");
    juce::Component::SafePointer<MainComponent> safe(this);
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                         [safe](const juce::FileChooser& fc) {
                             const auto file = fc.getResult();
                             // A cancelled chooser returns an empty File, which leaves the current
                             // profile as it is.
                             if (safe != nullptr && file != juce::File())
                                 safe->loadProfileFile(file);
                         });
}

void MainComponent::loadProfileFile(const juce::File& file)
{
    auto read = readProfileFile(file);
    if (read.ok) {
        profile = std::move(read.profile);
        profileActive = true;
        profileName = file.getFileNameWithoutExtension();
    } else {
        // The old profile's contents stay but are no longer used.
        profileActive = false;
        profileName = "None";
        statusText = "Not a usable Dozer Ivozedo: " + file.getFileName() + " " + read.problem;
    }
    refreshViews();
    if (!read.ok)
        showProfileRefusal(statusText);
}

void MainComponent::showProfileRefusal(const juce::String& message)
{
    showWarning("Dozer Ivozedo not loaded", message);
}

void MainComponent::buildSonicProfile()
{
    if (busy)
        return;
    chooser = std::make_unique<juce::FileChooser>("Add reference track(s)", juce::File(), kAudioFilePatterns);
    juce::Component::SafePointer<MainComponent> safe(this);
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                             | juce::FileBrowserComponent::canSelectMultipleItems,
                         [safe](const juce::FileChooser& fc) {
                             const auto chosen = fc.getResults();
                             if (safe == nullptr || chosen.isEmpty())
                                 return;
                             askProfileName(*safe, std::vector<juce::File>(chosen.begin(), chosen.end()));
                         });
}

void MainComponent::runProfileBuild(std::vector<juce::File> files, juce::String name)
{
    // Tested again although buildSonicProfile did so: the chooser and the name dialog are
    // asynchronous, and another job may have started in between.
    if (busy)
        return;
    std::vector<TrackFrames> lengths;
    for (const auto& file : files)
        lengths.push_back(trackFramesOf(file));
    // Memory is estimated from the track lengths before any thread starts. A refusal leaves before
    // setBusy, so there is no busy state to undo.
    if (refuseForMemory("build the profile", name, profileBuildJobBytes(lengths))) {
        profileStatus = statusText;
        refreshViews();
        return;
    }
    setBusy(true, "Building profile...");
    // The worker and its copies share this one constant list instead of each copying the files.
    auto list = std::make_shared<const std::vector<juce::File>>(std::move(files));
    // Resolved here: the export folder may change on the message thread while the build runs.
    const auto folder = ensureExportDir().getChildFile("Profiles");
    const auto created = juce::Time::getCurrentTime().formatted("%Y-%m-%d");
    juce::Component::SafePointer<MainComponent> safe(this);
    // The worker uses only captured values. The component is reached through safe inside
    // callAsync, on the message thread, where it can be tested for having been deleted.
    const bool started = startWorker([safe, list, name, folder, created] {
        auto result = buildProfileFile(*list, name, folder, created);
        juce::MessageManager::callAsync([safe, result, name] {
            if (safe == nullptr)
                return;
            // Running out of memory has its own report, so it is tested before the general error
            // text.
            if (result.outOfMemory) {
                safe->ranOutOfMemory("build the profile", name);
                safe->profileStatus = safe->statusText;
                safe->refreshViews();
            } else if (result.error.isNotEmpty())
                safe->applyRenderFailed(result.error);
            else
                safe->applyProfileBuilt(result.file, result.summary);
        });
    });
    if (!started)
        applyRenderFailed("could not start the profile thread");
}

void MainComponent::applyProfileBuilt(juce::File file, juce::String summary)
{
    // Remembered even when reading back fails; loadProfile opens its chooser here next time.
    builtProfileFolder = file.getParentDirectory();
    // The profile is read back from the written file, so the active profile is what a later load
    // of that file would give.
    auto read = readProfileFile(file);
    if (read.ok) {
        profile = std::move(read.profile);
        profileActive = true;
        profileName = file.getFileNameWithoutExtension();
        profileStatus = file.getFileName() + " built + loaded  -  " + summary;
    } else {
        // Unlike a refused load, this leaves the earlier profile and its active flag as they were.
        profileStatus = "Profile build failed to parse.";
    }
    // Busy is released before the refresh, so that the views are redrawn from the idle state.
    busy = false;
    busyLabel.clear();
    refreshViews();
}
