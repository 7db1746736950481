// rtsp:// sources against GStreamer's own RTSP server on the loopback: a stream is shown as it is sent,
// and an address with nothing behind it is told, not waited on in silence.

#include "Velt.Media.h"

#include "Eventually.h"
#include "NextFrame.h"

#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// An RTSP server on 127.0.0.1 and a free port, serving a red 320×240 test pattern as H.264 at "/drone",
// with its main loop on a thread of its own.
class TRtspServer {
public:
    TRtspServer()
    {
        StartGStreamer();
        FContext = g_main_context_new();
        FLoop = g_main_loop_new(FContext, FALSE);
        FServer = gst_rtsp_server_new();
        gst_rtsp_server_set_address(FServer, "127.0.0.1");
        gst_rtsp_server_set_service(FServer, "0");
        GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(FServer);
        GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
        gst_rtsp_media_factory_set_launch(factory,
                                          "( videotestsrc is-live=true pattern=red ! video/x-raw,width=320,height=240,framerate=25/1 ! "
                                          "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=10 ! rtph264pay name=pay0 pt=96 )");
        gst_rtsp_media_factory_set_shared(factory, TRUE);
        gst_rtsp_mount_points_add_factory(mounts, "/drone", factory);
        g_object_unref(mounts);
        FSourceID = gst_rtsp_server_attach(FServer, FContext);
        FPort = gst_rtsp_server_get_bound_port(FServer);
        FThread = std::thread([this] { g_main_loop_run(FLoop); });
    }

    ~TRtspServer()
    {
        // The clients go first, so that their media are torn down on the loop that made them.
        gst_rtsp_server_client_filter(FServer, [](GstRTSPServer*, GstRTSPClient*, gpointer) { return GST_RTSP_FILTER_REMOVE; }, nullptr);
        g_main_loop_quit(FLoop);
        FThread.join();
        if (GSource* source = g_main_context_find_source_by_id(FContext, FSourceID))
            g_source_destroy(source);
        g_object_unref(FServer);
        g_main_loop_unref(FLoop);
        g_main_context_unref(FContext);
    }

    std::string Address(const std::string& Path) const { return "rtsp://127.0.0.1:" + std::to_string(FPort) + Path; }
    int Port() const { return FPort; }

private:
    GMainContext* FContext = nullptr;
    GMainLoop* FLoop = nullptr;
    GstRTSPServer* FServer = nullptr;
    guint FSourceID = 0;
    int FPort = 0;
    std::thread FThread;
};

} // namespace

TEST(RtspSource, AStreamFromAnRtspServerIsShown)
{
    TRtspServer rtsp;
    ASSERT_GT(rtsp.Port(), 0);
    TMediaServer server;
    server.SetOptions(foVideo);
    server.VideoCaptureDevice = rtsp.Address("/drone");
    ASSERT_EQ(server.Initialize(), S_OK) << server.LastError();
    ASSERT_EQ(server.SetMediaOutputState(true), S_OK) << server.LastError();
    const auto frame = NextFrame(*server.Mailbox(), 15s);
    ASSERT_TRUE(frame) << server.LastError();
    EXPECT_EQ(frame->Width, 320);
    EXPECT_EQ(frame->Height, 240);
    EXPECT_NEAR(frame->Pixels[2], 255, 16) << "red, through the encoder";
    EXPECT_NEAR(frame->Pixels[1], 0, 16);
    server.Finalize();
}

TEST(RtspSource, AnAddressWithNothingBehindItIsToldByName)
{
    TRtspServer rtsp;
    std::mutex lock;
    std::string told;
    TMediaServer server;
    server.SetOptions(foVideo);
    server.OnFailure = [&](const std::string& Error) {
        const std::lock_guard guard(lock);
        if (told.empty())
            told = Error;
    };
    server.VideoCaptureDevice = rtsp.Address("/nothing");
    if (Succeeded(server.Initialize()))
        server.SetMediaOutputState(true);
    ASSERT_TRUE(Eventually([&] {
        const std::lock_guard guard(lock);
        return !told.empty();
    }, 15s)) << "no failure was told";
    const std::lock_guard guard(lock);
    EXPECT_NE(told.find("Video Capture device " + rtsp.Address("/nothing") + ": "), std::string::npos) << told;
    EXPECT_NE(told.find("404"), std::string::npos) << told;
    server.Finalize();
}
