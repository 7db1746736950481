/*
 * Implements the sensor model. Each sensor gets readings from its data set through DataAdded,
 * which remembers the readings it follows by address, and through DataChanged, which matches a
 * changed reading by that address. Axis sensors scale a value, time it against their last change
 * and tell their owner before raising their own event. A three-axis sensor builds three axis
 * sensors through a factory, maps device axes onto application axes and holds back axis changes
 * inside a transaction until its end. Time stamps are written under FSync, and data sources link
 * themselves to their data set and map source clocks onto system time.
 */
#include "Velt.Sensor.h"

#include "Diagnostics.Log.h"
#include "System.SysUtils.h"

bool HasValue(const TVariant& Value)
{
    // Empty and null both mean no value, so the helpers below fall back to None instead of
    // converting.
    return !Value.IsEmpty() && !Value.IsNull();
}

std::int32_t IntegerOf(const TVariant& Value, std::int32_t None)
{
    // For example, IntegerOf of a null variant with None 5 gives 5.
    return HasValue(Value) ? Value.AsInteger() : None;
}

double DoubleOf(const TVariant& Value, double None)
{
    return HasValue(Value) ? Value.AsDouble() : None;
}

// ---------------------------------------------------------------------------------------------------
// Sensors

TCustomSensor::TCustomSensor(TSensorDataSet& DataSet) : FDataSet(DataSet), FSync(FastSynchronizerClass.Create()) {}

TCustomSensor::~TCustomSensor()
{
    // One the list deletes is already out of it; one destroyed otherwise must not stay behind.
    FDataSet.Sensors().Extract(this);
}

std::int64_t TCustomSensor::Advance(TTimeStamp& Stamp, TTimeStamp TimeStamp)
{
    const TWriteGuard guard(*FSync);
    // A stamp of 0 means no earlier change, so the first duration is 0. For example, Stamp 100 and
    // TimeStamp 350 give 250, and Stamp becomes 350.
    const std::int64_t duration = Stamp != 0 ? static_cast<std::int64_t>(TimeStamp - Stamp) : 0;
    Stamp = TimeStamp;
    return duration;
}

TTimeStamp TCustomSensor::TransactionTimeStamp() const
{
    // Read on the source's thread, inside the data set's lock: the reading cannot change meanwhile. The
    // marker keeps its time after the transaction: only an open transaction counts, or a later reading
    // that happens to share that time would wait for a transaction end that never comes.
    return FTransactionOpen && FBeginTransactionData ? FBeginTransactionData->TimeStamp : 0;
}

void TCustomSensor::StateChanged(TTimeStamp TimeStamp)
{
    // The duration is how long the previous state lasted; the stamp moves before the handler runs.
    const std::int64_t duration = Advance(FStateTimeStamp, TimeStamp);
    if (OnStateChanged)
        OnStateChanged(*this, TimeStamp, duration);
}

std::uint32_t TCustomSensor::SetState(TTimeStamp TimeStamp, std::uint32_t State)
{
    // A repeated state returns early, so OnStateChanged never fires twice for the same value.
    if (GetState() == State)
        return State;
    FState = State;
    StateChanged(TimeStamp);
    // GetState is virtual, so this returns what the class reports, not simply State.
    return GetState();
}

void TCustomSensor::Reset()
{
    {
        // Advance writes this stamp under the same lock.
        const TWriteGuard guard(*FSync);
        FStateTimeStamp = 0;
    }
    // A reset raises no state event. The markers are dropped until DataAdded records them again.
    FState = SENSOR_STATE_NOT_AVAILABLE;
    FBeginTransactionData = nullptr;
    FEndTransactionData = nullptr;
    FTransactionOpen = false;
}

