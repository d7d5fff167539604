// The look and feel of the framework's own controls.
#include "ui/LookAndFeel.h"
#include "ui_harness.h"

#include <gtest/gtest.h>

namespace {

// Tests paint onto transparent images, so the alpha at a point tells how much was drawn there.
float alphaAt(const juce::Image& image, int x, int y)
{
    return image.getPixelAt(x, y).getFloatAlpha();
}

// The look and feel installed as the default for one test.
struct Installed {
    // The member `lnf` is already built when this body runs, so the default never points at an
    // unfinished object.
    Installed() { juce::LookAndFeel::setDefaultLookAndFeel(&lnf); }
    ~Installed()
    {
        // Open menus are dismissed first, and the message loop then runs briefly so that their
        // windows can go while the look and feel still exists. The default is cleared last, before
        // `lnf` itself is destroyed.
        juce::PopupMenu::dismissAllActiveMenus();
        uitest::pump(20);
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }
    Zolt::LookAndFeel lnf;
};

// A plain text button painted by `lnf` at its size.
juce::Image paintedButton(Zolt::LookAndFeel& lnf, juce::TextButton& button, bool highlighted, bool down)
{
    juce::Image image(juce::Image::ARGB, std::max(1, button.getWidth()), std::max(1, button.getHeight()), true);
    juce::Graphics g(image);
    lnf.drawButtonBackground(g, button, juce::Colours::red, highlighted, down);
    lnf.drawButtonText(g, button, highlighted, down);
    return image;
}

TEST(Look, ColoursFontsAndRowSizes)
{
    Zolt::LookAndFeel lnf;
    EXPECT_EQ(lnf.findColour(juce::ResizableWindow::backgroundColourId), Zolt::kBlack);
    EXPECT_EQ(lnf.findColour(juce::TextEditor::backgroundColourId), Zolt::kSurface);
    EXPECT_EQ(lnf.findColour(juce::TextEditor::textColourId), Zolt::kInk);
    EXPECT_TRUE(lnf.findColour(juce::TextEditor::outlineColourId).isTransparent());
    EXPECT_TRUE(lnf.findColour(juce::PopupMenu::backgroundColourId).isTransparent());
    EXPECT_TRUE(lnf.findColour(juce::AlertWindow::backgroundColourId).isTransparent());
    EXPECT_EQ(lnf.findColour(juce::AlertWindow::textColourId), Zolt::kInk);

    // Framework fonts without a face get Inter, bold ones the bold Inter.
    EXPECT_EQ(lnf.getTypefaceForFont(juce::Font(15.0f)), Zolt::interFace());
    EXPECT_EQ(lnf.getTypefaceForFont(juce::Font(15.0f, juce::Font::bold)), Zolt::interBoldFace());
    EXPECT_EQ(lnf.getAlertWindowTitleFont().getTypefaceName(), "Space Grotesk");
    EXPECT_FLOAT_EQ(lnf.getAlertWindowMessageFont().getHeight(), 14.5f);
    EXPECT_EQ(lnf.getPopupMenuFont().getTypefaceName(), "Space Grotesk");
    juce::ComboBox box;
    EXPECT_FLOAT_EQ(lnf.getComboBoxFont(box).getHeight(), 15.0f);
    EXPECT_EQ(lnf.getPopupMenuBorderSize(), 16);

    int w = 0, h = 0;
    // An empty text with the separator flag gives the fixed separator size. The menu snapshot
    // further down counts on that height of 9 when it aims the mouse.
    lnf.getIdealPopupMenuItemSize({}, true, 20, w, h);
    EXPECT_EQ(w, 60);
    EXPECT_EQ(h, 9);
    lnf.getIdealPopupMenuItemSize("Reference Library", false, 20, w, h);
    EXPECT_EQ(h, 27);  // 14 x 1.9 = 26.6
    EXPECT_EQ(w, static_cast<int>(std::ceil(Zolt::grotesk(14.0f).getStringWidthFloat("Reference Library"))) + 27 + 28);
    // The standard height passed in acts as a minimum: 40 beats the row's own 27, while the 20
    // above lost to it.
    lnf.getIdealPopupMenuItemSize("Tall", false, 40, w, h);
    EXPECT_EQ(h, 40);
}

TEST(Look, ButtonGlowsAreSharedAndDimmedWhenPressed)
{
    Zolt::LookAndFeel lnf;
    juce::TextButton flat("Flat");
    flat.setSize(90, 4);
    // The counter is shared by the whole process and other tests add to it, so the checks compare
    // differences and not totals.
    const auto before = Zolt::glowRenderCount();
    paintedButton(lnf, flat, false, false);
    EXPECT_EQ(Zolt::glowRenderCount(), before);  // no background below 5 px

    juce::TextButton a("OK"), b("Cancel");
    // Both buttons have the same size, which is what lets them share a glow. Three paintings of
    // two buttons in three states then add one render, because the state changes the strength at
    // which the glow is drawn and not the glow itself.
    a.setSize(101, 33);
    b.setSize(101, 33);
    const auto normal = paintedButton(lnf, a, false, false);
    const auto down = paintedButton(lnf, b, false, true);
    const auto hover = paintedButton(lnf, b, true, false);
    EXPECT_EQ(Zolt::glowRenderCount(), before + 1);
    // A point of the glow outside the frame, where no text is.
    EXPECT_NEAR(alphaAt(down, 50, 1) / alphaAt(normal, 50, 1), 0.75f / 0.92f, 0.05f);
    EXPECT_NEAR(alphaAt(hover, 50, 1) / alphaAt(normal, 50, 1), 1.0f / 0.92f, 0.05f);

    // A disabled button has no glow, only a hairline, and a dim label that stays readable.
    juce::TextButton off("Off");
    off.setSize(60, 30);
    off.setEnabled(false);
    const auto before2 = Zolt::glowRenderCount();
    const auto dim = paintedButton(lnf, off, false, false);
    EXPECT_EQ(Zolt::glowRenderCount(), before2);
    float brightest = 0.0f;
    int blue = 0;
    for (int x = 0; x < dim.getWidth(); ++x)
        for (int y = 0; y < dim.getHeight(); ++y) {
            // Laying the pixel over black turns its transparency into the brightness a user would
            // see on the dark window.
            const auto c = juce::Colours::black.overlaidWith(dim.getPixelAt(x, y));
            brightest = std::max(brightest, c.getBrightness());
            // The margin of 20 passes over small colour differences in neutral pixels, so what
            // counts is a real blue tint, the sign of a glow.
            if (c.getBlue() > c.getRed() + 20)
                ++blue;
        }
    EXPECT_NEAR(brightest, Zolt::kLabel.getBrightness(), 0.03f);
    EXPECT_EQ(blue, 0);
}

// The button's shortcuts decide its look: return alone or return with escape glows, and escape
// alone gives an outline. makeQuiet gives the same outline to a button without shortcuts.
TEST(Look, TheDefaultButtonGlowsAndAnEscapeOnlyButtonIsAQuietOutline)
{
    Zolt::LookAndFeel lnf;
    juce::TextButton build("Build"), cancel("Cancel"), ok("OK");
    build.addShortcut(juce::KeyPress(juce::KeyPress::returnKey));
    cancel.addShortcut(juce::KeyPress(juce::KeyPress::escapeKey));
    // A lone button answers both keys, and glows.
    ok.addShortcut(juce::KeyPress(juce::KeyPress::escapeKey));
    ok.addShortcut(juce::KeyPress(juce::KeyPress::returnKey));
    for (auto* b : { &build, &cancel, &ok })
        b->setSize(101, 33);
    const auto lit = paintedButton(lnf, build, false, false);
    const auto quiet = paintedButton(lnf, cancel, false, false);
    const auto hovered = paintedButton(lnf, cancel, true, false);
    EXPECT_GT(alphaAt(lit, 50, 1), 0.2f);
    EXPECT_GT(alphaAt(paintedButton(lnf, ok, false, false), 50, 1), 0.2f);
    // No glow outside the quiet button's outline; the outline is lighter under the mouse.
    EXPECT_EQ(alphaAt(quiet, 50, 0), 0.0f);
    // A button made quiet, whatever its keys (an answer only its click gives), is an outline too.
    juce::TextButton replace("Replace");
    replace.setSize(101, 33);
    Zolt::LookAndFeel::makeQuiet(replace);
    EXPECT_EQ(alphaAt(paintedButton(lnf, replace, false, false), 50, 0), 0.0f);
    // Samples the top edge in the middle, where the outline runs. The brightness must rise from
    // quiet to hovered to lit, so a quiet button under the mouse still stands back from the
    // default one.
    const auto edge = [](const juce::Image& image) {
        return juce::Colours::black.overlaidWith(image.getPixelAt(50, 2)).getBrightness();
    };
    EXPECT_GT(edge(hovered), edge(quiet));
    EXPECT_LT(edge(hovered), edge(lit));
}

TEST(Look, MenuRowsTicksAndArrowsStayInsideTheFrame)
{
    // The row is painted enabled, highlighted, ticked and with a sub-menu, so each part that could
    // spill into the border is there at once.
    Zolt::LookAndFeel lnf;
    // A row as the framework lays it: across the menu's whole width.
    const int w = 260, h = 27;
    juce::Image row(juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g(row);
        lnf.drawPopupMenuItem(g, { 0, 0, w, h }, false, true, true, true, true, "Reference Library", {}, nullptr,
                              nullptr);
    }
    // Counts the pixels with any paint in the columns from `from` up to but not including `to`,
    // over the full height of the row.
    const auto inkIn = [&](int from, int to) {
        int count = 0;
        for (int x = from; x < to; ++x)
            for (int y = 0; y < h; ++y)
                count += row.getPixelAt(x, y).getAlpha() > 0 ? 1 : 0;
        return count;
    };
    // Nothing in the border, where the frame and its glow are; the tick, the text and the arrow inside.
    EXPECT_EQ(inkIn(0, Zolt::LookAndFeel::kPopupBorder), 0);
    EXPECT_EQ(inkIn(w - Zolt::LookAndFeel::kPopupBorder, w), 0);
    EXPECT_GT(inkIn(Zolt::LookAndFeel::kPopupBorder, Zolt::LookAndFeel::kPopupBorder + h), 0);  // the tick
    EXPECT_GT(inkIn(w - Zolt::LookAndFeel::kPopupBorder - h, w - Zolt::LookAndFeel::kPopupBorder), 0);  // the arrow
}

TEST(UiLook, FocusedEditorOutlineIsStronger)
{
    // Declared first so that it is destroyed last, after the components and the stage that use its
    // look and feel.
    Installed installed;
    juce::Component frame;
    juce::TextEditor first, second;
    frame.addAndMakeVisible(first);
    frame.addAndMakeVisible(second);
    first.setBounds(10, 10, 200, 30);
    second.setBounds(10, 60, 200, 30);
    uitest::Stage stage(frame, 220, 100);
    // The point lies inside the first editor, which covers x 10 to 210 and y 10 to 40. The focus
    // is asserted because typing and the outline comparison mean nothing without it.
    stage.click({ 100, 25 });
    ASSERT_TRUE(first.hasKeyboardFocus(true));
    stage.type("ab");
    stage.key(juce::KeyPress(juce::KeyPress::backspaceKey));
    // Typing two letters and deleting one shows that both characters and command keys reach the
    // focused editor.
    EXPECT_EQ(first.getText(), "a");

    const auto image = stage.snapshot();
    // The top edges of the two outlines, halfway along.
    const auto focused = image.getPixelAt(110, 10), unfocused = image.getPixelAt(110, 60);
    EXPECT_GT(focused.getBlue(), unfocused.getBlue() + 60);
    stage.save("text-editors");
}

TEST(UiLook, MenuGlowsRenderOncePerSize)
{
    Installed installed;
    uitest::MenuStage menuStage;
    auto& anchor = menuStage.anchor;

    // Opens a menu, paints it once and closes it again, returning the window's bounds. The
    // snapshot matters: glows are rendered while painting, so a menu that was only opened might
    // not add to the count.
    const auto open = [&](int items) {
        juce::PopupMenu menu;
        for (int i = 1; i <= items; ++i)
            menu.addItem(i, "Item " + juce::String(i), i != 3, i == 2);
        menu.addSeparator();
        juce::PopupMenu sub;
        sub.addItem(100, "Inner");
        menu.addSubMenu("More", sub);
        menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&anchor).withMinimumWidth(240));
        uitest::pump(60);
        auto* window = uitest::modalComponent();
        // A lambda that returns a value cannot use ASSERT_NE, so a failure is recorded and an
        // empty rectangle stands for the absent window.
        EXPECT_NE(window, nullptr);
        const auto size = window != nullptr ? window->getBounds() : juce::Rectangle<int>();
        if (window != nullptr)
            uitest::snapshotOf(*window);
        juce::PopupMenu::dismissAllActiveMenus();
        uitest::pump(30);
        return size;
    };

    const auto before = Zolt::glowRenderCount();
    const auto small = open(4);
    const auto afterSmall = Zolt::glowRenderCount();
    EXPECT_GE(afterSmall, before + 1);
    const auto large = open(9);
    // The two menus must differ in size, or the second would find the first one's glow and the
    // next check would not hold.
    EXPECT_NE(small.getHeight(), large.getHeight());
    const auto afterLarge = Zolt::glowRenderCount();
    EXPECT_GE(afterLarge, afterSmall + 1);
    // Reopening the small menu after the large one shows that both glows are kept, not just the
    // latest.
    open(4);
    open(9);
    EXPECT_EQ(Zolt::glowRenderCount(), afterLarge);
}

