// The video behind the scene, through a running render thread off screen and GStreamer's test source: the
// newest frame shows in the view's area, at the video's new size when it changes.

#include "DrawingSceneFixture.h"
#include "Platform.Media.Pipeline.h"
#include "Velt.Media.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A scene whose only view is a video view over the whole back buffer.
struct TVideoScene : TDrawingScene {
    TVideoScene() : TDrawingScene(64, 48)
    {
        Views.clear();
        auto view = std::make_unique<TVideoDeviceView>(*Scenery);
        view->SetArea({0, 0, 64, 48});
        Video = view.get();
        Views.push_back(std::move(view));
    }
    TVideoDeviceView* Video = nullptr;
};

} // namespace

TEST(VideoDeviceView, TheNewestFrameShowsAndANewSizeMakesANewTexture)
{
    const auto mailbox = std::make_shared<TFrameMailbox>();
    TMediaPipeline pipeline("videotestsrc is-live=true pattern=red ! capsfilter name=size caps=video/x-raw,width=32,height=24 ! "
                            "videoconvert ! appsink name=video",
                            mailbox.get());
    TVideoScene scene;
    scene.Video->SetMailbox(mailbox);
    ASSERT_EQ(pipeline.Play(), S_OK) << pipeline.LastError();
    scene.Frame();
    ASSERT_TRUE(Eventually([&] { return scene.Video->FramesShown() > 0; }, 10s));
    const TPicture picture = scene.Frame();
    EXPECT_TRUE(PixelNear(picture, 2, 2, {255, 0, 0, 255}, 1)) << KeepFailedPicture(picture);
    EXPECT_TRUE(PixelNear(picture, 61, 45, {255, 0, 0, 255}, 1)) << "stretched over the whole area";
    const auto size = [&] {
        return scene.OnRenderThread([&] {
            const auto texture = scene.Thread->Textures().Resource(*scene.Video->VideoTexture());
            return texture ? std::pair{texture->Width(), texture->Height()} : std::pair{0, 0};
        });
    };
    EXPECT_EQ(size(), (std::pair{32, 24}));

    GstCaps* caps = gst_caps_from_string("video/x-raw,width=16,height=8");
    g_object_set(pipeline.Element("size"), "caps", caps, nullptr);
    gst_caps_unref(caps);
    EXPECT_TRUE(Eventually([&] { return size() == std::pair{16, 8}; }, 10s));
    scene.Video->SetMailbox(nullptr);
    EXPECT_EQ(pipeline.Stop(), S_OK);
}
