/*
 * Draws and operates the glowing controls: pill buttons and rows of them, a knob, a slider, a
 * navigation bar and the wordmark. A pill's glow and the bar's disc reach past the widget's
 * bounds, so one painter runs twice: the widget paints the part inside itself, and a GlowLayer, a
 * sibling kept directly behind it, paints the rest. The paint functions compare the current look
 * with the last one painted and repaint the layer when it differs. Knob and slider turn mouse
 * positions into a value of 0..1 and report it through onChange; inside a scrolling viewport they
 * first claim the gesture through two shared helpers.
 */
#include "ui/NeonWidgets.h"

#include <algorithm>
#include <cmath>

namespace Zolt {

namespace {

const juce::Colour kPressedCore { 0xfffbd6df };  // text and stroke of a pressed pill
const juce::Colour kTrack { 0x1affffff };        // knob and slider tracks

constexpr double kDragRange = 200.0;   // px of drag for the whole knob range
constexpr float kDragDecide = 5.0f;    // px before a viewport-friendly drag is claimed
constexpr int kPulseHz = 30;
// Radians added per tick: 30 x 0.13 = 3.9 rad/s, so one breath takes about 1.6 s.
constexpr float kPulseStep = 0.13f;

// Whether a viewport-friendly drag may move the control yet: not before it has gone 5 px, and not
// while it is mostly vertical (the gesture then belongs to the viewport). Claims it when it may.
bool claimHorizontalDrag(juce::Component& c, bool& decided, juce::Point<float> delta)
{
    // A claim lasts until releaseHorizontalDrag, so a drag that later turns vertical keeps moving
    // the control.
    if (decided)
        return true;
    if (std::abs(delta.x) < kDragDecide && std::abs(delta.y) < kDragDecide)
        return false;
    // A tie goes to the viewport: (6, 6) is refused, (7, 6) is claimed. A refusal is not final,
    // since each further drag event is tested again.
    if (std::abs(delta.y) >= std::abs(delta.x))
        return false;
    decided = true;
    // Stops an enclosing juce::Viewport from scrolling with the same drag.
    c.setViewportIgnoreDragFlag(true);
    return true;
}

// Has to run at the end of the gesture: with the flag left set, later drags starting on the
// control could no longer scroll the viewport.
void releaseHorizontalDrag(juce::Component& c, bool& decided)
{
    c.setViewportIgnoreDragFlag(false);
    decided = false;
}

// Approximates the arc with 64 straight segments. Angles start at 135 degrees and, because y grows
// downwards, run clockwise from the lower left; a sweep of 270 ends at 405, the lower right,
// leaving the gap at the bottom.
juce::Path arcPath(float cx, float cy, float radius, float sweepDegrees)
{
    juce::Path p;
    constexpr int kSegments = 64;
    for (int k = 0; k <= kSegments; ++k) {
        const float a = juce::degreesToRadians(135.0f + static_cast<float>(k) * sweepDegrees / kSegments);
        const juce::Point<float> pt(cx + radius * std::cos(a), cy + radius * std::sin(a));
        if (k == 0)
            p.startNewSubPath(pt);
        else
            p.lineTo(pt);
    }
    return p;
}

void fillCircle(juce::Graphics& g, juce::Point<float> centre, float diameter)
{
    g.fillEllipse(juce::Rectangle<float>(diameter, diameter).withCentre(centre));
}

}  // namespace

// ---- GlowLayer ------------------------------------------------------------------------------

GlowLayer::GlowLayer(juce::Component& glowing, int glowMargin, std::function<void(juce::Graphics&)> painter)
    : juce::ComponentMovementWatcher(&glowing), owner(glowing), margin(glowMargin), paintGlow(std::move(painter))
{
    // The layer covers a margin around its owner, so it must let clicks through to whatever lies
    // under that margin.
    setInterceptsMouseClicks(false, false);
    setAccessible(false);
}

GlowLayer::~GlowLayer() = default;

void GlowLayer::setMargin(int newMargin)
{
    if (margin == newMargin)
        return;
    margin = newMargin;
    follow();
}

// The component the layer is placed behind. A pill in a SegmentedSelector uses the selector
// itself, which makes the layer the selector's sibling; as a child of the selector, its glow would
// be clipped at the selector's edges.
juce::Component* GlowLayer::anchor() const
{
    auto* parent = owner.getParentComponent();
    if (dynamic_cast<SegmentedSelector*>(parent) != nullptr)
        return parent;
    return &owner;
}

// Brings the layer in line with its owner: parent, z-order, bounds, then visibility. It may be
// called at any time, and steps already satisfied change nothing.
void GlowLayer::follow()
{
    auto* front = anchor();
    auto* host = front->getParentComponent();
    if (host == nullptr) {
        if (auto* parent = getParentComponent())
            parent->removeChildComponent(this);
        return;
    }
    // addChildComponent leaves the visibility flag alone; it is decided at the end, once the
    // bounds are right.
    if (getParentComponent() != host)
        host->addChildComponent(this);
    // Directly behind means one index lower: with the anchor at 4, the layer belongs at 3. The
    // test avoids reordering the host's children on every move.
    if (host->getIndexOfChildComponent(this) != host->getIndexOfChildComponent(front) - 1)
        toBehind(front);
    // getLocalArea also converts through a selector in between, so the result is in the host's
    // coordinates for either kind of anchor.
    setBounds(host->getLocalArea(&owner, owner.getLocalBounds()).expanded(margin));
    // Checks the owner and its parents below the host. A hidden selector therefore hides the
    // layers of its pills, although these layers are not its children.
    bool shown = true;
    for (auto* c = &owner; c != host && c != nullptr; c = c->getParentComponent())
        shown = shown && c->isVisible();
    setVisible(shown);
}

// follow() alone repaints nothing when the bounds stay the same, so a change of look needs the
// explicit repaint.
void GlowLayer::refresh()
{
    follow();
    repaint();
}

void GlowLayer::componentMovedOrResized(bool, bool)
{
    follow();
}

// The watcher calls this overload when the owner starts or stops showing on screen, which is the
// moment for a paused animation to resume.
void GlowLayer::componentVisibilityChanged()
{
    follow();
    if (onShowingChanged)
        onShowingChanged();
}

void GlowLayer::componentVisibilityChanged(juce::Component& component)
{
    // The base class works out from this call whether the showing state changed, and calls the
    // overload without arguments only then. The follow() after it covers flags that flip while the
    // window itself is not showing.
    juce::ComponentMovementWatcher::componentVisibilityChanged(component);
    follow();
}

void GlowLayer::paint(juce::Graphics& g)
{
    auto* host = getParentComponent();
    if (host == nullptr || !isVisible())
        return;
    // The owner's rectangle in the layer's own coordinates. The clip must be cut before the origin
    // moves, because both use these coordinates. Without the cut, the translucent glow would be
    // painted twice under the widget; after the move, paintGlow draws in the owner's coordinates,
    // just as it does from the owner's paint.
    const auto ownerArea = host->getLocalArea(&owner, owner.getLocalBounds()) - getPosition();
    g.excludeClipRegion(ownerArea);  // the widget paints its own part
    g.setOrigin(ownerArea.getPosition());
    paintGlow(g);
}

// ---- NeonPill -------------------------------------------------------------------------------

namespace {

// Whether `c` and all its parents are visible (the window may be minimised).
bool visibleInItsWindow(const juce::Component& c)
{
    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
        if (!p->isVisible())
            return false;
    return true;
}

}  // namespace

NeonPill::NeonPill(const juce::String& text)
    : juce::Button(text), layer(*this, 0, [this](juce::Graphics& g) { paintGlow(g); })
{
    // A hidden pill does not breathe; shown again, it goes on.
    layer.onShowingChanged = [this] {
        // timerCallback stops the timer of a hidden pill but leaves `pulsing` set, and that is how
        // this knows to start it again.
        if (pulsing && !isTimerRunning() && visibleInItsWindow(*this))
            startTimerHz(kPulseHz);
    };
}

// Must use the same stroke and radius as glowImage(): paintGlow places the image at minus this
// margin, so a mismatch would shift the glow off the pill.
int NeonPill::margin() const
{
    return pillGlowMargin(2.6f * scale, 9.0f * scale);
}

// Call it after changing `scale`, which affects both the images and the margin. Dropped images are
// fetched again on the next paint.
void NeonPill::rebuild()
{
    for (auto& image : images)
        image = juce::Image();
    layer.setMargin(margin());
    layer.refresh();
}

const juce::Image& NeonPill::glowImage(Glow kind)
{
    auto& image = images[static_cast<int>(kind)];
    const int w = getWidth(), h = getHeight();
    // Images are fetched on first use and kept until rebuild(). A pill of 2 px or less gets a null
    // image, which paintGlow skips.
    if (image.isValid() || w <= 2 || h <= 2)
        return image;
    const float stroke = 2.6f * scale, radius = 9.0f * scale;
    switch (kind) {
    case Glow::normal: image = Zolt::glowImage(pillGlow(w, h, kNeon, stroke, radius, true, kCore)); break;
    case Glow::pressed: image = Zolt::glowImage(pillGlow(w, h, kRed, stroke, radius, true, kPressedCore)); break;
    case Glow::hover: image = Zolt::glowImage(pillGlow(w, h, kWhiteGlow, stroke, radius, false, kWhiteGlow)); break;
    }
    return image;
}

// Picks the glow image and its opacity; -1 means no glow. Lit at rest gives normal at 0.92, lit
// and hovered 1.0, lit and held down the pressed image. An unlit pill shows the hover glow even
// while held down, and a disabled one has no glow unless it pulses.
std::pair<int, float> NeonPill::glowLook() const
{
    const bool down = isDown(), highlighted = isOver() || down, enabled = isEnabled();
    if ((lit && enabled) || pulsing)  // a pulsing pill shows a job running behind it, enabled or not
        return down ? std::pair<int, float> { static_cast<int>(Glow::pressed), 1.0f }
                    : std::pair<int, float> { static_cast<int>(Glow::normal), highlighted ? 1.0f : 0.92f };
    if (highlighted && enabled)
        return { static_cast<int>(Glow::hover), 0.85f };
    return { -1, 0.0f };
}

void NeonPill::paintGlow(juce::Graphics& g)
{
    const auto [kind, opacity] = glowLook();
    if (kind < 0)
        return;
    const auto& image = glowImage(static_cast<Glow>(kind));
    if (!image.isValid())
        return;
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const float s = isDown() ? 0.96f : 1.0f;
    // The sine moves this between 0.55 and 1.0; at phase 0 it is 0.55 + 0.45 x 0.5 = 0.775. At
    // rest, the opacity of 0.92 brings the range to about 0.51..0.92. Only the normal glow
    // breathes.
    const float b = pulsing && kind == static_cast<int>(Glow::normal)
                        ? 0.55f + 0.45f * (0.5f + 0.5f * std::sin(pulsePhase))
                        : 1.0f;
    juce::Graphics::ScopedSaveState state(g);
    // The shrink of a pressed pill is about its centre and applies to the widget's and the layer's
    // halves alike, so they still meet at the pill's edge.
    g.addTransform(juce::AffineTransform::scale(s, s, w * 0.5f, h * 0.5f));
    g.setOpacity(opacity * b);
    g.drawImageAt(image, -margin(), -margin());
}

void NeonPill::setPulsing(bool on)
{
    if (pulsing == on)
        return;
    pulsing = on;
    // Starting while hidden is harmless: the first tick stops the timer again, and the layer's
    // callback restarts it once the pill shows.
    if (on)
        startTimerHz(kPulseHz);
    else
        stopTimer();
    layer.refresh();
    repaint();
}

void NeonPill::timerCallback()
{
    if (!visibleInItsWindow(*this)) {
        stopTimer();
        return;
    }
    pulsePhase += kPulseStep;
    layer.repaint();
    repaint();
}

void NeonPill::resized()
{
    // The images are made for one exact size, so a new size makes them stale.
    rebuild();
}

void NeonPill::buttonStateChanged()
{
    // juce::Button repaints itself on a state change, but not the layer that holds the outer glow.
    layer.refresh();
}

void NeonPill::enablementChanged()
{
    layer.refresh();
    repaint();
}

void NeonPill::mouseUp(const juce::MouseEvent& e)
{
    // Screen positions are used so that a pill scrolled along under the pointer still counts as
    // dragged; its local coordinates would hardly change.
    const auto moved = e.getScreenPosition() - e.getMouseDownScreenPosition();
    const int distance = static_cast<int>(std::sqrt(static_cast<double>(moved.x) * moved.x
                                                    + static_cast<double>(moved.y) * moved.y));
    // Returning before Button::mouseUp suppresses the click, and the state has to be reset by hand
    // or the pill would stay pressed. The distance is truncated: 5.9 px counts as 5.
    if (distance > kClickSlop) {
        setState(juce::Button::buttonNormal);
        return;
    }
    // The hold is measured on release, so the handler runs when the button goes up, in place of
    // the click. Without a handler, a long hold is an ordinary click.
    if (onLongPress && (e.eventTime - e.mouseDownTime).inMilliseconds() >= kLongPressMs) {
        setState(juce::Button::buttonNormal);
        onLongPress();
        return;
    }
    juce::Button::mouseUp(e);
}

void NeonPill::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const bool enabled = isEnabled();

