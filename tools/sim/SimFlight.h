#pragma once
// The flight of a simulated vehicle: a clockwise circle around home at a steady speed, with every telemetry
// message worked out from the same track, so that a ground station sees numbers that agree with each other.

#include "FakeVehicle.h"

#include <vector>

enum class TSimVehicleType { Copter, Plane, Rover };

struct TSimOptions {
    TSimVehicleType Type = TSimVehicleType::Copter;
    double HomeLatitude = 45.5, HomeLongitude = 5.9;   // degrees
    double HomeAltitude = 400;                         // metres above mean sea level
    double Radius = 150;                               // of the circuit around home, metres
    double Speed = 12;                                 // over the ground once under way, m/s
    TFakeRadioStatus Radio{};                          // what the telemetry radio reports every second
    uint8_t RadioSysID = 51;                           // the radio's own system id
    uint8_t MAVLinkVersion = 1;                        // it starts in; 2 once the ground station speaks 2
};

// Calibration offsets of the simulated sensors, which both its parameters and SENSOR_OFFSETS report.
constexpr float SimGyroOffset = 0.001f;     // rad/s
constexpr float SimAccelOffset = 0.02f;     // m/s²
constexpr float SimCompassOffset = 12.5f;   // milligauss; SENSOR_OFFSETS cuts it to a whole number

class TSimFlight {
public:
    // Throws std::invalid_argument for a radius or speed that is not positive, or a home off the globe.
    explicit TSimFlight(const TSimOptions& Options = {});

    const TSimOptions& Options() const { return FOptions; }
    // Height above home it cruises at (0 for a rover); copters and planes wander a few metres around it.
    double CruiseHeight() const;
    // Home (sequence 0, absolute altitude) and the four waypoints of the circuit, in the order flown.
    std::vector<TFakeMissionItem> Mission() const;
    // Mission sequence number of the waypoint the vehicle flies towards at Seconds.
    uint16_t NextWaypoint(double Seconds) const;

    // Everything the vehicle streams, Seconds after it started from rest; time stamps are left to the vehicle.
    TFakeTelemetry At(double Seconds) const;

private:
    // Position and motion along the circuit, in metres and m/s from home (north, east, up).
    struct TTrackPoint {
        double Bearing = 0;   // of the vehicle seen from home, radians, growing without wrapping
        double North = 0, East = 0, Height = 0;
        double Speed = 0, Acceleration = 0, Climb = 0;   // along the track, and upwards
        double Course = 0;   // direction of motion, radians from north, growing without wrapping
    };
    struct TPose {
        double Roll = 0, Pitch = 0, Yaw = 0;   // radians; the yaw does not wrap
    };
    TTrackPoint Track(double Seconds) const;
    double HeightAt(double Seconds) const;
    TPose PoseAt(const TTrackPoint& P) const;
    double Consumed(double Seconds) const;   // mAh drawn from the battery
    double WaypointBearing(int Index) const;

    TSimOptions FOptions;
};
