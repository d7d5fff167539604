// The Export view: format, quality, deliverables, tags, export, and the report of the last master.
#include "ui/Views.h"

#include "controller/MainComponent.h"
#include "ui/NumberText.h"

#include <algorithm>
#include <cmath>

namespace {

// Shows the state of the export and turns clicks into calls on the controller, which holds the
// settings, the job and the results. Control callbacks write a value to the controller or to a
// deliver flag and then renew the export pill; refresh() carries the controller's state back into
// the controls. The report and the result list have no controls of their own: paint() draws them
// straight from the controller, inside rectangles that resized() stored. The timer only animates
// the progress bar; refresh() starts it during a job and it stops itself afterwards.
constexpr int kJobTimerHz = 45;
constexpr int kReportRowHeight = 24;
// Both the row drawing and resultRowsShown() use this height, so the scroll range and the rows on
// screen agree.
constexpr int kResultRowHeight = 22;
constexpr int kResultsBarWidth = 4;
constexpr int kResultsBarGap = 6;
const juce::Colour kReportLabelGrey { 0xffb8b8c0 };

void setupTagEditor(juce::TextEditor& editor, const juce::String& name)
{
    editor.setFont(Zolt::inter(12));
    editor.setTextToShowWhenEmpty(name, Zolt::kLabel);
    editor.setColour(juce::TextEditor::backgroundColourId, Zolt::kSurface);
    editor.setColour(juce::TextEditor::outlineColourId, Zolt::kHairline);
    editor.setColour(juce::TextEditor::textColourId, Zolt::kInk);
    editor.setJustification(juce::Justification::centredLeft);
    editor.setIndents(10, 0);
}

// The clamp comes before the cast, so a stored index outside the list still gives a real format:
// -1 becomes the first one and kFormatCount becomes the last.
zoltx::Format formatOf(int index)
{
    return static_cast<zoltx::Format>(std::clamp(index, 0, zoltx::kFormatCount - 1));
}

// "MONO SAFE" reads "Mono safe".
juce::String sentenceCase(const juce::String& text)
{
    // Empty text stays empty, because both substrings are then empty.
    return text.substring(0, 1) + text.substring(1).toLowerCase();
}

// The album, not the loaded track's master, is what the export pill writes.
bool albumIsExported(const MainComponent& mc)
{
    // The flag alone is not enough: with an empty buffer list the view treats the loaded track as
    // its subject.
    return mc.exportsAlbum && !mc.albumBuffers->empty();
}

// The view belongs to an album from the moment its master job starts.
bool showsAlbum(const MainComponent& mc)
{
    return mc.albumMastering || albumIsExported(mc);
}

// The count comes from the queued files during the master job and from the finished buffers
// afterwards, so it fits the text only after the caller has checked which of the two states holds.
int albumTracks(const MainComponent& mc)
{
    return static_cast<int>(mc.albumMastering ? mc.albumFiles.size() : mc.albumBuffers->size());
}

// A measured value with its unit, or "-" when nothing was measured.
juce::String measured(double value, int decimals, const juce::String& unit)
{
    // Infinities count as unmeasured just like NaN, which covers the minus infinity that silence
    // has in decibels. With one decimal, -14.04 reads "-14.0 LUFS".
    return std::isfinite(value) ? juce::String(value, decimals) + unit : juce::String("-");
}

constexpr float kStatusFontHeight = 15.0f;
constexpr float kLongStatusFontHeight = 11.0f;  // two lines in the status line's height

// The status shows whole: on its line at its own size, or, when it is longer, on the two lines that its height
// holds at the smaller size.
void fitStatus(juce::Label& status)
{
    // The label draws its text inside its border, so the border comes off before the widths are
    // compared.
    const auto area = status.getBorderSize().subtractedFrom(status.getLocalBounds());
    // The text is measured at the normal size and not at the label's current font, so an earlier
    // switch to the small font does not influence this choice.
    const bool fits = Zolt::inter(kStatusFontHeight).getStringWidthFloat(status.getText())
                      <= static_cast<float>(area.getWidth());
    status.setFont(Zolt::inter(fits ? kStatusFontHeight : kLongStatusFontHeight));
}

}  // namespace