    // The part of the glow outside the pill belongs to the layer: it follows a change of look made
    // without a state change (`lit` set by the owner).
    const auto look = glowLook();
    // Repainting the layer also dirties the area under the pill, so doing it unconditionally would
    // make each paint request the next.
    if (look != paintedLook) {
        paintedLook = look;
        layer.repaint();  // painting: no changes to the component tree here
    }
    paintGlow(g);
    const bool glowing = look.first >= 0;
    if (!glowing) {
        g.setColour(kHairline);
        // The 2 px inset and the corner match the frame of pillGlow, so the outline stays in place
        // when the glow appears: at 40 px high, the corner is 18 in both.
        g.drawRoundedRectangle(2.0f, 2.0f, std::max(0.0f, w - 4.0f), std::max(0.0f, h - 4.0f), h * 0.5f - 2.0f, 1.0f);
    }

    // The first match wins. A pressed pill ignores the owner's colour, while that colour overrides
    // the lit, hovered and disabled ones. A pulsing pill keeps the lit text colour even when
    // disabled.
    juce::Colour text;
    if (down)
        text = kPressedCore;
    else if (hasTextColour)
        text = textColour;
    else if (look.first == static_cast<int>(Glow::normal))
        text = kCore;
    else if (!enabled)
        text = kLabelDim;
    else
        text = lit ? kCore : (highlighted ? kInk : kLabel);
    const float s = down ? 0.96f : 1.0f;
    juce::Graphics::ScopedSaveState state(g);
    g.addTransform(juce::AffineTransform::scale(s, s, w * 0.5f, h * 0.5f));
    g.setColour(text);
    g.setFont(inter(15.0f));
    // A text too long for the pill ends in an ellipsis inside the rounded ends.
    const int pad = std::max(6, getHeight() / 4);
    g.drawText(getButtonText(), getLocalBounds().reduced(pad, 0), juce::Justification::centred, true);
}

