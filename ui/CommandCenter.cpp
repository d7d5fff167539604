/*
 * Draws the live meter view and hosts it in its own window. A timer tick gathers the transport and
 * engine readings into a snapshot and asks for a repaint when the snapshot differs from the last
 * one or the spectrum is still moving. Painting renews the cached static layer if needed, copies
 * the loudness history, then draws the tiles and the three cards over it. Drawing the spectrum
 * also advances its smoothing and records whether it has come to rest, which the next tick reads
 * to choose its pace. The static layer and the moving curves take their geometry from the same
 * plot helpers, so both must keep using them to stay aligned.
 */
#include "ui/CommandCenter.h"

#include "engine/fft.h"
#include "ui/NumberText.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kSide = 24;
// The level note's box: from this far right of the wordmark (past the title) to this far left of the button.
constexpr int kNoteLeft = 220;
constexpr int kNoteGap = 16;
constexpr int kTileTop = 70;
// 70 above the tiles and 18 below the last card; layoutFor shares out what remains of the height.
constexpr int kChrome = 88;  // tile top plus the bottom margin
constexpr int kTileMax = 96;
constexpr int kGap = 14;
constexpr int kCardGap = 16;
constexpr float kWordmarkAspect = 0.62f * 3.5743f;
constexpr double kTwoPi = 6.283185307179586;
// Readings at or below this show as "-" in the tiles and add no point to the curves. The empty
// value below it takes the same path, so an empty history needs no case of its own.
constexpr float kNoValueLufs = -70.0f;
constexpr float kEmptyLufs = -120.0f;
// The history axis runs from -20 at the bottom to -5 at the top.
constexpr float kHistoryBottom = -20.0f, kHistoryRange = 15.0f;
constexpr double kMinHz = 20.0;
constexpr float kLevelBottom = -100.0f, kLevelRange = 75.0f;
// The plot's top is -25 dB, so a smoothed level can rest up to 6 dB above the visible range, and
// no further. That bounds how long a loud peak takes to fall back into view.
constexpr double kLevelCeiling = -19.0;
// The share of the remaining distance a spectrum point covers per painted frame: quick upwards,
// slow downwards.
constexpr double kRise = 0.6, kFall = 0.18;
// A spectrum point this close to its level (dB) no longer moves on screen.
constexpr double kSettledDb = 0.05;
// Levels this close (dB) are the same to the ear and to one decimal.
constexpr double kSameLevelDb = 0.05;

juce::String oneDecimal(double v)
{
    return Zolt::decimal(v, 1);
}

// Adds the plus sign that plain number text lacks; a negative value brings its own minus. 1.5 at
// one decimal gives "+1.5", and zero gives "+0.0".
juce::String signedText(double v, int decimals)
{
    return (v >= 0 ? "+" : "") + juce::String(v, decimals);
}

// A card smaller than its padding gives an empty rectangle, not one of negative size, and the plot
// helpers rely on that.
juce::Rectangle<int> inner(juce::Rectangle<int> card)
{
    return { card.getX() + 18, card.getY() + 14, std::max(0, card.getWidth() - 36), std::max(0, card.getHeight() - 28) };
}

// The symmetric Hann window over the FFT frame (divisor n - 1), computed once.
const std::vector<double>& hannTable()
{
    static const std::vector<double> table = [] {
        std::vector<double> w(CommandCenter::kFftSize);
        for (int i = 0; i < CommandCenter::kFftSize; ++i)
            w[static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(kTwoPi * i / (CommandCenter::kFftSize - 1));
        return w;
    }();
    return table;
}

// Gives the three cards one caption style.
void caption(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area)
{
    Zolt::drawCardCaption(g, text, area, Zolt::kLabel, 10, juce::Justification::centredLeft);
}

}  // namespace

// --- the view ---