// The controller is read during construction and by every callback, so its export settings must be
// in place now and it must outlive the view. The controls are styled and added first, then wired,
// and filled from the controller last.
ExportView::ExportView(MainComponent& mc) : controller(mc), formatSelector(zoltx::formatNames(), 0.55f)
{
    statusLabel.setFont(Zolt::inter(kStatusFontHeight));
    folderLabel.setFont(Zolt::inter(11));
    folderLabel.setColour(juce::Label::textColourId, Zolt::kLabel);
    deliverablesNote.setFont(Zolt::inter(11));
    deliverablesNote.setColour(juce::Label::textColourId, Zolt::kLabel);
    deliverablesNote.setMinimumHorizontalScale(1.0f);  // a long note wraps onto its second line, unsquashed
    waveform.alwaysLit = true;

    qualityBox.setColour(juce::ComboBox::backgroundColourId, Zolt::kSurface);
    qualityBox.setColour(juce::ComboBox::textColourId, Zolt::kInk);
    qualityBox.setColour(juce::ComboBox::outlineColourId, Zolt::kHairline);
    qualityBox.setColour(juce::ComboBox::arrowColourId, Zolt::kNeon);

    for (auto* toggle : { &masterToggle, &streamingToggle, &clubToggle, &vinylToggle })
        Zolt::stylePill(*toggle, 0.55f, toggle == &masterToggle);
    // The captions are matched to the pills by index, in the order master, streaming, club, vinyl
    // that showSubject() and resized() also use. The loop below runs over toggleCaptions, so that
    // array must not be longer than this one.
    const char* const captions[] = { "your master, as dialed", "-14 LUFS", "loud", "mono bass 150 Hz" };
    for (size_t i = 0; i < toggleCaptions.size(); ++i) {
        toggleCaptions[i].setText(captions[i], juce::dontSendNotification);
        toggleCaptions[i].setFont(Zolt::inter(10));
        toggleCaptions[i].setColour(juce::Label::textColourId, Zolt::kLabel);
        toggleCaptions[i].setJustificationType(juce::Justification::centred);
    }
    setupTagEditor(artistEditor, "Artist");
    setupTagEditor(albumEditor, "Album");
    setupTagEditor(yearEditor, "Year");
    setupTagEditor(genreEditor, "Genre");
    Zolt::stylePill(coverPill, 0.55f, false);
    Zolt::stylePill(cancelPill, 0.55f, false);
    Zolt::stylePill(folderPill, 0.55f, false);
    Zolt::stylePill(revealPill, 0.55f, false);
    Zolt::stylePill(meterPill, 0.55f, false);

    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &statusLabel, &folderLabel, &reportCaption, &deliverablesCaption, &formatCaption, &metadataCaption,
             &deliverablesNote, &waveform, &formatSelector, &qualityCaption, &qualityBox, &masterToggle,
             &streamingToggle, &clubToggle, &vinylToggle })
        addAndMakeVisible(c);
    for (auto& caption : toggleCaptions)
        addAndMakeVisible(caption);
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &artistEditor, &albumEditor, &yearEditor, &genreEditor, &coverPill, &exportPill, &folderPill,
             &revealPill, &meterPill })
        addAndMakeVisible(c);
    // Added without being made visible: refresh() shows it while a job runs.
    addChildComponent(cancelPill);

    formatSelector.setSelected(controller.exportFormat, false);
    // The format is stored first, since the quality list and the pill text that follow are both
    // worked out from controller.exportFormat.
    formatSelector.onChange = [this](int i) {
        controller.exportFormat = std::clamp(i, 0, zoltx::kFormatCount - 1);
        controller.refreshViews();
        rebuildQualityBox();
        updateExportText();
    };
    qualityBox.onChange = [this] {
        const int i = qualityBox.getSelectedItemIndex();
        // JUCE gives -1 when no item is selected. The upper bound keeps the lookup inside
        // qualityIds, which runs parallel to the box's items.
        if (i < 0 || i >= qualityIds.size())
            return;
        // The quality is stored per format, so choosing one for this format leaves the choices for
        // the other formats alone.
        controller.exportQuality[formatOf(controller.exportFormat)] = qualityIds[i];
        controller.saveExportPrefs();
        controller.refreshViews();
        updateExportText();
    };
    wireToggle(masterToggle, deliverMaster);
    wireToggle(streamingToggle, deliverStreaming);
    wireToggle(clubToggle, deliverClub);
    wireToggle(vinylToggle, deliverVinyl);
    // The numbers are the slots of metaField: 0 artist, 1 album, 2 genre. The editors array in
    // refresh() must keep the same order, or one field would show another's text.
    artistEditor.onTextChange = [this] { controller.metaField(0) = artistEditor.getText(); };
    albumEditor.onTextChange = [this] { controller.metaField(1) = albumEditor.getText(); };
    genreEditor.onTextChange = [this] { controller.metaField(2) = genreEditor.getText(); };
    // The year is kept as a number: "1999" gives 1999, and an empty field or one that starts with
    // letters gives 0.
    yearEditor.onTextChange = [this] { controller.metaYear = yearEditor.getText().getIntValue(); };
    coverPill.onClick = [this] { controller.chooseArtwork(); };
    exportPill.onClick = [this] { doExport(); };
    folderPill.onClick = [this] { controller.chooseExportFolder(); };
    revealPill.onClick = [this] { controller.revealExport(); };
    meterPill.onClick = [this] { controller.toggleCommandCenter(); };
    cancelPill.onClick = [this] {
        // This only raises a flag; the running job has to notice it. The pill is disabled so that
        // it is not clicked twice, and refresh() keeps it disabled for as long as the flag is up.
        controller.cancelRequested.exchange(true);
        cancelPill.setButtonText("Canceling...");
        cancelPill.setEnabled(false);
    };

    rebuildQualityBox();
    updateExportText();
    refresh();
}

