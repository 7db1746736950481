#pragma once
// The sensor model. A sensor watches one data set and turns its readings into typed values with time
// stamps and change events; readings flow one way: source, data set, each registered sensor, the sensor's
// handlers. Axis sensors map one device axis; three-axis sensors combine three of them into the
// application's coordinate system and raise one combined event per data transaction. Data sources fill a
// data set and map their clock onto the system's time base.
//
// A sensor belongs to its data set, which owns it and tells it of every reading: make sensors with
// MakeSensor, which registers them. Handlers run on the source's thread; the getters may be
// called from any thread.

#include "System.Synchronizer.h"
#include "Velt.Sensor.DataSet.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>

class TCustomSensor;
using TSensorEvent = std::function<void(TCustomSensor& Sensor, TTimeStamp TimeStamp, std::int64_t Duration)>;

// Creates a sensor on DataSet, which owns it. It is registered once fully built: the source's thread may
// call it from then on.
template <class TSensor, class... TArgs>
TSensor& MakeSensor(TSensorDataSet& DataSet, TArgs&&... Args)
{
    auto sensor = std::make_unique<TSensor>(DataSet, std::forward<TArgs>(Args)...);
    DataSet.Sensors().Add(sensor.get());
    return *sensor.release();
}

// A reading cleared by a seek back in a recording, or never given, has no value: a sensor takes what it
// holds after a reset (None), never a conversion error.
bool HasValue(const TVariant& Value);
std::int32_t IntegerOf(const TVariant& Value, std::int32_t None = 0);
double DoubleOf(const TVariant& Value, double None = 0);

class TCustomSensor : public TObject {
public:
    explicit TCustomSensor(TSensorDataSet& DataSet);
    ~TCustomSensor() override;
    TCustomSensor(const TCustomSensor&) = delete;
    TCustomSensor& operator=(const TCustomSensor&) = delete;

    virtual void BeginTransaction(TTimeStamp /*TimeStamp*/) {}
    virtual void EndTransaction(TTimeStamp /*TimeStamp*/) {}
    virtual std::uint32_t GetState() const { return FState; }
    // Nothing when the state is already State; the resulting state.
    virtual std::uint32_t SetState(TTimeStamp TimeStamp, std::uint32_t State);
    virtual void Reset();
    virtual void DataAdded(TSensorData& Data);
    virtual void DataChanged(TSensorData& Data);

    TSensorDataSet& DataSet() const noexcept { return FDataSet; }
    TSensorEvent OnStateChanged;

protected:
    virtual void StateChanged(TTimeStamp TimeStamp);
    // Duration since Stamp (0 when Stamp is 0), and Stamp := TimeStamp, under FSync.
    std::int64_t Advance(TTimeStamp& Stamp, TTimeStamp TimeStamp);
    // The time stamp of the data set's current begin-transaction reading; 0 when there is none.
    TTimeStamp TransactionTimeStamp() const;

    std::atomic<std::uint32_t> FState{SENSOR_STATE_NOT_AVAILABLE};
    TSensorDataSet& FDataSet;
    std::unique_ptr<TCustomFastSynchronizer> FSync;
    PSensorData FBeginTransactionData = nullptr;
    PSensorData FEndTransactionData = nullptr;
    TTimeStamp FStateTimeStamp = 0;
    bool FTransactionOpen = false;   // source thread only
};

// Follows the state its data source publishes.
class TCustomDeviceSensor : public TCustomSensor {
public:
    using TCustomSensor::TCustomSensor;
    void Reset() override;
    void DataAdded(TSensorData& Data) override;
    void DataChanged(TSensorData& Data) override;

protected:
    PSensorData FStateData = nullptr;
};

// ---- Axis sensors ----------------------------------------------------------------------------------------

enum TAxisName : std::uint8_t { XAxis = 0, YAxis = 1, ZAxis = 2 };
enum TCoordinatesSystemType : std::uint8_t { csLeftHanded = 0, csRightHanded = 1 };

struct TAxisDirection {
    TAxisName Axis = XAxis;
    double Scale = 1;
};

// Which device axis points forward (look), right and up, and with which sign.
struct TCoordinatesSystem {
    TCoordinatesSystemType CoordinatesSystemType = csRightHanded;
    TAxisDirection Look, Right, Up;
};

class TCustomAxisSensor;
using TAxisSensorEvent = std::function<void(TCustomAxisSensor& Sensor, TTimeStamp TimeStamp, std::int64_t Duration)>;