CommandCenter::CommandCenter(MeterEngine& engine) : meterEngine(engine)
{
    // Sized once here, so a frame copies into existing storage. The history buffer must never be
    // empty: paint refers to its first element even when no points were copied.
    historyBuffer.resize(MeterEngine::kHistorySize);
    gonioBuffer.resize(MeterEngine::kGoniometerSize);
    scopeSamples.resize(kFftSize);
    fftInput.resize(kFftSize);
    fftRe.resize(kFftSize / 2 + 1);
    fftIm.resize(kFftSize / 2 + 1);

    addAndMakeVisible(wordmark);
    // The extra tick brings the label up to date with the click at once; at the idle pace the next
    // poll could be 200 ms away.
    playButton.onClick = [this] {
        if (togglePlay)
            togglePlay();
        timerCallback();
    };
    addAndMakeVisible(playButton);
    // This first tick also starts the timer. No callbacks are set yet, so the button begins
    // disabled with "Master a track first".
    timerCallback();
}

CommandCenter::~CommandCenter()
{
    // Ends the ticks before the members they read are destroyed.
    stopTimer();
}

// An unset callback counts as not playing.
bool CommandCenter::playing() const
{
    return isPlaying && isPlaying();
}

// Runs from the timer, and directly after construction, a click and a change of transport. The
// button is brought up to date before the resting check, so it follows the transport even on ticks
// that paint nothing.
void CommandCenter::timerCallback()
{
    ++ticks;
    const bool m = hasMaster && hasMaster();
    const bool p = playing();
    playButton.setEnabled(m);
    const juce::String text = !m ? "Master a track first" : p ? "Pause" : "Play master";
    if (playButton.getButtonText() != text)
        playButton.setButtonText(text);
    if (playButton.lit != m) {
        playButton.lit = m;
        playButton.repaint();
    }
    playButton.setPulsing(p);

    // Everything that can change the picture belongs in this snapshot, or a change to it would go
    // unseen at rest. Setting targetLufs is enough, for example: the next tick sees the difference
    // and paint then rebuilds the static layer.
    const Shown now { m,
                      p,
                      meterEngine.framesWritten(),
                      meterEngine.correlation.load(),
                      meterEngine.meanCorrelation.load(),
                      meterEngine.playbackGain.load(),
                      targetLufs,
                      meterEngine.sampleRateHz() };
    // At rest it only watches for a change, at a slower pace.
    const bool resting = now == shown && spectrumSettled;
    const int hz = resting ? kIdleTimerHz : kTimerHz;
    // Restarting begins the interval afresh, so the timer is touched only when the pace changes.
    // The comparison uses whole milliseconds, as startTimerHz does: 24 Hz is 41 ms and 5 Hz is 200
    // ms.
    if (getTimerInterval() != 1000 / hz)
        startTimerHz(hz);
    if (resting)
        return;
    shown = now;
    ++repaintsAsked;
    repaint();
}

juce::String CommandCenter::levelNoteFor(float playbackGain)
{
    // Written as a negated test so that a NaN gain lands here too and never reaches the logarithm.
    if (!(playbackGain > 0.0f))
        return "Meters read the file level; playback is muted";
    // A gain of 0.5 gives about -6.02 dB and reads as 6.0 dB quieter; a gain of 1 gives 0 dB and
    // so no note.
    const double db = 20.0 * std::log10(static_cast<double>(playbackGain));
    if (std::abs(db) < kSameLevelDb)
        return {};
    return "Meters read the file level; you hear it " + Zolt::decimal(std::abs(db), 1) + " dB "
           + (db < 0 ? "quieter" : "louder");
}

void CommandCenter::resized()
{
    // The title and the level note are placed from these bounds when painting, so moving the
    // wordmark or the button moves them too. The button ends 24 px from the right edge, matching
    // the left margin.
    wordmark.setBounds(24, 17, 110, 28);
    playButton.setBounds(getWidth() - 214, 14, 190, 34);
}

