// Every application mode of every vehicle type, there and back: the mode table gives the type's custom mode,
// the protocol sends it to the simulated vehicle on a pseudo-terminal, the vehicle flies it and shows it in
// its heartbeat, and the table turns the heartbeat's mode back into the application's.

#include "Communication.Port.h"
#include "Diagnostics.Log.h"
#include "VehicleSimulator.h"
#include "Velt.MAVLink.h"
#include "Velt.Sensor.MAVLink.h"

#include "Eventually.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using enum TAutoPilotMode;

struct TTypeCase {
    const char* Name;
    TSimVehicleType SimType;
    TMAVType MavType;
    int Flown;               // application modes with a custom mode of this type
    TAutoPilotMode Unsent;   // one without
};
const TTypeCase Types[] = {
    {"copter", TSimVehicleType::Copter, MAV_TYPE_QUADROTOR, 9, FlyByWire},
    {"plane", TSimVehicleType::Plane, MAV_TYPE_FIXED_WING, 9, Land},   // a plane lands through its mission
    {"rover", TSimVehicleType::Rover, MAV_TYPE_GROUND_ROVER, 6, Land},
};

constexpr std::uint8_t SetModeID = 11, CommandLongID = 76;
constexpr std::uint16_t DoSetMode = 176;

// The custom modes of the SET_MODE frames the vehicle received, in order.
std::vector<std::uint32_t> SetModesReceived(const TFakeVehicle& Vehicle)
{
    std::vector<std::uint32_t> modes;
    for (const TFakeFrame& f : Vehicle.Received(SetModeID))
        modes.push_back(TFakeReader(f.Payload).U32());
    return modes;
}

// DO_SET_MODE commands among the COMMAND_LONG frames the vehicle received.
size_t DoSetModesReceived(const TFakeVehicle& Vehicle)
{
    size_t count = 0;
    for (const TFakeFrame& f : Vehicle.Received(CommandLongID)) {
        TFakeReader r(f.Payload);
        for (int i = 0; i < 7; ++i)
            r.F32();
        count += r.U16() == DoSetMode ? 1 : 0;
    }
    return count;
}

class ModeRoundTrip : public ::testing::Test {
protected:
    void SetUp() override { TDiagnosticLog::Instance().SetLogFolder(Folder.Path().string()); }
    void TearDown() override { TDiagnosticLog::Instance().SetLogFolder(TDiagnosticLog::DefaultLogFolder()); }

    TempFolder Folder;
};

} // namespace

TEST_F(ModeRoundTrip, EveryModeOfEveryTypeReachesTheVehicleAndComesBack)
{
    for (const TTypeCase& c : Types) {
        SCOPED_TRACE(c.Name);
        TSimPty pty;
        TVehicleSimulator simulator(pty.Master(), {.Type = c.SimType});
        const TFakeVehicle& vehicle = simulator.Vehicle();
        TMAVLinkProtocol protocol(TCustomThread::Create<TCommunicationPortClientThread>(false));
        protocol.SetPort(pty.SlavePath());
        ASSERT_EQ(protocol.SetupClient(), S_OK);
        ASSERT_EQ(protocol.OpenConnection(false), S_OK);
        ASSERT_TRUE(Eventually([&] { return protocol.DeviceConfigured() && protocol.DeviceStatus() == dsOk; }));
        ASSERT_EQ(protocol.DroneType(), c.MavType);

        TMAVModes modes = protocol.OperatingModes();
        modes.Include(mCustom);
        std::vector<std::uint32_t> changes;   // the custom modes that had to be sent
        int flown = 0;
        for (int m = static_cast<int>(Unknown); m <= static_cast<int>(FlyByWire); ++m) {
            const auto mode = static_cast<TAutoPilotMode>(m);
            const auto custom = CustomModeOf(c.MavType, mode);
            if (!custom)
                continue;
            SCOPED_TRACE(testing::Message() << "mode " << m << ", custom mode " << *custom);
            ++flown;
            // The mode the vehicle already flies (it starts in AUTO) needs nothing sent.
            const bool change = *custom != protocol.AutopilotMode();
            if (change)
                changes.push_back(*custom);
            ASSERT_EQ(protocol.SetModes(modes, *custom), change ? S_OK : S_FALSE);
            EXPECT_EQ(vehicle.CustomMode(), *custom);
            EXPECT_TRUE(Eventually([&] { return protocol.AutopilotMode() == *custom; }));
            EXPECT_EQ(AutoPilotModeOf(c.MavType, protocol.AutopilotMode()), mode);
        }
        EXPECT_EQ(flown, c.Flown);

        // Nothing went out for a mode without a custom mode: only the changes, each once, in order.
        EXPECT_FALSE(CustomModeOf(c.MavType, c.Unsent).has_value());
        EXPECT_EQ(SetModesReceived(vehicle), changes);
        EXPECT_EQ(DoSetModesReceived(vehicle), 0u) << "the base flags never changed";
    }
}
