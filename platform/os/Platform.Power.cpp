/*
 * Walks the power-supply folders in name order, reporting the first battery whose charge reads as
 * a number and whether any mains or USB supply is online.
 */
#include "Platform.Power.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// An attribute's first line; a missing or unreadable file gives an empty string.
std::string ReadLine(const std::filesystem::path& File)
{
    std::ifstream in(File);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

std::optional<TStationPowerState> ReadStationPower(const std::string& Root)
{
    std::error_code error;
    std::optional<TStationPowerState> state;
    bool mains = false;
    std::filesystem::directory_iterator it(Root, error), end;
    std::vector<std::filesystem::path> supplies;
    // A missing or unreadable Root ends the listing without an error, giving nullopt.
    for (; !error && it != end; it.increment(error))
        supplies.push_back(it->path());
    std::sort(supplies.begin(), supplies.end());   // BAT0 before BAT1
    for (const std::filesystem::path& supply : supplies) {
        const std::string type = ReadLine(supply / "type");
        if (type == "Battery" && !state) {
            const std::string capacity = ReadLine(supply / "capacity");
            int percent = 0;
            try {
                percent = std::stoi(capacity);
            } catch (const std::exception&) {
                continue;   // a battery that tells no charge is not one to show
            }
            state = TStationPowerState{ReadLine(supply / "status") == "Discharging", std::clamp(percent, 0, 100)};
        } else if ((type == "Mains" || type == "USB") && ReadLine(supply / "online") == "1") {
            mains = true;
        }
    }
    // An online mains or USB supply counts as not on battery even when the battery itself says
    // Discharging.
    if (state && mains)
        state->OnBattery = false;
    return state;
}
