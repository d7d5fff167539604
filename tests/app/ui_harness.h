// A stage for testing and looking at interface components on the virtual display.
//
// Tests that use it put their suite name after "Ui" (UiKit, UiViews, ...): ctest runs those suites,
// like "Window", each on a virtual display of its own (tests/app/xvfb-run.sh).
//
//     Zolt::NeonPill pill("Master");
//     uitest::Stage stage(pill, 160, 44);      // a window of its own at 160 x 44
//     stage.click({ 80, 22 });                  // mouse down and up, with the message loop pumped
//     stage.save("pill-lit");                   // <snapshot folder>/pill-lit.png
//
// Timers only run while the message loop runs: the stage pumps it briefly after each event and in
// pump(); snapshot() and save() paint without running it. For stable pictures set animated state
// (phases, seeds of juce::Random members) just before taking them.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace uitest {

// Where snapshots go: $ZOLT_SNAPSHOT_DIR when set, else "zolt-snapshots" in the system's temporary
// folder; never inside the repository. Created when missing.
juce::File snapshotFolder();

// Writes `image` as <snapshotFolder()>/<name>.png and returns the file.
juce::File savePng(const juce::Image& image, const juce::String& name);

// `component` painted at its current size, scale 1, with its children.
juce::Image snapshotOf(juce::Component& component);

// Runs the message loop for `ms` milliseconds.
void pump(int ms = 20);

// Moves the real pointer to `screenPosition` and hands the display's report of the move to its
// window now, so that it cannot arrive later, in the middle of a synthetic press (it carries no
// button and would end the press).
void movePointerTo(juce::Point<int> screenPosition);

// The top-most modal component (an open pop-up menu or alert), or null.
juce::Component* modalComponent();

// Shows `content` (not owned; it must outlive the stage) as a focused top-level window at `width` x
// `height` and drives it with a synthetic left mouse button and keyboard. Positions are in
// `content`'s coordinates. The real pointer is moved to each position first, so hover follows the
// synthetic mouse. Event times are real, except that release() can claim a longer hold.
class Stage {
public:
    Stage(juce::Component& content, int width, int height);
    ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    void moveTo(juce::Point<float> p);         // hover (no button)
    void press(juce::Point<float> p);          // left button down
    void dragTo(juce::Point<float> p);         // move with the button down
    void release(juce::Point<float> p, int heldMs = 0);  // button up, `heldMs` after the press
    void click(juce::Point<float> p, int heldMs = 0);    // press and release at one point
    // Press at `from`, move in `steps` equal steps to `to`, release there.
    void drag(juce::Point<float> from, juce::Point<float> to, int steps = 8);
    void wheel(juce::Point<float> p, float deltaY);  // one notch of the mouse wheel (negative: down)
    void key(const juce::KeyPress& key);       // to the focused component (or `content`)
    void type(const juce::String& text);       // each character as a key press
    void resize(int width, int height);

    juce::Image snapshot() { return snapshotOf(content); }
    juce::File save(const juce::String& name) { return savePng(snapshot(), name); }

    juce::Component& content;

private:
    void send(juce::Point<float> p, bool buttonDown, juce::int64 time);
    juce::int64 pressTime = 0;
};

// Finds the first component under `root` (depth first) of type T that `match` accepts.
template <typename T>
T* find(juce::Component& root, const std::function<bool(T&)>& match)
{
    if (auto* c = dynamic_cast<T*>(&root); c != nullptr && match(*c))
        return c;
    for (auto* child : root.getChildren())
        if (auto* found = find<T>(*child, match))
            return found;
    return nullptr;
}

// A window that holds a pop-up menu (menus open inside their target's window), with a 200 x 40
// anchor for the menu at its top left.
struct MenuStage {
    MenuStage()
    {
        host.addAndMakeVisible(anchor);
        anchor.setBounds(0, 0, 200, 40);
    }
    juce::Component host, anchor;
    Stage stage { host, 640, 520 };
};

}  // namespace uitest
