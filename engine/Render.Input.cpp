#include "Render.Input.h"

#include "Diagnostics.Log.h"
#include "Render.Renderer.h"

// ---------------------------------------------------------------------------------------------------
// TCustomInputDeviceObject

HRESULT TCustomInputDeviceObject::DoInitialize()
{
    const HRESULT result = AcquireDevice();
    if (Failed(result))
        Trace(*this, TEventType::Warning, "Failed to acquire device");
    return result;
}

HRESULT TCustomInputDeviceObject::DoFinalize()
{
    const HRESULT result = ReleaseDevice();
    if (Failed(result))
        Trace(*this, TEventType::Warning, "Failed to release device");
    return result;
}

void TCustomInputDeviceObject::CheckParent(TCustomRenderObject& NewParent)
{
    RaiseInvalidKind("Invalid parent: ", NewParent);
}

void TCustomInputDeviceObject::CheckChild(TCustomRenderObject& Child)
{
    RaiseInvalidKind("Invalid child: ", Child);
}

// ---------------------------------------------------------------------------------------------------
// TMouseInputState

void TMouseInputState::SetButton(int Button, bool Pressed)
{
    if (Button < 0 || Button >= static_cast<int>(FButtons.size()))
        return;
    const std::lock_guard lock(FLock);
    FButtons[static_cast<size_t>(Button)] = Pressed ? 0x80 : 0;
}

void TMouseInputState::MoveTo(TPoint Cursor)
{
    const std::lock_guard lock(FLock);
    FCursor = Cursor;
}

void TMouseInputState::Wheel(int Delta)
{
    const std::lock_guard lock(FLock);
    FWheel += Delta;
}

TMouseState TMouseInputState::Take()
{
    const std::lock_guard lock(FLock);
    TMouseState state;
    state.Buttons = FButtons;
    state.Cursor = FCursor;
    // The movement since the previous poll; none before the first.
    if (FTakenOnce) {
        state.DeltaX = FCursor.X - FLastTaken.X;
        state.DeltaY = FCursor.Y - FLastTaken.Y;
    }
    state.DeltaZ = FWheel;
    FLastTaken = FCursor;
    FTakenOnce = true;
    FWheel = 0;
    return state;
}

// ---------------------------------------------------------------------------------------------------
// TCustomMouseObject

TCustomMouseObject::TCustomMouseObject(TRenderer& Renderer) : TCustomInputDeviceObject(Renderer) {}

bool TCustomMouseObject::GetMouseButtons(int Index) const noexcept
{
    return Index >= 0 && Index < static_cast<int>(FMouseButtonStates.size()) && (FMouseButtonStates[static_cast<size_t>(Index)] & 0x80) != 0;
}

std::int64_t TCustomMouseObject::Now() const
{
    const std::int64_t frequency = Renderer().ClockFrequency();
    return frequency > 0 ? Renderer().Clock()() * 1000 / frequency : 0;
}

HRESULT TCustomMouseObject::DoPollDevice(double Duration)
{
    TMouseState state;
    if (const HRESULT read = ReadMouseState(state); Failed(read))
        return read;
    return ProcessMouseState(state, Duration);
}

HRESULT TCustomMouseObject::ProcessMouseState(const TMouseState& State, double Duration)
{
    const TMouseButtonStates previous = FMouseButtonStates;
    const TPoint before = FMousePosition;
    FMouseButtonStates = State.Buttons;
    FMousePosition = State.Cursor;
    FMouseDeltaX = State.DeltaX;
    FMouseDeltaY = State.DeltaY;
    FMouseDeltaZ = State.DeltaZ;
    if (!Focused())
        return S_FALSE;
    bool buttonStep = false;
    for (std::uint8_t b = 0; b < FMouseButtonStates.size(); ++b) {
        const bool was = (previous[b] & 0x80) != 0, is = (State.Buttons[b] & 0x80) != 0;
        if (was != is) {
            is ? ButtonDown(b) : ButtonUp(b);
            buttonStep = true;
        } else if (is) {
            ButtonPress(b, Duration);
            buttonStep = true;
        }
    }
    // Every poll in which the mouse moved is a move step, so a steady drag keeps dragging; every poll with
    // wheel movement is a wheel step, so notches in consecutive frames all count.
    if (State.Cursor != before || State.DeltaX != 0 || State.DeltaY != 0)
        Move(State.DeltaX, State.DeltaY);
    if (State.DeltaZ != 0)
        Wheel(State.DeltaZ);
    return buttonStep ? S_OK : S_FALSE;
}

