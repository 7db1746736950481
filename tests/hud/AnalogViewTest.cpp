// The analog display over the video, through a running render thread off screen: its gauges fed from the
// drone's sensors each frame, and a layout edited with the mouse saved when the view ends and found again
// at the next start.

#include "DeviceViewSceneFixture.h"
#include "Quelm.HUD.Analog.h"
#include "Quelm.Settings.Loaders.h"
#include "Velt.Sensor.Device.h"

#include <gtest/gtest.h>

namespace {

constexpr int Width = 768, Height = 576;
// The value 31 sets the low five bits, one for each of the five gauge types, so every gauge is
// selected.
constexpr TQuelmGaugeTypes AllGauges = 31;

// Builds the analog view through the scene's factory, with a low fuel alarm that defaults to 25 %.
// In the first test that 25 becomes the fuel meter's warning value, and half of it, 12.5, its
// error value.
TAnalogHUDDeviceView& BuildAnalog(TDeviceViewScene& Scene, const TQuelmInformations& Settings, TGaugeEditing Editing = {},
                                  float LowFuel = 25)
{
    return Scene.Build<TAnalogHUDDeviceView>([&](TScenery& Scenery, TTestDrone& Drone) {
        TQuelmDroneAlarms alarms;
        alarms.LowFuel = LowFuel;
        return std::make_unique<TAnalogHUDDeviceView>(Scenery, Drone, Settings, alarms, std::move(Editing));
    });
}

// Only the display type and the gauge mask are set; every other setting keeps its default.
TQuelmInformations Analog(TQuelmGaugeTypes Gauges)
{
    TQuelmInformations settings;
    settings.QuelmType = otAnalog;
    settings.Analog.Gauges = Gauges;
    return settings;
}

} // namespace

TEST(AnalogHUDView, TheGaugesFollowTheDronesSensorsEveryFrame)
{
    TSensorDataSet battery, engine;
    auto& voltmeter = MakeSensor<TVoltmeterSensor>(battery);
    auto& tachometer = MakeSensor<TTachometerSensor>(engine);
    auto& amperemeter = MakeSensor<TAmperemeterSensor>(engine);
    // The key is built as {Of, Family}, so the GUID comes first even though the parameters list
    // Family before Of. ASSERT_NE works inside this lambda only because the lambda returns void.
    const auto publish = [](TSensorDataSet& DataSet, std::uint32_t Family, const TGUID& Of, double Value) {
        ASSERT_NE(DataSet.UpdateSensorData({Of, Family}, NullPropertyKey, TVariant(Value)), nullptr);
    };

    // The scene's clock stands still: the error lamp, which blinks, stays lit for the checks.
    TDeviceViewScene scene(Width, Height, [] { return std::int64_t{0}; });
    // A battery of 10.0 to 12.6 V; with the low fuel at 25 %, the warning lamp from 10.65 V down.
    scene.Drone->PowerSources = {{pstElectrical, &voltmeter, nullptr, 10.0f, 12.6f}};
    // The engine's amperemeter and tachometer both come from the engine data set, and the engine
    // runs on the electrical power source declared above.
    scene.Drone->Engines = {{&tachometer, 0, 0, nullptr, 0, 0, pstElectrical, &amperemeter, 0, 0}};
    TAnalogHUDDeviceView& view = BuildAnalog(scene, Analog(AllGauges));
    // 10.65 V is 10.0 + 25 % of the 2.6 V range, which is exactly the warning value, so the
    // voltmeter lamp expects lsWarning.
    publish(battery, 2, SensorFamilyElectrical, 10.65);
    publish(engine, 2, SensorFamilyRotationSpeed, 5400);
    publish(engine, 3, SensorFamilyElectrical, 31.5);
    // 200 km/h converted to m/s. The dial ends at 160, so both the hand and the readout stop at
    // 160.
    scene.Drone->GroundSpeedValue = 200 / 3.6f;
    scene.Frame();
    scene.Frame();

    struct TRead {
        float Speed, RPM, Current, Voltage, Warning, Error;
        std::string ReadOut;
        TGaugeLEDState Lamps, FuelLamps;
        float FuelWarning, FuelError;
    };
    // Gauge state is read on the render thread through OnRenderThread, which hands back the
    // lambda's result. This keeps the reads from overlapping a frame's update.
    const auto read = [&] {
        return scene.OnRenderThread([&] {
            // The speedometer's gauge is cast to the LCD sprite so the test can read its digital
            // readout as well as its value.
            const auto& speed = static_cast<const TLCDGaugeSprite&>(view.SpeedometerRenderingView()->Gauge());
            return TRead{speed.Value(),
                         view.Tachometer()->Value(),
                         view.Amperemeter()->Value(),
                         view.Voltmeter()->Value(),
                         view.Voltmeter()->WarningValue(),
                         view.Voltmeter()->ErrorValue(),
                         speed.LCD().Text(),
                         view.Voltmeter()->LEDState(),
                         view.Fuelmeter()->LEDState(),
                         view.Fuelmeter()->WarningValue(),
                         view.Fuelmeter()->ErrorValue()};
        });
    };
    TRead r = read();
    EXPECT_EQ(r.Speed, 160) << "200 km/h leaves the hand at the end of the dial";
    EXPECT_EQ(r.ReadOut, "160");
    EXPECT_EQ(r.RPM, 5400);
    EXPECT_FLOAT_EQ(r.Current, 31.5f);
    EXPECT_FLOAT_EQ(r.Voltage, 10.65f);
    EXPECT_NEAR(r.Warning, 10.65, 1e-5);
    // The voltmeter's error value is the bottom of the battery range, not a share of the low fuel
    // alarm as on the fuel meter.
    EXPECT_EQ(r.Error, 10);
    EXPECT_EQ(r.Lamps, lsWarning);
    EXPECT_EQ(r.FuelWarning, 25) << "the fuel meter's lamps from the low fuel alarm";
    EXPECT_EQ(r.FuelError, 12.5);

    publish(battery, 2, SensorFamilyElectrical, 10.0);
    // 7.4 km/h shows as "007": three digits, zero-padded, fraction dropped.
    scene.Drone->GroundSpeedValue = 7.4f / 3.6f;
    scene.Frame();
    r = read();
    // At 10.0 V the voltage reaches the error value, so the lamp turns from warning to error.
    EXPECT_EQ(r.Lamps, lsError);
    EXPECT_EQ(r.ReadOut, "007");

    // A sensor that goes missing leaves its gauge as it was.
    scene.OnRenderThread([&] {
        // The engines are cleared on the render thread so no frame walks the vector while it
        // changes. The lambda returns a value like the other OnRenderThread calls.
        scene.Drone->Engines.clear();
        return 0;
    });
    // 100 rpm is published after the tachometer has left the drone, so the gauge must keep showing
    // 5400.
    publish(engine, 2, SensorFamilyRotationSpeed, 100);
    scene.Frame();
    EXPECT_EQ(read().RPM, 5400);
}

