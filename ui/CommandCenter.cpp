#include "ui/CommandCenter.h"

#include "engine/fft.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kSide = 24;
constexpr int kTileTop = 70;
constexpr int kChrome = 88;  // tile top plus the bottom margin
constexpr int kTileMax = 96;
constexpr int kGap = 14;
constexpr int kCardGap = 16;
constexpr float kWordmarkAspect = 0.62f * 3.5743f;
constexpr double kTwoPi = 6.283185307179586;
constexpr float kNoValueLufs = -70.0f;
constexpr float kEmptyLufs = -120.0f;
constexpr float kHistoryBottom = -20.0f, kHistoryRange = 15.0f;
constexpr double kMinHz = 20.0;
constexpr float kLevelBottom = -100.0f, kLevelRange = 75.0f;
constexpr double kLevelCeiling = -19.0;
constexpr double kRise = 0.6, kFall = 0.18;

juce::String oneDecimal(double v)
{
    return juce::String(v, 1);
}

juce::String signedText(double v, int decimals)
{
    return (v >= 0 ? "+" : "") + juce::String(v, decimals);
}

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

void caption(juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area)
{
    Zolt::drawCardCaption(g, text, area, Zolt::kLabel, 10, juce::Justification::centredLeft);
}

}  // namespace

// --- the view ---

CommandCenter::CommandCenter(MeterEngine& engine) : meterEngine(engine)
{
    historyBuffer.resize(MeterEngine::kHistorySize);
    gonioBuffer.resize(MeterEngine::kGoniometerSize);
    scopeSamples.resize(kFftSize);
    fftInput.resize(kFftSize);
    fftRe.resize(kFftSize / 2 + 1);
    fftIm.resize(kFftSize / 2 + 1);

    addAndMakeVisible(wordmark);
    playButton.onClick = [this] {
        if (togglePlay)
            togglePlay();
    };
    addAndMakeVisible(playButton);
    timerCallback();
    startTimerHz(kTimerHz);
}

CommandCenter::~CommandCenter()
{
    stopTimer();
}

bool CommandCenter::playing() const
{
    return isPlaying && isPlaying();
}

void CommandCenter::timerCallback()
{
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
    repaint();
}

void CommandCenter::resized()
{
    wordmark.setBounds(24, 17, 110, 28);
    playButton.setBounds(getWidth() - 214, 14, 190, 34);
}

