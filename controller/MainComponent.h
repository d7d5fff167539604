// The main window's content and the application's controller: the loaded track, the studio deck,
// the last master with its report and check, the reference library, the album, the export choices,
// the players, views and panels. Every member is public and touched on the message thread only
// (cancelRequested and the players' atomics excepted); jobs run one at a time on `worker`.
#pragma once

#include "controller/AlbumPlayer.h"
#include "controller/ExportFormats.h"
#include "controller/HeldAudio.h"
#include "controller/PreviewPlayer.h"
#include "controller/RefWorker.h"
#include "ui/LookAndFeel.h"
#include "ui/NeonWidgets.h"

#include "engine/check.h"
#include "engine/listen.h"
#include "engine/records.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

class AlbumPreviewPanel;
class AlbumSetupPanel;
class CommandCenterWindow;
class ExportView;
class FeedbackPanel;
class HomeView;
class ListenPanel;
class MasterCheckPanel;
class RefPanel;
class StudioView;
namespace Zolt {
class OnboardingOverlay;
class CoachOverlay;
class FaqOverlay;
class SettingsOverlay;
}  // namespace Zolt

class MainComponent : public juce::Component {
public:
    // The deck as one job sees it, copied on the message thread when the job starts.
    struct RenderSnapshot {
        int presetIndex = 1;
        int tierIndex = 3;
        double warmth = 0, air = 0, punch = 0, glue = 0;
        double smooth = 0.3, width = 0.5, profileStrength = 1.0, depth = 0.4, shimmer = 0.3;
        std::vector<double> repairFreqs;  // ascending, Hz
        double repairIntensity = 0.35;
        bool tameBoom = false;
        double boomAmount = 0.5;
        bool multiband = false;
        double multibandIntensity = 0.6;
        bool widthByBand = false;
        double widthLow = 0, widthMid = 0.5, widthHigh = 0.5, widthLoHz = 0.31, widthHiHz = 0.33;
        bool audiophile = false;
        int oversampling = 16;  // 4 or 16
        bool linearPhase = false, bassLimiter = false, smartBass = false;
        double bassTame = 1.0, engageDb = -3, clubLufs = -9;
        bool loudAuto = true;
        bool operator==(const RenderSnapshot&) const = default;
    };

    // What a single master is made from: the deck, the rack and the tier as its job took them, with
    // what the render does not use at its default, and the profile. Equal recipes make equal masters.
    struct MasterRecipe {
        RenderSnapshot deck;
        std::shared_ptr<const mastering::Profile> profile;  // null: no profile loaded
    };

    // The report of one master. A value that was not measured is NaN (shown as "-").
    struct ReportInfo {
        bool valid = false;
        double integratedLufs = 0, truePeakDb = 0, targetLufs = 0;
        juce::String loudnessRange = "-", profile = "None", tier = "Smart";
        double correlation = 1.0, widthPercent = 0;
        double bassCorrelation = 1.0;  // the low band's, which the verdict also weighs
        juce::String stereoVerdict = "MONO SAFE", notes;
    };

    // The master job's result, handed to the message thread.
    struct PreviewData {
        ReportInfo report;
        std::vector<float> masterPeaks;
        SharedAudio master;  // as the player plays it and the exports write it
        mastering::MasterSettings settings;  // the settings the master was made with
        float gainA = 1.0f, gainB = 1.0f;
        double quieterDbA = 0;  // how much quieter than the master A plays at gainA (abQuieterDb)
        double sampleRate = 44100;
        mastering::QcReport check;
        bool checkAutoFixed = false;
        std::optional<MasterRecipe> recipe;  // what the master job made it from
    };