// Shares out the height from the top down: tiles first, then the loudness card, then the lower
// row. Each gap is limited to what is left, so a small size yields empty rectangles, not negative
// ones. At 1120 x 720 the body is 632: tiles 96, gap 16, loudness 260, gap 16 and lower row 244,
// ending at 702.
CommandCenter::Layout CommandCenter::layoutFor(int w, int h)
{
    Layout l;
    const int iw = std::max(0, w - 2 * kSide);
    const int body = std::max(0, h - kChrome);
    const int a = std::min(body, kTileMax);
    const int tileW = std::max(0, (iw - 3 * kGap) / 4);
    int x = kSide;
    for (int i = 0; i < 4; ++i) {
        // The last tile takes the pixels lost to integer division, so the row ends flush with the
        // cards. A width of 1120 gives three tiles of 257 and one of 259.
        const int tw = i < 3 ? tileW : std::max(0, iw - 3 * tileW - 3 * kGap);
        l.tiles[i] = { x, kTileTop, tw, a };
        x += tw + kGap;
    }

    const int o = body - a;
    int y = kTileTop + a + std::min(o, kCardGap);
    const int o2 = o - std::min(o, kCardGap);
    const int loudH = std::min(static_cast<int>(std::lround(o2 * 0.5)), o2);
    l.loudness = { kSide, y, iw, loudH };
    y += loudH;
    const int remaining = o2 - loudH;
    const int gap2 = std::min(remaining, kCardGap);
    y += gap2;
    const int h2 = remaining - gap2;
    // A third of the width, but at most 40 px more than the row's height, so a wide window gives
    // its extra room to the spectrum. With 1072 px and a height of 244 this is 284, which leaves
    // 772 for the spectrum after the gap.
    const int gonioW = std::min({ iw / 3, h2 + 40, iw });
    l.gonio = { kSide, y, gonioW, h2 };
    const int rest = iw - gonioW;
    const int gap3 = std::min(rest, kCardGap);
    l.spectrum = { kSide + gonioW + gap3, y, rest - gap3, h2 };
    return l;
}

// --- card geometry ---

namespace {

// Where the loudness curve lies inside its card, and how a LUFS value maps to a height in it.
struct LoudnessPlot {
    int captionH;
    float left, width, top, height;
    float bottom() const { return top + height; }
    float yOf(float lufs) const
    {
        // Values outside the axis are held at its edge. -14 gives (-14 + 20) / 15 = 0.4, so it
        // lies 40 % of the way up.
        return bottom() - height * std::clamp((lufs - kHistoryBottom) / kHistoryRange, 0.0f, 1.0f);
    }
};

LoudnessPlot loudnessPlot(juce::Rectangle<int> a)
{
    const int ch = std::min(a.getHeight(), 18);
    // The 32 px on the left hold the axis labels; 4 px stay free on the other sides.
    return { ch, static_cast<float>(a.getX() + 32), static_cast<float>(std::max(0, a.getWidth() - 36)),
             static_cast<float>(a.getY() + ch + 4), static_cast<float>(std::max(0, a.getHeight() - ch - 8)) };
}

// The dot area between caption and footer, its centre, and half its shorter side as the radius.
struct GonioScope {
    int captionH, footerH;
    float left, top, pw, ph, cx, cy, r;
};

GonioScope gonioScope(juce::Rectangle<int> a)
{
    GonioScope s;
    s.captionH = std::min(a.getHeight(), 18);
    s.footerH = std::min(a.getHeight() - s.captionH, 16);
    s.left = static_cast<float>(a.getX() + 4);
    s.top = static_cast<float>(a.getY() + s.captionH + 4);
    s.pw = static_cast<float>(std::max(0, a.getWidth() - 8));
    s.ph = static_cast<float>(std::max(0, a.getHeight() - s.captionH - s.footerH - 8));
    s.cx = static_cast<float>(a.getX()) + s.pw / 2.0f + 4.0f;
    s.cy = static_cast<float>(a.getY() + s.captionH) + s.ph / 2.0f + 4.0f;
    s.r = std::min(s.pw, s.ph) * 0.5f;
    return s;
}

// The spectrum's plot area with a logarithmic frequency axis, from 20 Hz to half the sample rate,
// and a dB axis from -100 to -25.
struct SpectrumPlot {
    int captionH, widthPx;
    float left, top, width, height;
    double logLow, logSpan;
    float bottom() const { return top + height; }
    float xOfHz(double hz) const
    {
        // At 48000 Hz the axis spans log10(24000 / 20) = 3.08 decades, so 1 kHz lies at 1.70 /
        // 3.08, about 55 % across. A frequency beyond either end is held at the edge.
        return left + width * static_cast<float>(std::clamp((std::log10(hz) - logLow) / logSpan, 0.0, 1.0));
    }
    float yOfDb(double db) const
    {
        return bottom() - height * std::clamp((static_cast<float>(db) - kLevelBottom) / kLevelRange, 0.0f, 1.0f);
    }
};

SpectrumPlot spectrumPlot(juce::Rectangle<int> a, double fs)
{
    SpectrumPlot p;
    p.captionH = std::min(a.getHeight(), 18);
    p.widthPx = std::max(0, a.getWidth() - 40);
    p.left = static_cast<float>(a.getX() + 36);
    p.top = static_cast<float>(a.getY() + p.captionH + 4);
    // The 24 px are 4 above the plot and 20 below it for the frequency labels.
    p.width = static_cast<float>(p.widthPx);
    p.height = static_cast<float>(std::max(0, a.getHeight() - p.captionH - 24));
    p.logLow = std::log10(kMinHz);
    // The span depends on the sample rate, so a new rate moves the grid as well as the curve. The
    // rate must be above 40 Hz for the span to be positive.
    p.logSpan = std::log10(0.5 * fs) - p.logLow;
    return p;
}

constexpr double kGridHz[3] = { 100.0, 1000.0, 10000.0 };

}  // namespace

