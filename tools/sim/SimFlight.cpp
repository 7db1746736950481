#include "SimFlight.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace {

constexpr double Pi = std::numbers::pi;
constexpr double Gravity = 9.80665;   // m/s², standard
constexpr double Degrees = 180 / Pi;

// WGS 84, for the radii of curvature that turn metres at home into degrees.
constexpr double EquatorRadius = 6378137.0;
constexpr double Eccentricity2 = 6.69437999014e-3;

constexpr double StartBearing = -Pi / 2;   // the vehicle starts west of home, heading north
constexpr double SpeedUpSeconds = 8;       // from rest to cruising speed; a plane's take-off run
constexpr double ClimbSeconds = 25;        // from the ground to cruise height: about 3 m/s at most
constexpr double WanderHeight = 3;         // m either side of the cruise height
constexpr double WanderSeconds = 45;       // period of that gentle climb and descent
constexpr double DragTilt = 0.0095;        // a copter's forward tilt per (m/s)²: about 8° at 12 m/s

// Earth's field at home in NED, milligauss (about 47 µT, dip 62°, declination 2.5° east).
constexpr double MagNorth = 220.4, MagEast = 9.6, MagDown = 415.0;

// What one kind of vehicle draws and weighs on its battery.
struct TTypeTraits {
    double CruiseHeight;                  // m above home
    double IdleAmps, CruiseAmps;          // at rest and at cruising speed
    double AmpsPerClimb;                  // extra per m/s of climb
    double CapacityMAh;
};

TTypeTraits Traits(TSimVehicleType Type)
{
    switch (Type) {
    case TSimVehicleType::Copter: return {50, 6, 15, 1.2, 10000};
    case TSimVehicleType::Plane: return {50, 2, 12, 1.5, 8000};
    case TSimVehicleType::Rover: return {0, 0.5, 7, 0, 8000};
    }
    return {};
}

// Smooth step from 0 to 1 over [0, 1], its rate and its integral from 0.
double Ramp(double U) { return U <= 0 ? 0 : U >= 1 ? 1 : U * U * (3 - 2 * U); }
double RampRate(double U) { return U <= 0 || U >= 1 ? 0 : 6 * U * (1 - U); }
double RampIntegral(double U) { return U <= 0 ? 0 : U >= 1 ? U - 0.5 : U * U * U - U * U * U * U / 2; }

double Wrap360(double Deg)
{
    const double d = std::fmod(Deg, 360.0);
    return d < 0 ? d + 360 : d;
}