// ---- SegmentedSelector ----------------------------------------------------------------------

SegmentedSelector::SegmentedSelector(const juce::StringArray& labels, float pillScale)
{
    for (int i = 0; i < labels.size(); ++i) {
        auto* pill = pills.add(new NeonPill(labels[i]));
        pill->scale = pillScale;
        // The scale was set after construction, so the margin has to be worked out again.
        pill->rebuild();
        pill->lit = i == 0;
        pill->onClick = [this, i] { setSelected(i, true); };
        addAndMakeVisible(pill);
    }
}

void SegmentedSelector::setSelected(int index, bool notify)
{
    // Any negative index means no selection, and one past the end selects the last pill: with
    // three pills, -5 becomes -1 and 7 becomes 2. onChange receives this clamped index, and also
    // fires when the selection is unchanged.
    selected = index < 0 ? -1 : std::min(index, pills.size() - 1);
    for (int i = 0; i < pills.size(); ++i) {
        pills[i]->lit = i == selected;
        pills[i]->repaint();
    }
    if (notify && onChange)
        onChange(selected);
}

void SegmentedSelector::setSelectorEnabled(bool enabled)
{
    for (auto* pill : pills)
        pill->setEnabled(enabled);
}

void SegmentedSelector::resized()
{
    const int n = pills.size();
    if (n == 0)
        return;
    // There are n segments but n - 1 gaps, hence the one gap added back. With a gap of 10, three
    // pills in 320 px get (320 - 30 + 10) / 3 = 100 each. The division rounds down, so a few
    // pixels may stay free at the right.
    const int segment = (getWidth() - kGap * n + kGap) / n;
    for (int k = 0; k < n; ++k)
        pills[k]->setBounds(k * (segment + kGap), 0, segment, getHeight());
}