class TCustomAxisSensor : public TCustomDeviceSensor {
public:
    TCustomAxisSensor(TSensorDataSet& DataSet, TAxisName Axis, float Scale);
    TAxisName Axis() const noexcept { return FAxis; }
    float Scale() const noexcept { return FScale; }

    // Reserved for a three-axis owner: called before the public event of the class.
    TAxisSensorEvent OnOwnerValueChanged;

protected:
    void ValueChanged(TTimeStamp TimeStamp, std::int64_t Duration);
    virtual void DoValueChanged(TTimeStamp /*TimeStamp*/, std::int64_t /*Duration*/) {}

    const TAxisName FAxis;
    const float FScale;
};

class TCustomAxisRotationSensor : public TCustomAxisSensor {
public:
    using TCustomAxisSensor::TCustomAxisSensor;
    // Value × Scale; equal values never notify.
    void SetRotation(TTimeStamp TimeStamp, float Value);
    float GetRotation() const noexcept { return FRotation.load(std::memory_order_relaxed); }
    void Reset() override;

private:
    std::atomic<float> FRotation{0};
    TTimeStamp FRotationTimeStamp = 0;
};

class TAxisRotationSensor : public TCustomAxisRotationSensor {
public:
    using TCustomAxisRotationSensor::TCustomAxisRotationSensor;
    float Rotation() const noexcept { return GetRotation(); }
    TSensorEvent OnRotationChanged;

protected:
    void DoValueChanged(TTimeStamp TimeStamp, std::int64_t Duration) override;
};

class TCustomAngularVelocitySensor : public TCustomAxisRotationSensor {
public:
    using TCustomAxisRotationSensor::TCustomAxisRotationSensor;
    float Velocity() const noexcept { return GetRotation(); }
    TSensorEvent OnVelocityChanged;

protected:
    void DoValueChanged(TTimeStamp TimeStamp, std::int64_t Duration) override;
};

class TCustomAxisPositionSensor : public TCustomAxisSensor {
public:
    using TCustomAxisSensor::TCustomAxisSensor;
    // Value × Scale; equal values never notify.
    void SetPosition(TTimeStamp TimeStamp, double Value);
    double GetPosition() const;
    void Reset() override;

private:
    double FPosition = 0;   // under FSync
    TTimeStamp FPositionTimeStamp = 0;
};

class TAxisPositionSensor : public TCustomAxisPositionSensor {
public:
    using TCustomAxisPositionSensor::TCustomAxisPositionSensor;
    double Position() const { return GetPosition(); }
    TSensorEvent OnPositionChanged;

protected:
    void DoValueChanged(TTimeStamp TimeStamp, std::int64_t Duration) override;
};

class TCustomLinearAccelerationSensor : public TCustomAxisPositionSensor {
public:
    using TCustomAxisPositionSensor::TCustomAxisPositionSensor;
    float Acceleration() const { return static_cast<float>(GetPosition()); }
    TSensorEvent OnAccelerationChanged;

protected:
    void DoValueChanged(TTimeStamp TimeStamp, std::int64_t Duration) override;
};

class TCustomLinearVelocitySensor : public TCustomAxisPositionSensor {
public:
    using TCustomAxisPositionSensor::TCustomAxisPositionSensor;
    float Velocity() const { return static_cast<float>(GetPosition()); }
    TSensorEvent OnVelocityChanged;

protected:
    void DoValueChanged(TTimeStamp TimeStamp, std::int64_t Duration) override;
};

// ---- Three-axis sensors --------------------------------------------------------------------------------------

// Makes the axis sensor of one device axis with its scale, on the data set, which owns it.
using TAxisSensorFactory = std::function<TCustomAxisSensor&(TSensorDataSet& DataSet, TAxisName Axis, float Scale)>;

template <class TAxisSensor>
TAxisSensorFactory AxisSensorFactory()
{
    return [](TSensorDataSet& DataSet, TAxisName Axis, float Scale) -> TCustomAxisSensor& {
        return MakeSensor<TAxisSensor>(DataSet, Axis, Scale);
    };
}

class TCustom3AxisSensor : public TCustomSensor {
public:
    // Raises Exception "Invalid coordinates system" when a system names an axis twice or leaves one out.
    TCustom3AxisSensor(TSensorDataSet& DataSet, const TAxisSensorFactory& AxisSensorClass, const TCoordinatesSystem& SensorsCoordinatesSystem,
                       const TCoordinatesSystem& CoordinatesSystem, bool Rotation);