// --- painting ---

void CommandCenter::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const auto layout = layoutFor(w, h);
    const double fs = meterEngine.sampleRateHz();
    if (background.getWidth() != w || background.getHeight() != h || backgroundTarget != targetLufs
        || backgroundRate != fs) {
        // Stored before the layer is painted, because paintStaticLayer reads backgroundRate for
        // the spectrum grid.
        backgroundTarget = targetLufs;
        backgroundRate = fs;
        // The image is created without clearing, so paintStaticLayer has to fill all of it first.
        background = w > 0 && h > 0 ? juce::Image(juce::Image::RGB, w, h, false) : juce::Image();
        if (background.isValid()) {
            juce::Graphics bg(background);
            paintStaticLayer(bg, layout);
        }
    }
    if (background.isValid())
        g.drawImageAt(background, 0, 0);

    // Must come before drawLoudness, which reads this count and the buffer filled here.
    historyCount = meterEngine.historyCopy(historyBuffer.data(), static_cast<int>(historyBuffer.size()));
    // Gates the correlation tile and the comparison with the target. The two loudness values stay
    // visible while paused.
    const bool live = historyCount >= 2 && playing();
    const auto& newest = historyBuffer[static_cast<size_t>(std::max(0, historyCount - 1))];
    const float momentary = historyCount > 0 ? newest.momentary : kEmptyLufs;
    const float shortTerm = historyCount > 0 ? newest.shortTerm : kEmptyLufs;
    const float correlation = meterEngine.correlation.load();

    const bool shortValid = shortTerm > kNoValueLufs;
    tiles[0] = { "Momentary", momentary > kNoValueLufs ? oneDecimal(momentary) : "-", "LUFS", Zolt::kNeon };
    // A short-term value of -12.5 against a target of -14 reads "+1.5 vs target".
    tiles[1] = { "Short-term", shortValid ? oneDecimal(shortTerm) : "-",
                 live && shortValid ? signedText(shortTerm - targetLufs, 1) + " vs target" : juce::String("LUFS"),
                 Zolt::kNeon };
    tiles[2] = { "Target", oneDecimal(targetLufs), "LUFS", Zolt::kGold };
    tiles[3] = { "Correlation", live ? signedText(correlation, 2) : "-",
                 live ? (correlation > 0.3f ? "mono-safe" : "check mono") : "", Zolt::kNeon };
    for (size_t i = 0; i < tiles.size(); ++i)
        Zolt::drawStatTile(g, layout.tiles[i], tiles[i].caption, tiles[i].value, tiles[i].unit, false, tiles[i].colour, 28);

    drawLoudness(g, inner(layout.loudness));
    drawGonio(g, inner(layout.gonio));
    drawSpectrum(g, inner(layout.spectrum));

    // Between the title and the button: how what is heard differs from what the meters read.
    levelNote = levelNoteFor(meterEngine.playbackGain.load());
    if (levelNote.isNotEmpty()) {
        const int left = wordmark.getX() + kNoteLeft;
        g.setColour(Zolt::kLabel);
        g.setFont(Zolt::inter(12.5f));
        // The width stops at zero when the button reaches the note's left edge. The scale of 1
        // keeps long text from being squeezed to fit.
        g.drawFittedText(levelNote, juce::Rectangle<int>(left, 14, std::max(0, playButton.getX() - kNoteGap - left), 34),
                         juce::Justification::centredRight, 1, 1.0f);
    }
}

