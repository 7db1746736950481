// The ground station's power read from a power-supply folder laid out as the kernel lays it out.

#include "Platform.Power.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

// One supply: its files and their first lines.
void Supply(const TempFolder& Root, const std::string& Name, const std::map<std::string, std::string>& Files)
{
    const std::filesystem::path folder = Root / Name;
    std::filesystem::create_directories(folder);
    for (const auto& [file, line] : Files)
        std::ofstream(folder / file) << line << "\n";
}

} // namespace

TEST(StationPower, TheFirstBatterysChargeAndWhetherTheStationRunsOnIt)
{
    {
        TempFolder root;
        Supply(root, "BAT0", {{"type", "Battery"}, {"capacity", "20"}, {"status", "Discharging"}});
        Supply(root, "AC", {{"type", "Mains"}, {"online", "0"}});
        EXPECT_EQ(ReadStationPower(root.Path().string()), (TStationPowerState{true, 20}));
    }
    {
        TempFolder root;   // plugged in: mains, whatever the battery says
        Supply(root, "BAT1", {{"type", "Battery"}, {"capacity", "30"}, {"status", "Discharging"}});
        Supply(root, "BAT0", {{"type", "Battery"}, {"capacity", "104"}, {"status", "Full"}});
        Supply(root, "ADP1", {{"type", "Mains"}, {"online", "1"}});
        EXPECT_EQ(ReadStationPower(root.Path().string()), (TStationPowerState{false, 100})) << "BAT0 first, its charge held to 100";
    }
    {
        TempFolder root;   // a desktop: mains alone, or a battery that tells no charge
        Supply(root, "AC", {{"type", "Mains"}, {"online", "1"}});
        Supply(root, "hidpp_battery_0", {{"type", "Battery"}, {"capacity", ""}});
        EXPECT_EQ(ReadStationPower(root.Path().string()), std::nullopt);
    }
    EXPECT_EQ(ReadStationPower("/no/such/folder"), std::nullopt);
}