ExportView::~ExportView()
{
    // Ends the callbacks while the members they use still exist.
    stopTimer();
}

// Binds a pill to one deliver flag. The click handler keeps references to both, so they must live
// as long as the view, as its members do. The flag is what the rest of the view reads; the pill's
// light only follows it.
void ExportView::wireToggle(Zolt::NeonPill& toggle, bool& flag)
{
    toggle.lit = flag;
    toggle.onClick = [this, &toggle, &flag] {
        // Flipped before the pill text is renewed, because updateExportText() counts the flags.
        flag = !flag;
        Zolt::relight(toggle, flag);
        updateExportText();
    };
}

void ExportView::rebuildQualityBox()
{
    // Silent, as is the selection at the end: with a notification, onChange would store and save a
    // quality that the user did not pick.
    qualityBox.clear(juce::dontSendNotification);
    qualityIds.clear();
    const auto qualities = zoltx::qualitiesFor(formatOf(controller.exportFormat));
    for (size_t i = 0; i < qualities.size(); ++i) {
        // JUCE reserves item id 0 for "nothing selected", so ids start at 1 while qualityIds
        // starts at 0: the third quality has id 3 and index 2.
        qualityBox.addItem(qualities[i].second, static_cast<int>(i) + 1);
        qualityIds.add(qualities[i].first);
    }
    qualityBox.setSelectedItemIndex(controller.exportQualityIndex(), juce::dontSendNotification);
}