// ---- RotaryKnob -----------------------------------------------------------------------------

RotaryKnob::RotaryKnob(const juce::String& caption) : label(caption) {}

void RotaryKnob::setValue(double newValue, bool notify)
{
    value = juce::jlimit(0.0, 1.0, newValue);
    if (notify && onChange)
        onChange(value);
    repaint();
}

void RotaryKnob::setKnobEnabled(bool enabled)
{
    if (knobEnabled == enabled)
        return;
    knobEnabled = enabled;
    // A disabled knob lets the mouse through to what lies behind it.
    setInterceptsMouseClicks(enabled, enabled);
    repaint();
}

void RotaryKnob::mouseDown(const juce::MouseEvent& e)
{
    if (!knobEnabled)
        return;
    dragStartValue = value;
    dragStartPos = e.position;
    dragDecided = !horizontalDrag;
}

void RotaryKnob::mouseDrag(const juce::MouseEvent& e)
{
    if (!knobEnabled)
        return;
    const auto delta = e.position - dragStartPos;
    if (horizontalDrag && !claimHorizontalDrag(*this, dragDecided, delta))
        return;
    const double change = horizontalDrag ? delta.x : -delta.y;
    // Computed from the value at mouse-down, not from the previous event, so overshoot is not
    // accumulated. From 0.5, 150 px gives 1.0 after clamping, and coming back to 50 px gives 0.75.
    value = juce::jlimit(0.0, 1.0, dragStartValue + change / kDragRange);
    if (onChange)
        onChange(value);
    repaint();
}