// What an ArduPilot autopilot reports of itself beside the flight: its calibrations, memory and board, the
// health of its attitude estimator, its wind estimate, and its telemetry radio's link.
void AddAutopilotReports(TFakeTelemetry& M, const TSimOptions& Options, double PressurePa, double Celsius)
{
    TFakeSensorOffsets& o = M.SensorOffsets;
    o.MagDeclination = static_cast<float>(std::atan2(MagEast, MagNorth));
    o.RawPress = static_cast<int32_t>(std::lround(PressurePa));
    o.RawTemp = static_cast<int32_t>(std::lround(Celsius * 100));
    o.GyroCalX = o.GyroCalY = o.GyroCalZ = SimGyroOffset;
    o.AccelCalX = o.AccelCalY = o.AccelCalZ = SimAccelOffset;
    o.MagOfsX = o.MagOfsY = o.MagOfsZ = static_cast<int16_t>(SimCompassOffset);   // cut, as the autopilot does

    M.MemInfo = {.BrkVal = 0, .FreeMem = 45'000};   // bytes
    M.HWStatus = {.Vcc = 5'020, .I2CErr = 0};        // a 5 V board rail, in mV
    // Far from the attitude on purpose: drift estimates of a tenth of a mrad/s and small error averages.
    // Today's autopilots send the weight and renormalisation averages as 0.
    M.AHRS = {.OmegaIx = 1.2e-4f, .OmegaIy = -0.8e-4f, .OmegaIz = 0.5e-4f, .AccelWeight = 0, .RenormVal = 0,
              .ErrorRP = 0.002f, .ErrorYaw = 0.01f};
    // The flight has no wind, so a flying type's estimate is only its small error; a rover makes none.
    if (Options.Type != TSimVehicleType::Rover)
        M.Wind = {.Direction = 250, .Speed = 0.4f, .SpeedZ = 0.02f};
    M.Radio = Options.Radio;
}

int16_t ToI16(double V) { return static_cast<int16_t>(std::lround(std::clamp(V, -32768.0, 32767.0))); }
uint16_t ToU16(double V) { return static_cast<uint16_t>(std::lround(std::clamp(V, 0.0, 65535.0))); }
int32_t ToI32(double V) { return static_cast<int32_t>(std::llround(V)); }

// Standard atmosphere below 11 km.
double PressureHPa(double AltitudeMSL) { return 1013.25 * std::pow(1 - 2.25577e-5 * AltitudeMSL, 5.25588); }

// Open-circuit voltage of a three-cell lithium-polymer pack by the charge left, in percent.
double PackVolts(double Remaining)
{
    constexpr std::pair<double, double> curve[] = {
        {0, 10.5}, {10, 11.0}, {30, 11.4}, {60, 11.8}, {80, 12.1}, {100, 12.6},
    };
    for (size_t i = 1; i < std::size(curve); ++i)
        if (Remaining <= curve[i].first) {
            const auto [x0, y0] = curve[i - 1];
            const auto [x1, y1] = curve[i];
            return y0 + (y1 - y0) * (std::max(Remaining, x0) - x0) / (x1 - x0);
        }
    return curve[std::size(curve) - 1].second;
}

// A vector from north-east-down axes into the body's axes (yaw, then pitch, then roll).
struct TVec {
    double X, Y, Z;
};
TVec ToBody(TVec V, double Roll, double Pitch, double Yaw)
{
    const double x1 = std::cos(Yaw) * V.X + std::sin(Yaw) * V.Y;
    const double y1 = -std::sin(Yaw) * V.X + std::cos(Yaw) * V.Y;
    const double x2 = std::cos(Pitch) * x1 - std::sin(Pitch) * V.Z;
    const double z2 = std::sin(Pitch) * x1 + std::cos(Pitch) * V.Z;
    return {x2, std::cos(Roll) * y1 + std::sin(Roll) * z2, -std::sin(Roll) * y1 + std::cos(Roll) * z2};
}

TFakeGPSStatus SkyView()
{
    // Twelve satellites of a fair sky; the orbits move too slowly to matter over a flight.
    constexpr uint8_t prn[] = {2, 5, 7, 9, 13, 15, 18, 20, 23, 26, 29, 30};
    constexpr uint8_t elevation[] = {62, 35, 18, 71, 44, 27, 12, 53, 38, 22, 66, 15};
    constexpr int azimuthDeg[] = {40, 95, 150, 200, 255, 300, 340, 20, 120, 175, 230, 280};
    constexpr uint8_t snr[] = {44, 39, 31, 46, 41, 36, 29, 43, 40, 33, 45, 30};
    TFakeGPSStatus s;
    s.SatellitesVisible = std::size(prn);
    for (size_t i = 0; i < std::size(prn); ++i) {
        s.Prn[i] = prn[i];
        s.Used[i] = 1;
        s.Elevation[i] = elevation[i];
        s.Azimuth[i] = static_cast<uint8_t>(azimuthDeg[i] * 255 / 360);
        s.Snr[i] = snr[i];
    }
    return s;
}

} // namespace

TSimFlight::TSimFlight(const TSimOptions& Options) : FOptions(Options)
{
    if (!(FOptions.Radius > 0) || !(FOptions.Speed > 0))
        throw std::invalid_argument("the circuit needs a positive radius and speed");
    if (!(std::abs(FOptions.HomeLatitude) < 89) || !(std::abs(FOptions.HomeLongitude) <= 180))
        throw std::invalid_argument("home must be a latitude within ±89° and a longitude within ±180°");
}

double TSimFlight::CruiseHeight() const
{
    return Traits(FOptions.Type).CruiseHeight;
}

double TSimFlight::HeightAt(double Seconds) const
{
    if (FOptions.Type == TSimVehicleType::Rover)
        return 0;
    // A plane leaves the ground at the end of its take-off run; a copter climbs from the start.
    const double u = Seconds - (FOptions.Type == TSimVehicleType::Plane ? SpeedUpSeconds : 0);
    return (CruiseHeight() + WanderHeight * std::sin(2 * Pi * u / WanderSeconds)) * Ramp(u / ClimbSeconds);
}

TSimFlight::TTrackPoint TSimFlight::Track(double Seconds) const
{
    const double v = FOptions.Speed, r = FOptions.Radius;
    TTrackPoint p;
    p.Speed = v * Ramp(Seconds / SpeedUpSeconds);
    p.Acceleration = v * RampRate(Seconds / SpeedUpSeconds) / SpeedUpSeconds;
    p.Bearing = StartBearing + v * SpeedUpSeconds * RampIntegral(Seconds / SpeedUpSeconds) / r;
    p.North = r * std::cos(p.Bearing);
    p.East = r * std::sin(p.Bearing);
    p.Course = p.Bearing + Pi / 2;   // clockwise: the centre stays on the right
    p.Height = HeightAt(Seconds);
    if (FOptions.Type != TSimVehicleType::Rover) {
        const double u = Seconds - (FOptions.Type == TSimVehicleType::Plane ? SpeedUpSeconds : 0);
        const double w = 2 * Pi / WanderSeconds;
        p.Climb = WanderHeight * w * std::cos(w * u) * Ramp(u / ClimbSeconds)
                  + (CruiseHeight() + WanderHeight * std::sin(w * u)) * RampRate(u / ClimbSeconds) / ClimbSeconds;
    }
    return p;
}

TSimFlight::TPose TSimFlight::PoseAt(const TTrackPoint& P) const
{
    TPose pose;
    pose.Yaw = P.Course;   // no wind: the nose points along the track
    switch (FOptions.Type) {
    case TSimVehicleType::Copter:
        pose.Roll = std::atan(P.Speed * P.Speed / (FOptions.Radius * Gravity));
        // Tilted forward against the drag and to speed up; the climb comes from the thrust, not the pitch.
        pose.Pitch = -std::atan((DragTilt * P.Speed * P.Speed + P.Acceleration) / Gravity);
        break;
    case TSimVehicleType::Plane:
        pose.Roll = std::atan(P.Speed * P.Speed / (FOptions.Radius * Gravity));
        pose.Pitch = std::atan2(P.Climb, P.Speed);   // along the flight path
        break;
    case TSimVehicleType::Rover: break;   // level ground
    }
    return pose;
}

double TSimFlight::Consumed(double Seconds) const
{
    // The current's integral: idle, plus the ramp to cruise, plus what the height gained cost.
    const TTypeTraits t = Traits(FOptions.Type);
    const double ampSeconds = t.IdleAmps * Seconds
                              + (t.CruiseAmps - t.IdleAmps) * SpeedUpSeconds * RampIntegral(Seconds / SpeedUpSeconds)
                              + t.AmpsPerClimb * HeightAt(Seconds);
    return ampSeconds / 3.6;
}

double TSimFlight::WaypointBearing(int Index) const
{
    return StartBearing + Pi / 4 + Index * Pi / 2;   // an eighth of the circuit ahead of the start, then each quarter
}

std::vector<TFakeMissionItem> TSimFlight::Mission() const
{
    const double lat = FOptions.HomeLatitude * Pi / 180;
    const double s2 = Eccentricity2 * std::sin(lat) * std::sin(lat);
    const double northRadius = EquatorRadius * (1 - Eccentricity2) / std::pow(1 - s2, 1.5);
    const double eastRadius = EquatorRadius / std::sqrt(1 - s2) * std::cos(lat);
    std::vector<TFakeMissionItem> items(5);
    items[0].Frame = 0;   // MAV_FRAME_GLOBAL: home's altitude is above sea level
    items[0].X = static_cast<float>(FOptions.HomeLatitude);
    items[0].Y = static_cast<float>(FOptions.HomeLongitude);
    items[0].Z = static_cast<float>(FOptions.HomeAltitude);
    for (int i = 0; i < 4; ++i) {
        const double b = WaypointBearing(i);
        TFakeMissionItem& item = items[static_cast<size_t>(i) + 1];
        item.X = static_cast<float>(FOptions.HomeLatitude + FOptions.Radius * std::cos(b) / northRadius * Degrees);
        item.Y = static_cast<float>(FOptions.HomeLongitude + FOptions.Radius * std::sin(b) / eastRadius * Degrees);
        item.Z = static_cast<float>(CruiseHeight());
    }
    return items;
}

uint16_t TSimFlight::NextWaypoint(double Seconds) const
{
    const double passed = std::floor((Track(Seconds).Bearing - WaypointBearing(0)) / (Pi / 2)) + 1;
    return static_cast<uint16_t>(static_cast<int>(passed) % 4 + 1);
}

TFakeTelemetry TSimFlight::At(double Seconds) const
{
    const double t = std::max(Seconds, 0.0);
    constexpr double dt = 0.01;   // for rates: the model is smooth, so central differences are exact enough
    const TTypeTraits traits = Traits(FOptions.Type);
    const TTrackPoint p = Track(t), before = Track(t - dt), after = Track(t + dt);
    const TPose pose = PoseAt(p), poseBefore = PoseAt(before), poseAfter = PoseAt(after);

    // Position: metres at home into degrees, by the ellipsoid's radii of curvature there.
    const double homeLat = FOptions.HomeLatitude * Pi / 180;
    const double s2 = Eccentricity2 * std::sin(homeLat) * std::sin(homeLat);
    const double northRadius = EquatorRadius * (1 - Eccentricity2) / std::pow(1 - s2, 1.5);
    const double eastRadius = EquatorRadius / std::sqrt(1 - s2) * std::cos(homeLat);
    const double latitude = FOptions.HomeLatitude + p.North / northRadius * Degrees;
    const double longitude = FOptions.HomeLongitude + p.East / eastRadius * Degrees;
    const double altitude = FOptions.HomeAltitude + p.Height;

    const double vNorth = p.Speed * std::cos(p.Course), vEast = p.Speed * std::sin(p.Course);
    const double course = Wrap360(p.Course * Degrees);
    const double yaw = std::remainder(pose.Yaw, 2 * Pi);
    const bool plane = FOptions.Type == TSimVehicleType::Plane;
    const double airspeed = plane ? std::hypot(p.Speed, p.Climb) : 0;   // no wind; copters carry no sensor

    // Body rates from the Euler angles' rates.
    const double rollRate = (poseAfter.Roll - poseBefore.Roll) / (2 * dt);
    const double pitchRate = (poseAfter.Pitch - poseBefore.Pitch) / (2 * dt);
    const double yawRate = (poseAfter.Yaw - poseBefore.Yaw) / (2 * dt);
    const double bodyP = rollRate - yawRate * std::sin(pose.Pitch);
    const double bodyQ = pitchRate * std::cos(pose.Roll) + yawRate * std::cos(pose.Pitch) * std::sin(pose.Roll);
    const double bodyR = -pitchRate * std::sin(pose.Roll) + yawRate * std::cos(pose.Pitch) * std::cos(pose.Roll);

    // What the accelerometers feel: the track's acceleration less gravity, in body axes.
    const double centripetal = p.Speed * p.Speed / FOptions.Radius;
    const double aNorth = p.Acceleration * std::cos(p.Course) - centripetal * std::cos(p.Bearing);
    const double aEast = p.Acceleration * std::sin(p.Course) - centripetal * std::sin(p.Bearing);
    const double aUp = (after.Climb - before.Climb) / (2 * dt);
    const TVec force = ToBody({aNorth, aEast, -aUp - Gravity}, pose.Roll, pose.Pitch, pose.Yaw);
    const TVec mag = ToBody({MagNorth, MagEast, MagDown}, pose.Roll, pose.Pitch, pose.Yaw);

    const double throttle = std::clamp(
        FOptions.Type == TSimVehicleType::Copter ? 45 + 5 * p.Speed / FOptions.Speed + 8 * p.Climb
        : plane                                  ? 25 + 45 * p.Speed / FOptions.Speed + 10 * p.Climb
                                                 : 45 * p.Speed / FOptions.Speed,
        0.0, 100.0);
    const double amps = traits.IdleAmps + (traits.CruiseAmps - traits.IdleAmps) * Ramp(t / SpeedUpSeconds)
                        + traits.AmpsPerClimb * p.Climb;
    const double remaining = std::clamp(100 * (1 - Consumed(t) / traits.CapacityMAh), 0.0, 100.0);

    TFakeTelemetry m;

    // Sensors present, enabled and healthy: gyro, accelerometer, compass, barometer, GPS (and the airspeed
    // sensor of a plane), rate, attitude, yaw, height (not a rover's), position, motors and RC receiver.
    uint32_t sensors = 0x01 | 0x02 | 0x04 | 0x08 | 0x20 | 0x400 | 0x800 | 0x1000 | 0x4000 | 0x8000 | 0x10000;
    if (plane)
        sensors |= 0x10;
    if (FOptions.Type != TSimVehicleType::Rover)
        sensors |= 0x2000;
    m.SysStatus.SensorsPresent = m.SysStatus.SensorsEnabled = m.SysStatus.SensorsHealth = sensors;
    m.SysStatus.Load = 230;   // per mille
    m.SysStatus.VoltageBattery = ToU16(PackVolts(remaining) * 1000);
    m.SysStatus.CurrentBattery = ToI16(amps * 100);
    m.SysStatus.BatteryRemaining = static_cast<int8_t>(std::ceil(remaining));   // a fresh pack shows 100

    m.Attitude.Roll = static_cast<float>(pose.Roll);
    m.Attitude.Pitch = static_cast<float>(pose.Pitch);
    m.Attitude.Yaw = static_cast<float>(yaw);
    m.Attitude.RollSpeed = static_cast<float>(bodyP);
    m.Attitude.PitchSpeed = static_cast<float>(bodyQ);
    m.Attitude.YawSpeed = static_cast<float>(bodyR);

    m.GlobalPosition.Lat = ToI32(latitude * 1e7);
    m.GlobalPosition.Lon = ToI32(longitude * 1e7);
    m.GlobalPosition.Alt = ToI32(altitude * 1000);
    m.GlobalPosition.RelativeAlt = ToI32(p.Height * 1000);
    m.GlobalPosition.Vx = ToI16(vNorth * 100);
    m.GlobalPosition.Vy = ToI16(vEast * 100);
    m.GlobalPosition.Vz = ToI16(-p.Climb * 100);
    m.GlobalPosition.Hdg = static_cast<uint16_t>(std::lround(Wrap360(pose.Yaw * Degrees) * 100) % 36000);

    m.GPSRaw.Lat = m.GlobalPosition.Lat;
    m.GPSRaw.Lon = m.GlobalPosition.Lon;
    m.GPSRaw.Alt = m.GlobalPosition.Alt;
    m.GPSRaw.Eph = 90;    // HDOP 0.9
    m.GPSRaw.Epv = 140;   // VDOP 1.4
    m.GPSRaw.Vel = ToU16(p.Speed * 100);
    m.GPSRaw.Cog = static_cast<uint16_t>(std::lround(course * 100) % 36000);
    m.GPSRaw.FixType = 3;
    m.GPSStatus = SkyView();
    m.GPSRaw.SatellitesVisible = m.GPSStatus.SatellitesVisible;

    m.VFRHud.Airspeed = static_cast<float>(airspeed);
    m.VFRHud.Groundspeed = static_cast<float>(p.Speed);
    m.VFRHud.Alt = static_cast<float>(altitude);
    m.VFRHud.Climb = static_cast<float>(p.Climb);
    m.VFRHud.Heading = static_cast<int16_t>(std::lround(Wrap360(pose.Yaw * Degrees)) % 360);
    m.VFRHud.Throttle = ToU16(throttle);

    // Sticks centred while the autopilot flies; the throttle channel shows its output.
    m.RCChannelsRaw.Channels = {1500, 1500, ToU16(1000 + 10 * throttle), 1500, 1800, 1500, 1500, 1500};
    m.RCChannelsRaw.Rssi = 230;

    m.RawIMU.XAcc = ToI16(force.X / Gravity * 1000);   // milli-g
    m.RawIMU.YAcc = ToI16(force.Y / Gravity * 1000);
    m.RawIMU.ZAcc = ToI16(force.Z / Gravity * 1000);
    m.RawIMU.XGyro = ToI16(bodyP * 1000);   // mrad/s
    m.RawIMU.YGyro = ToI16(bodyQ * 1000);
    m.RawIMU.ZGyro = ToI16(bodyR * 1000);
    m.RawIMU.XMag = ToI16(mag.X);   // milligauss
    m.RawIMU.YMag = ToI16(mag.Y);
    m.RawIMU.ZMag = ToI16(mag.Z);

    const double pressure = PressureHPa(altitude);
    const double celsius = 20 - 0.0065 * p.Height;   // 20 °C at home, less the lapse rate
    const double density = pressure * 100 / (287.05 * (celsius + 273.15));
    m.ScaledPressure.PressAbs = static_cast<float>(pressure);
    m.ScaledPressure.PressDiff = static_cast<float>(plane ? density * airspeed * airspeed / 2 / 100 : 0);
    m.ScaledPressure.Temperature = ToI16(celsius * 100);
    AddAutopilotReports(m, FOptions, pressure * 100, celsius);

    // Towards the next waypoint, along the leg from the one before it.
    const int next = NextWaypoint(t) - 1;
    const double nextBearing = WaypointBearing(next), lastBearing = WaypointBearing(next + 3);
    const double toNorth = FOptions.Radius * std::cos(nextBearing) - p.North;
    const double toEast = FOptions.Radius * std::sin(nextBearing) - p.East;
    const double legNorth = FOptions.Radius * (std::cos(nextBearing) - std::cos(lastBearing));
    const double legEast = FOptions.Radius * (std::sin(nextBearing) - std::sin(lastBearing));
    const double fromLastNorth = p.North - FOptions.Radius * std::cos(lastBearing);
    const double fromLastEast = p.East - FOptions.Radius * std::sin(lastBearing);
    m.NavControllerOutput.NavRoll = static_cast<float>(pose.Roll * Degrees);
    m.NavControllerOutput.NavPitch = static_cast<float>(pose.Pitch * Degrees);
    m.NavControllerOutput.NavBearing = static_cast<int16_t>(std::lround(course) % 360);
    const double targetBearing = Wrap360(std::atan2(toEast, toNorth) * Degrees);
    m.NavControllerOutput.TargetBearing = static_cast<int16_t>(std::lround(targetBearing) % 360);
    m.NavControllerOutput.WpDist = ToU16(std::hypot(toNorth, toEast));
    m.NavControllerOutput.AltError = static_cast<float>(CruiseHeight() - p.Height);
    m.NavControllerOutput.AspdError = static_cast<float>(plane ? FOptions.Speed - airspeed : 0);
    // Positive to the right of the leg: the circle bulges out to its left.
    m.NavControllerOutput.XTrackError = static_cast<float>(
        (fromLastEast * legNorth - fromLastNorth * legEast) / std::hypot(legNorth, legEast));
    return m;
}
