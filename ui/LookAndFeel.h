// The neon style for the framework's own controls: window backgrounds, alert windows and their
// buttons, text editors, combo boxes, pop-up menus and the window's menu bar. The application's
// widgets (NeonWidgets.h) paint themselves and do not need it.
//
// The controller owns one instance, makes it the default look and feel and removes it as the
// default (juce::LookAndFeel::setDefaultLookAndFeel(nullptr)) before destroying it.
#pragma once

#include "ui/NeonUI.h"
#include "ui/NeonWidgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>

namespace Zolt {

class LookAndFeel : public juce::LookAndFeel_V4 {
public:
    // A framework button's glow: painted by the button inside its bounds and by a layer behind it around them.
    // It is kept in the button's properties, so it goes with the button.
    struct ButtonGlow : juce::ReferenceCountedObject {
        static constexpr float kStroke = 2.6f;
        static constexpr float kRadius = 9.0f;

        explicit ButtonGlow(juce::Button& b)
            : button(b), layer(b, pillGlowMargin(kStroke, kRadius), [this](juce::Graphics& g) { paint(g); })
        {
        }

        static ButtonGlow& of(juce::Button& button)
        {
            static const juce::Identifier key("zoltGlow");
            if (auto* held = dynamic_cast<ButtonGlow*>(button.getProperties()[key].getObject()))
                return *held;
            auto* made = new ButtonGlow(button);
            button.getProperties().set(key, juce::var(made));
            // Placed behind the button once this paint is over.
            juce::MessageManager::callAsync([safe = juce::Component::SafePointer<juce::Button>(&button), made] {
                if (safe != nullptr)
                    made->layer.refresh();
            });
            return *made;
        }

        // In the button's coordinates, also outside its bounds.
        void paint(juce::Graphics& g) const
        {
            if (opacity <= 0.0f)
                return;
            const auto recipe = pillGlow(button.getWidth(), button.getHeight(), kNeon, kStroke, kRadius, true, kCore);
            g.setOpacity(opacity);
            g.drawImageAt(glowImage(recipe), -recipe.margin, -recipe.margin);
            g.setOpacity(1.0f);
        }

        juce::Button& button;
        float opacity = -1.0f;  // as last painted; 0 for none
        GlowLayer layer;
    };

    static constexpr int kPopupBorder = 16;        // keeps the rows inside the frame
    static constexpr float kPopupFrameInset = 11;  // the outer 11 px belong to the glow
    static constexpr float kPopupCorner = 15;

    LookAndFeel()
    {
        setDefaultSansSerifTypeface(interFace());
        setColour(juce::ResizableWindow::backgroundColourId, kBlack);
        setColour(juce::TextEditor::backgroundColourId, kSurface);
        setColour(juce::TextEditor::textColourId, kInk);
        setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
        setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
        setColour(juce::PopupMenu::backgroundColourId, juce::Colours::transparentBlack);
        setColour(juce::AlertWindow::backgroundColourId, juce::Colours::transparentBlack);
        setColour(juce::AlertWindow::outlineColourId, juce::Colours::transparentBlack);
        setColour(juce::AlertWindow::textColourId, kInk);
        setColour(juce::TooltipWindow::backgroundColourId, kSurface);
        setColour(juce::TooltipWindow::textColourId, kInk);
        setColour(juce::TooltipWindow::outlineColourId, kHairline);
        // A file chooser's selected row in the accent, brighter than the list behind it.
        setColour(juce::DirectoryContentsDisplayComponent::highlightColourId, kCobalt);
        setColour(juce::DirectoryContentsDisplayComponent::highlightedTextColourId, kCore);
    }

    // Framework fonts without a face of their own use Inter; bold ones the embedded bold Inter,
    // since the framework would otherwise look for a bold face among the installed fonts.
    juce::Typeface::Ptr getTypefaceForFont(const juce::Font& font) override
    {
        if (font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName() && font.isBold())
            return interBoldFace();
        return juce::LookAndFeel_V4::getTypefaceForFont(font);
    }