    // One exported file.
    struct TargetResult {
        juce::String label;  // "Master", a destination ("Streaming", "Club", "Vinyl") or an album track
        juce::String path;
        double lufs = 0;
        double truePeakDb = 0;
        double lossLu = 0;  // loudness an MP3 or AAC file lost against the audio it was made from
        int encodes = 0;    // the encoder runs an MP3 or AAC file took
    };
    // Takes out of `results` the files a run's commit could not put into place, and returns a note
    // for each: its label, " (could not replace ", its name, ": ", the reason and ")". After a commit that
    // stops at its first failure (`stoppedAtFirst`), the files after that one are said to be left as they were.
    static juce::StringArray takeUnmoved(std::vector<TargetResult>& results,
                                         const std::vector<zoltx::ExportRun::Unmoved>& unmoved,
                                         bool stoppedAtFirst = false);
    // "<a folder | a named pipe | a socket | a device> stands where <name> goes" when something other than a
    // file or a symbolic link stands at `target`; empty otherwise.
    static juce::String standingInPlaceOf(const juce::File& target);

    // What one exported file holds: the audio's source and how it was made. Equal identities hold the
    // same master. A master without a recipe is known by the serial of the job that made it.
    struct ExportIdentity {
        juce::String source;                 // the track's path, or the album's name
        std::optional<MasterRecipe> recipe;  // how the audio was made; unknown for album tracks
        int made = 0;                        // `masterSerial` or `albumSerial` when the recipe is unknown
    };
    static bool sameRecipe(const MasterRecipe& a, const MasterRecipe& b);
    static bool sameMaster(const ExportIdentity& a, const ExportIdentity& b);

    // What an export does with a file that holds another master: asks, replaces it, or keeps it and
    // writes the new one under the next numbered name.
    enum class OtherMaster { ask, replace, keepBoth };

    // One mastered album track.
    struct AlbumMeta {
        juce::String name;
        double lufs = 0;
        double truePeakDb = 0;
        int sampleRate = 0;  // the decoded file's own rate
    };

    // One reference library entry.
    struct RefTrack {
        juce::String name;
        juce::String path;
        double lufs = -14;
    };

    // One resonance of the last scan.
    struct RepairFinding {
        double freqHz = 0;
        double prominenceDb = 0;
        double q = 1;
    };

    MainComponent();
    ~MainComponent() override;