// Decides text, light and enabled state of the export pill together. The first case that applies
// wins: running job, unavailable format, album, no deliverable, missing master, and last the
// ordinary track export. Each case sets all three, so nothing is left over from the previous
// state, and it has to be called after any change to what it reads.
void ExportView::updateExportText()
{
    if (controller.busy) {
        Zolt::retext(exportPill, controller.busyLabel);
        Zolt::relight(exportPill, true);
        exportPill.setEnabled(false);
        exportPill.setPulsing(true);
        return;
    }
    // All the cases from here on are idle ones, so the pulse of a finished job ends here once for
    // all of them.
    exportPill.setPulsing(false);
    const auto format = formatOf(controller.exportFormat);
    juce::String reason;
    // When the format can't be used, the reason takes the place of the whole pill text.
    if (!zoltx::formatAvailable(format, reason)) {
        Zolt::retext(exportPill, reason);
        Zolt::relight(exportPill, false);
        exportPill.setEnabled(false);
        return;
    }
    // Each ticked flag counts as 1, so master and club together give 2.
    const int count = int(deliverMaster) + int(deliverStreaming) + int(deliverClub) + int(deliverVinyl);
    // The format's enum value serves as index into the names and into the stored qualities, so
    // both must be in enum order.
    const auto quality = zoltx::formatNames()[format] + " " + zoltx::qualityChip(format, controller.exportQuality[format]);
    // Stands before the check for an empty choice, because an album exports whatever the ticks
    // say; doExport() makes the same test first.
    if (albumIsExported(controller)) {
        Zolt::retext(exportPill, "Export Album (" + juce::String(albumTracks(controller)) + " tracks) - " + quality);
        Zolt::relight(exportPill, true);
        exportPill.setEnabled(true);
        return;
    }
    if (count == 0) {
        Zolt::retext(exportPill, "Pick a deliverable");
        Zolt::relight(exportPill, false);
        exportPill.setEnabled(false);
        return;
    }
    // A ticked master that does not exist yet: the pill says what comes first.
    if (deliverMaster && controller.trackLoaded && !controller.hasPreview) {
        // A ticked destination does not lift this block, but unticking the master does: the
        // versions can then be exported without a master. With no track loaded this case is
        // skipped, and the pill keeps its ordinary text but ends up disabled.
        Zolt::retext(exportPill, "Master the track first");
        Zolt::relight(exportPill, false);
        exportPill.setEnabled(false);
        return;
    }
    // Only the master file can predate the deck: destination versions are rendered from the deck as it is now.
    const bool olderMaster = deliverMaster && controller.masterOutOfDate();
    // A lone outdated master reads "Export Master (predates changes)", a lone club version "Export
    // 1 version", and an outdated master with a club version "Export 2 versions, master predates
    // changes", each followed by format and quality.
    if (count == 1)
        Zolt::retext(exportPill, "Export " + juce::String(deliverMaster ? "Master" : "1 version")
                                     + (olderMaster ? " (predates changes)" : "") + " - " + quality);
    else
        Zolt::retext(exportPill, "Export " + juce::String(count) + " versions"
                                     + (olderMaster ? ", master predates changes" : "") + " - " + quality);
    Zolt::relight(exportPill, controller.trackLoaded);
    exportPill.setEnabled(controller.trackLoaded);
}

// Follows the same split as the pill text, so the click does what the pill says. The master is
// passed as a flag and the versions by name; with only the master ticked the list of names is
// empty.
void ExportView::doExport()
{
    if (albumIsExported(controller)) {
        controller.exportAlbum();
        return;
    }
    juce::StringArray destinations;
    if (deliverStreaming)
        destinations.add("Streaming");
    if (deliverClub)
        destinations.add("Club");
    if (deliverVinyl)
        destinations.add("Vinyl");
    controller.exportDeliverables(deliverMaster, destinations);
}

