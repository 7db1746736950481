#pragma once
// The ground station's own power, as the kernel tells it under /sys/class/power_supply: on its battery or
// on mains power, and the battery's charge. Until the shell asks UPower, the display's battery indicator
// reads it from here.

#include <optional>
#include <string>

struct TStationPowerState {
    bool OnBattery = false;   // running on its battery: no mains, no charger
    int Percent = 0;          // the first battery's charge, 0 to 100
    friend bool operator==(const TStationPowerState&, const TStationPowerState&) = default;
};

// Nothing for a machine without a battery (or without the folder): it shows no battery.
std::optional<TStationPowerState> ReadStationPower(const std::string& Root = "/sys/class/power_supply");