    const TCoordinatesSystem& SensorsCoordinatesSystem() const noexcept { return FSensorsCoordinatesSystem; }
    const TCoordinatesSystem& CoordinatesSystem() const noexcept { return FCoordinatesSystem; }
    // Ready only when the three axes are.
    std::uint32_t SetState(TTimeStamp TimeStamp, std::uint32_t State) override;
    void Reset() override;
    void EndTransaction(TTimeStamp TimeStamp) override;

protected:
    // The combined change: the owner's reserved handler first, then the class's public event.
    virtual void Changed(TTimeStamp TimeStamp, std::int64_t Duration) = 0;
    TCustomAxisSensor& AxisSensor(TAxisName ApplicationAxis) const noexcept { return *FAxes[ApplicationAxis]; }
    TCustomAxisSensor& LookSensor() const noexcept { return *FLook; }
    TCustomAxisSensor& RightSensor() const noexcept { return *FRight; }
    TCustomAxisSensor& UpSensor() const noexcept { return *FUp; }

private:
    void CreateAxes(const TAxisSensorFactory& AxisSensorClass, bool Rotation);
    void AxisValueChanged(TTimeStamp TimeStamp, std::int64_t Duration);

    TCoordinatesSystem FSensorsCoordinatesSystem, FCoordinatesSystem;
    std::array<TCustomAxisSensor*, 3> FAxes{};   // in the application's X, Y, Z order; owned by the data set
    TCustomAxisSensor *FLook = nullptr, *FRight = nullptr, *FUp = nullptr;
    TTimeStamp FChangeTimeStamp = 0;   // under FSync
    bool FChanged = false;             // source thread only
};

class TCustom3AxisRotationSensor : public TCustom3AxisSensor {
public:
    TCustom3AxisRotationSensor(TSensorDataSet& DataSet, const TAxisSensorFactory& AxisSensorClass,
                               const TCoordinatesSystem& SensorsCoordinatesSystem, const TCoordinatesSystem& CoordinatesSystem)
        : TCustom3AxisSensor(DataSet, AxisSensorClass, SensorsCoordinatesSystem, CoordinatesSystem, true)
    {
    }
    TCustomAxisRotationSensor& XAxis() const noexcept { return Rotation(::XAxis); }
    TCustomAxisRotationSensor& YAxis() const noexcept { return Rotation(::YAxis); }
    TCustomAxisRotationSensor& ZAxis() const noexcept { return Rotation(::ZAxis); }
    TCustomAxisRotationSensor& PitchAxis() const noexcept { return static_cast<TCustomAxisRotationSensor&>(RightSensor()); }
    TCustomAxisRotationSensor& YawAxis() const noexcept { return static_cast<TCustomAxisRotationSensor&>(UpSensor()); }
    TCustomAxisRotationSensor& RollAxis() const noexcept { return static_cast<TCustomAxisRotationSensor&>(LookSensor()); }

    TSensorEvent OnOwnerOrientationChanged;   // reserved for an owner of this sensor

protected:
    TCustomAxisRotationSensor& Rotation(TAxisName Axis) const noexcept
    {
        return static_cast<TCustomAxisRotationSensor&>(AxisSensor(Axis));
    }
    void Changed(TTimeStamp TimeStamp, std::int64_t Duration) override;
    virtual void DoChanged(TTimeStamp /*TimeStamp*/, std::int64_t /*Duration*/) {}
};

class T3AxisRotationSensor : public TCustom3AxisRotationSensor {
public:
    T3AxisRotationSensor(TSensorDataSet& DataSet, const TCoordinatesSystem& SensorsCoordinatesSystem,
                         const TCoordinatesSystem& CoordinatesSystem,
                         const TAxisSensorFactory& AxisSensorClass = AxisSensorFactory<TAxisRotationSensor>())
        : TCustom3AxisRotationSensor(DataSet, AxisSensorClass, SensorsCoordinatesSystem, CoordinatesSystem)
    {
    }
    float XRotation() const noexcept { return XAxis().GetRotation(); }
    float YRotation() const noexcept { return YAxis().GetRotation(); }
    float ZRotation() const noexcept { return ZAxis().GetRotation(); }
    float Pitch() const noexcept { return PitchAxis().GetRotation(); }
    float Yaw() const noexcept { return YawAxis().GetRotation(); }
    float Roll() const noexcept { return RollAxis().GetRotation(); }
    TSensorEvent OnOrientationChanged;

protected:
    void DoChanged(TTimeStamp TimeStamp, std::int64_t Duration) override;
};