// Brings the controls in line with the controller and may run at any time, also during a job or
// while the user types. The quality box and the text editors are set silently, since their
// callbacks would otherwise write back to the controller, and the quality's would call
// refreshViews() again.
void ExportView::refresh()
{
    auto& mc = controller;
    if (mc.busy) {
        auto text = mc.busyLabel;
        // The percentage is added only when the job can tell how far it is; otherwise its label
        // stands alone.
        if (mc.progressKnown)
            text << "   " << Zolt::wholePercent(mc.jobProgress) << "%";
        statusLabel.setText(text, juce::dontSendNotification);
        statusLabel.setColour(juce::Label::textColourId, Zolt::kBlueBright);
    } else if (mc.statusText.isNotEmpty() && (showsAlbum(mc) || mc.statusText != mc.albumStatus)) {
        statusLabel.setText(mc.statusText, juce::dontSendNotification);
        statusLabel.setColour(juce::Label::textColourId, mc.jobFailed ? Zolt::kRed : Zolt::kWhiteGlow);
    } else {
        // Also reached when the only message is the album's while the view is about a single
        // track: that message is held back, and the track's own report decides the text.
        statusLabel.setText(mc.report.valid ? "Mastered" : "Not yet mastered", juce::dontSendNotification);
        statusLabel.setColour(juce::Label::textColourId, mc.report.valid ? Zolt::kWhiteGlow : Zolt::kLabel);
    }
    // Has to follow the text change, because the font size depends on the text's width.
    fitStatus(statusLabel);

    formatSelector.setSelected(mc.exportFormat, false);
    juce::StringArray ids;
    for (const auto& quality : zoltx::qualitiesFor(formatOf(mc.exportFormat)))
        ids.add(quality.first);
    // The controller's format may have changed without the selector's callback, so the ids are
    // compared. The list is built anew only when they differ; otherwise only the selection moves.
    if (ids != qualityIds)
        rebuildQualityBox();
    else
        qualityBox.setSelectedItemIndex(mc.exportQualityIndex(), juce::dontSendNotification);

    Zolt::retext(coverPill, mc.artworkFile.existsAsFile() ? mc.artworkFile.getFileName() : juce::String("Add cover..."));

    juce::TextEditor* editors[] = { &artistEditor, &albumEditor, &genreEditor };
    for (int i = 0; i < 3; ++i) {
        auto& editor = *editors[i];
        const auto& value = mc.metaField(i);
        // A field that has the focus is left alone, so a refresh does not replace what the user is
        // typing. Setting only differing text leaves the caret of an unchanged field in place.
        if (!editor.hasKeyboardFocus(true) && editor.getText() != value)
            editor.setText(value, false);
    }

    exportPill.setEnabled(!mc.busy && mc.trackLoaded);
    updateExportText();
    showSubject();

    folderLabel.setText("Saving to:  " + Zolt::withTildeHome(mc.exportDirInUse().getFullPathName()),
                        juce::dontSendNotification);
    // Takes the place of the real peaks while an album is being mastered, so no earlier waveform
    // shows next to the text that announces the new one. It is static so that a reference to it
    // stays valid after this call.
    static const std::vector<float> noPeaks;
    const juce::String emptyText = mc.albumMastering ? juce::String("The album's waveform shows here once it is mastered")
                                   : mc.trackLoaded && !albumIsExported(mc)
                                       ? "The master of " + mc.currentFile.getFileName() + " shows here once it is mastered"
                                       : juce::String(Zolt::WaveformView::kNoTrackText);
    // Repainted only on a real change, since refresh() may run often during a job.
    if (waveform.emptyText != emptyText) {
        waveform.emptyText = emptyText;
        waveform.repaint();
    }
    Zolt::updatePeaks(waveform, mc.albumMastering ? noPeaks : albumIsExported(mc) ? mc.albumPeaks : mc.masterPeaks);

    // Looks at the disk, so the pill also goes dark when the exported item has been moved or
    // deleted.
    revealPill.setEnabled(mc.lastExport.exists());

    // A new list starts at its top; the scroll never passes its end.
    const auto key = juce::String(static_cast<int>(mc.exportResults.size()))
                     + (mc.exportResults.empty() ? juce::String() : mc.exportResults.front().path);
    // The key joins the number of results and the first path, for example "3/out/a.wav". While it
    // stays the same, a refresh keeps the user's scroll position.
    if (key != shownResultsKey) {
        shownResultsKey = key;
        resultsScroll = 0;
    }
    // With 10 results and 4 visible rows the scroll may run from 0 to 6. When everything fits, the
    // inner max makes the upper limit 0, as std::clamp needs a limit that is not below the lower
    // one.
    resultsScroll = std::clamp(resultsScroll, 0,
                               std::max(0, static_cast<int>(mc.exportResults.size()) - resultRowsShown()));
    folderPill.setEnabled(!mc.busy);

    cancelPill.setVisible(mc.busy);
    if (mc.busy) {
        Zolt::retext(cancelPill, "Cancel");
        cancelPill.setEnabled(!mc.cancelRequested.load());
        // A running timer is left alone, because starting it again would reset its countdown, and
        // frequent refreshes could hold the animation back.
        if (!isTimerRunning())
            startTimerHz(kJobTimerHz);
    }
    updateExportText();
    repaint();
}

void ExportView::showSubject()
{
    auto& mc = controller;
    const bool album = showsAlbum(mc);
    deliverablesNote.setText(subjectNote(mc), juce::dontSendNotification);
    Zolt::NeonPill* toggles[] = { &masterToggle, &streamingToggle, &clubToggle, &vinylToggle };
    // These are copies for display. The deliver flags are not changed here, and an album export
    // does not read them.
    const bool flags[] = { deliverMaster, deliverStreaming, deliverClub, deliverVinyl };
    // An album exports its masters only; the ticks come back with the next track.
    for (size_t i = 0; i < 4; ++i) {
        toggles[i]->setEnabled(!album);
        Zolt::relight(*toggles[i], flags[i] && !album);
    }
}