namespace {

// Loads the layout from the store, then builds a view that shares the mouse state and both edit
// flags with the test. The store is handed to the view so it can save when the view ends. When the
// session is destroyed, its scene and view end, and that is when the save happens.
struct TEditSession {
    explicit TEditSession(TConfigStore& Into, bool Edit) : Store(Into)
    {
        TSettingsReader reader(Store);
        TAnalogHUDDeviceView& built = BuildAnalog(Scene, LoadQuelmInformations(reader, otAnalog), {Mouse, Editing, Edited, &Store});
        View = &built;
        // One frame runs before edit mode can be switched on, so the view starts with its loaded
        // layout.
        Scene.Frame();
        if (Edit)
            *Editing = *Edited = true;
    }
    // A frame follows each mouse change, so the view sees the move, press, move and release as
    // separate steps.
    void Drag(TPoint From, TPoint To)
    {
        Mouse->MoveTo(From);
        Scene.Frame();
        Mouse->SetButton(0, true);
        Scene.Frame();
        Mouse->MoveTo(To);
        Scene.Frame();
        Mouse->SetButton(0, false);
        Scene.Frame();
    }
    void Wheel(TPoint At, int Delta)
    {
        Mouse->MoveTo(At);
        Scene.Frame();
        Mouse->Wheel(Delta);
        Scene.Frame();
    }
    std::array<std::optional<TGaugeProperties>, 5> Layout()
    {
        return Scene.OnRenderThread([&] { return View->Layout(); });
    }

    TConfigStore& Store;
    TDeviceViewScene Scene{Width, Height};
    std::shared_ptr<TMouseInputState> Mouse = std::make_shared<TMouseInputState>();
    // Editing is the current edit mode. Edited records that the mode was ever on, and the no-save
    // test shows that without it nothing is written.
    std::shared_ptr<std::atomic<bool>> Editing = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> Edited = std::make_shared<std::atomic<bool>>(false);
    TAnalogHUDDeviceView* View = nullptr;
};

} // namespace