class T3AxisAngularVelocitySensor : public TCustom3AxisRotationSensor {
public:
    T3AxisAngularVelocitySensor(TSensorDataSet& DataSet, const TCoordinatesSystem& SensorsCoordinatesSystem,
                                const TCoordinatesSystem& CoordinatesSystem,
                                const TAxisSensorFactory& AxisSensorClass = AxisSensorFactory<TCustomAngularVelocitySensor>())
        : TCustom3AxisRotationSensor(DataSet, AxisSensorClass, SensorsCoordinatesSystem, CoordinatesSystem)
    {
    }
    float XVelocity() const noexcept { return XAxis().GetRotation(); }
    float YVelocity() const noexcept { return YAxis().GetRotation(); }
    float ZVelocity() const noexcept { return ZAxis().GetRotation(); }
    float PitchVelocity() const noexcept { return PitchAxis().GetRotation(); }
    float YawVelocity() const noexcept { return YawAxis().GetRotation(); }
    float RollVelocity() const noexcept { return RollAxis().GetRotation(); }
    TSensorEvent OnVelocityChanged;

protected:
    void DoChanged(TTimeStamp TimeStamp, std::int64_t Duration) override;
};

class TCustom3AxisPositionSensor : public TCustom3AxisSensor {
public:
    TCustom3AxisPositionSensor(TSensorDataSet& DataSet, const TAxisSensorFactory& AxisSensorClass,
                               const TCoordinatesSystem& SensorsCoordinatesSystem, const TCoordinatesSystem& CoordinatesSystem)
        : TCustom3AxisSensor(DataSet, AxisSensorClass, SensorsCoordinatesSystem, CoordinatesSystem, false)
    {
    }
    TCustomAxisPositionSensor& XAxis() const noexcept { return Position(::XAxis); }
    TCustomAxisPositionSensor& YAxis() const noexcept { return Position(::YAxis); }
    TCustomAxisPositionSensor& ZAxis() const noexcept { return Position(::ZAxis); }
    TCustomAxisPositionSensor& RightAxis() const noexcept { return static_cast<TCustomAxisPositionSensor&>(RightSensor()); }
    TCustomAxisPositionSensor& UpAxis() const noexcept { return static_cast<TCustomAxisPositionSensor&>(UpSensor()); }
    TCustomAxisPositionSensor& LookAxis() const noexcept { return static_cast<TCustomAxisPositionSensor&>(LookSensor()); }

    TSensorEvent OnOwnerPositionChanged;   // reserved for an owner of this sensor

protected:
    TCustomAxisPositionSensor& Position(TAxisName Axis) const noexcept
    {
        return static_cast<TCustomAxisPositionSensor&>(AxisSensor(Axis));
    }
    void Changed(TTimeStamp TimeStamp, std::int64_t Duration) override;
    virtual void DoChanged(TTimeStamp /*TimeStamp*/, std::int64_t /*Duration*/) {}
};

class T3AxisPositionSensor : public TCustom3AxisPositionSensor {
public:
    T3AxisPositionSensor(TSensorDataSet& DataSet, const TCoordinatesSystem& SensorsCoordinatesSystem,
                         const TCoordinatesSystem& CoordinatesSystem,
                         const TAxisSensorFactory& AxisSensorClass = AxisSensorFactory<TAxisPositionSensor>())
        : TCustom3AxisPositionSensor(DataSet, AxisSensorClass, SensorsCoordinatesSystem, CoordinatesSystem)
    {
    }
    double XPosition() const { return XAxis().GetPosition(); }
    double YPosition() const { return YAxis().GetPosition(); }
    double ZPosition() const { return ZAxis().GetPosition(); }
    double Right() const { return RightAxis().GetPosition(); }
    double Up() const { return UpAxis().GetPosition(); }
    double Look() const { return LookAxis().GetPosition(); }
    TSensorEvent OnPositionChanged;

protected:
    void DoChanged(TTimeStamp TimeStamp, std::int64_t Duration) override;
};

class T3AxisLinearAccelerationSensor : public TCustom3AxisPositionSensor {
public:
    T3AxisLinearAccelerationSensor(TSensorDataSet& DataSet, const TCoordinatesSystem& SensorsCoordinatesSystem,
                                   const TCoordinatesSystem& CoordinatesSystem,
                                   const TAxisSensorFactory& AxisSensorClass = AxisSensorFactory<TCustomLinearAccelerationSensor>())
        : TCustom3AxisPositionSensor(DataSet, AxisSensorClass, SensorsCoordinatesSystem, CoordinatesSystem)
    {
    }
    float XAcceleration() const { return static_cast<float>(XAxis().GetPosition()); }
    float YAcceleration() const { return static_cast<float>(YAxis().GetPosition()); }
    float ZAcceleration() const { return static_cast<float>(ZAxis().GetPosition()); }
    float RightAcceleration() const { return static_cast<float>(RightAxis().GetPosition()); }
    float UpAcceleration() const { return static_cast<float>(UpAxis().GetPosition()); }
    float LookAcceleration() const { return static_cast<float>(LookAxis().GetPosition()); }
    TSensorEvent OnAccelerationChanged;

protected:
    void DoChanged(TTimeStamp TimeStamp, std::int64_t Duration) override;
};