// The first matching state gives the note, so the order matters: the album cases come before those
// of the loaded track, and a missing master is reported before an outdated one.
juce::String ExportView::subjectNote(const MainComponent& mc)
{
    // Tested before the exported album, so if both states hold, the note speaks of the running job
    // and albumTracks() counts its files.
    if (mc.albumMastering)
        return "The album " + mc.albumName + " is being mastered, " + juce::String(albumTracks(mc))
               + " tracks; it exports as mastered. Destination versions are not made for albums.";
    if (albumIsExported(mc))
        return "The album " + mc.albumName + " exports as mastered, " + juce::String(albumTracks(mc))
               + " tracks. Destination versions are not made for albums.";
    const juce::String optional = "Optionally add destination versions at their own loudness.";
    if (!mc.trackLoaded)
        return "Your master exports as-is. " + optional;
    if (!mc.hasPreview)
        return mc.currentFile.getFileName() + " is not mastered yet: master it on the Studio deck to export its "
                                              "master. Destination versions are made from the deck as it is now.";
    if (mc.masterOutOfDate())
        return "The master of " + mc.currentFile.getFileName()
               + " predates your changes: Re-master to include them, or export it as it is. "
                 "Destination versions are made from the deck as it is now.";
    return "The master of " + mc.currentFile.getFileName() + " exports as-is. " + optional;
}

// Stops itself as soon as there is no bar to animate, which includes a job whose progress is not
// known yet. A later refresh() during the job starts it again.
void ExportView::timerCallback()
{
    if (!(controller.busy && controller.progressKnown)) {
        stopTimer();
        return;
    }
    // The area grows by 20 px on each side and 14 px above and below, so a bar of 300 by 8
    // repaints 340 by 36. The rest of the view is not redrawn at each tick.
    repaint(progressArea.getX() - 20, progressArea.getY() - 14, std::max(0, progressArea.getWidth() + 40),
            std::max(0, progressArea.getHeight() + 28));
}