void TCustomSensor::DataAdded(TSensorData& Data)
{
    // Only readings without a sub key can be transaction markers. A second marker reading replaces
    // the pointer to the first.
    if (Data.FPropertySubKey != NullPropertyKey)
        return;
    if (Data.FPropertyKey == SENSOR_DATA_TYPE_BEGIN_TRANSACTION)
        FBeginTransactionData = &Data;
    else if (Data.FPropertyKey == SENSOR_DATA_TYPE_END_TRANSACTION)
        FEndTransactionData = &Data;
}

void TCustomSensor::DataChanged(TSensorData& Data)
{
    // Matching is by address, so only the exact reading recorded by DataAdded counts.
    if (&Data == FBeginTransactionData) {
        // The flag is set before BeginTransaction, so TransactionTimeStamp already sees the open
        // transaction inside it.
        FTransactionOpen = true;
        BeginTransaction(Data.TimeStamp);
    } else if (&Data == FEndTransactionData) {
        // EndTransaction runs while the transaction still counts as open; the flag clears only
        // afterwards.
        EndTransaction(Data.TimeStamp);
        FTransactionOpen = false;
    }
}

void TCustomDeviceSensor::Reset()
{
    TCustomSensor::Reset();
    FStateData = nullptr;
}

void TCustomDeviceSensor::DataAdded(TSensorData& Data)
{
    // The state reading is taken here; every other reading falls through, so transaction markers
    // still work for device sensors.
    if (Data.FPropertyKey == SENSOR_PROPERTY_STATE && Data.FPropertySubKey == NullPropertyKey)
        FStateData = &Data;
    else
        TCustomSensor::DataAdded(Data);
}

void TCustomDeviceSensor::DataChanged(TSensorData& Data)
{
    // A state reading without a value sets SENSOR_STATE_NOT_AVAILABLE.
    if (&Data == FStateData)
        SetState(Data.TimeStamp, static_cast<std::uint32_t>(IntegerOf(Data.Value, SENSOR_STATE_NOT_AVAILABLE)));
    else
        TCustomSensor::DataChanged(Data);
}

// ---------------------------------------------------------------------------------------------------
// Axis sensors

TCustomAxisSensor::TCustomAxisSensor(TSensorDataSet& DataSet, TAxisName Axis, float Scale)
    : TCustomDeviceSensor(DataSet), FAxis(Axis), FScale(Scale)
{
}

void TCustomAxisSensor::ValueChanged(TTimeStamp TimeStamp, std::int64_t Duration)
{
    // The owner's handler runs first, so a three-axis owner sees the change before the axis's
    // public event.
    if (OnOwnerValueChanged)
        OnOwnerValueChanged(*this, TimeStamp, Duration);
    DoValueChanged(TimeStamp, Duration);
}

void TCustomAxisRotationSensor::SetRotation(TTimeStamp TimeStamp, float Value)
{
    // The scale is applied before the comparison. For example, Value 2 with Scale -1 stores -2. An
    // equal scaled value leaves the stamp alone, so the next duration reaches back to the last
    // real change.
    const float value = Value * FScale;
    if (value == GetRotation())
        return;
    FRotation = value;
    // FRotation is atomic and readable without the lock; only the stamp goes under FSync, through
    // Advance.
    ValueChanged(TimeStamp, Advance(FRotationTimeStamp, TimeStamp));
}

void TCustomAxisRotationSensor::Reset()
{
    TCustomAxisSensor::Reset();
    FRotation = 0;
    const TWriteGuard guard(*FSync);
    FRotationTimeStamp = 0;
}

void TAxisRotationSensor::DoValueChanged(TTimeStamp TimeStamp, std::int64_t Duration)
{
    if (OnRotationChanged)
        OnRotationChanged(*this, TimeStamp, Duration);
}

void TCustomAngularVelocitySensor::DoValueChanged(TTimeStamp TimeStamp, std::int64_t Duration)
{
    if (OnVelocityChanged)
        OnVelocityChanged(*this, TimeStamp, Duration);
}

