#pragma once
// Input devices, polled by the render thread once a frame. A mouse object turns the state of the mouse
// (buttons, movement, wheel, cursor) into events: button down, up and held, move, wheel, click, double
// click, drag (start, move, end) and half click (a press within 300 ms of a click: click-and-drag).
//
// The mouse is read from a thread-safe state (TMouseInputState) that the window's events feed on the
// thread that owns the window; only the render thread polls it and raises the events.

#include "Platform.Gfx.Window.h"
#include "Render.Object.h"
#include "System.Types.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

// An input device: acquired at initialization, released at finalization, polled each frame. It takes
// neither a parent nor children.
class TCustomInputDeviceObject : public TCustomRenderObject {
public:
    using TCustomRenderObject::TCustomRenderObject;
    HRESULT PollDevice(double Duration) { return DoPollDevice(Duration); }
    HRESULT AcquireDevice() { return DoAcquireDevice(); }
    HRESULT ReleaseDevice() { return DoReleaseDevice(); }
    // Without the focus a device's state is recorded but raises no event. Any thread.
    bool Focused() const noexcept { return FFocused.load(); }
    void SetFocused(bool Value) noexcept { FFocused.store(Value); }

protected:
    virtual HRESULT DoPollDevice(double Duration) = 0;
    virtual HRESULT DoAcquireDevice() = 0;
    virtual HRESULT DoReleaseDevice() = 0;
    HRESULT DoInitialize() override;
    HRESULT DoFinalize() override;
    void CheckParent(TCustomRenderObject& NewParent) override;
    void CheckChild(TCustomRenderObject& Child) override;

private:
    std::atomic<bool> FFocused{true};
};

// Eight buttons, bit 7 of each byte set while pressed.
using TMouseButtonStates = std::array<std::uint8_t, 8>;

// One poll's reading of the mouse.
struct TMouseState {
    TMouseButtonStates Buttons{};
    TPoint Cursor;                         // in the render window's client pixels
    int DeltaX = 0, DeltaY = 0, DeltaZ = 0;   // movement and wheel since the previous poll
};

// The mouse as the window's events leave it, for the render thread to read: any thread writes, Take
// reads and starts the next poll's movement and wheel from 0. A button pressed and released between two
// polls (a tap) reads as pressed once, so that the poll after sees it released: no click is lost.
class TMouseInputState {
public:
    void SetButton(int Button, bool Pressed);
    void MoveTo(TPoint Cursor);
    // Wheel units: 120 a notch.
    void Wheel(int Delta);
    TMouseState Take();

private:
    std::mutex FLock;
    TMouseButtonStates FButtons{}, FPressedSinceTake{};
    TPoint FCursor, FLastTaken;
    bool FTakenOnce = false;
    int FWheel = 0;
};

// A window's pointer event into the state: the window's thread calls it for each event it handles.
void FeedMouseState(TMouseInputState& State, const TWindowPointerEvent& Event);

class TCustomView;
class TCustomSurfaceObject;
class TCustomSpriteElement;

class TCustomMouseObject : public TCustomInputDeviceObject {
public:
    // Within this of a click, a press starts a half click and a release makes a double click.
    static constexpr std::int64_t DoubleClickTime = 300;   // ms

    explicit TCustomMouseObject(TRenderer& Renderer);

    using TMouseEvent = std::function<void(TCustomMouseObject& Mouse, TPoint ScreenPos, std::uint8_t Button)>;
    using TMouseTemporizedEvent = std::function<void(TCustomMouseObject& Mouse, TPoint ScreenPos, std::uint8_t Button, double Duration)>;
    using TMouseMoveEvent = std::function<void(TCustomMouseObject& Mouse, TPoint ScreenPos, int DeltaX, int DeltaY)>;
    using TMouseWheelEvent = std::function<void(TCustomMouseObject& Mouse, TPoint ScreenPos, int DeltaZ)>;
    using TMouseDragMoveEvent = std::function<void(TCustomMouseObject& Mouse, TPoint StartScreenPos, TPoint EndScreenPos)>;
    using TMouseDragEvent = std::function<void(TCustomMouseObject& Mouse, TPoint StartScreenPos, TPoint EndScreenPos, std::uint8_t Button)>;

    // Set before the object is handed to the render thread, which alone calls them.
    TMouseEvent OnMouseButtonDown, OnMouseButtonUp, OnClick, OnDblClick, OnStartHalfClick;
    TMouseTemporizedEvent OnMouseButtonPress;
    TMouseMoveEvent OnMouseMove, OnStartDrag;
    TMouseWheelEvent OnMouseWheel;
    TMouseDragMoveEvent OnDrag, OnHalfClickMove;
    TMouseDragEvent OnEndDrag, OnEndHalfClick;

    // Render thread.
    bool IsDragging() const noexcept { return FIsDragging; }
    bool IsHalfClick() const noexcept { return FIsHalfClick; }
    TPoint MousePosition() const noexcept { return FMousePosition; }
    int MouseDeltaX() const noexcept { return FMouseDeltaX; }
    int MouseDeltaY() const noexcept { return FMouseDeltaY; }
    int MouseDeltaZ() const noexcept { return FMouseDeltaZ; }
    // False for an index beyond 7.
    bool GetMouseButtons(int Index) const noexcept;