void RotaryKnob::mouseUp(const juce::MouseEvent&)
{
    // Not conditional on knobEnabled: a knob disabled during a drag must still give the gesture
    // back to the viewport.
    if (horizontalDrag)
        releaseHorizontalDrag(*this, dragDecided);
}

void RotaryKnob::paint(juce::Graphics& g)
{
    const int x = 0, y = 0, w = getWidth(), h = getHeight();
    const int ch = std::min(h, 14);
    const int kh = h - ch;
    drawCapsLabel(g, label, { x, y + kh, w, ch }, kLabel, 9.0f, 2.0f, juce::Justification::centred);

    const float d = static_cast<float>(std::min(kh, w) - 6);
    if (d <= 0.0f)
        return;  // no room for the knob inside its margins
    const float cx = static_cast<float>(x + w / 2), cy = static_cast<float>(y + kh / 2);
    const float t = 0.11f * d;
    // Leaves room for the thumb's halo, whose radius is also 0.11 d: centred on this radius, it
    // just touches the circle of diameter d.
    const float r = 0.5f * d - t;
    const juce::PathStrokeType::JointStyle joint = juce::PathStrokeType::curved;
    const juce::PathStrokeType::EndCapStyle cap = juce::PathStrokeType::rounded;

    g.setColour(kTrack);
    g.strokePath(arcPath(cx, cy, r, 270.0f), juce::PathStrokeType(0.075f * d, joint, cap));

    const float sweep = 270.0f * static_cast<float>(value);
    // Below about 0.4 % the arc is left out, since its round caps alone would show as a blob.
    if (sweep > 1.0f) {
        const auto arc = arcPath(cx, cy, r, sweep);
        g.setColour(knobEnabled ? kNeon.withAlpha(0.55f) : kLabel.withAlpha(0.3f));
        g.strokePath(arc, juce::PathStrokeType(t, joint, cap));
        g.setColour(knobEnabled ? kCore : kLabelDim);
        g.strokePath(arc, juce::PathStrokeType(0.05f * d, joint, cap));
    }

    // Uses the start angle of arcPath, which puts the thumb at the arc's end: a value of 0.5 gives
    // 135 + 135 = 270 degrees, straight up.
    const float a = juce::degreesToRadians(135.0f + sweep);
    const juce::Point<float> thumb(cx + r * std::cos(a), cy + r * std::sin(a));
    const auto thumbColour = knobEnabled ? kWhiteGlow : kLabelDim;
    g.setColour(thumbColour.withAlpha(0.3f));
    fillCircle(g, thumb, 0.22f * d);
    g.setColour(thumbColour);
    fillCircle(g, thumb, 0.1f * d);

    const int di = static_cast<int>(d), th = static_cast<int>(0.4f * d);
    g.setColour(knobEnabled ? kInk : kLabelDim);
    g.setFont(inter(0.18f * d));
    const juce::Rectangle<int> valueArea(x + (w - di) / 2, y + (kh - th) / 2, di, th);
    if (valueText)
        g.drawFittedText(valueText(value), valueArea, juce::Justification::centred, 1, 0.7f);
    else
        g.drawText(juce::String(juce::roundToInt(value * 100.0)) + "%", valueArea, juce::Justification::centred, false);
}