    juce::String statusText;
    int exportFormat = 0;  // zoltx::Format
    juce::String exportQuality[4];
    juce::String metaArtist, metaAlbum, metaGenre;
    juce::String metaComment = "Mastered with ZOLT";
    int metaYear = 0;
    juce::File artworkFile;
    Zolt::LookAndFeel lookAndFeel;
    juce::AudioFormatManager formatManager;
    std::thread worker;
    bool busy = false;
    juce::String busyLabel;
    double jobProgress = 0;
    bool progressKnown = false;
    bool jobFailed = false;
    std::atomic<bool> cancelRequested { false };
    SharedAudio sourceAudio = std::make_shared<const HeldAudio>();  // the loaded track; empty without one
    // The engine's smart loudness suggestion for the loaded track, what tier Smart masters to: worked out once
    // per track, by Listen or by the first master, whichever runs first. Not a number until then.
    double smartTargetLufs = std::numeric_limits<double>::quiet_NaN();
    juce::File currentFile;
    bool trackLoaded = false;
    std::vector<float> sourcePeaks;
    std::vector<float> masterPeaks;
    bool profileActive = false;
    mastering::Profile profile;
    juce::String profileStatus;
    juce::File builtProfileFolder;  // where the last profile build saved its file; "Load profile..." opens there
    std::unique_ptr<juce::AlertWindow> profileNameDialog;
    juce::String profileName = "None";
    int presetIndex = 1;
    int tierIndex = 3;
    double profileStrength = 1.0;
    double width = 0.5;
    double warmth = 0, air = 0, punch = 0, glue = 0;
    double smooth = 0.3;
    double shimmer = 0.3;
    double depth = 0.4;
    juce::File lastExport;
    // Per exported path, the master this session wrote there and the file as it was left.
    struct WrittenMaster {
        ExportIdentity identity;
        juce::int64 size = 0;
        juce::Time modified;
    };
    std::map<juce::String, WrittenMaster> writtenMasters;
    // Per path that held another master when the user kept both, the numbered path written instead.
    std::map<juce::String, juce::String> keptNames;
    int masterSerial = 0;  // counts the single masters made
    int albumSerial = 0;   // counts the album masters made
    ReportInfo report;
    std::vector<TargetResult> exportResults;
    int exportFilesAtOnce = 1;  // the files the last deliverables export wrote side by side
    std::vector<juce::File> albumFiles;
    juce::String albumName;
    std::unique_ptr<AlbumSetupPanel> albumSetup;
    std::vector<AlbumMeta> albumMeta;
    // The mastered album tracks, shared with the album player (never null).
    std::shared_ptr<const AlbumPlayer::Tracks> albumBuffers = std::make_shared<const AlbumPlayer::Tracks>();
    double albumSampleRate = 44100;
    // The album loudness of the last album master (a later single master's report does not touch it).
    double albumLufs = 0;
    double albumTargetLufs = 0;  // the loudness that album master aimed at
    std::vector<float> albumPeaks;  // display bins of the mastered album, its tracks end to end
    // The album is what the Export view exports: set by an album master, cleared by a single master
    // and by a track load.
    bool exportsAlbum = false;
    // An album master job runs: the Export view belongs to the album it makes.
    bool albumMastering = false;
    // The failure of the last album master that was refused or ran out of memory: the status, but not the
    // loaded track's Export view, shows it.
    juce::String albumStatus;
    AlbumPlayer albumPlayer;
    float monitorVolume = 1.0f;
    bool monitorMuted = false;
    std::unique_ptr<AlbumPreviewPanel> albumPreview;
    std::unique_ptr<FeedbackPanel> feedbackPanel;  // made on its first opening
    std::unique_ptr<ListenPanel> listenPanel;
    std::unique_ptr<MasterCheckPanel> checkPanel;
    mastering::QcReport lastCheck;
    bool hasCheck = false;
    bool checkAutoFixed = false;
    mastering::ListenResult listenResult;
    bool hasListen = false;
    juce::File exportDir;
    PreviewPlayer player;
    SharedAudio previewMaster = std::make_shared<const HeldAudio>();  // empty without a master
    // The report of the master in previewMaster (an album master's report does not replace it):
    // the export's master row and file name take its loudness, true peak and tier.
    ReportInfo previewReport;
    bool hasPreview = false;
    // What the master in previewMaster was made from; unknown for a master no master job made.
    std::optional<MasterRecipe> masterRecipe;
    float sourceMatchGain = 1.0f;
    float masterGain = 1.0f;
    // How much quieter than the master the source plays on A, and whatever plays on A now (dB).
    double sourceQuieterDb = 0;
    double quieterDbA = 0;
    std::vector<RefTrack> refs;
    int selectedRef = -1;
    double refBandDeltaDb[3] = { 0, 0, 0 };
    // The entry whose compare with the bound master filled refBandDeltaDb; -1 until one has.
    int refComparedIndex = -1;
    // The name of the reference that plays on A; empty while A plays the source.
    juce::String referenceOnA;
    // Reference work runs on refWorker, one task at a time: a compare first, then additions.
    bool refTaskRunning = false;
    bool refComparePending = false;       // a compare of selectedRef waits for the running task
    std::vector<juce::File> refAddQueue;  // chosen files waiting to be measured and added
    int refCompareSerial = 0;             // the newest compare request; older results are dropped
    double refProgress = 0;               // 0..1 of the running task
    juce::String refActivity;             // what the running task does; empty when idle
    juce::String refStatus;               // the last refusal or failure, shown by the panel
    RefWorker refWorker;
    std::vector<RepairFinding> repairFindings;
    std::set<double> repairSelected;
    double repairIntensity = 0.35;
    bool scanning = false;
    bool masterAfterScan = false;  // Master was pressed during a scan: it runs when the scan ends
    // A track change dropped chosen notches: the new track is scanned before its first master.
    bool rescanPending = false;
    bool albumRepair = false;
    bool albumListen = false;
    juce::String scanStatus;
    // Counts track loads: a resonance scan carries the count it started with, and its result is
    // dropped when another track was loaded meanwhile.
    int loadSerial = 0;
    // The resonance scan's own thread; asked to stop and joined when the controller goes.
    std::jthread scanThread;
    bool tameBoom = false;
    double boomAmount = 0.5;
    bool multiband = false;
    double multibandIntensity = 0.6;
    bool bassLimiter = false;
    bool smartBass = false;
    // "Loud-Clean (High)": lets the engine's loud automatic tweaks run above -10 LUFS.
    bool loudAuto = true;
    double bassTame = 1.0;
    double engageDb = -3;
    double clubLufs = -9;
    bool widthByBand = false;
    double widthLow = 0;
    double widthMid = 0.5, widthHigh = 0.5;
    double widthLoHz = 0.31;
    double widthHiHz = 0.33;
    std::unique_ptr<CommandCenterWindow> commandCenter;
    Zolt::GoldWordmark wordmark;
    std::unique_ptr<Zolt::OnboardingOverlay> onboarding;  // made on its first showing
    std::unique_ptr<Zolt::CoachOverlay> coach;            // made on its first showing
    std::unique_ptr<Zolt::FaqOverlay> faq;            // made on its first opening
    std::unique_ptr<Zolt::SettingsOverlay> settings;  // made on its first opening
    // "Audiophile Print": render with the high-quality chain.
    bool audiophile = false;
    int oversamplingChoice = 1;  // 0 "4x", 1 "16x"
    bool linearPhase = false;
    std::unique_ptr<RefPanel> refPanel;
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<HomeView> homeView;
    std::unique_ptr<StudioView> studioView;
    std::unique_ptr<ExportView> exportView;
    Zolt::NavBar nav;
    int currentView = 0;
    std::unique_ptr<juce::TooltipWindow> tooltips;  // shows the tooltips of the window's controls