// May depend only on the size, the target and the sample rate, since paint rebuilds it for nothing
// else. Anything that moves has to be drawn on top in paint.
void CommandCenter::paintStaticLayer(juce::Graphics& g, const Layout& layout) const
{
    g.fillAll(Zolt::kBlack);
    g.setColour(Zolt::kBlueBright);
    g.setFont(Zolt::grotesk(11));
    // The title follows the wordmark's drawn width, not its 110 px bounds: 24 + 62 + 21 puts it at
    // 107.
    const int titleX = wordmark.getX() + juce::roundToInt(static_cast<float>(wordmark.getHeight()) * kWordmarkAspect) + 21;
    g.drawText("COMMAND CENTER", juce::Rectangle<int>(titleX, 14, 300, 34), juce::Justification::centredLeft, false);
    g.setColour(Zolt::kHairline);
    g.fillRect(0, 52, getWidth(), 1);

    Zolt::drawCardBg(g, layout.loudness, 12.0f);
    Zolt::drawCardBg(g, layout.gonio, 12.0f);
    Zolt::drawCardBg(g, layout.spectrum, 12.0f);

    // Loudness history: caption, grid with its labels, the dashed target line.
    {
        const auto a = inner(layout.loudness);
        const auto p = loudnessPlot(a);
        caption(g, "Loudness history (LUFS)", { a.getX(), a.getY(), a.getWidth(), p.captionH });
        g.setColour(kGrid);
        for (int lufs = -20; lufs <= -6; lufs += 2)
            g.fillRect(p.left, p.yOf(static_cast<float>(lufs)), p.width, 1.0f);
        g.setColour(Zolt::kLabel);
        g.setFont(Zolt::inter(11.5f));
        // Labels every second grid line: -20, -16, -12 and -8.
        for (int lufs = -20; lufs <= -8; lufs += 4)
            g.drawText(juce::String(lufs),
                       juce::Rectangle<float>(p.left - 30.0f, p.yOf(static_cast<float>(lufs)) - 7.0f, 26.0f, 14.0f),
                       juce::Justification::centredRight, false);
        // A target outside -20 to -5 is drawn on the nearest edge of the plot, while its label
        // still gives the real value.
        const float targetY = p.yOf(static_cast<float>(targetLufs));
        const float dashes[] = { 6.0f, 5.0f };
        g.setColour(Zolt::kGold.withAlpha(0.8f));
        g.drawDashedLine(juce::Line<float>(p.left, targetY, p.left + p.width, targetY), dashes, 2, 1.5f);
        g.setColour(Zolt::kLabel);
        g.setFont(Zolt::inter(10));
        g.drawText("Target " + oneDecimal(targetLufs),
                   juce::Rectangle<float>(p.left + p.width - 120.0f, targetY - 16.0f, 120.0f, 14.0f),
                   juce::Justification::centredRight, false);
    }

    // Goniometer: caption and the cross with its diagonals.
    {
        const auto a = inner(layout.gonio);
        const auto s = gonioScope(a);
        caption(g, "Correlation / goniometer", { a.getX(), a.getY(), a.getWidth(), s.captionH });
        g.setColour(kGrid);
        g.drawLine(s.cx, s.top, s.cx, s.top + s.ph);
        g.drawLine(s.left, s.cy, s.left + s.pw, s.cy);
        // The diagonals are where a signal in one channel alone falls: left runs from lower left
        // to upper right, right the other way.
        g.drawLine(s.cx - s.r, s.cy - s.r, s.cx + s.r, s.cy + s.r);
        g.drawLine(s.cx - s.r, s.cy + s.r, s.cx + s.r, s.cy - s.r);
    }

    // Spectrum: caption, grid and the axis labels.
    {
        const auto a = inner(layout.spectrum);
        const auto p = spectrumPlot(a, backgroundRate);
        caption(g, "Spectrum", { a.getX(), a.getY(), a.getWidth(), p.captionH });
        g.setColour(kGrid);
        // Rounded down to a whole pixel so the one-pixel lines stay sharp; the labels below use
        // the same rounding to stay centred on them.
        for (double hz : kGridHz)
            g.fillRect(std::floor(p.xOfHz(hz)), p.top, 1.0f, p.height);
        for (int db = -100; db <= -30; db += 10)
            g.fillRect(p.left, p.yOfDb(db), p.width, 1.0f);
        g.setColour(Zolt::kLabel);
        g.setFont(Zolt::inter(11.5f));
        for (int db = -90; db <= -30; db += 20)
            g.drawText(juce::String(db), juce::Rectangle<float>(static_cast<float>(a.getX() + 2), p.yOfDb(db) - 7.0f, 30.0f, 14.0f),
                       juce::Justification::centredRight, false);
        const char* const hzLabels[3] = { "100", "1k", "10k" };
        for (int i = 0; i < 3; ++i)
            g.drawText(hzLabels[i],
                       juce::Rectangle<float>(std::floor(p.xOfHz(kGridHz[i])) - 20.0f, p.bottom() + 2.0f, 40.0f, 14.0f),
                       juce::Justification::centred, false);
        // This box ends exactly at the plot's right edge.
        g.drawText("Hz", juce::Rectangle<float>(static_cast<float>(a.getX() + p.widthPx + 12), p.bottom() + 2.0f, 24.0f, 14.0f),
                   juce::Justification::centredRight, false);
    }
}

