#pragma once
// A simulated vehicle on a byte channel: the fake vehicle answers the ground station, and a thread of our own
// moves its telemetry along the flight every 20 ms.

#include "FakeVehicle.h"
#include "SimFlight.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// The vehicle an autopilot of that type would present: its MAV_TYPE, modes, parameters and mission.
TFakeVehicleOptions SimVehicleOptions(const TSimOptions& Options);

class TVehicleSimulator {
public:
    // Runs on Fd, which it does not own: close it after the simulator is gone.
    TVehicleSimulator(int Fd, const TSimOptions& Options = {});
    ~TVehicleSimulator();
    TVehicleSimulator(const TVehicleSimulator&) = delete;
    TVehicleSimulator& operator=(const TVehicleSimulator&) = delete;

    TFakeVehicle& Vehicle() { return FVehicle; }
    const TSimFlight& Flight() const { return FFlight; }
    TFakeTelemetry Telemetry() const;   // the last handed to the vehicle
    double Elapsed() const;             // seconds of flight since construction

private:
    void Run();

    const TSimFlight FFlight;
    const std::chrono::steady_clock::time_point FStart;
    TFakeVehicle FVehicle;

    mutable std::mutex FSync;
    std::condition_variable FWake;
    bool FStopping = false;
    TFakeTelemetry FTelemetry;
    std::thread FThread;   // last: starts once everything above is ready
};

// A pseudo-terminal whose slave a ground station opens as its serial port. The slave is left in raw mode,
// and closed, so that nothing the vehicle writes before a ground station opens it is kept for it.
class TSimPty {
public:
    TSimPty();   // throws std::system_error
    ~TSimPty();
    TSimPty(const TSimPty&) = delete;
    TSimPty& operator=(const TSimPty&) = delete;

    int Master() const { return FMaster; }
    const std::string& SlavePath() const { return FSlavePath; }

private:
    int FMaster = -1;
    std::string FSlavePath;
};