    // How often the refresh sequence has run.
    int refreshCount = 0;
    // --- job lifecycle ---
    void setBusy(bool on, const juce::String& label);
    void finishJob(const juce::String& status, bool ok);
    void noteUnitDone(int done, int total);
    void setProgress(double p);
    void refreshViews();
    // Joins the previous worker and runs `job` on a new one. False when no thread could be
    // started: the caller then ends the job through its failure routine.
    bool startWorker(std::function<void()> job);
    // The progress callback of a job's engine calls: posts setProgress(fraction) to the message
    // thread and returns false once Cancel was pressed. Safe to call on the worker.
    std::function<bool(double)> progressReporter();

    // --- construction, layout, navigation ---
    void paint(juce::Graphics& g) override;
    void resized() override;
    void gotoView(int index);

    // --- overlays, side panels, menu operations ---
    void showOnboarding();
    void maybeShowCoachMarks();
    // Stores "coachMarksShown" = false at once, then shows the onboarding.
    void replayIntro();
    void openFaq();
    void openSettings();
    void toggleReference();
    // True while the reference panel is visible.
    bool referenceOpen() const;
    // Flips `audiophile`.
    void toggleAudiophile();
    void toggleCommandCenter();
    // True while the live meter window exists.
    bool commandCenterOpen() const;
    // Shows the feedback panel: for a crash report when afterCrash is true, plain feedback otherwise.
    void openFeedback(bool afterCrash, juce::File crashLog);
    void closeFeedback();