void TCustomAxisPositionSensor::SetPosition(TTimeStamp TimeStamp, double Value)
{
    const double value = Value * FScale;
    std::int64_t duration = 0;
    {
        // FPosition is a plain double that GetPosition reads under a read guard, so the
        // comparison, store and stamp share one write guard. The duration is worked out inline
        // because Advance takes FSync itself.
        const TWriteGuard guard(*FSync);
        if (value == FPosition)
            return;
        FPosition = value;
        duration = FPositionTimeStamp != 0 ? static_cast<std::int64_t>(TimeStamp - FPositionTimeStamp) : 0;
        FPositionTimeStamp = TimeStamp;
    }
    // The event is raised after the guard is released, so handlers can call GetPosition.
    ValueChanged(TimeStamp, duration);
}

double TCustomAxisPositionSensor::GetPosition() const
{
    const TReadGuard guard(*FSync);
    return FPosition;
}

void TCustomAxisPositionSensor::Reset()
{
    TCustomAxisSensor::Reset();
    const TWriteGuard guard(*FSync);
    FPosition = 0;
    FPositionTimeStamp = 0;
}

void TAxisPositionSensor::DoValueChanged(TTimeStamp TimeStamp, std::int64_t Duration)
{
    if (OnPositionChanged)
        OnPositionChanged(*this, TimeStamp, Duration);
}

void TCustomLinearAccelerationSensor::DoValueChanged(TTimeStamp TimeStamp, std::int64_t Duration)
{
    if (OnAccelerationChanged)
        OnAccelerationChanged(*this, TimeStamp, Duration);
}

void TCustomLinearVelocitySensor::DoValueChanged(TTimeStamp TimeStamp, std::int64_t Duration)
{
    if (OnVelocityChanged)
        OnVelocityChanged(*this, TimeStamp, Duration);
}

// ---------------------------------------------------------------------------------------------------
// Three-axis sensors

namespace {

[[noreturn]] void RaiseInvalidCoordinatesSystem()
{
    throw Exception("Invalid coordinates system");
}

void CheckAxis(TAxisName Axis)
{
    // Values outside 0..2 would index past the three-element arrays below.
    if (Axis != XAxis && Axis != YAxis && Axis != ZAxis)
        RaiseInvalidCoordinatesSystem();
}

} // namespace

TCustom3AxisSensor::TCustom3AxisSensor(TSensorDataSet& DataSet, const TAxisSensorFactory& AxisSensorClass,
                                       const TCoordinatesSystem& SensorsCoordinatesSystem, const TCoordinatesSystem& CoordinatesSystem,
                                       bool Rotation)
    : TCustomSensor(DataSet), FSensorsCoordinatesSystem(SensorsCoordinatesSystem), FCoordinatesSystem(CoordinatesSystem)
{
    CreateAxes(AxisSensorClass, Rotation);
}

