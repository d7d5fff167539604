// The window's glowing controls as a person sees them: every view with its lit pills and the
// navigation bar, at the window's scale and at twice it. The pictures are for looking at.
#include "app_test_support.h"
#include "controller/MainComponent.h"
#include "controller/ExportFormats.h"
#include "ui/Views.h"
#include "signals.h"
#include "tempdir.h"
#include "ui_harness.h"

#include <gtest/gtest.h>

namespace {

void saveBothScales(juce::Component& c, const juce::String& name)
{
    uitest::savePng(uitest::snapshotOf(c), name);
    uitest::savePng(c.createComponentSnapshot(c.getLocalBounds(), true, 2.0f), name + "-2x");
}

TEST(UiWindowLook, LitPillsAndTheNavigationBarAtOneAndTwoTimes)
{
    testsig::TempDir dir;
    const juce::File track((dir / "look.wav").string());
    ASSERT_TRUE(zoltx::writeWav(testsig::music(3.0, 44100), track, 24, {}));
    MainComponent mc;
    uitest::Stage stage(mc, 1280, 860);
    saveBothScales(mc, "look-library-empty");
    mc.loadTrackFile(track, false);
    ASSERT_TRUE(mc.trackLoaded);
    mc.gotoView(0);
    uitest::pump(100);
    saveBothScales(mc, "look-library");
    mc.gotoView(1);
    uitest::pump(100);
    saveBothScales(mc, "look-studio");
    mc.master();
    ASSERT_TRUE(apptest::pumpUntil([&mc] { return !mc.busy; }, 60000));
    mc.gotoView(1);
    uitest::pump(100);
    saveBothScales(mc, "look-studio-mastered");
    mc.gotoView(2);
    uitest::pump(100);
    saveBothScales(mc, "look-export");
    EXPECT_TRUE(uitest::snapshotFolder().getChildFile("look-export-2x.png").existsAsFile());
}

}  // namespace