// ---- GlowSlider -----------------------------------------------------------------------------

float GlowSlider::endPad() const
{
    // The radius of the thumb's halo in paint() plus 4 px: 1.6 x 6 + 4 = 13.6 highlighted, 1.6 x 4
    // + 4 = 10.4 otherwise. Change these together.
    return highlighted ? 13.6f : 10.4f;
}

float GlowSlider::thumbX() const
{
    const float pad = endPad();
    // The inverse of setFromMouse, so both need the same padding and minimum width. At 220 px, not
    // highlighted, 199.2 px are usable and a value of 0.5 lies at 10.4 + 99.6 = 110.
    return pad + std::max(1.0f, static_cast<float>(getWidth()) - 2.0f * pad) * static_cast<float>(value);
}

void GlowSlider::setFromMouse(const juce::MouseEvent& e)
{
    const float pad = endPad();
    const float usable = std::max(1.0f, static_cast<float>(getWidth()) - 2.0f * pad);
    // Absolute positioning: the thumb jumps to the pointer, and positions in the end padding clamp
    // to 0 or 1.
    value = juce::jlimit(0.0, 1.0, static_cast<double>((e.position.x - pad) / usable));
    if (onChange)
        onChange(value);
    repaint();
}

void GlowSlider::mouseDown(const juce::MouseEvent& e)
{
    mouseDownPos = e.position;
    dragDecided = !viewportDrag;
    // In a viewport, a press may be the start of a scroll, so the value waits for a claimed drag
    // or a tap.
    if (!viewportDrag)
        setFromMouse(e);
}

void GlowSlider::mouseDrag(const juce::MouseEvent& e)
{
    if (viewportDrag && !claimHorizontalDrag(*this, dragDecided, e.position - mouseDownPos))
        return;
    setFromMouse(e);
}

void GlowSlider::mouseUp(const juce::MouseEvent& e)
{
    if (!viewportDrag)
        return;
    // A tap sets the value on release. This must come before the release below, which clears
    // dragDecided.
    if (!dragDecided && e.position.getDistanceFrom(mouseDownPos) < kDragDecide)
        setFromMouse(e);
    releaseHorizontalDrag(*this, dragDecided);
}

