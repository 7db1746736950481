// The video sources: identifiers that survive a replug, and a list that always holds the test pattern, with
// or without cameras (CI has none).

#include "Platform.Media.Devices.h"

#include <gtest/gtest.h>

TEST(MediaDevices, ACameraIsKnownByWhereItIsPluggedNotByItsDeviceNumber)
{
    struct Case {
        std::map<std::string, std::string> Properties;
        std::string Name, ID;
    } cases[] = {
        // udev's path wins over the driver's bus information and the node.
        {{{"device.path", "/dev/video2"}, {"device.bus_path", "pci-0000:00:14.0-usb-0:2:1.0"}, {"v4l2.device.bus_info", "usb-0000:00:14.0-2"}},
         "USB Grabber", "v4l2:pci-0000:00:14.0-usb-0:2:1.0/USB Grabber"},
        {{{"device.path", "/dev/video7"}, {"v4l2.device.bus_info", "usb-0000:00:14.0-2"}}, "USB Grabber", "v4l2:usb-0000:00:14.0-2/USB Grabber"},
        {{{"api.v4l2.cap.bus_info", "usb-0000:00:14.0-3"}}, "Cam", "v4l2:usb-0000:00:14.0-3/Cam"},
        {{{"device.serial", "Vendor_Cam_1234"}}, "Cam", "v4l2-serial:Vendor_Cam_1234"},
        {{{"device.path", "/dev/video0"}}, "Cam", "v4l2-name:Cam"},
        {{}, "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StableDeviceID(c.Properties, c.Name), c.ID) << c.Name;
    // The same camera on /dev/video2 before a replug and /dev/video5 after: one identifier.
    EXPECT_EQ(StableDeviceID({{"device.path", "/dev/video2"}, {"v4l2.device.bus_info", "usb-1"}}, "Cam"),
              StableDeviceID({{"device.path", "/dev/video5"}, {"v4l2.device.bus_info", "usb-1"}}, "Cam"));
}

TEST(MediaDevices, TheListEndsWithTheTestPatternWithOrWithoutCameras)
{
    const std::vector<TMediaSourceInfo> sources = ListVideoSources();
    ASSERT_FALSE(sources.empty());
    EXPECT_EQ(sources.back().Kind, TMediaSourceKind::TestPattern);
    EXPECT_EQ(sources.back().ID, "test:pattern");
    for (const TMediaSourceInfo& source : sources)
        EXPECT_FALSE(source.ID.empty()) << source.Name;
}