    // One poll's state: recorded and, with the focus, turned into events. S_FALSE when no button went
    // down, up or stayed pressed. Losing the focus ends a drag or half click where the cursor is: the
    // release that ends it would come while no event is raised.
    HRESULT ProcessMouseState(const TMouseState& State, double Duration);

protected:
    virtual HRESULT ReadMouseState(TMouseState& State) = 0;
    HRESULT DoPollDevice(double Duration) override;

    // The event steps; each raises its event.
    virtual void ButtonDown(std::uint8_t Button);
    virtual void ButtonUp(std::uint8_t Button);
    virtual void ButtonPress(std::uint8_t Button, double Duration);
    virtual void Move(int DeltaX, int DeltaY);
    virtual void Wheel(int DeltaZ);
    virtual void StartDrag(TPoint Start, int DeltaX, int DeltaY);
    virtual void EndDrag(TPoint Start, TPoint End, std::uint8_t Button);
    virtual void Drag(TPoint Start, TPoint End);
    virtual void Click(std::uint8_t Button);
    virtual void DblClick(std::uint8_t Button);
    virtual void StartHalfClick(std::uint8_t Button);
    virtual void HalfClickMove(TPoint Start, TPoint End);
    virtual void EndHalfClick(TPoint Start, TPoint End, std::uint8_t Button);

private:
    // Milliseconds of the renderer's clock.
    std::int64_t Now() const;
    bool WithinDoubleClick(std::int64_t Now) const noexcept { return FLastMouseClick && Now < *FLastMouseClick + DoubleClickTime; }

    std::int64_t FLastMouseButtonDown = 0;
    std::optional<std::int64_t> FLastMouseClick;   // none at first and after a double click
    bool FIsDragging = false, FIsHalfClick = false;
    TPoint FDragStart{-1, -1};
    TMouseButtonStates FMouseButtonStates{};
    TPoint FMousePosition;
    int FMouseDeltaX = 0, FMouseDeltaY = 0, FMouseDeltaZ = 0;
};

// The mouse of the render window, read from the state its events feed.
class TWindowMouseObject : public TCustomMouseObject {
public:
    // The state is shared with the window that feeds it: either may go first.
    TWindowMouseObject(TRenderer& Renderer, std::shared_ptr<TMouseInputState> State)
        : TCustomMouseObject(Renderer), FState(std::move(State))
    {
        SetName("Mouse");
    }

protected:
    HRESULT ReadMouseState(TMouseState& State) override
    {
        State = FState->Take();
        return S_OK;
    }
    HRESULT DoAcquireDevice() override { return S_OK; }
    HRESULT DoReleaseDevice() override { return S_OK; }

private:
    std::shared_ptr<TMouseInputState> FState;
};

// What a routed mouse event says, in the coordinates of the view it reached.
enum class TMouseEventKind : std::uint8_t { ButtonDown, ButtonUp, ButtonPress, Click, DblClick, Move, StartDrag, Drag, EndDrag, Wheel };
struct TMouseEventArgs {
    TMouseEventKind Kind = TMouseEventKind::Move;
    TPoint Position;            // the view position: where the cursor is; for a drag, where it is now
    TPoint Start{-1, -1};       // a drag's start, as a view position
    std::uint8_t Button = 0;
    double Duration = 0;        // a held button's
    int DeltaX = 0, DeltaY = 0, DeltaZ = 0;
};

// The mouse's events routed to the device views under the cursor: every enabled device view of every
// scenery whose projection is computed and whose area holds the cursor receives them, in view positions.
class TViewMouseObject : public TWindowMouseObject {
public:
    using TWindowMouseObject::TWindowMouseObject;
    using TViewMouseEvent = std::function<void(TViewMouseObject& Mouse, TCustomView& View, const TMouseEventArgs& Args)>;
    TViewMouseEvent OnViewMouseButtonDown, OnViewMouseButtonUp, OnViewMouseButtonPress, OnViewClick, OnViewDblClick,
        OnViewMouseMove, OnViewStartDrag, OnViewDrag, OnViewEndDrag, OnViewMouseWheel;

protected:
    void ButtonDown(std::uint8_t Button) override;
    void ButtonUp(std::uint8_t Button) override;
    void ButtonPress(std::uint8_t Button, double Duration) override;
    void Move(int DeltaX, int DeltaY) override;
    void Wheel(int DeltaZ) override;
    void StartDrag(TPoint Start, int DeltaX, int DeltaY) override;
    void EndDrag(TPoint Start, TPoint End, std::uint8_t Button) override;
    void Drag(TPoint Start, TPoint End) override;
    void Click(std::uint8_t Button) override;
    void DblClick(std::uint8_t Button) override;
    // One event for a view it reached; raises the view event of its kind.
    virtual void ViewEvent(TCustomView& View, const TMouseEventArgs& Args);

private:
    // Args at the screen positions Position (and Start): to every view under Position.
    void Route(TMouseEventArgs Args);
};