TEST(UiLook, Snapshots)
{
    Installed installed;
    {
        uitest::MenuStage menuStage;
        auto& anchor = menuStage.anchor;
        juce::PopupMenu menu, sub;
        sub.addItem(10, "Inner item");
        menu.addItem(1, "Reference Library", true, true);
        menu.addItem(2, "Command Center");
        menu.addItem(3, "Audiophile Print", false, false);
        menu.addSeparator();
        menu.addSubMenu("Destinations", sub);
        menu.addItem(4, "Settings...");
        menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&anchor));
        uitest::pump(60);
        auto* window = uitest::modalComponent();
        ASSERT_NE(window, nullptr);
        // Hover the second row so that its highlight shows.
        const auto row = window->getScreenBounds().getTopLeft() + juce::Point<int>(60, 16 + 27 + 13);
        juce::Desktop::setMousePosition(row);
        uitest::pump(80);
        uitest::savePng(uitest::snapshotOf(*window), "popup-menu");
        // The same menu with its sub-menu open, at twice the scale.
        juce::Desktop::setMousePosition(window->getScreenBounds().getTopLeft()
                                        + juce::Point<int>(60, 16 + 3 * 27 + 9 + 13));
        // The longer wait leaves time for the sub-menu, which opens a while after the mouse comes
        // to rest on its row. That row is reached past three rows of 27 and the separator of 9.
        uitest::pump(400);
        uitest::savePng(window->createComponentSnapshot(window->getLocalBounds(), true, 2.0f), "popup-menu-2x");
    }
    {
        // The name dialog as the Library opens it: an opaque rectangle without a drop shadow (its
        // corners need no compositing window manager), "Build" lit and "Cancel" quiet.
        juce::AlertWindow alert("Name this Dozer Ivozedo", "Give the profile a name.", juce::MessageBoxIconType::NoIcon);
        alert.addTextEditor("name", "My profile");
        alert.addButton("Build", 1, juce::KeyPress(juce::KeyPress::returnKey));
        alert.addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
        // The size is set after the text field and the buttons, since adding them lays the dialog
        // out again.
        alert.setSize(420, 200);
        uitest::Stage stage(alert, 420, 200);
        stage.save("alert");
        const auto snapshot = stage.snapshot();
        EXPECT_EQ(installed.lnf.getAlertBoxWindowFlags() & juce::ComponentPeer::windowHasDropShadow, 0);
        EXPECT_FALSE(alert.isDropShadowEnabled());
        const int right = snapshot.getWidth() - 1, bottom = snapshot.getHeight() - 1;
        // An alpha of 255 in the four corner pixels shows that the dialog fills its whole
        // rectangle, with no rounded or see-through corners.
        for (const auto corner : { juce::Point<int>(0, 0), { right, 0 }, { 0, bottom }, { right, bottom } })
            EXPECT_EQ(snapshot.getPixelAt(corner.x, corner.y).getAlpha(), 255) << corner.toString();
    }
    {
        // The bar keeps a pointer to its model, so the model is declared before it and outlives
        // it. The menus are empty because only the names are drawn here.
        struct Model : juce::MenuBarModel {
            juce::StringArray getMenuBarNames() override { return { "Tools", "Help" }; }
            juce::PopupMenu getMenuForIndex(int, const juce::String&) override { return {}; }
            void menuItemSelected(int, int) override {}
        } model;
        juce::MenuBarComponent bar(&model);
        uitest::Stage stage(bar, 400, 24);
        stage.save("menu-bar");
        // The bar with its first menu open, as the look and feel paints it.
        juce::Image image(juce::Image::ARGB, 400, 24, true);
        juce::Graphics g(image);
        // The bar is painted by hand with the first item flagged as open, so no menu window has to
        // be shown for this picture.
        installed.lnf.drawMenuBarBackground(g, 400, 24, true, bar);
        int x = 0;
        for (int i = 0; i < 2; ++i) {
            const auto name = model.getMenuBarNames()[i];
            const int w = installed.lnf.getMenuBarItemWidth(bar, i, name);
            // setOrigin adds to the current origin. Restoring the state after each item keeps `x`
            // a distance from the bar's left edge.
            juce::Graphics::ScopedSaveState state(g);
            g.setOrigin(x, 0);
            installed.lnf.drawMenuBarItem(g, w, 24, i, name, false, i == 0, true, bar);
            x += w;
        }
        uitest::savePng(image, "menu-bar-open");
    }
    {
        juce::Component frame;
        juce::TextButton ok("OK"), off("Disabled");
        juce::ComboBox quality;
        // The ids count up from 1, so selecting id 1 shows "24-bit".
        quality.addItemList({ "24-bit", "16-bit" }, 1);
        quality.setSelectedId(1);
        off.setEnabled(false);
        frame.addAndMakeVisible(ok);
        frame.addAndMakeVisible(off);
        frame.addAndMakeVisible(quality);
        ok.setBounds(10, 10, 110, 36);
        off.setBounds(130, 10, 110, 36);
        quality.setBounds(250, 12, 140, 32);
        struct Black : juce::Component {
            void paint(juce::Graphics& g) override { g.fillAll(Zolt::kBlack); }
        } background;
        frame.addAndMakeVisible(background);
        background.setBounds(0, 0, 400, 56);
        // The background is added last and would cover the controls, so it is moved behind them.
        background.toBack();
        uitest::Stage stage(frame, 400, 56);
        stage.save("buttons-and-combo");
    }
}

}  // namespace