CommandCenter::Layout CommandCenter::layoutFor(int w, int h)
{
    Layout l;
    const int iw = std::max(0, w - 2 * kSide);
    const int body = std::max(0, h - kChrome);
    const int a = std::min(body, kTileMax);
    const int tileW = std::max(0, (iw - 3 * kGap) / 4);
    int x = kSide;
    for (int i = 0; i < 4; ++i) {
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
    const int gonioW = std::min({ iw / 3, h2 + 40, iw });
    l.gonio = { kSide, y, gonioW, h2 };
    const int rest = iw - gonioW;
    const int gap3 = std::min(rest, kCardGap);
    l.spectrum = { kSide + gonioW + gap3, y, rest - gap3, h2 };
    return l;
}

void CommandCenter::paint(juce::Graphics& g)
{
    const int w = getWidth();
    g.fillAll(Zolt::kBlack);
    g.setColour(Zolt::kBlueBright);
    g.setFont(Zolt::grotesk(11));
    const int titleX = wordmark.getX() + juce::roundToInt(static_cast<float>(wordmark.getHeight()) * kWordmarkAspect) + 21;
    g.drawText("COMMAND CENTER", juce::Rectangle<int>(titleX, 14, 300, 34), juce::Justification::centredLeft, false);
    g.setColour(Zolt::kHairline);
    g.fillRect(0, 52, w, 1);

    historyCount = meterEngine.historyCopy(historyBuffer.data(), static_cast<int>(historyBuffer.size()));
    const bool live = historyCount >= 2 && playing();
    const auto& newest = historyBuffer[static_cast<size_t>(std::max(0, historyCount - 1))];
    const float momentary = historyCount > 0 ? newest.momentary : kEmptyLufs;
    const float shortTerm = historyCount > 0 ? newest.shortTerm : kEmptyLufs;
    const float correlation = meterEngine.correlation.load();

    const auto layout = layoutFor(w, getHeight());
    const bool shortValid = shortTerm > kNoValueLufs;
    Zolt::drawStatTile(g, layout.tiles[0], "Momentary", momentary > kNoValueLufs ? oneDecimal(momentary) : "-", "LUFS",
                       false, Zolt::kNeon, 28);
    Zolt::drawStatTile(g, layout.tiles[1], "Short-term", shortValid ? oneDecimal(shortTerm) : "-",
                       live && shortValid ? signedText(shortTerm - targetLufs, 1) + " vs target" : juce::String("LUFS"),
                       false, Zolt::kNeon, 28);
    Zolt::drawStatTile(g, layout.tiles[2], "Target", oneDecimal(targetLufs), "LUFS", false, Zolt::kGold, 28);
    Zolt::drawStatTile(g, layout.tiles[3], "Correlation", live ? signedText(correlation, 2) : "-",
                       live ? (correlation > 0.3f ? "mono-safe" : "check mono") : "", false, Zolt::kNeon, 28);

    Zolt::drawCardBg(g, layout.loudness, 12.0f);
    drawLoudness(g, inner(layout.loudness));
    Zolt::drawCardBg(g, layout.gonio, 12.0f);
    drawGonio(g, inner(layout.gonio));
    Zolt::drawCardBg(g, layout.spectrum, 12.0f);
    drawSpectrum(g, inner(layout.spectrum));
}

void CommandCenter::drawLoudness(juce::Graphics& g, juce::Rectangle<int> area)
{
    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const int ch = std::min(h, 18);
    caption(g, "Loudness history (LUFS)", { x, y, w, ch });

    const float left = static_cast<float>(x + 32);
    const float width = static_cast<float>(std::max(0, w - 36));
    const float top = static_cast<float>(y + ch + 4);
    const float height = static_cast<float>(std::max(0, h - ch - 8));
    const float bottom = top + height;
    const auto yOf = [&](float lufs) {
        return bottom - height * std::clamp((lufs - kHistoryBottom) / kHistoryRange, 0.0f, 1.0f);
    };

    g.setColour(kGrid);
    for (int lufs = -20; lufs <= -6; lufs += 2)
        g.fillRect(left, yOf(static_cast<float>(lufs)), width, 1.0f);
    g.setColour(Zolt::kLabel);
    g.setFont(Zolt::inter(11.5f));
    for (int lufs = -20; lufs <= -8; lufs += 4)
        g.drawText(juce::String(lufs), juce::Rectangle<float>(left - 30.0f, yOf(static_cast<float>(lufs)) - 7.0f, 26.0f, 14.0f),
                   juce::Justification::centredRight, false);

    const float targetY = yOf(static_cast<float>(targetLufs));
    const float dashes[] = { 6.0f, 5.0f };
    g.setColour(Zolt::kGold.withAlpha(0.8f));
    g.drawDashedLine(juce::Line<float>(left, targetY, left + width, targetY), dashes, 2, 1.5f);
    g.setColour(Zolt::kLabel);
    g.setFont(Zolt::inter(10));
    g.drawText("Target " + oneDecimal(targetLufs), juce::Rectangle<float>(left + width - 120.0f, targetY - 16.0f, 120.0f, 14.0f),
               juce::Justification::centredRight, false);

    const int n = historyCount;
    if (n <= 1) {
        g.setColour(Zolt::kInk);
        g.setFont(Zolt::inter(15));
        g.drawText("Press Play master to see live loudness, stereo and spectrum.",
                   juce::Rectangle<float>(left, top + height * 0.5f + 10.0f, width, 20.0f), juce::Justification::centred,
                   false);
        return;
    }

    juce::Path momentaryPath, shortPath;
    bool momentaryStarted = false, shortStarted = false;
    for (int i = 0; i < n; ++i) {
        const float px = left + static_cast<float>(i) / static_cast<float>(n - 1) * width;
        const auto& p = historyBuffer[static_cast<size_t>(i)];
        if (p.momentary > kNoValueLufs) {
            if (momentaryStarted)
                momentaryPath.lineTo(px, yOf(p.momentary));
            else
                momentaryPath.startNewSubPath(px, yOf(p.momentary));
            momentaryStarted = true;
        }
        if (p.shortTerm > kNoValueLufs) {
            if (shortStarted)
                shortPath.lineTo(px, yOf(p.shortTerm));
            else
                shortPath.startNewSubPath(px, yOf(p.shortTerm));
            shortStarted = true;
        }
    }
    g.setColour(kFaint);
    g.strokePath(momentaryPath, juce::PathStrokeType(1.0f));
    g.setColour(kBright.withAlpha(0.35f));
    g.strokePath(shortPath, juce::PathStrokeType(5.0f));
    g.setColour(kBright);
    g.strokePath(shortPath, juce::PathStrokeType(2.0f));
}

void CommandCenter::drawGonio(juce::Graphics& g, juce::Rectangle<int> area)
{
    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const int ch = std::min(h, 18);
    caption(g, "Correlation / goniometer", { x, y, w, ch });
    const int f = std::min(h - ch, 16);

    const float left = static_cast<float>(x + 4), top = static_cast<float>(y + ch + 4);
    const float pw = static_cast<float>(std::max(0, w - 8)), ph = static_cast<float>(std::max(0, h - ch - f - 8));
    const float cx = static_cast<float>(x) + pw / 2.0f + 4.0f, cy = static_cast<float>(y + ch) + ph / 2.0f + 4.0f;
    const float r = std::min(pw, ph) * 0.5f;

    g.setColour(kGrid);
    g.drawLine(cx, top, cx, top + ph);
    g.drawLine(left, cy, left + pw, cy);
    g.drawLine(cx - r, cy - r, cx + r, cy + r);
    g.drawLine(cx - r, cy + r, cx + r, cy - r);

    const int k = meterEngine.goniometerCopy(gonioBuffer.data(), static_cast<int>(gonioBuffer.size()));
    double level = 0;
    juce::RectangleList<float> dots;
    const float s = 1.2f * r;
    for (int i = 0; i < k; ++i) {
        const auto& p = gonioBuffer[static_cast<size_t>(i)];
        level += std::abs(p.left) + std::abs(p.right);
        const float px = cx + (p.left - p.right) * 0.707f * s;
        const float py = cy - (p.left + p.right) * 0.707f * s;
        if (px < left || py < top || px >= left + pw || py >= top + ph)
            continue;
        dots.addWithoutMerging({ px - 0.6f, py - 0.6f, 1.4f, 1.4f });
    }
    g.setColour(kBright.withAlpha(0.5f));
    g.fillRectList(dots);

    const bool hasSignal = level > 0.000001;
    g.setColour(Zolt::kLabel);
    g.setFont(Zolt::inter(12.5f));
    const juce::String mean = hasSignal ? signedText(meterEngine.meanCorrelation.load(), 2) : juce::String("-");
    g.drawText("Mean correlation  " + mean, juce::Rectangle<int>(x, y + h - f, w, f), juce::Justification::centred, false);
}

void CommandCenter::drawSpectrum(juce::Graphics& g, juce::Rectangle<int> area)
{
    const int x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const int ch = std::min(h, 18);
    caption(g, "Spectrum", { x, y, w, ch });
    const float left = static_cast<float>(x + 36), top = static_cast<float>(y + ch + 4);
    const int pWi = std::max(0, w - 40);
    const float pW = static_cast<float>(pWi), pH = static_cast<float>(std::max(0, h - ch - 24));
    const float bottom = top + pH;
    const double fs = meterEngine.sampleRateHz();
    const double nyquist = 0.5 * fs;
    const double logLow = std::log10(kMinHz), logSpan = std::log10(nyquist) - logLow;

    const size_t bins = kFftSize / 2 + 1;
    if (scopeSamples.size() != kFftSize || fftInput.size() != kFftSize || fftRe.size() != bins || fftIm.size() != bins) {
        scopeSamples.resize(kFftSize);
        fftInput.resize(kFftSize);
        fftRe.resize(bins);
        fftIm.resize(bins);
    }
    meterEngine.spectrumCopy(scopeSamples.data(), kFftSize);
    const auto& window = hannTable();
    for (size_t i = 0; i < kFftSize; ++i)
        fftInput[i] = scopeSamples[i] * window[i];
    mastering::realForwardFft(fftInput.data(), kFftSize, fftRe.data(), fftIm.data());

    const auto xOfHz = [&](double hz) {
        return left + pW * static_cast<float>(std::clamp((std::log10(hz) - logLow) / logSpan, 0.0, 1.0));
    };
    const auto yOfDb = [&](double db) {
        return bottom - pH * std::clamp((static_cast<float>(db) - kLevelBottom) / kLevelRange, 0.0f, 1.0f);
    };

    g.setColour(kGrid);
    const double gridHz[3] = { 100.0, 1000.0, 10000.0 };
    for (double hz : gridHz)
        g.fillRect(std::floor(xOfHz(hz)), top, 1.0f, pH);
    for (int db = -100; db <= -30; db += 10)
        g.fillRect(left, yOfDb(db), pW, 1.0f);

    const int n = pWi / 2 >= 3 ? pWi / 2 : 2;
    if (static_cast<int>(spectrumSmooth.size()) != n)
        spectrumSmooth.assign(static_cast<size_t>(n), kLevelBottom);
    const double binsPerHz = kFftSize / fs;
    const double semitone = std::pow(2.0, 1.0 / 12.0);
    for (int i = 0; i < n; ++i) {
        const double fc = std::pow(10.0, logLow + (i + 0.5) * logSpan / n);
        const int lo = std::max(1, static_cast<int>(std::floor(fc / semitone * binsPerHz)));
        const int hi = std::max(lo, std::min(kFftSize / 2, static_cast<int>(std::ceil(fc * semitone * binsPerHz))));
        double power = 0;
        for (int b = lo; b <= hi; ++b)
            power += fftRe[static_cast<size_t>(b)] * fftRe[static_cast<size_t>(b)]
                     + fftIm[static_cast<size_t>(b)] * fftIm[static_cast<size_t>(b)];
        power /= hi - lo + 1;
        const double amplitude = std::sqrt(power) * 2.0 / kFftSize + 1e-9;
        const double level = std::clamp(20.0 * std::log10(amplitude), static_cast<double>(kLevelBottom), kLevelCeiling);
        float& s = spectrumSmooth[static_cast<size_t>(i)];
        s += static_cast<float>((level - s) * (level > s ? kRise : kFall));
    }

    juce::Path curve;
    for (int i = 0; i < n; ++i) {
        static constexpr int kWeights[7] = { 1, 2, 3, 4, 3, 2, 1 };
        double v = 0;
        for (int j = -3; j <= 3; ++j)
            v += kWeights[j + 3] * spectrumSmooth[static_cast<size_t>(std::clamp(i + j, 0, n - 1))];
        const float px = left + (static_cast<float>(i) + 0.5f) * pW / static_cast<float>(n);
        const float py = yOfDb(v / 16.0);
        if (i == 0)
            curve.startNewSubPath(px, py);
        else
            curve.lineTo(px, py);
    }
    juce::Path area2 = curve;
    area2.lineTo(left + pW, bottom);
    area2.lineTo(left, bottom);
    area2.closeSubPath();
    g.setGradientFill(juce::ColourGradient(Zolt::kNeon.withAlpha(0.20f), 0.0f, top, Zolt::kNeon.withAlpha(0.02f), 0.0f,
                                           bottom, false));
    g.fillPath(area2);
    g.setColour(Zolt::kNeon.withAlpha(0.18f));
    g.strokePath(curve, juce::PathStrokeType(4.0f, juce::PathStrokeType::curved));
    g.setColour(Zolt::kCore.withAlpha(0.9f));
    g.strokePath(curve, juce::PathStrokeType(1.4f, juce::PathStrokeType::curved));

    g.setColour(Zolt::kLabel);
    g.setFont(Zolt::inter(11.5f));
    for (int db = -90; db <= -30; db += 20)
        g.drawText(juce::String(db), juce::Rectangle<float>(static_cast<float>(x + 2), yOfDb(db) - 7.0f, 30.0f, 14.0f),
                   juce::Justification::centredRight, false);
    const char* const hzLabels[3] = { "100", "1k", "10k" };
    for (int i = 0; i < 3; ++i)
        g.drawText(hzLabels[i], juce::Rectangle<float>(std::floor(xOfHz(gridHz[i])) - 20.0f, bottom + 2.0f, 40.0f, 14.0f),
                   juce::Justification::centred, false);
    g.drawText("Hz", juce::Rectangle<float>(static_cast<float>(x + pWi + 12), bottom + 2.0f, 24.0f, 14.0f),
               juce::Justification::centredRight, false);
}

// --- the window ---

CommandCenterWindow::CommandCenterWindow(MeterEngine& engine, std::function<void()> closeCallback)
    : juce::DocumentWindow("ZOLT Command Center", juce::Colour(0xff000000), juce::DocumentWindow::allButtons, true),
      center(engine), onClose(std::move(closeCallback))
{
    setUsingNativeTitleBar(true);
    setContentNonOwned(&center, false);
    setResizable(true, true);
    centreWithSize(kDefaultWidth, kDefaultHeight);
    setVisible(true);
}

CommandCenterWindow::~CommandCenterWindow()
{
    clearContentComponent();
}

void CommandCenterWindow::setTransport(std::function<bool()> hasMasterFn, std::function<bool()> isPlayingFn,
                                       std::function<void()> togglePlayFn)
{
    center.hasMaster = std::move(hasMasterFn);
    center.isPlaying = std::move(isPlayingFn);
    center.togglePlay = std::move(togglePlayFn);
    center.timerCallback();
}

void CommandCenterWindow::closeButtonPressed()
{
    if (onClose)
        onClose();
}