void CommandCenter::drawLoudness(juce::Graphics& g, juce::Rectangle<int> area)
{
    const auto p = loudnessPlot(area);
    const int n = historyCount;
    // One point makes no line, and the x step below divides by n - 1, so fewer than two points
    // must leave here.
    if (n <= 1) {
        g.setColour(Zolt::kInk);
        g.setFont(Zolt::inter(15));
        g.drawText("Press Play master to see live loudness, stereo and spectrum.",
                   juce::Rectangle<float>(p.left, p.top + p.height * 0.5f + 10.0f, p.width, 20.0f),
                   juce::Justification::centred, false);
        return;
    }

    // A value of -70 LUFS or below adds no point: the curve joins across the gap.
    struct Curve {
        juce::Path path;
        bool started = false;
        void add(float x, float y)
        {
            if (started)
                path.lineTo(x, y);
            else
                path.startNewSubPath(x, y);
            started = true;
        }
    } momentary, shortTerm;
    for (int i = 0; i < n; ++i) {
        // The points are stretched over the full width whatever their number: with five points,
        // the second lies a quarter of the way across.
        const float px = p.left + static_cast<float>(i) / static_cast<float>(n - 1) * p.width;
        const auto& point = historyBuffer[static_cast<size_t>(i)];
        if (point.momentary > kNoValueLufs)
            momentary.add(px, p.yOf(point.momentary));
        if (point.shortTerm > kNoValueLufs)
            shortTerm.add(px, p.yOf(point.shortTerm));
    }
    // Back to front: the faint momentary curve, a wide translucent glow, then the sharp short-term
    // curve on top of it.
    g.setColour(kFaint);
    g.strokePath(momentary.path, juce::PathStrokeType(1.0f));
    g.setColour(kBright.withAlpha(0.35f));
    g.strokePath(shortTerm.path, juce::PathStrokeType(5.0f));
    g.setColour(kBright);
    g.strokePath(shortTerm.path, juce::PathStrokeType(2.0f));
}