class T3AxisLinearVelocitySensor : public TCustom3AxisPositionSensor {
public:
    T3AxisLinearVelocitySensor(TSensorDataSet& DataSet, const TCoordinatesSystem& SensorsCoordinatesSystem,
                               const TCoordinatesSystem& CoordinatesSystem,
                               const TAxisSensorFactory& AxisSensorClass = AxisSensorFactory<TCustomLinearVelocitySensor>())
        : TCustom3AxisPositionSensor(DataSet, AxisSensorClass, SensorsCoordinatesSystem, CoordinatesSystem)
    {
    }
    float XVelocity() const { return static_cast<float>(XAxis().GetPosition()); }
    float YVelocity() const { return static_cast<float>(YAxis().GetPosition()); }
    float ZVelocity() const { return static_cast<float>(ZAxis().GetPosition()); }
    float RightVelocity() const { return static_cast<float>(RightAxis().GetPosition()); }
    float UpVelocity() const { return static_cast<float>(UpAxis().GetPosition()); }
    float LookVelocity() const { return static_cast<float>(LookAxis().GetPosition()); }
    TSensorEvent OnVelocityChanged;

protected:
    void DoChanged(TTimeStamp TimeStamp, std::int64_t Duration) override;
};

// ---- Data sources -------------------------------------------------------------------------------------------

// Fills one data set. Linked both ways while it lives; a descendant disconnects in its own destructor
// (a base destructor can no longer reach it). Make one with MakeDataSource, which also puts the source's
// properties into the data set.
class TCustomSensorDataSource : public TObject {
public:
    explicit TCustomSensorDataSource(TSensorDataSet& DataSet);
    ~TCustomSensorDataSource() override;
    TCustomSensorDataSource(const TCustomSensorDataSource&) = delete;
    TCustomSensorDataSource& operator=(const TCustomSensorDataSource&) = delete;

    // Maps a source clock onto the system's time base: the first reading is placed now, later ones keep
    // the source's spacing, and a source time going backwards anchors the clock again.
    TTimeStamp ConvertTimeStamp(TTimeStamp PreviousSourceTime, TTimeStamp SourceTime, std::int64_t& Offset);

    virtual void ResetTimeOffset(TTimeStamp /*PreviousSourceTime*/, TTimeStamp /*SourceTime*/, std::int64_t& Offset) { Offset = 0; }
    // Adds the source's own readings to a freshly reset data set; the caller holds List locked.
    virtual void InitializeData(TSensorDataDataList& List) = 0;
    virtual HRESULT Connect() = 0;
    virtual HRESULT Disconnect() = 0;
    virtual std::uint32_t GetState() const { return FState; }
    virtual std::int32_t GetReportInterval() = 0;
    virtual std::string GetName() = 0;
    virtual TGUID GetSensorCategory() = 0;
    virtual TGUID GetSensorType() = 0;
    virtual TGUID GetSensorID() = 0;
    virtual TGUID GetProviderID() = 0;
    virtual void SetReportInterval(std::int32_t Milliseconds) = 0;

    TSensorDataSet& DataSet() const noexcept { return FDataSet; }
    // False once the data set has gone before its source: the source is stopped, and touches it no more.
    bool Linked() const noexcept { return FLinked; }

protected:
    // The system's time now; tests replace it.
    virtual TTimeStamp Now() const { return CurrentTimeStamp(); }
    // The data set is being destroyed: stop every event and thread that writes into it. Runs once.
    virtual void StopForDataSet() noexcept {}

    std::atomic<std::uint32_t> FState{SENSOR_STATE_NOT_AVAILABLE};
    std::unique_ptr<TCustomFastSynchronizer> FSync;
    TSensorDataSet& FDataSet;   // valid while Linked

private:
    friend class TSensorDataSet;
    void DataSetDestroyed() noexcept;

    std::atomic<bool> FLinked{true};
};

template <class TSource, class... TArgs>
std::unique_ptr<TSource> MakeDataSource(TSensorDataSet& DataSet, TArgs&&... Args)
{
    auto source = std::make_unique<TSource>(DataSet, std::forward<TArgs>(Args)...);
    DataSet.RefreshProperties();
    return source;
}