void GlowSlider::paint(juce::Graphics& g)
{
    const float pad = endPad();
    const float cy = static_cast<float>(getHeight()) * 0.5f;
    const float tx = thumbX();

    g.setColour(kTrack);
    g.drawLine(pad, cy, static_cast<float>(getWidth()) - pad, cy, 3.0f);
    if (highlighted && tx > pad + 0.5f) {
        g.setColour(kNeon.withAlpha(0.5f));
        g.drawLine(pad, cy, tx, cy, 6.0f);
        g.setColour(kCore);
        g.drawLine(pad, cy, tx, cy, 3.0f);
    }
    const float tr = highlighted ? 6.0f : 4.0f;
    g.setColour(kWhiteGlow.withAlpha(0.3f));
    fillCircle(g, { tx, cy }, 2.0f * 1.6f * tr);
    g.setColour(highlighted ? kWhiteGlow : kLabel);
    fillCircle(g, { tx, cy }, 2.0f * tr);
}

// ---- NavBar ---------------------------------------------------------------------------------

namespace {

const char* const kNavCells[] = { "Library", "Studio", "Export" };
// Eleven units span the 30 px icon box.
constexpr float kGrid = 30.0f / 11.0f;  // the icons' grid unit
constexpr float kDiscDiameter = 19.0f * kGrid;  // 51.818184: the selected cell's disc

}  // namespace

NavBar::NavBar() : discLayer(*this, 0, [this](juce::Graphics& g) { paintDisc(g); }) {}

// Must agree with the icon box computed in paint(), or the disc would sit off its icon. Both lift
// the icon 4 grid units above the middle, leaving room for the caption.
juce::Point<float> NavBar::iconCentre(int i) const
{
    const float cw = static_cast<float>(getWidth()) / 3.0f, h = static_cast<float>(getHeight());
    return { static_cast<float>(i) * cw + cw / 2.0f, (h - 30.0f) / 2.0f - 4.0f * kGrid + 15.0f };
}

void NavBar::resized()
{
    // The selected disc may rise above the bar: the layer above gets the room it needs.
    const float top = iconCentre(0).y - kDiscDiameter / 2.0f;
    // For a bar 60 px high, the icon centre is at about 19.09 and the disc's top at -6.82, so the
    // margin is 7 + 1 = 8. From 74 px up the disc fits and no margin is needed.
    discLayer.setMargin(top < 0.0f ? static_cast<int>(std::ceil(-top)) + 1 : 0);
}

void NavBar::refresh()
{
    discLayer.refresh();
    repaint();
}

void NavBar::paintDisc(juce::Graphics& g)
{
    if (selected < 0 || selected > 2)
        return;
    g.setColour(kCobalt.withAlpha(0.25f));
    fillCircle(g, iconCentre(selected), kDiscDiameter);
}

juce::Rectangle<float> NavBar::cellBounds(int i) const
{
    const float cw = static_cast<float>(getWidth()) / 3.0f;
    return { static_cast<float>(i) * cw, 0.0f, cw, static_cast<float>(getHeight()) };
}

// Reports the cell under the release point and leaves `selected` untouched. On a bar 300 px wide,
// x = 250 gives cell 2, and a release beyond either end is clamped to the nearest cell.
void NavBar::mouseUp(const juce::MouseEvent& e)
{
    if (!onSelect)
        return;
    const float cw = static_cast<float>(getWidth()) / 3.0f;
    const int cell = cw > 0.0f ? juce::jlimit(0, 2, static_cast<int>(e.position.x / cw)) : 0;
    onSelect(cell);
}