void TCustom3AxisSensor::CreateAxes(const TAxisSensorFactory& AxisSensorClass, bool Rotation)
{
    const TCoordinatesSystem& device = FSensorsCoordinatesSystem;
    const TCoordinatesSystem& application = FCoordinatesSystem;
    // Rotations change sign between a left-handed and a right-handed system.
    const double h = Rotation && application.CoordinatesSystemType != device.CoordinatesSystemType ? -1 : 1;
    for (const TAxisDirection* d : {&application.Look, &application.Right, &application.Up, &device.Look, &device.Right, &device.Up})
        CheckAxis(d->Axis);
    const TAxisName applicationAxes[] = {application.Look.Axis, application.Right.Axis, application.Up.Axis};
    // The application's axes must all differ. A device system that repeats or leaves out an axis
    // fails in the loop below, where some axis finds no match.
    if (applicationAxes[0] == applicationAxes[1] || applicationAxes[0] == applicationAxes[2] || applicationAxes[1] == applicationAxes[2])
        RaiseInvalidCoordinatesSystem();
    const double look = h * application.Look.Scale, right = h * application.Right.Scale, up = h * application.Up.Scale;

    std::array<float, 3> scales{};
    for (const TAxisName axis : {XAxis, YAxis, ZAxis}) {
        double scale = 0;
        // Each scale is indexed by device axis. For example, application Look scale 1 with device
        // Look on Y scale -1 gives Y a scale of -1; with Rotation set and different handedness, h
        // is -1 and the scale becomes 1.
        if (device.Look.Axis == axis)
            scale = look / device.Look.Scale;
        else if (device.Right.Axis == axis)
            scale = right / device.Right.Scale;
        else if (device.Up.Axis == axis)
            scale = up / device.Up.Scale;
        else
            RaiseInvalidCoordinatesSystem();
        scales[axis] = static_cast<float>(scale);
    }
    std::array<TCustomAxisSensor*, 3> byDeviceAxis{};
    for (const TAxisName axis : {XAxis, YAxis, ZAxis})
        byDeviceAxis[axis] = &AxisSensorClass(FDataSet, axis, scales[axis]);

    // AssignAxes: the device's look, right and up axes are roll, pitch and yaw (or look, right, up), and
    // they take the places of the application's look, right and up axes.
    FLook = byDeviceAxis[device.Look.Axis];
    // FLook, FRight and FUp are picked by device axis, while FAxes is indexed by application axis.
    // For example, device Look on Z and application Look on X make FAxes[X] the sensor made for Z.
    FRight = byDeviceAxis[device.Right.Axis];
    FUp = byDeviceAxis[device.Up.Axis];
    FAxes[application.Look.Axis] = FLook;
    FAxes[application.Right.Axis] = FRight;
    FAxes[application.Up.Axis] = FUp;

    for (TCustomAxisSensor* axis : byDeviceAxis) {
        // Any axis state change goes through SetState, which holds back ready until all three axes
        // are ready.
        axis->OnStateChanged = [this](TCustomSensor& Sensor, TTimeStamp TimeStamp, std::int64_t) { SetState(TimeStamp, Sensor.GetState()); };
        // These assignments replace any handler already on the axis's reserved slot.
        axis->OnOwnerValueChanged = [this](TCustomAxisSensor&, TTimeStamp TimeStamp, std::int64_t Duration) {
            AxisValueChanged(TimeStamp, Duration);
        };
    }
}

void TCustom3AxisSensor::AxisValueChanged(TTimeStamp TimeStamp, std::int64_t Duration)
{
    // Inside a data transaction the three axes come together: one event at its end.
    if (TimeStamp != 0 && TimeStamp == TransactionTimeStamp()) {
        // The axis duration is dropped here; EndTransaction measures its own from
        // FChangeTimeStamp.
        FChanged = true;
        return;
    }
    // Outside a transaction, each axis change is passed on at once with the axis's own duration.
    Changed(TimeStamp, Duration);
}

void TCustom3AxisSensor::EndTransaction(TTimeStamp TimeStamp)
{
    TCustomSensor::EndTransaction(TimeStamp);
    if (!FChanged)
        return;
    FChanged = false;
    // One event per transaction. For example, changes ending transactions at 1000 and then 1400
    // report durations 0 and 400.
    Changed(TimeStamp, Advance(FChangeTimeStamp, TimeStamp));
}

std::uint32_t TCustom3AxisSensor::SetState(TTimeStamp TimeStamp, std::uint32_t State)
{
    // If X is ready and Y is not, this returns Y's state and leaves FState and its event
    // untouched.
    if (State == SENSOR_STATE_READY)
        for (const TCustomAxisSensor* axis : FAxes)
            if (axis && axis->GetState() != SENSOR_STATE_READY)
                return axis->GetState();
    return TCustomSensor::SetState(TimeStamp, State);
}

void TCustom3AxisSensor::Reset()
{
    TCustomSensor::Reset();
    FChanged = false;
    {
        const TWriteGuard guard(*FSync);
        FChangeTimeStamp = 0;
    }
    // The data set resets this sensor before its axes, which were registered after it: reset them first,
    // or it would adopt the states they had before the reset.
    for (TCustomAxisSensor* axis : FAxes)
        if (axis) {
            axis->Reset();
            // Stamp 0 keeps FStateTimeStamp at 0, so the next real change reports a duration of 0.
            SetState(0, axis->GetState());
        }
}

