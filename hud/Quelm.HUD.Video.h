#pragma once
// The full-screen view of the display: the camera's video as its background, over which the HUD of the
// display type is drawn (nothing, the aircraft's digital HUD, or the rover's gauges), and the post-processing
// view that the HUD's passes are made of. Both HUD views read the drone's flight values and, through
// IDroneSensors, the sensors its telemetry binds.

#include "Quelm.Record.Settings.h"
#include "Render.Shader.h"
#include "Velt.Media.h"

#include <string>
#include <vector>

class TAircraftDroneMesh;
class TFlightManagementSystemSensor;
class TVoltmeterSensor;
class TCapacitySensor;
class TTachometerSensor;
class TThermometerSensor;
class TAmperemeterSensor;

// One power source as the drone binds it: a voltmeter for a battery, a fuel sensor for glow and gas.
struct TPowerSourceSensors {
    TPowerSourceType PowerType = pstNone;
    TVoltmeterSensor* VoltmeterSensor = nullptr;
    TCapacitySensor* FuelSensor = nullptr;
    float MinVoltage = 0, MaxVoltage = 0;   // the empty and the full battery
};

struct TEngineSensors {
    TTachometerSensor* TachometerSensor = nullptr;
    float MinRPM = 0, MaxRPM = 0;
    TThermometerSensor* TemperatureSensor = nullptr;
    float MinTemp = 0, MaxTemp = 0;
    TPowerSourceType PowerType = pstNone;
    TAmperemeterSensor* AmperemeterSensor = nullptr;
    float MinCurrent = 0, MaxCurrent = 0;
};

// What a drone with telemetry offers the HUD views besides its flight values. The sensors are owned by
// their data sets; each is null while its role is not bound. Any thread.
class IDroneSensors {
public:
    virtual ~IDroneSensors() = default;
    virtual TFlightManagementSystemSensor* FMSSensor() const = 0;
    virtual std::vector<TPowerSourceSensors> PowerSourcesSensors() const = 0;
    virtual std::vector<TEngineSensors> EnginesSensors() const = 0;
};

class TCustomQuelmVideoDeviceView : public TVideoDeviceView {
public:
    // The scene's constants, and the field of view and area of the drone's camera, whose picture the video
    // is. The drone outlives the view.
    TCustomQuelmVideoDeviceView(TScenery& Scenery, TAircraftDroneMesh& Drone);

    TAircraftDroneMesh& Drone() const noexcept { return FDrone; }
    // The drone's sensors; nullptr for a drone without telemetry.
    IDroneSensors* DroneSensors() const noexcept;
    // After the view was built: whatever the view shows from the drone's sensors starts following them.
    virtual void SubscribeToDroneSensors() {}

private:
    TAircraftDroneMesh& FDrone;
};

// A post-processing pass of the HUD: an effect of the program's resources, one of its techniques.
class TCustomQuelmPostProcessingView : public TSimplePixelShaderPostProcessingView {
public:
    // Throws EGfxError when the effect cannot be loaded.
    TCustomQuelmPostProcessingView(TScenery& Scenery, const std::string& Name, const std::string& EffectResource,
                                   const std::string& Technique);
};