void NavBar::paint(juce::Graphics& g)
{
    const float width = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    // Catches a selection changed without refresh(), so that the part of the disc above the bar
    // follows.
    if (paintedSelected != selected) {
        paintedSelected = selected;
        discLayer.repaint();
    }
    g.setColour(kHairline);
    g.fillRect(0.0f, 0.0f, width, 1.0f);
    paintDisc(g);

    const float cw = width / 3.0f;
    const float lh = std::min(h, 16.0f);
    const float line = 0.8f * kGrid;  // 2.181818
    for (int i = 0; i < 3; ++i) {
        const float x = static_cast<float>(i) * cw;
        const juce::Rectangle<float> box(x + (cw - 30.0f) / 2.0f, (h - 30.0f) / 2.0f - 4.0f * kGrid, 30.0f, 30.0f);
        const auto centre = box.getCentre();
        const float icx = centre.x, icy = centre.y;
        const bool isSelected = i == selected;
        const auto colour = isSelected ? kCobalt : kLabel;

        g.setColour(colour);
        switch (i) {
        case 0:  // a record
            g.drawEllipse(box, line);
            g.drawEllipse(juce::Rectangle<float>(5.0f * kGrid, 5.0f * kGrid).withCentre(centre), 0.7f * kGrid);
            fillCircle(g, centre, 1.5f * kGrid);
            break;
        case 1:  // a dial
            g.drawEllipse(box, line);
            fillCircle(g, centre, 1.5f * kGrid);
            g.drawLine(icx + 3.0f * kGrid, icy - 4.0f * kGrid, icx - 1.5f * kGrid, icy + 1.5f * kGrid, line);
            break;
        default:  // an arrow into a tray
            g.drawRoundedRectangle(box.getX(), icy + kGrid, 30.0f, 4.0f * kGrid, kGrid, line);
            g.drawLine(icx, icy - 4.0f * kGrid, icx, icy + kGrid, line);
            g.drawLine(icx, icy - 4.0f * kGrid, icx - 2.0f * kGrid, icy - 2.0f * kGrid, line);
            g.drawLine(icx, icy - 4.0f * kGrid, icx + 2.0f * kGrid, icy - 2.0f * kGrid, line);
            break;
        }

        g.setFont(inter(11.0f));
        g.drawText(kNavCells[i], juce::Rectangle<float>(x, h - lh, cw, lh), juce::Justification::centred, false);
        if (isSelected)
            g.fillEllipse(icx - 1.5f, h - lh - 3.0f, 3.0f, 3.0f);
    }
}

// ---- GoldWordmark ---------------------------------------------------------------------------

void GoldWordmark::paint(juce::Graphics& g)
{
    // The wordmark's width-to-height ratio; it has to equal the one drawWordmark uses, or fit and
    // halo would be off.
    constexpr float kAspect = 3.5743f;
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    // The tighter of two limits, full width or 62 % of the height. In 200 x 60 these are 55.96 and
    // 37.2, so the wordmark is 37.2 px tall and hw, half its width, about 66.5.
    const float wh = std::min(w / kAspect, 0.62f * h);
    const float hw = kAspect * wh * 0.5f;
    if (!(hw > 0.0f) || !(h > 0.0f))
        return;
    const juce::Point<float> centre(hw, h / 2.0f);
    {
        juce::Graphics::ScopedSaveState state(g);
        // Squashes a circle of radius hw into an ellipse as tall as the component; in the 200 x 60
        // case the factor is 30 / 66.5 = 0.45. The saved state ends with this block, so the
        // wordmark itself is not squashed.
        g.addTransform(juce::AffineTransform::scale(1.0f, (h / 2.0f) / hw, centre.x, centre.y));
        juce::ColourGradient halo(kGold.withAlpha(0.24f), centre, kGold.withAlpha(0.0f), centre.translated(hw, 0.0f),
                                  true);
        halo.addColour(0.55, kGold.withAlpha(0.08f));
        g.setGradientFill(halo);
        g.fillEllipse(juce::Rectangle<float>(2.0f * hw, 2.0f * hw).withCentre(centre));
    }
    g.setColour(kInk);
    drawWordmark(g, 0.0f, h / 2.0f - wh / 2.0f, wh);
}

}  // namespace Zolt