void ExportView::paint(juce::Graphics& g)
{
    auto& mc = controller;
    g.fillAll(Zolt::kBlack);
    for (const auto& card : { waveformCard, reportCard, formatCard, deliverablesCard, metadataCard })
        Zolt::drawCardBg(g, card, 12.0f);
    // The clock is passed along with the progress, so the picture can change from tick to tick
    // even while the progress stands still.
    if (mc.busy && mc.progressKnown)
        Zolt::drawLightsaber(g, progressArea.toFloat(), mc.jobProgress, juce::Time::getMillisecondCounter() / 1000.0,
                             mc.jobFailed);

    g.setFont(Zolt::inter(13));
    // A copy, because each row is cut off its top; the member must stay whole for the next paint.
    auto rows = reportArea;
    if (mc.albumMastering) {
        g.setColour(Zolt::kLabel);
        g.drawText("The album's loudness and peak report shows here once it is mastered.",
                   rows.removeFromTop(kReportRowHeight), juce::Justification::centredLeft, true);
    } else if (reportShown(mc)) {
        const auto& r = mc.report;
        // An unmeasured correlation is tested first and gets the neutral colour, whatever the
        // verdict says. A verdict that is not named here, such as "CHECK BASS", turns red.
        const auto verdictColour = !std::isfinite(r.correlation)   ? Zolt::kCore
                                   : r.stereoVerdict == "MONO SAFE" ? Zolt::kWhiteGlow
                                   : r.stereoVerdict == "VERY WIDE" ? Zolt::kBlueBright
                                                                    : Zolt::kRed;
        // The rows below pick these texts by index, so their order must follow the one in
        // reportTexts().
        const auto texts = reportTexts(mc);
        const struct {
            juce::String label, value;
            juce::Colour colour;
        } lines[] = {
            { "Integrated loudness", texts[0], Zolt::kCore },
            { "True peak", texts[1], Zolt::kCore },
            { "Loudness range", texts[2], Zolt::kCore },
            { "Loudness tier", texts[3], Zolt::kCore },
            { "Stereo", texts[4], verdictColour },
        };
        for (const auto& line : lines) {
            const auto row = rows.removeFromTop(kReportRowHeight);
            g.setColour(kReportLabelGrey);
            g.drawText(line.label, row, juce::Justification::centredLeft, true);
            g.setColour(line.colour);
            g.drawText(line.value, row, juce::Justification::centredRight, true);
            g.setColour(Zolt::kHairline);
            g.fillRect(row.getX(), row.getBottom() - 1, row.getWidth(), 1);
        }
    } else {
        g.setColour(Zolt::kLabel);
        g.drawText("Master your track on the Studio deck, then its loudness, peak and stereo report shows here.",
                   rows.removeFromTop(kReportRowHeight), juce::Justification::centredLeft, true);
    }

    auto results = resultsArea;
    const int total = listedResults(mc);
    const int shown = resultRowsShown();
    // The bar appears only when rows are hidden, which also makes total - shown at least 1 for the
    // division below. An area too low for a single row gets no bar.
    if (total > shown && shown > 0) {
        // More rows than fit: the list scrolls, and a thin bar on its right says where it is.
        auto bar = results.removeFromRight(kResultsBarWidth).toFloat();
        results.removeFromRight(kResultsBarGap);
        g.setColour(Zolt::kHairline);
        g.fillRoundedRectangle(bar, bar.getWidth() / 2);
        // The thumb takes the visible share of the bar: at 110 px with 5 of 20 rows it is 27.5 px
        // high. With 100 rows the share would be 5.5 px, so the lower limit of half a row, 11 px,
        // applies.
        const float thumbHeight = std::max(bar.getHeight() * static_cast<float>(shown) / static_cast<float>(total),
                                           static_cast<float>(kResultRowHeight) / 2);
        const float travel = bar.getHeight() - thumbHeight;
        // The scroll is mapped onto the way left to the thumb. In the example of 20 rows that is
        // 82.5 px for 15 steps: step 3 puts it at 16.5 px, and step 15 brings it exactly to the
        // bottom.
        const float at = travel * static_cast<float>(resultsScroll) / static_cast<float>(total - shown);
        g.setColour(Zolt::kNeon);
        g.fillRoundedRectangle(bar.withY(bar.getY() + at).withHeight(thumbHeight), bar.getWidth() / 2);
    }
    for (int i = resultsScroll; i < total; ++i) {
        const auto& result = mc.exportResults[static_cast<size_t>(i)];
        const auto row = results.removeFromTop(kResultRowHeight);
        // removeFromTop() returns less than asked when the area runs out. A 100 px area gives four
        // rows of 22 px and a rest of 12 px, where the list ends without a cut row.
        if (row.getHeight() < kResultRowHeight)
            break;
        g.setColour(Zolt::kCore);
        g.drawText(juce::File(result.path).getFileName(), row, juce::Justification::centredLeft, false);
        g.setColour(kReportLabelGrey);
        auto figures = Zolt::decimal(result.lufs, 1) + " LUFS   " + Zolt::decimal(result.truePeakDb, 1) + " dBTP";
        // A lossy file that could hold the ceiling only by losing loudness says how much, as a warning.
        if (result.lossLu > zoltx::kMaxLossLu) {
            // The figures are drawn in one call, so the warning colour applies to the whole text
            // and not only to the loss.
            g.setColour(Zolt::kGold);
            figures += "   " + Zolt::decimal(result.lossLu, 1) + " LU lost";
        }
        g.drawText(figures, row, juce::Justification::centredRight, false);
    }
}

bool ExportView::reportShown(const MainComponent& mc)
{
    return mc.report.valid && !mc.albumMastering;
}

// The results stay in the controller while an album is mastered, but count as none here, so
// painting and the wheel both treat the list as empty.
int ExportView::listedResults(const MainComponent& mc)
{
    return mc.albumMastering ? 0 : static_cast<int>(mc.exportResults.size());
}