void TCustomMouseObject::ButtonDown(std::uint8_t Button)
{
    FIsDragging = false;
    FDragStart = FMousePosition;
    if (OnMouseButtonDown)
        OnMouseButtonDown(*this, FMousePosition, Button);
    const std::int64_t now = Now();
    FLastMouseButtonDown = now;
    if (WithinDoubleClick(now))
        StartHalfClick(Button);
}

void TCustomMouseObject::ButtonUp(std::uint8_t Button)
{
    if (OnMouseButtonUp)
        OnMouseButtonUp(*this, FMousePosition, Button);
    const std::int64_t now = Now();
    bool doubleClick = false;
    [&] {
        if (FIsHalfClick) {
            EndHalfClick(FDragStart, FMousePosition, Button);
            if (!WithinDoubleClick(now))
                return;
        }
        if (FIsDragging) {
            EndDrag(FDragStart, FMousePosition, Button);
            return;
        }
        FDragStart = {-1, -1};
        doubleClick = WithinDoubleClick(now);
        doubleClick ? DblClick(Button) : Click(Button);
    }();
    // A double click is not the first click of another.
    FLastMouseClick = doubleClick ? std::nullopt : std::optional(now);
}

void TCustomMouseObject::ButtonPress(std::uint8_t Button, double Duration)
{
    if (OnMouseButtonPress)
        OnMouseButtonPress(*this, FMousePosition, Button, Duration);
}

void TCustomMouseObject::Move(int DeltaX, int DeltaY)
{
    if (FIsHalfClick) {
        HalfClickMove(FDragStart, FMousePosition);
    } else {
        // A drag starts at the first move of a pixel or more with a button held.
        if (!FIsDragging && FDragStart.X >= 0 && FDragStart.Y >= 0 && FMousePosition != FDragStart)
            StartDrag(FDragStart, DeltaX, DeltaY);
        if (FIsDragging)
            Drag(FDragStart, FMousePosition);
    }
    if (OnMouseMove)
        OnMouseMove(*this, FMousePosition, DeltaX, DeltaY);
}

void TCustomMouseObject::Wheel(int DeltaZ)
{
    if (OnMouseWheel)
        OnMouseWheel(*this, FMousePosition, DeltaZ);
}

void TCustomMouseObject::StartDrag(TPoint Start, int DeltaX, int DeltaY)
{
    FIsHalfClick = false;
    FIsDragging = true;
    if (OnStartDrag)
        OnStartDrag(*this, Start, DeltaX, DeltaY);
}

void TCustomMouseObject::EndDrag(TPoint Start, TPoint End, std::uint8_t Button)
{
    if (OnEndDrag)
        OnEndDrag(*this, Start, End, Button);
    FDragStart = {-1, -1};
    FIsDragging = false;
}

void TCustomMouseObject::Drag(TPoint Start, TPoint End)
{
    if (OnDrag)
        OnDrag(*this, Start, End);
}

void TCustomMouseObject::Click(std::uint8_t Button)
{
    if (OnClick)
        OnClick(*this, FMousePosition, Button);
}

void TCustomMouseObject::DblClick(std::uint8_t Button)
{
    if (OnDblClick)
        OnDblClick(*this, FMousePosition, Button);
}

void TCustomMouseObject::StartHalfClick(std::uint8_t Button)
{
    FIsHalfClick = true;
    FIsDragging = false;
    FDragStart = FMousePosition;
    if (OnStartHalfClick)
        OnStartHalfClick(*this, FMousePosition, Button);
}

void TCustomMouseObject::HalfClickMove(TPoint Start, TPoint End)
{
    if (OnHalfClickMove)
        OnHalfClickMove(*this, Start, End);
}

void TCustomMouseObject::EndHalfClick(TPoint Start, TPoint End, std::uint8_t Button)
{
    if (OnEndHalfClick)
        OnEndHalfClick(*this, Start, End, Button);
    FDragStart = {-1, -1};
    FIsHalfClick = false;
}