TEST(AnalogHUDView, AnEditedLayoutIsSavedWhenTheViewEndsAndTakenAgainAtTheNextStart)
{
    TConfigStore store(std::make_unique<TMemoryConfigBackend>());
    std::array<std::optional<TGaugeProperties>, 5> edited;
    {
        TEditSession session(store, false);
        // The defaults at 768 x 576: the speedometer a quarter of the height in the bottom-right corner,
        // the voltmeter a seventh in the bottom-left one.
        const auto defaults = session.Layout();
        ASSERT_TRUE(defaults[gtSpeedometer] && defaults[gtVoltmeter]);
        EXPECT_EQ(defaults[gtSpeedometer]->X, Width - 144);
        EXPECT_EQ(defaults[gtSpeedometer]->Y, Height - 144);
        EXPECT_EQ(defaults[gtVoltmeter]->X, 0);
        EXPECT_EQ(defaults[gtVoltmeter]->Y, Height - 82);
        // (696, 504) lies inside the speedometer's square, 624 to 768 by 432 to 576. The drag
        // moves it by (-100, -60).
        session.Drag({696, 504}, {596, 444});
        EXPECT_EQ(session.Layout(), defaults) << "outside the edit mode nothing moves";

        *session.Editing = *session.Edited = true;
        session.Drag({696, 504}, {596, 444});   // the speedometer, through the sprite of its texture
        // One notch of 120 multiplies the scale by 1 + 20/120 = 7/6.
        session.Wheel({41, 535}, 120);           // the voltmeter, through its hand
        *session.Editing = false;                // left before the view ends: still saved
        edited = session.Layout();
        // 624 - 100 = 524 and 432 - 60 = 372.
        EXPECT_EQ(edited[gtSpeedometer]->X, Width - 144 - 100);
        EXPECT_EQ(edited[gtSpeedometer]->Y, Height - 144 - 60);
        EXPECT_NEAR(edited[gtVoltmeter]->Scale, defaults[gtVoltmeter]->Scale * 7 / 6, 1e-6);
        EXPECT_EQ(edited[gtAmperemeter], defaults[gtAmperemeter]);
    }
    // The session's scope has closed, so the view has ended and saved. X is stored as a 64-bit
    // integer: 768 - 244 = 524.
    EXPECT_EQ(store.ReadValue(QuelmKeys::GaugeKey("Speedometer"), "X"), TConfigValue(std::int64_t{Width - 244}));
    // A fresh session reads the same store, so every gauge must come back exactly as it was
    // edited.
    TEditSession again(store, false);
    const auto restored = again.Layout();
    for (const TQuelmGaugeType gauge : {gtSpeedometer, gtAmperemeter, gtTachometer, gtVoltmeter, gtFuel}) {
        ASSERT_TRUE(restored[gauge]) << gauge;
        EXPECT_EQ(restored[gauge]->X, edited[gauge]->X) << gauge;
        EXPECT_EQ(restored[gauge]->Y, edited[gauge]->Y) << gauge;
        EXPECT_NEAR(restored[gauge]->Scale, edited[gauge]->Scale, 1e-6) << gauge;
    }
}

TEST(AnalogHUDView, ALayoutIsNotSavedWhenTheEditModeWasNeverOn)
{
    TConfigStore store(std::make_unique<TMemoryConfigBackend>());
    {
        TEditSession session(store, false);
        // The wheel is turned while the edit mode is off, and Edited stays false, so the store
        // must stay empty.
        session.Wheel({41, 535}, 120);
    }
    EXPECT_FALSE(store.KeyExists(QuelmKeys::GaugeKey("Speedometer")));
    EXPECT_FALSE(store.KeyExists(QuelmKeys::GaugeKey("Voltmeter")));
}

TEST(AnalogHUDView, AnEditDragReleasedOutsideTheViewLeavesNothingForTheNextDragOutsideTheEditMode)
{
    TConfigStore store(std::make_unique<TMemoryConfigBackend>());
    TEditSession session(store, true);
    // Grabbed in the edit mode and let go outside the view, where no end of the drag reaches the gauge.
    session.Mouse->MoveTo({696, 504});
    session.Scene.Frame();
    session.Mouse->SetButton(0, true);
    session.Scene.Frame();
    // The first move stays inside the view. The second, to (900, 700), leaves the 768 x 576 view
    // before the button is released.
    session.Mouse->MoveTo({720, 520});
    session.Scene.Frame();
    session.Mouse->MoveTo({900, 700});
    session.Scene.Frame();
    session.Mouse->SetButton(0, false);
    session.Scene.Frame();
    *session.Editing = false;
    const auto before = session.Layout()[gtSpeedometer];
    ASSERT_TRUE(before);
    // X + 72 is the middle of the 144-pixel speedometer. With edit mode now off, this drag by -200
    // must not move it.
    session.Drag({before->X + 72, before->Y + 72}, {before->X - 128, before->Y - 128});
    EXPECT_EQ(session.Layout()[gtSpeedometer], before) << "outside the edit mode nothing moves";
}
