// The mouse routed through a running render thread: the window's events feed the state, the thread polls
// it each frame, and the events reach the device view, the sprite under the cursor and its element, in the
// view's pixels. A drag keeps reaching what it started on.

#include "DrawingSceneFixture.h"
#include "Render.Input.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

std::string At(TPoint P)
{
    return std::to_string(P.X) + "," + std::to_string(P.Y);
}

} // namespace

TEST(InputView, TheMouseReachesTheViewTheSpriteAndTheElementUnderItAndADragStaysWithWhatItPicked)
{
    // What the mouse's handlers write outlives the render thread that calls them.
    std::mutex lock;
    std::vector<std::string> events;
    TDrawingScene scene(160, 120);
    TSpriteObject& sprite = scene.Sprite(*scene.View);
    sprite.SetName("Gauge");
    TBitmapSpriteElement& element = scene.Bitmap(sprite, scene.Solid("dial", 20, 20, 0xFFFFFFFF), {40, 30});
    auto input = std::make_shared<TMouseInputState>();
    auto mouse = std::make_unique<TSpriteObjectMouseObject>(scene.Thread->Renderer(), input);
    const auto record = [&](std::string Text) {
        const std::lock_guard guard(lock);
        events.push_back(std::move(Text));
    };
    mouse->OnViewMouseButtonDown = [&](auto&, TCustomView&, const TMouseEventArgs& A) { record("view down " + At(A.Position)); };
    mouse->OnSurfaceObjectMouseButtonDown = [&](auto&, TCustomSurfaceObject& O, const TMouseEventArgs& A) {
        record(O.Name() + " down " + At(A.Position));
    };
    mouse->OnSpriteElementStartDrag = [&](auto&, TCustomSpriteElement& E, const TMouseEventArgs& A) {
        record(std::string(&E == &element ? "dial" : "?") + " startdrag " + At(A.Start));
    };
    mouse->OnSurfaceObjectDrag = [&](auto&, TCustomSurfaceObject& O, const TMouseEventArgs& A) {
        record(O.Name() + " drag " + At(A.Start) + " " + At(A.Position));
    };
    mouse->OnSurfaceObjectEndDrag = [&](auto&, TCustomSurfaceObject& O, const TMouseEventArgs& A) {
        record(O.Name() + " enddrag " + At(A.Position));
    };
    mouse->OnSurfaceObjectClick = [&](auto&, TCustomSurfaceObject& O, const TMouseEventArgs&) { record(O.Name() + " click"); };
    ASSERT_TRUE(Succeeded(scene.Thread->Renderer().AddInputDevice(false, std::move(mouse))));   // initialized with the thread
    scene.Frame();
    // Over the dial, press, and drag it 60 pixels right, off itself, then release.
    input->MoveTo({45, 35});
    scene.Frame();
    input->SetButton(0, true);
    scene.Frame();
    for (const int x : {55, 75, 105}) {
        input->MoveTo({x, 35});
        scene.Frame();
    }
    input->SetButton(0, false);
    scene.Frame();
    // A click on the empty view reaches the view only.
    input->MoveTo({150, 110});
    scene.Frame();
    input->SetButton(0, true);
    scene.Frame();
    input->SetButton(0, false);
    scene.Frame();
    const std::lock_guard guard(lock);
    EXPECT_EQ(events, (std::vector<std::string>{"view down 45,35", "Gauge down 45,35", "dial startdrag 45,35", "Gauge drag 45,35 55,35",
                                                "Gauge drag 45,35 75,35", "Gauge drag 45,35 105,35", "Gauge enddrag 105,35",
                                                "view down 150,110"}));
}