// The order is loudness, true peak, loudness range, tier, stereo, and paint() relies on it. Range
// and tier arrive as finished text, so only the other three need a check for missing figures.
std::array<juce::String, 5> ExportView::reportTexts(const MainComponent& mc)
{
    const auto& r = mc.report;
    // Both figures must be finite, because the width is cast to int below and that cast is
    // undefined for NaN or infinity. The cast drops the fraction: 80.9 reads "80%".
    const bool stereoMeasured = std::isfinite(r.correlation) && std::isfinite(r.widthPercent);
    // A bass verdict names the bass figure it was decided on before the whole mix's.
    const auto bassFigure = r.stereoVerdict == "CHECK BASS" && std::isfinite(r.bassCorrelation)
                                ? "bass correlation " + Zolt::decimal(r.bassCorrelation, 2) + ", "
                                : juce::String();
    return { measured(r.integratedLufs, 1, " LUFS"), measured(r.truePeakDb, 1, " dBTP"), r.loudnessRange, r.tier,
             stereoMeasured ? sentenceCase(r.stereoVerdict) + "  -  " + bassFigure + "correlation "
                                  + Zolt::decimal(r.correlation, 2) + ", width "
                                  + juce::String(static_cast<int>(r.widthPercent)) + "%"
                            : juce::String("-") };
}

int ExportView::resultRowsShown() const
{
    // The division drops a partly visible row, in agreement with paint(): 100 px holds 4 rows.
    return resultsArea.getHeight() / kResultRowHeight;
}

void ExportView::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const int total = listedResults(controller);
    const int last = std::max(0, total - resultRowsShown());
    // Wheel moves that the list can't use go on to the base class: those outside the list, those
    // over a list that fits, and those without a vertical part.
    if (!resultsArea.contains(e.getPosition()) || last == 0 || wheel.deltaY == 0) {
        ZoltView::mouseWheelMove(e, wheel);
        return;
    }
    // Each event moves one row, however large its delta, and a positive delta moves towards the
    // top. With 8 results and 5 visible rows the scroll stops at 3.
    resultsScroll = std::clamp(resultsScroll + (wheel.deltaY > 0 ? -1 : 1), 0, last);
    repaint(resultsArea);
}

// All positions come from one layout computed for the current size. The cards and areas are stored
// because paint(), the wheel and the timer need them later; the child components only need their
// bounds set.
void ExportView::resized()
{
    const auto l = Zolt::layoutExport(getWidth(), getHeight());
    waveformCard = l.waveformCard;
    reportCard = l.reportCard;
    formatCard = l.formatCard;
    deliverablesCard = l.deliverablesCard;
    metadataCard = l.metadataCard;
    reportArea = l.reportArea;
    resultsArea = l.resultsArea;
    progressArea = l.progressArea;

    waveform.setBounds(l.waveform);
    statusLabel.setBounds(l.statusLabel);
    // The width has just changed, so a status that fitted on one line may now need the small font,
    // or the other way round.
    fitStatus(statusLabel);
    cancelPill.setBounds(l.cancelPill);
    folderLabel.setBounds(l.folderLabel);
    reportCaption.setBounds(l.reportCaption);
    formatCaption.setBounds(l.formatCaption);
    formatSelector.setBounds(l.formatSelector);
    qualityCaption.setBounds(l.qualityCaption);
    qualityBox.setBounds(l.qualityBox);
    deliverablesCaption.setBounds(l.deliverablesCaption);
    deliverablesNote.setBounds(l.deliverablesNote);
    Zolt::NeonPill* toggles[] = { &masterToggle, &streamingToggle, &clubToggle, &vinylToggle };
    for (size_t i = 0; i < 4; ++i) {
        toggles[i]->setBounds(l.toggles[i]);
        toggleCaptions[i].setBounds(l.toggleCaptions[i]);
    }
    metadataCaption.setBounds(l.metadataCaption);
    artistEditor.setBounds(l.artistEditor);
    albumEditor.setBounds(l.albumEditor);
    yearEditor.setBounds(l.yearEditor);
    genreEditor.setBounds(l.genreEditor);
    coverPill.setBounds(l.coverPill);
    exportPill.setBounds(l.exportPill);
    folderPill.setBounds(l.folderPill);
    revealPill.setBounds(l.revealPill);
    meterPill.setBounds(l.meterPill);
}