    // ---- buttons ----------------------------------------------------------------------------

    // A button that only Escape triggers (a dialog's "Cancel") is quiet: a hairline outline, lighter
    // under the mouse, so that the default button stands out. So is one made quiet (makeQuiet), such as
    // an answer that only its own click gives.
    static bool isQuiet(const juce::Button& button)
    {
        return static_cast<bool>(button.getProperties()[quietProperty()])
               || (button.isRegisteredForShortcut(juce::KeyPress(juce::KeyPress::escapeKey))
                   && !button.isRegisteredForShortcut(juce::KeyPress(juce::KeyPress::returnKey)));
    }
    static void makeQuiet(juce::Button& button) { button.getProperties().set(quietProperty(), true); }
    static juce::Identifier quietProperty()
    {
        static const juce::Identifier id("zoltQuiet");
        return id;
    }

    // A glowing pill whose glow spreads beyond the button through a layer behind it; a disabled or quiet
    // button is an outline with no glow.
    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&, bool highlighted,
                              bool down) override
    {
        const int w = button.getWidth(), h = button.getHeight();
        if (w < 5 || h < 5)
            return;
        auto& glow = ButtonGlow::of(button);
        const bool quiet = isQuiet(button);
        const float opacity = !button.isEnabled() || quiet ? 0.0f : down ? 0.75f : (highlighted ? 1.0f : 0.92f);
        if (glow.opacity != opacity) {
            glow.opacity = opacity;
            glow.layer.repaint();
        }
        if (!button.isEnabled() || quiet) {
            const bool lighter = quiet && button.isEnabled() && (highlighted || down);
            g.setColour(lighter ? kLabel : quiet && button.isEnabled() ? kLabelDim : kHairline);
            g.drawRoundedRectangle(2.0f, 2.0f, static_cast<float>(w) - 4.0f, static_cast<float>(h) - 4.0f,
                                   static_cast<float>(h) * 0.5f - 2.0f, 1.0f);
            return;
        }
        glow.paint(g);
    }

    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool) override
    {
        g.setColour(button.isEnabled() ? kCore : kLabel);
        g.setFont(inter(15.0f));
        g.drawText(button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, false);
    }

    // ---- alerts -----------------------------------------------------------------------------

    // An opaque rectangle with a hairline edge: without a compositing window manager a desktop
    // window's transparent corners would show black. No drop shadow, for the same reason.
    void drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                      juce::TextLayout& layout) override
    {
        g.fillAll(kSurface);
        g.setColour(kHairline.withMultipliedAlpha(2.0f));
        g.drawRect(alert.getLocalBounds(), 1);
        layout.draw(g, textArea.toFloat());
    }

    int getAlertBoxWindowFlags() override { return juce::ComponentPeer::windowAppearsOnTaskbar; }

    juce::Font getAlertWindowTitleFont() override { return grotesk(19.0f); }
    juce::Font getAlertWindowMessageFont() override { return inter(14.5f); }
    juce::Font getAlertWindowFont() override { return inter(14.0f); }

    // ---- text editors -----------------------------------------------------------------------

    void fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor&) override
    {
        g.setColour(kBlack);
        g.fillRoundedRectangle(fieldFrame(width, height), 6.0f);
    }

    void drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override
    {
        const bool focused = editor.hasKeyboardFocus(true);
        g.setColour(kNeon.withAlpha(focused ? 0.95f : 0.35f));
        g.drawRoundedRectangle(fieldFrame(width, height), 6.0f, focused ? 1.4f : 1.0f);
    }

    // ---- pop-up menus -----------------------------------------------------------------------

    // The glow of a menu's frame, rendered once per menu size.
    static GlowRecipe popupGlow(int width, int height)
    {
        GlowRecipe r;
        r.width = width;
        r.height = height;
        r.frame = popupFrame(width, height);
        r.corner = kPopupCorner;
        r.glow = kNeon;
        r.glowStroke = 2.4f;
        r.glowRadius = 13.0f;
        // Faded out within the frame's inset: no band runs square to the menu's corners.
        r.outsideRadius = kPopupFrameInset / 3.0f;
        r.glowAlpha = 0.9f;
        return r;
    }

    void drawPopupMenuBackground(juce::Graphics& g, int width, int height) override
    {
        paintPopupMenuBackground(g, width, height, true);
    }

    // A menu inside a window paints over the window's own picture, which must stay around the frame.
    void drawPopupMenuBackgroundWithOptions(juce::Graphics& g, int width, int height,
                                            const juce::PopupMenu::Options& options) override
    {
        paintPopupMenuBackground(g, width, height, options.getParentComponent() == nullptr);
    }

    void paintPopupMenuBackground(juce::Graphics& g, int width, int height, bool onDesktop)
    {
        if (onDesktop)
            clear(g, { width, height });
        const auto r = popupFrame(width, height);
        g.drawImageAt(glowImage(popupGlow(width, height)), 0, 0);
        g.setColour(kSurface);
        g.fillRoundedRectangle(r, kPopupCorner);
        g.setColour(kNeon.withAlpha(0.12f));
        g.fillRoundedRectangle(r, kPopupCorner);
        g.setColour(kNeon.withAlpha(0.95f));
        g.drawRoundedRectangle(r, kPopupCorner, 1.6f);
        g.setColour(kBlueBright.withAlpha(0.85f));
        g.drawRoundedRectangle(r, kPopupCorner, 0.8f);
    }

    // The framework lays a menu's rows across its whole width and keeps the border only above and
    // below them: each row is drawn inside the border on the left and right too.
    void drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& row, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String&, const juce::Drawable*, const juce::Colour*) override
    {
        const auto area = row.reduced(std::min(kPopupBorder, std::max(0, row.getWidth() / 2)), 0);
        const float x = static_cast<float>(area.getX()), y = static_cast<float>(area.getY());
        const float w = static_cast<float>(area.getWidth());
        const int hi = area.getHeight();
        const float h = static_cast<float>(hi);

        if (isSeparator) {
            g.setColour(kHairline);
            g.fillRect(x + 8.0f, y + std::max(h, 0.0f) * 0.5f, std::max(0.0f, w - 16.0f), 1.0f);
            return;
        }
        if (isHighlighted && isActive) {
            g.setColour(kCobalt.withAlpha(0.16f));
            g.fillRoundedRectangle(x + 4.0f, y + 1.0f, std::max(0.0f, w - 8.0f), std::max(0.0f, h - 2.0f), 7.0f);
        }
        if (isTicked) {
            const float m = std::max(0.0f, 0.44f * h);
            auto tick = getTickShape(1.0f);
            g.setColour(isActive ? kCobalt : kLabelDim);
            g.fillPath(tick, tick.getTransformToScaleToFit(x + 0.28f * h, y + 0.28f * h, m, m, true));
        }
        g.setColour(!isActive ? kLabelDim : (isHighlighted ? kCore : kInk));
        g.setFont(getPopupMenuFont());
        const int textWidth = std::max(0, std::max(0, area.getWidth() - 4) - hi - 12);
        g.drawFittedText(text, area.getX() + hi + 6, area.getY(), textWidth, std::max(0, hi),
                         juce::Justification::centredLeft, 1);
        if (hasSubMenu) {
            const float side = std::min(w, h);
            const float cx = x + w - side * 0.5f, cy = y + h * 0.5f, s = 0.15f * h;
            juce::Path chevron;
            chevron.startNewSubPath(cx - s / 2.0f, cy - s);
            chevron.lineTo(cx + s / 2.0f, cy);
            chevron.lineTo(cx - s / 2.0f, cy + s);
            g.setColour(kCobalt);
            g.strokePath(chevron, juce::PathStrokeType(1.4f));
        }
    }

    juce::Font getPopupMenuFont() override { return grotesk(14.0f); }

    void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                   int& idealWidth, int& idealHeight) override
    {
        if (isSeparator) {
            idealWidth = 60;
            idealHeight = 9;
            return;
        }
        const auto font = getPopupMenuFont();
        idealHeight = std::max(standardMenuItemHeight, juce::roundToInt(font.getHeight() * 1.9f));
        idealWidth = static_cast<int>(std::ceil(font.getStringWidthFloat(text))) + idealHeight + 28;
    }

    // Every menu with a target (the menu bar's, a drop-down's) opens inside the target's window,
    // where its transparent frame needs no compositing window manager.
    juce::Component* getParentComponentForMenuOptions(const juce::PopupMenu::Options& options) override
    {
        if (auto* parent = options.getParentComponent())
            return parent;
        if (auto* target = options.getTargetComponent())
            return target->getTopLevelComponent();
        return nullptr;
    }

    // The framework makes a menu opaque where the display has no compositing; inside a window its
    // corners show the window.
    void preparePopupMenuWindow(juce::Component& window) override
    {
        if (window.getParentComponent() != nullptr)
            window.setOpaque(false);
    }

    int getPopupMenuBorderSize() override { return kPopupBorder; }
    int getPopupMenuBorderSizeWithOptions(const juce::PopupMenu::Options&) override { return kPopupBorder; }

    juce::Font getComboBoxFont(juce::ComboBox&) override { return grotesk(15.0f); }

    // ---- the window's menu bar --------------------------------------------------------------
    // Drawn like the pop-up menus it opens: a near-black strip over a hairline, items in the
    // menu font, the open or hovered item on a cobalt tint.

    void drawMenuBarBackground(juce::Graphics& g, int width, int height, bool, juce::MenuBarComponent&) override
    {
        g.setColour(kNearBlack);
        g.fillRect(0, 0, width, height);
        g.setColour(kHairline);
        g.fillRect(0, height - 1, width, 1);
    }

    void drawMenuBarItem(juce::Graphics& g, int width, int height, int, const juce::String& itemText,
                         bool isMouseOverItem, bool isMenuOpen, bool, juce::MenuBarComponent& bar) override
    {
        const bool lit = isMenuOpen || isMouseOverItem;
        if (lit) {
            g.setColour(kCobalt.withAlpha(0.16f));
            g.fillRoundedRectangle(2.0f, 3.0f, std::max(0.0f, width - 4.0f), std::max(0.0f, height - 6.0f), 7.0f);
        }
        g.setColour(!bar.isEnabled() ? kLabelDim : (lit ? kCore : kInk));
        g.setFont(getMenuBarFont(bar, 0, itemText));
        g.drawFittedText(itemText, 0, 0, width, height, juce::Justification::centred, 1);
    }

    juce::Font getMenuBarFont(juce::MenuBarComponent&, int, const juce::String&) override { return grotesk(14.0f); }

    int getMenuBarItemWidth(juce::MenuBarComponent& bar, int index, const juce::String& text) override
    {
        return static_cast<int>(std::ceil(getMenuBarFont(bar, index, text).getStringWidthFloat(text))) + 24;
    }

private:
    static juce::Rectangle<float> popupFrame(int width, int height)
    {
        return { kPopupFrameInset, kPopupFrameInset, std::max(0.0f, static_cast<float>(width) - 2 * kPopupFrameInset),
                 std::max(0.0f, static_cast<float>(height) - 2 * kPopupFrameInset) };
    }

    static juce::Rectangle<float> fieldFrame(int width, int height)
    {
        return { 0.5f, 0.5f, static_cast<float>(std::max(0, width - 1)), static_cast<float>(std::max(0, height - 1)) };
    }

    // Makes `area` transparent where the surface keeps an alpha channel.
    static void clear(juce::Graphics& g, juce::Rectangle<int> area)
    {
        auto& context = g.getInternalContext();
        context.saveState();
        context.setFill(juce::Colours::transparentBlack);
        context.fillRect(area, true);
        context.restoreState();
    }
};

}  // namespace Zolt