void TCustom3AxisRotationSensor::Changed(TTimeStamp TimeStamp, std::int64_t Duration)
{
    if (OnOwnerOrientationChanged)
        OnOwnerOrientationChanged(*this, TimeStamp, Duration);
    DoChanged(TimeStamp, Duration);
}

void T3AxisRotationSensor::DoChanged(TTimeStamp TimeStamp, std::int64_t Duration)
{
    if (OnOrientationChanged)
        OnOrientationChanged(*this, TimeStamp, Duration);
}

void T3AxisAngularVelocitySensor::DoChanged(TTimeStamp TimeStamp, std::int64_t Duration)
{
    if (OnVelocityChanged)
        OnVelocityChanged(*this, TimeStamp, Duration);
}

void TCustom3AxisPositionSensor::Changed(TTimeStamp TimeStamp, std::int64_t Duration)
{
    if (OnOwnerPositionChanged)
        OnOwnerPositionChanged(*this, TimeStamp, Duration);
    DoChanged(TimeStamp, Duration);
}

void T3AxisPositionSensor::DoChanged(TTimeStamp TimeStamp, std::int64_t Duration)
{
    if (OnPositionChanged)
        OnPositionChanged(*this, TimeStamp, Duration);
}

void T3AxisLinearAccelerationSensor::DoChanged(TTimeStamp TimeStamp, std::int64_t Duration)
{
    if (OnAccelerationChanged)
        OnAccelerationChanged(*this, TimeStamp, Duration);
}

void T3AxisLinearVelocitySensor::DoChanged(TTimeStamp TimeStamp, std::int64_t Duration)
{
    if (OnVelocityChanged)
        OnVelocityChanged(*this, TimeStamp, Duration);
}

// ---------------------------------------------------------------------------------------------------
// Data sources

TCustomSensorDataSource::TCustomSensorDataSource(TSensorDataSet& DataSet)
    : FSync(FastSynchronizerClass.Create()), FDataSet(DataSet)
{
    // The source links itself to the data set while it is still being constructed.
    FDataSet.SetDataSource(this);
}

TCustomSensorDataSource::~TCustomSensorDataSource()
{
    // The link is cleared only if this is still the data set's source, so a source that was
    // replaced does not unhook its successor.
    if (FLinked && FDataSet.DataSource() == this)
        FDataSet.SetDataSource(nullptr);
}

void TCustomSensorDataSource::DataSetDestroyed() noexcept
{
    // Writers are stopped before the link is marked gone.
    StopForDataSet();
    FLinked = false;
}

TTimeStamp TCustomSensorDataSource::ConvertTimeStamp(TTimeStamp PreviousSourceTime, TTimeStamp SourceTime, std::int64_t& Offset)
{
    if (SourceTime < PreviousSourceTime) {
        // The divisor makes ticks of 10000 per millisecond. For example, going back 50000 ticks
        // logs -5 mSec.
        Trace(*this, TEventType::Warning, "Late DataSource TimeStamp (%d mSec)",
              static_cast<std::int64_t>(SourceTime - PreviousSourceTime) / 10000);
        // The base ResetTimeOffset zeroes Offset, so the branch below anchors the clock to now
        // again.
        ResetTimeOffset(PreviousSourceTime, SourceTime, Offset);
    }
    // For example, a first SourceTime of 1000 with now at 5000 gives Offset 4000 and returns 5000;
    // a later SourceTime of 1300 then maps to 5300.
    if (Offset != 0)
        return SourceTime + static_cast<TTimeStamp>(Offset);
    const TTimeStamp now = Now();
    Offset = static_cast<std::int64_t>(now - SourceTime);
    return now;
}