// Plots each stereo pair turned by 45 degrees: equal channels fall on the vertical axis, opposite
// ones on the horizontal.
void CommandCenter::drawGonio(juce::Graphics& g, juce::Rectangle<int> area)
{
    const auto s = gonioScope(area);
    const int k = meterEngine.goniometerCopy(gonioBuffer.data(), static_cast<int>(gonioBuffer.size()));
    double level = 0;
    dots.clear();
    const float scale = 1.2f * s.r;
    for (int i = 0; i < k; ++i) {
        const auto& point = gonioBuffer[static_cast<size_t>(i)];
        // Summed before the bounds test, so samples too loud to be drawn still count as signal for
        // the footer.
        level += std::abs(point.left) + std::abs(point.right);
        const float px = s.cx + (point.left - point.right) * 0.707f * scale;
        // Left and right both at 0.5 give a dot straight above the centre, at 0.707 x 1.2 = 0.85
        // of the radius.
        const float py = s.cy - (point.left + point.right) * 0.707f * scale;
        if (px < s.left || py < s.top || px >= s.left + s.pw || py >= s.top + s.ph)
            continue;
        // Merging would compare each new dot with those already in the list; overlapping dots do
        // no harm here.
        dots.addWithoutMerging({ px - 0.6f, py - 0.6f, 1.4f, 1.4f });
    }
    g.setColour(kBright.withAlpha(0.5f));
    g.fillRectList(dots);

    // With silence or no points the footer shows "-" in place of a correlation that would mean
    // nothing.
    const bool hasSignal = level > 0.000001;
    const juce::String mean = hasSignal ? signedText(meterEngine.meanCorrelation.load(), 2) : juce::String("-");
    gonioFooter = "Mean correlation  " + mean;
    g.setColour(Zolt::kLabel);
    g.setFont(Zolt::inter(12.5f));
    g.drawText(gonioFooter, juce::Rectangle<int>(area.getX(), area.getBottom() - s.footerH, area.getWidth(), s.footerH),
               juce::Justification::centred, false);
}

// Each call moves the smoothing one step on, so the curve's speed follows the number of frames
// painted, not the clock.
void CommandCenter::drawSpectrum(juce::Graphics& g, juce::Rectangle<int> area)
{
    const double fs = meterEngine.sampleRateHz();
    const auto p = spectrumPlot(area, fs);

    const size_t bins = kFftSize / 2 + 1;
    // These buffers are public members, so their sizes are checked before the raw pointers go to
    // the copy and the FFT.
    if (scopeSamples.size() != kFftSize || fftInput.size() != kFftSize || fftRe.size() != bins || fftIm.size() != bins) {
        scopeSamples.resize(kFftSize);
        fftInput.resize(kFftSize);
        fftRe.resize(bins);
        fftIm.resize(bins);
    }
    meterEngine.spectrumCopy(scopeSamples.data(), kFftSize);
    // Fading the frame to zero at both ends keeps a tone from smearing across distant bins.
    const auto& window = hannTable();
    for (size_t i = 0; i < kFftSize; ++i)
        fftInput[i] = scopeSamples[i] * window[i];
    mastering::realForwardFft(fftInput.data(), kFftSize, fftRe.data(), fftIm.data());

    // One point for every two pixels, and at least two: a plot 696 px wide has 348.
    const int n = p.widthPx / 2 >= 3 ? p.widthPx / 2 : 2;
    bool settled = static_cast<int>(spectrumSmooth.size()) == n;
    // After a change of width the old points no longer match their frequencies, so the curve rises
    // again from the floor. The frame also counts as unsettled, which keeps the ticks painting.
    if (!settled)
        spectrumSmooth.assign(static_cast<size_t>(n), kLevelBottom);
    const double binsPerHz = kFftSize / fs;
    const double semitone = std::pow(2.0, 1.0 / 12.0);
    for (int i = 0; i < n; ++i) {
        // The centre of the i-th of n equal steps on the logarithmic axis.
        const double fc = std::pow(10.0, p.logLow + (i + 0.5) * p.logSpan / n);
        // The band reaches a semitone to either side. At 48000 Hz, 1 kHz covers bins 80 to 91.
        // Starting at bin 1 leaves out DC, and keeping the upper end at or above the lower one
        // means the average below never divides by zero.
        const int lo = std::max(1, static_cast<int>(std::floor(fc / semitone * binsPerHz)));
        const int hi = std::max(lo, std::min(kFftSize / 2, static_cast<int>(std::ceil(fc * semitone * binsPerHz))));
        double power = 0;
        for (int b = lo; b <= hi; ++b)
            power += fftRe[static_cast<size_t>(b)] * fftRe[static_cast<size_t>(b)]
                     + fftIm[static_cast<size_t>(b)] * fftIm[static_cast<size_t>(b)];
        // Averaging keeps high bands, which span many more bins, from reading louder for that
        // reason alone.
        power /= hi - lo + 1;
        // The small addend keeps the logarithm finite: silence gives -180 dB, which the clamp
        // raises to -100.
        const double amplitude = std::sqrt(power) * 2.0 / kFftSize + 1e-9;
        const double level = std::clamp(20.0 * std::log10(amplitude), static_cast<double>(kLevelBottom), kLevelCeiling);
        float& s = spectrumSmooth[static_cast<size_t>(i)];
        // Rising from -100 towards -40 goes to -64 and then -49.6; falling from -40 towards -100
        // first reaches only -50.8.
        s += static_cast<float>((level - s) * (level > s ? kRise : kFall));
        settled = settled && std::abs(level - s) < kSettledDb;
    }
    // The next tick reads this: until all points are close to their levels it keeps painting at
    // the full rate, even with playback stopped, so the curve can finish falling.
    spectrumSettled = settled;

    juce::Path curve;
    for (int i = 0; i < n; ++i) {
        // The weights add up to 16, the divisor below. A point 16 dB above flat neighbours is
        // drawn 4 dB above them. Past the ends the edge point is repeated, which keeps the sum at
        // 16; the stored levels are not altered.
        static constexpr int kWeights[7] = { 1, 2, 3, 4, 3, 2, 1 };
        double v = 0;
        for (int j = -3; j <= 3; ++j)
            v += kWeights[j + 3] * spectrumSmooth[static_cast<size_t>(std::clamp(i + j, 0, n - 1))];
        // The same half step as in the band centres, so the curve agrees with the frequency grid.
        const float px = p.left + (static_cast<float>(i) + 0.5f) * p.width / static_cast<float>(n);
        const float py = p.yOfDb(v / 16.0);
        if (i == 0)
            curve.startNewSubPath(px, py);
        else
            curve.lineTo(px, py);
    }
    // A copy is closed along the bottom for the fill, so the strokes below follow the open curve
    // and draw no line along the base.
    juce::Path fill = curve;
    fill.lineTo(p.left + p.width, p.bottom());
    fill.lineTo(p.left, p.bottom());
    fill.closeSubPath();
    g.setGradientFill(juce::ColourGradient(Zolt::kNeon.withAlpha(0.20f), 0.0f, p.top, Zolt::kNeon.withAlpha(0.02f), 0.0f,
                                           p.bottom(), false));
    g.fillPath(fill);
    g.setColour(Zolt::kNeon.withAlpha(0.18f));
    g.strokePath(curve, juce::PathStrokeType(4.0f, juce::PathStrokeType::curved));
    g.setColour(Zolt::kCore.withAlpha(0.9f));
    g.strokePath(curve, juce::PathStrokeType(1.4f, juce::PathStrokeType::curved));
}