// The view events routed on to the topmost surface object under the cursor; a drag goes on reaching the
// object it started on wherever the cursor is.
class TSurfaceObjectMouseObject : public TViewMouseObject {
public:
    using TViewMouseObject::TViewMouseObject;
    using TSurfaceObjectMouseEvent = std::function<void(TSurfaceObjectMouseObject& Mouse, TCustomSurfaceObject& Object, const TMouseEventArgs& Args)>;
    TSurfaceObjectMouseEvent OnSurfaceObjectMouseButtonDown, OnSurfaceObjectMouseButtonUp, OnSurfaceObjectMouseButtonPress,
        OnSurfaceObjectClick, OnSurfaceObjectDblClick, OnSurfaceObjectMouseMove, OnSurfaceObjectStartDrag, OnSurfaceObjectDrag,
        OnSurfaceObjectEndDrag, OnSurfaceObjectMouseWheel;
    // The object a drag started on, while it lasts and the object lives.
    TCustomSurfaceObject* DraggedSurfaceObject() const noexcept;

protected:
    void ViewEvent(TCustomView& View, const TMouseEventArgs& Args) override;
    virtual void SurfaceObjectEvent(TCustomSurfaceObject& Object, const TMouseEventArgs& Args);

private:
    // By identifier: an object removed during the drag is found no more instead of dangling.
    TRenderObjectID FDraggedSurfaceObject = 0;
};

// The surface-object events routed on to the element of a sprite under the cursor (at the view position:
// elements of a moved or scaled sprite are hit only where both coincide).
class TSpriteObjectMouseObject : public TSurfaceObjectMouseObject {
public:
    using TSurfaceObjectMouseObject::TSurfaceObjectMouseObject;
    using TSpriteElementMouseEvent = std::function<void(TSpriteObjectMouseObject& Mouse, TCustomSpriteElement& Element, const TMouseEventArgs& Args)>;
    TSpriteElementMouseEvent OnSpriteElementMouseButtonDown, OnSpriteElementMouseButtonUp, OnSpriteElementMouseButtonPress,
        OnSpriteElementClick, OnSpriteElementDblClick, OnSpriteElementMouseMove, OnSpriteElementStartDrag, OnSpriteElementDrag,
        OnSpriteElementEndDrag, OnSpriteElementMouseWheel;

protected:
    void SurfaceObjectEvent(TCustomSurfaceObject& Object, const TMouseEventArgs& Args) override;

private:
    TRenderObjectID FDraggedElement = 0;
};

// 256 keys, bit 7 of each byte set while pressed.
using TKeyboardButtonStates = std::array<std::uint8_t, 256>;

// The keys as the window's events leave them: any thread writes, the render thread reads. A key tapped
// between two polls reads as pressed once.
class TKeyboardInputState {
public:
    void SetKey(int Key, bool Pressed);
    TKeyboardButtonStates Take();

private:
    std::mutex FLock;
    TKeyboardButtonStates FKeys{}, FPressedSinceTake{};
};

// Key down, held and up from polled states.
class TCustomKeyboardObject : public TCustomInputDeviceObject {
public:
    using TCustomInputDeviceObject::TCustomInputDeviceObject;
    using TKeyEvent = std::function<void(TCustomKeyboardObject& Keyboard, std::uint8_t Key)>;
    using TKeyTemporizedEvent = std::function<void(TCustomKeyboardObject& Keyboard, std::uint8_t Key, double Duration)>;
    // Set before the object is handed to the render thread, which alone calls them.
    TKeyEvent OnKeyDown, OnKeyUp;
    TKeyTemporizedEvent OnKeyPress;

    bool GetKeyboardButtons(int Index) const noexcept;
    // One poll's state: recorded and, with the focus, turned into events. S_FALSE when no key went down,
    // up or stayed pressed.
    HRESULT ProcessKeyboardState(const TKeyboardButtonStates& State, double Duration);

protected:
    virtual HRESULT ReadKeyboardState(TKeyboardButtonStates& State) = 0;
    HRESULT DoPollDevice(double Duration) override;
    virtual void KeyDown(std::uint8_t Key);
    virtual void KeyHeld(std::uint8_t Key, double Duration);
    virtual void KeyUp(std::uint8_t Key);

private:
    TKeyboardButtonStates FKeyboardButtonStates{};
};

// The keyboard of the render window, read from the state its events feed.
class TWindowKeyboardObject : public TCustomKeyboardObject {
public:
    // The state is shared with the window that feeds it: either may go first.
    TWindowKeyboardObject(TRenderer& Renderer, std::shared_ptr<TKeyboardInputState> State)
        : TCustomKeyboardObject(Renderer), FState(std::move(State))
    {
        SetName("Keyboard");
    }

protected:
    HRESULT ReadKeyboardState(TKeyboardButtonStates& State) override
    {
        State = FState->Take();
        return S_OK;
    }
    HRESULT DoAcquireDevice() override { return S_OK; }
    HRESULT DoReleaseDevice() override { return S_OK; }

private:
    std::shared_ptr<TKeyboardInputState> FState;
};
