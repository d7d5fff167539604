/*
 * Draws `peaks` in layers: rebuildCache() renders the outline once into a dim and a lit image, and
 * paint() puts particles, sparks and the playhead over them. The timer advances `phase` and
 * `drifts` and asks for a repaint; paint() reads both and changes neither. Hover, visibility and
 * playing changes go through updateAnimation(), while timerCallback() stops the timer itself once
 * wantsAnimation() turns false. The images and the pool are computed from `peaks`, so new peaks
 * show properly after a rebuildCache().
 */
#include "ui/WaveformView.h"

#include <algorithm>
#include <cmath>

namespace Zolt {

namespace {

const juce::Colour kMagenta { 0xffc94fe0 };  // rare sparkle of the loudest particles

constexpr int kTimerHz = 30;
constexpr int kLowPowerTimerHz = 16;
// Added per tick, not per second, so motion slows with the timer: 1.5 rad/s at 30 Hz, 0.8 at 16
// Hz.
constexpr float kPhaseStep = 0.05f;
constexpr float kSparkFade = 0.018f;
constexpr float kSparkBirthChance = 0.1f;
constexpr float kSparkPeak = 0.7f;   // only bins louder than this throw sparks
constexpr float kNearPlayhead = 45.0f;
constexpr float kReach = 0.9f;       // a full-scale peak reaches 90 % of the half height

void fillDot(juce::Graphics& g, float x, float y, float diameter)
{
    g.fillEllipse(x - diameter * 0.5f, y - diameter * 0.5f, diameter, diameter);
}

// A glowing dot: a halo of 3.6 r in `colour` and a core of 1.1 r in kCore.
void glowDot(juce::Graphics& g, float x, float y, float r, juce::Colour colour, float alpha)
{
    g.setColour(colour.withAlpha(0.35f * alpha));
    fillDot(g, x, y, 3.6f * r);
    g.setColour(kCore.withAlpha(0.95f * alpha));
    fillDot(g, x, y, 1.1f * r);
}

}  // namespace

// The slots start with life 0, which marks them free; timerCallback() reuses them, so at most
// kSparks sparks exist.
WaveformView::WaveformView() : drifts(kSparks, Drift { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }) {}

bool WaveformView::pointerMoving() const
{
    // Unsigned subtraction survives the wrap of the 32-bit counter: a last move at 4294967290 and
    // a present time of 10 give 16 ms.
    return hovered && juce::Time::getMillisecondCounter() - lastPointerMove < static_cast<juce::uint32>(stillAfterMs);
}

bool WaveformView::wantsAnimation() const
{
    return (playing || dragging || pointerMoving()) && !peaks.empty() && isShowing();
}

// Leaves a running timer alone, so repeated calls do not restart its interval; setLowPower()
// handles a change of rate.
void WaveformView::updateAnimation()
{
    if (!wantsAnimation())
        stopTimer();
    else if (!isTimerRunning())
        startTimerHz(lowPower ? kLowPowerTimerHz : kTimerHz);
}

void WaveformView::setPlaying(bool on)
{
    // An unchanged value can still need work: if peaks arrived since the last call, the timer may
    // disagree with wantsAnimation(), and repeating the call starts it.
    if (playing == on && isTimerRunning() == wantsAnimation())
        return;
    playing = on;
    updateAnimation();
}

void WaveformView::mouseEnter(const juce::MouseEvent&)
{
    hovered = true;
    lastPointerMove = juce::Time::getMillisecondCounter();
    updateAnimation();
}

void WaveformView::mouseMove(const juce::MouseEvent&)
{
    lastPointerMove = juce::Time::getMillisecondCounter();
    if (!isTimerRunning())
        updateAnimation();
}

void WaveformView::mouseExit(const juce::MouseEvent&)
{
    hovered = false;
    updateAnimation();
}

void WaveformView::visibilityChanged()
{
    updateAnimation();
}

void WaveformView::parentHierarchyChanged()
{
    updateAnimation();
}

void WaveformView::rebuildCache()
{
    const int w = getWidth(), h = getHeight();
    if (w < 3 || h < 3 || peaks.empty()) {
        // Leaves dimImage invalid, so once there are peaks the next paint() comes back here and
        // tries again.
        dimImage = litImage = juce::Image();
        particles.clear();
        updateAnimation();
        return;
    }
    dimImage = juce::Image(juce::Image::ARGB, w, h, true);
    litImage = juce::Image(juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g(dimImage);
        renderBloom(g, false);
    }
    {
        juce::Graphics g(litImage);
        renderBloom(g, true);
    }
    buildPool();
    updateAnimation();
}

void WaveformView::renderBloom(juce::Graphics& g, bool lit)
{
    const int n = static_cast<int>(peaks.size());
    if (n < 2)
        return;
    const float cw = static_cast<float>(getWidth()) / static_cast<float>(n);
    const float cy = static_cast<float>(getHeight()) / 2.0f;
    for (const float s : { -1.0f, 1.0f })
        for (int i = 1; i < n; ++i) {
            const float p0 = peaks[static_cast<size_t>(i - 1)], p1 = peaks[static_cast<size_t>(i)];
            const float a = std::max(0.8f, p0 * cy * kReach), b = std::max(0.8f, p1 * cy * kReach);
            const float m = (p0 + p1) / 2.0f;
            const juce::Line<float> line(static_cast<float>(i - 1) * cw, cy + s * a, static_cast<float>(i) * cw,
                                         cy + s * b);
            // A wide faint stroke under a narrower one makes the glow. In the lit layer its
            // opacity follows the mean of the two bins; the dim layer is uniform.
            g.setColour(kNeon.withAlpha(lit ? 0.18f * m + 0.07f : 0.028f));
            g.drawLine(line, 6.0f);
            g.setColour(kCobalt.withAlpha(lit ? 0.16f * m + 0.1f : 0.04f));
            g.drawLine(line, 3.0f);
        }
}

void WaveformView::buildPool()
{
    particles.clear();
    const int n = static_cast<int>(peaks.size());
    if (n < 2 || getWidth() < 3)
        return;
    // Starts above zero so that all-silent peaks do not cause a division by zero.
    double total = 1e-6;
    for (const float p : peaks)
        total += p;
    const int budget = lowPower ? kLowPowerBudget : kBudget;
    const int spare = std::max(0, budget - 2 * n);
    constexpr float kTwoPi = juce::MathConstants<float>::twoPi;

    for (int i = 0; i < n; ++i) {
        const float p = peaks[static_cast<size_t>(i)];
        // The j loop runs k + 1 times per side, so even a silent bin gets two particles and
        // loudness shares out the rest. With 200 bins and a budget of 1100, spare is 700; a bin
        // holding 2 % of the total has k = 7 and gets 16.
        const int k = static_cast<int>(std::round(p * spare / total * 0.5));
        if (k < 0)
            continue;
        for (const float side : { -1.0f, 1.0f })
            for (int j = 0; j <= k; ++j) {
                Particle particle;
                particle.u = (static_cast<float>(i) + random.nextFloat()) / static_cast<float>(n);
                particle.side = side;
                particle.jitter = (2.0f * random.nextFloat() - 1.0f) * (3.0f * p + 1.2f);
                particle.spin = kTwoPi * random.nextFloat();
                particle.amp = p;
                particles.push_back(particle);
            }
    }
    // The pool is in bin order, so it is shuffled before the cut; otherwise trimming would strip
    // the right end of the waveform. Rounding, or more bins than half the budget, can exceed the
    // budget.
    for (int m = static_cast<int>(particles.size()); m >= 2; --m)
        std::swap(particles[static_cast<size_t>(m - 1)], particles[static_cast<size_t>(random.nextInt(m))]);
    if (particles.size() > static_cast<size_t>(budget))
        particles.resize(static_cast<size_t>(budget));
}

void WaveformView::setLowPower(bool on)
{
    if (lowPower == on)
        return;
    lowPower = on;
    if (isTimerRunning())
        startTimerHz(on ? kLowPowerTimerHz : kTimerHz);
    buildPool();
    repaint();
}

void WaveformView::timerCallback()
{
    if (!wantsAnimation()) {
        stopTimer();  // hidden, or nothing to animate for (a resting pointer too): started again when that changes
        return;
    }
    const bool playheadShown = playhead >= 0.0f && playhead <= 1.0f;
    // With no visible playhead, low power freezes the picture: the timer ticks on, but phase
    // stands still and nothing is repainted.
    if (lowPower && !playheadShown)
        return;
    phase += kPhaseStep;

    const int n = static_cast<int>(peaks.size());
    const float cy = static_cast<float>(getHeight()) / 2.0f;
    for (auto& d : drifts) {
        if (d.life > 0.0f) {
            d.y += d.vy;
            d.x += 0.4f * (random.nextFloat() - 0.5f);
            // From 1 at birth this lasts about 56 ticks, just under two seconds at 30 Hz.
            d.life -= kSparkFade;
            continue;
        }
        if (n == 0 || random.nextFloat() >= kSparkBirthChance)
            continue;
        const int b = random.nextInt(n);
        const float p = peaks[static_cast<size_t>(b)];
        if (p <= kSparkPeak)
            continue;
        // The sign picks the upper or lower outline and also sets the direction of vy, so a spark
        // moves away from the centre line.
        const float t = random.nextBool() ? -1.0f : 1.0f;
        d.x = static_cast<float>(b) * static_cast<float>(getWidth()) / static_cast<float>(n);
        d.y = cy + t * p * cy * kReach;
        d.vy = t * (0.4f + 0.6f * random.nextFloat());
        d.size = 0.8f + 1.4f * random.nextFloat();
        d.life = 1.0f;
    }
    repaint();
}

void WaveformView::paint(juce::Graphics& g)
{
    if (peaks.empty()) {
        g.setColour(kLabel);
        g.setFont(inter(12.0f));
        g.drawText(emptyText, getLocalBounds(), juce::Justification::centred, false);
        return;
    }
    if (!dimImage.isValid())
        rebuildCache();

    const float width = static_cast<float>(getWidth()), height = static_cast<float>(getHeight());
    const bool shown = playhead >= 0.0f && playhead <= 1.0f;
    const float px = shown ? playhead * width : -1.0f;

    if (dimImage.isValid()) {
        g.drawImageAt(dimImage, 0, 0);
        if (alwaysLit || !shown) {
            g.drawImageAt(litImage, 0, 0);
        } else {
            juce::Graphics::ScopedSaveState state(g);
            // The lit image covers the dim one just up to the playhead; the saved state lifts this
            // clip again before the particles are drawn.
            g.reduceClipRegion(0, 0, static_cast<int>(px), getHeight());
            g.drawImageAt(litImage, 0, 0);
        }
    }

    const float t = phase;
    const int n = static_cast<int>(peaks.size());
    const float cy = height / 2.0f;
    for (const auto& particle : particles) {
        const float u = juce::jlimit(0.0f, 1.0f, particle.u + 0.008f * std::sin(particle.spin + 0.6f * t));
        const float x = u * width;
        // The bin is looked up at the drifted position, so a particle follows the outline under it
        // and not its birth bin. At u = 1 the index would be n, hence the limit.
        const int k = juce::jlimit(0, n - 1, static_cast<int>(u * static_cast<float>(n)));
        const float v = peaks[static_cast<size_t>(k)];
        const float wobble = std::sin(5.0f * particle.spin + 3.4f * t);
        const float y = cy + particle.side * (std::max(v * cy * kReach, 0.8f) + particle.jitter + 1.3f * wobble);
        const float distance = std::abs(x - px);
        // Fades linearly from 0.9 at the playhead to 0 at 45 px, for example 0.45 at 22.5 px, and
        // boosts both opacity and radius.
        const float near = shown && distance < kNearPlayhead ? (1.0f - distance / kNearPlayhead) * 0.9f : 0.0f;
        const bool lit = !shown || alwaysLit || px >= x;
        const float alpha = juce::jlimit(0.0f, 1.0f, (0.55f * v + 0.26f) * (lit ? 1.0f : 0.32f) + near);
        const float r = 1.05f * v + 0.5f + 0.9f * near;
        // spin is fixed per particle, so the choice does not flicker from frame to frame; roughly
        // one in six passes the sine test.
        const auto colour = v > 0.9f && std::sin(13.0f * particle.spin) > 0.85f ? kMagenta : kCobalt;
        glowDot(g, x, y, r, colour, alpha);
    }

    for (const auto& d : drifts)
        if (d.life > 0.0f)
            glowDot(g, d.x, d.y, d.size, kCobalt, std::min(1.0f, 0.6f * d.life));

    if (!shown)
        return;
    g.setColour(kNeon.withAlpha(0.3f));
    g.fillRect(px - 2.5f, 0.0f, 5.0f, height);
    g.setColour(kCore);
    g.fillRect(px - 0.75f, 0.0f, 1.5f, height);

    const float ro = 4.0f + 1.5f * std::sin(t);
    g.setColour(kCore.withAlpha(0.9f));
    fillDot(g, px, cy, 2.0f * ro);
    g.setColour(kNeon.withAlpha(0.35f));
    fillDot(g, px, cy, 4.4f * ro);

    // The fractional part makes the radius grow from 3 to 7 px and then snap back. The step of
    // 1.256 below is about a fifth of a full turn, which spaces the five dots evenly.
    const float orbit = 3.0f + 4.0f * (0.3f * t - std::floor(0.3f * t));
    g.setColour(kCore.withAlpha(0.5f));
    for (int j = 0; j < 5; ++j) {
        const float a = 1.7f * t + 1.256f * static_cast<float>(j);
        fillDot(g, px + orbit * std::cos(a), cy + orbit * std::sin(a), 1.6f);
    }
}

void WaveformView::resized()
{
    rebuildCache();
}

void WaveformView::seekTo(const juce::MouseEvent& e)
{
    // A drag can leave the view, so the fraction is limited to 0..1; the width is at least 1 to
    // avoid dividing by zero.
    const float f = juce::jlimit(0.0f, 1.0f, e.position.x / static_cast<float>(std::max(1, getWidth())));
    if (f != playhead) {
        playhead = f;
        repaint();
    }
    // Called even when the fraction is unchanged, so the press and the release of a plain click
    // both report.
    if (onSeek)
        onSeek(f);
}

void WaveformView::mouseDown(const juce::MouseEvent& e)
{
    if (!onSeek)
        return;
    dragging = true;
    seekTo(e);
}

void WaveformView::mouseDrag(const juce::MouseEvent& e)
{
    if (onSeek && dragging)
        seekTo(e);
}

void WaveformView::mouseUp(const juce::MouseEvent& e)
{
    if (onSeek && dragging)
        seekTo(e);
    dragging = false;
}

}  // namespace Zolt
