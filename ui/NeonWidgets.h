// The widget kit: the application's own controls, painted with the palette of NeonUI.h.
// They know nothing of the controller: owners read their public state and set the callbacks,
// which run on the message thread. Knob and slider values are 0..1.
#pragma once

#include "ui/NeonUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>

namespace Zolt {

// A glow painted around a widget, outside the widget's own bounds: a paint-only sibling placed just
// behind the widget (behind its SegmentedSelector, for a selector's pill) and `margin` px larger on
// every side. It paints the widget's `paintGlow` everywhere but over the widget itself, which paints
// the same glow inside its bounds; it takes no clicks and follows the widget's place and visibility.
class GlowLayer : public juce::Component, private juce::ComponentMovementWatcher {
public:
    GlowLayer(juce::Component& owner, int margin, std::function<void(juce::Graphics&)> paintGlow);
    ~GlowLayer() override;

    std::function<void()> onShowingChanged;  // the widget was shown or hidden (with a parent too)

    void setMargin(int newMargin);
    int getMargin() const { return margin; }
    // Re-attaches behind the widget where needed and repaints the glow (call when its look changed).
    void refresh();

    void paint(juce::Graphics& g) override;

private:
    void componentMovedOrResized(bool wasMoved, bool wasResized) override;
    void componentPeerChanged() override {}
    void componentVisibilityChanged() override;
    // Any visibility change of the widget or a parent, also where nothing is on the screen.
    void componentVisibilityChanged(juce::Component& component) override;
    using juce::ComponentMovementWatcher::componentMovedOrResized;

    juce::Component* anchor() const;  // the widget, or the selector that holds it
    void follow();

    juce::Component& owner;
    int margin;
    std::function<void(juce::Graphics&)> paintGlow;
};

// The application's button: a glowing pill. Lit pills glow blue (brighter under the mouse, red
// while pressed); unlit ones are a hairline outline that glows white under the mouse. The glow
// spreads beyond the pill's bounds through a GlowLayer. A disabled pill has no glow; a pulsing pill
// (a job running behind it) glows and breathes, lit or not, enabled or not. A press that wanders 13 px
// or more is no click; with `onLongPress` set, a press of 500 ms or more runs it instead of the
// click.
class NeonPill : public juce::Button, private juce::Timer {
public:
    explicit NeonPill(const juce::String& text);

    // Drops the glow images after `scale` changed; they are rendered again when first painted.
    void rebuild();
    // Starts or stops the breathing of the lit glow (30 Hz).
    void setPulsing(bool on);

    enum class Glow { normal, pressed, hover };
    // The glow image of `kind` for the current size and scale, rendered on first use: margin() px
    // larger than the pill on every side. Null when the pill is too small.
    const juce::Image& glowImage(Glow kind);
    int margin() const;
    // Paints the glow of the current state, in the pill's coordinates (also outside its bounds).
    void paintGlow(juce::Graphics& g);

    std::function<void()> onLongPress;
    float scale = 1.0f;        // multiplies the glow's stroke width and radius
    bool lit = true;           // lit neon style; false: quiet hairline style (repaint after changing)
    bool hasTextColour = false;
    bool pulsing = false;
    float pulsePhase = 0.0f;   // radians
    juce::Colour textColour;   // used when hasTextColour

    static constexpr int kClickSlop = 12;       // px a press may wander and still click
    static constexpr int kLongPressMs = 500;

    void mouseUp(const juce::MouseEvent& e) override;
    void resized() override;
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
    void buttonStateChanged() override;
    void enablementChanged() override;

private:
    void timerCallback() override;
    // What the glow looks like now: which image and how bright (0 for none).
    std::pair<int, float> glowLook() const;

    juce::Image images[3];       // by Glow, rendered on first use
    std::pair<int, float> paintedLook { -1, 0.0f };
    GlowLayer layer;
};

// A row of pills of which one is selected (lit). `selected` is -1 when none is.
class SegmentedSelector : public juce::Component {
public:
    SegmentedSelector(const juce::StringArray& labels, float pillScale);

    // Selects `index` (clamped to the last segment; negative: none) and, with `notify`, runs onChange.
    void setSelected(int index, bool notify);
    void setSelectorEnabled(bool enabled);

    std::function<void(int)> onChange;
    juce::OwnedArray<NeonPill> pills;
    int selected = 0;

    static constexpr int kGap = 8;

    void resized() override;
};

// A 270-degree arc knob with its value in percent (or in its unit, through `valueText`) and a caption below. Dragging up 200 px sweeps the
// whole range (or right, with `horizontalDrag`, for knobs inside a vertically scrolling viewport).
class RotaryKnob : public juce::Component {
public:
    explicit RotaryKnob(const juce::String& label);

    void setValue(double newValue, bool notify);  // clamped to 0..1
    void setKnobEnabled(bool enabled);

    std::function<void(double)> onChange;
    std::function<juce::String(double)> valueText;  // the value's text in its unit; percent when empty
    juce::String label;
    double value = 0.0;
    double dragStartValue = 0.0;
    juce::Point<float> dragStartPos;
    bool knobEnabled = true;
    bool horizontalDrag = false;
    bool dragDecided = false;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
};

// A horizontal slider with a glowing fill up to its thumb; a click jumps to the pointer.
class GlowSlider : public juce::Component {
public:
    GlowSlider() = default;

    float endPad() const;  // inset of the track's ends: 13.6 highlighted, else 10.4
    float thumbX() const;
    void setFromMouse(const juce::MouseEvent& e);

    std::function<void(double)> onChange;
    double value = 0.5;
    bool highlighted = true;    // glowing style; false shows an inactive control
    bool viewportDrag = false;  // tap or horizontal drag, for sliders inside a scrolling viewport
    bool dragDecided = false;
    juce::Point<float> mouseDownPos;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
};

// The navigation bar at the bottom of the main window: "Library", "Studio", "Export". A click runs
// onSelect with the cell; the owner sets `selected` after switching views.
class NavBar : public juce::Component {
public:
    NavBar();

    // Repaints the bar and the selected disc's glow above it (after changing `selected`).
    void refresh();
    void paintDisc(juce::Graphics& g);

    juce::Rectangle<float> cellBounds(int i) const;

    std::function<void(int)> onSelect;
    int selected = 0;

    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    juce::Point<float> iconCentre(int i) const;
    int paintedSelected = -1;
    GlowLayer discLayer;
};

// The wordmark in kInk on a soft gold halo, left-aligned and vertically centred.
class GoldWordmark : public juce::Component {
public:
    GoldWordmark() = default;
    void paint(juce::Graphics& g) override;
};

}  // namespace Zolt