// --- the window ---

CommandCenterWindow::CommandCenterWindow(MeterEngine& engine, std::function<void()> closeCallback)
    : juce::DocumentWindow("ZOLT Command Center", juce::Colour(0xff000000), juce::DocumentWindow::allButtons, true),
      center(engine), onClose(std::move(closeCallback))
{
    setUsingNativeTitleBar(true);
    // The view is a member, so the window must not take ownership of it. The false keeps the
    // window from sizing itself to the view; the size is set below.
    setContentNonOwned(&center, false);
    setResizable(true, true);
    centreWithSize(kDefaultWidth, kDefaultHeight);
    setVisible(true);
}

CommandCenterWindow::~CommandCenterWindow()
{
    // The view is destroyed before the base window, so it is detached first.
    clearContentComponent();
}

// The callbacks are kept and called on later ticks and clicks, so whatever they capture must
// outlive this window or be replaced here. The tick at the end shows the new state at once.
void CommandCenterWindow::setTransport(std::function<bool()> hasMasterFn, std::function<bool()> isPlayingFn,
                                       std::function<void()> togglePlayFn)
{
    center.hasMaster = std::move(hasMasterFn);
    center.isPlaying = std::move(isPlayingFn);
    center.togglePlay = std::move(togglePlayFn);
    center.timerCallback();
}

// The window neither hides nor deletes itself; that is left to the callback, and without one the
// button does nothing.
void CommandCenterWindow::closeButtonPressed()
{
    if (onClose)
        onClose();
}