    // --- deck, loading and mastering ---
    static juce::StringArray presetNames();
    static juce::StringArray tierNames();
    // What the width-by-band crossover knobs (0..1) mean in Hz.
    static double widthLowCrossoverHz(double knob) { return 40.0 + 260.0 * knob; }
    static double widthHighCrossoverHz(double knob) { return 800.0 + 5200.0 * knob; }
    static juce::StringArray advancedPresetNames();
    void setPreset(int index);
    RenderSnapshot captureRenderSnapshot() const;
    // The recipe of a master the deck would make now.
    MasterRecipe currentRecipe() const;
    // A master is bound, but the deck, the rack, the profile or the tier changed since it was made, so
    // that a master made now would differ. Going back to its settings makes it current again.
    bool masterOutOfDate() const;
    // Resonance repair and de-boom as the snapshot asks.
    static mastering::AudioBuffer applyPrePasses(mastering::AudioBuffer buffer, const RenderSnapshot& snapshot);
    // The render settings of the snapshot's preset and macros at `targetLufs`.
    static mastering::MasterSettings buildSettings(const RenderSnapshot& snapshot, double targetLufs);
    // Opens the track chooser; freshSettings resets the deck and runs Listen after the load.
    void loadTrack(bool freshSettings);
    // What the chooser's callback does with the chosen file (ignored while a job runs).
    void loadTrackFile(const juce::File& file, bool freshSettings);
    // Drops the master, its report, check and export results: they belong to the track before.
    void forgetMaster();
    // Tells the user why a track could not be loaded, in an alert over the window (whichever view is open).
    void showLoadError(const juce::String& error);
    void resetDeck();
    // The loudness the next single master aims at, LUFS: the tier's, High the club target, Smart the
    // loaded track's smart suggestion.
    double targetLufs() const;
    juce::String trackName() const;
    juce::String trackInfo() const;
    void master();
    void applyPreviewDone(std::shared_ptr<PreviewData> data);
    // Refuses a job that needs `neededBytes` when less is free: the status and an alert on the view shown say
    // "Not enough memory to <what> <name>: about N GB needed, M GB free"; what the window holds stays. True when
    // refused.
    bool refuseForMemory(const juce::String& what, const juce::String& name, double neededBytes);
    // Ends a job whose allocation failed after it started, the same way, without the estimate it disproved.
    void ranOutOfMemory(const juce::String& what, const juce::String& name);
    void failForMemory(const juce::String& text);
    void applyRenderFailed(juce::String message);

    // --- preview transport and monitor ---
    void previewTogglePlay();
    void premasterTogglePlay();
    void previewSetB(bool b);
    // The meter window's "Play master": B plays; while it plays, a press pauses it.
    void playMaster();
    bool masterPlaying() const;
    void setMonitorVolume(float v);
    void setMonitorMute(bool m);
    juce::String monitorVolumeLabel() const;
    void applyMonitorGain();
    // A player's device failed while playing: an alert says so, and the status line until a device is reopened.
    void showDeviceFailure(const juce::String& reason);
    void clearDeviceFailure();
    juce::String deviceFailureStatus;  // the status text the last device failure set

    // --- export folder, preferences, names ---
    static juce::File defaultExportDir();
    juce::File ensureExportDir();
    // The folder an export would write into now (the export folder or its fallback), without making it.
    juce::File exportDirInUse() const;
    // Where exports go when the export folder cannot be used: the track's folder, the Desktop, the home folder.
    juce::File fallbackExportDir() const;
    void chooseExportFolder();
    void changeDefaultExportFolder();
    void loadExportPrefs();
    void saveExportPrefs() const;
    int exportQualityIndex() const;
    juce::String& metaField(int index);
    // The tags of one exported file: title `song`, the Export view's fields, the cover art.
    zoltx::Meta buildMeta(const juce::String& song, int trackNumber, int trackTotal) const;
    void chooseArtwork();
    void revealExport();
    void setExportProgress(const juce::String& label, int index, int count);
    // The busy label: `label`, then " (index/count)" when count is above 0.
    void setJobStep(const juce::String& label, int index, int count);

    // --- export jobs ---
    // A file at `target` holds another master than `identity`: this session did not write it, or wrote
    // another master there, or it changed since.
    bool holdsAnotherMaster(const juce::File& target, const ExportIdentity& identity) const;
    // Remembers that `written` holds the master `identity`, as the file is now.
    void noteWritten(const juce::File& written, const ExportIdentity& identity);
    // The numbered file that `identity` was last kept under beside `target` when it still holds that
    // master as this session left it; none otherwise. An export writes there without asking.
    juce::File keptBesideFor(const juce::File& target, const ExportIdentity& identity) const;
    // Asks over the window whether the export replaces `others` (files holding other masters in `folder`)
    // or keeps both; `then` gets the answer. Only a click on Replace replaces: Return, Escape and closing
    // the question keep both. Without a window on screen nothing can be asked: it replaces.
    void askAboutOtherMasters(const std::vector<juce::File>& others, std::function<void(OtherMaster)> then);
    // The identity of the master in previewMaster, and of a destination version the deck makes now (made
    // at the version's own loudness, so without the tier).
    ExportIdentity masterIdentity() const;
    ExportIdentity versionIdentity() const;
    void exportPreviewed(OtherMaster choice = OtherMaster::ask);
    void exportDeliverables(bool includeMaster, const juce::StringArray& destinations,
                            OtherMaster choice = OtherMaster::ask);
    void exportSelectedTargets(const juce::StringArray& destinations);
    // `figures`: what the written file holds.
    void applySingleExportDone(juce::File written, bool ok, juce::String error, zoltx::Figures figures);
    // `total`: the files the run was asked to write.
    void applyTargetsDone(std::vector<TargetResult> results, juce::File lastWritten, juce::String note, int total);

    // --- album mastering, player and export ---
    void albumBatch();
    void openAlbumSetup();
    void closeAlbumSetup();
    void masterAlbumRun();
    void openAlbumPreview();
    void closeAlbumPreview();
    void reopenAlbumSetup();
    void applyAlbumMastered(std::shared_ptr<std::vector<juce::AudioBuffer<float>>> buffers,
                            std::vector<AlbumMeta> metas, double rate, double albumLufs, juce::String note,
                            double targetLufs, std::vector<float> peaks = {});
    // The report of the last album master: its album loudness and target, the highest of
    // `truePeaksDb` (dB, one per track), and NaN or "-" for what an album master does not measure.
    ReportInfo albumReport(const juce::String& tier, const std::vector<double>& truePeaksDb) const;
    double albumTotalSeconds() const;
    void exportAlbum(OtherMaster choice = OtherMaster::ask);
    // `total` tracks were to be written; `canceled` when the job stopped at a Cancel.
    void applyAlbumDone2(std::vector<TargetResult> results, juce::String error, juce::File folder,
                         juce::String tier, double lufs, int total = 0, bool canceled = false);

    // --- Listen, Master Check panel, resonance scan ---
    void runListen();
    void applyListenDone(mastering::ListenResult result);
    void openListenPanel();
    void closeListenPanel();
    void applyListenConfig();
    void openCheckPanel();
    void closeCheckPanel();
    void scanRepair();
    void startMasterAfterScan();
    void applyScanResult(std::vector<RepairFinding> findings);
    bool repairKept(double hz) const;
    void toggleRepair(double hz);

    // --- Sonic Profiles ---
    void loadProfile();
    // What the profile chooser's callback does with the chosen file.
    void loadProfileFile(const juce::File& file);
    // Shows why a profile file was refused, in an alert over the window.
    void showProfileRefusal(const juce::String& message);
    // A warning alert over the window, only while the window is on screen.
    void showWarning(const juce::String& title, const juce::String& message);
    void buildSonicProfile();
    void runProfileBuild(std::vector<juce::File> files, juce::String name);
    void applyProfileBuilt(juce::File file, juce::String summary);

    // --- reference library ---
    void addReference();
    void removeReference(int index);
    void selectReference(int index);
    void reconfigureCompare();
    void loadRefStore();
    void saveRefStore();
    // What the chooser's callback does with the chosen file: queues it to be measured and added.
    void addReferenceFile(const juce::File& file);
    // Starts the next waiting reference task when none runs: a compare first, then an addition.
    void runNextRefTask();
    // Makes the reference panel (hidden) unless it exists.
    void ensureRefPanel();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainComponent)
};
