/*
 * Window events are gathered into lock-guarded input states; each poll takes a snapshot and clears
 * the presses latched since the last one. The poll compares the snapshot with the previous one and
 * fires down, up and held events per button or key, plus moves and wheel steps. The mouse object
 * derives clicks, double clicks, drags and half clicks from press times and positions. The view,
 * surface-object and sprite mouse objects then route each event to the enabled device views under
 * the cursor, the surface object there and the sprite element in it. Between StartDrag and EndDrag
 * they keep the dragged object's ID so drag events follow it.
 */
#include "Render.Input.h"

#include "Diagnostics.Log.h"
#include "Render.GraphicsView.h"
#include "Render.Renderer.h"
#include "Render.Scenery.h"
#include "Render.Sprite.h"
#include "Render.Thread.h"

// ---------------------------------------------------------------------------------------------------
// TCustomInputDeviceObject

HRESULT TCustomInputDeviceObject::DoInitialize()
{
    // A failed acquire is logged and its code passed on unchanged.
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
    // Input device objects accept no parent: every candidate goes to RaiseInvalidKind.
    RaiseInvalidKind("Invalid parent: ", NewParent);
}

// Every child likewise goes to RaiseInvalidKind.
void TCustomInputDeviceObject::CheckChild(TCustomRenderObject& Child)
{
    RaiseInvalidKind("Invalid child: ", Child);
}

// ---------------------------------------------------------------------------------------------------
// TMouseInputState

void TMouseInputState::SetButton(int Button, bool Pressed)
{
    // Out-of-range buttons are ignored before the lock is taken.
    if (Button < 0 || Button >= static_cast<int>(FButtons.size()))
        return;
    const std::lock_guard lock(FLock);
    // Bit 0x80 marks a held button, the bit GetMouseButtons and ProcessMouseState test.
    FButtons[static_cast<size_t>(Button)] = Pressed ? 0x80 : 0;
    // The latch is never cleared by a release. A press and release between two polls still reads
    // as held in the next Take, then as released in the one after, so the click is not lost.
    if (Pressed)
        FPressedSinceTake[static_cast<size_t>(Button)] = 0x80;
}

void TMouseInputState::MoveTo(TPoint Cursor)
{
    const std::lock_guard lock(FLock);
    FCursor = Cursor;
}

void TMouseInputState::Wheel(int Delta)
{
    const std::lock_guard lock(FLock);
    // Deltas add up until the next Take: 3 then -1 gives 2.
    FWheel += Delta;
}

TMouseState TMouseInputState::Take()
{
    const std::lock_guard lock(FLock);
    TMouseState state;
    for (size_t b = 0; b < FButtons.size(); ++b)
        state.Buttons[b] = FButtons[b] | FPressedSinceTake[b];
    FPressedSinceTake = {};
    state.Cursor = FCursor;
    // The movement since the previous poll; none before the first.
    if (FTakenOnce) {
        state.DeltaX = FCursor.X - FLastTaken.X;
        state.DeltaY = FCursor.Y - FLastTaken.Y;
    }
    state.DeltaZ = FWheel;
    FLastTaken = FCursor;
    FTakenOnce = true;
    // The wheel total is reset so each notch is reported once.
    FWheel = 0;
    return state;
}

void FeedMouseState(TMouseInputState& State, const TWindowPointerEvent& Event)
{
    using TKind = TWindowPointerEvent::TKind;
    // The cursor moves first, so a press or wheel step is taken at the event's own position.
    State.MoveTo(Event.Position);
    if (Event.Kind == TKind::Press || Event.Kind == TKind::Release)
        State.SetButton(Event.Button, Event.Kind == TKind::Press);
    else if (Event.Kind == TKind::Wheel)
        State.Wheel(Event.WheelDelta);
}

// ---------------------------------------------------------------------------------------------------
// TCustomMouseObject

TCustomMouseObject::TCustomMouseObject(TRenderer& Renderer) : TCustomInputDeviceObject(Renderer) {}

bool TCustomMouseObject::GetMouseButtons(int Index) const noexcept
{
    // Out-of-range indices read as not pressed rather than failing.
    return Index >= 0 && Index < static_cast<int>(FMouseButtonStates.size()) && (FMouseButtonStates[static_cast<size_t>(Index)] & 0x80) != 0;
}

std::int64_t TCustomMouseObject::Now() const
{
    // Milliseconds from the renderer's clock. At 10000000 ticks a second each millisecond is 10000
    // ticks; at 500 ticks a second a tick is 2 ms. A clock without a frequency gives 0.
    const std::int64_t frequency = Renderer().ClockFrequency(), ticks = Renderer().Clock()();
    if (frequency <= 0)
        return 0;
    // Divided before it is multiplied: nanosecond ticks times 1000 pass 2^63 after 107 days of uptime.
    return frequency >= 1000 ? ticks / (frequency / 1000) : ticks * 1000 / frequency;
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
    // The old states are kept to find this poll's edges.
    const TMouseButtonStates previous = FMouseButtonStates;
    const TPoint before = FMousePosition;
    FMouseButtonStates = State.Buttons;
    FMousePosition = State.Cursor;
    FMouseDeltaX = State.DeltaX;
    FMouseDeltaY = State.DeltaY;
    FMouseDeltaZ = State.DeltaZ;
    // The new states are still stored while unfocused, so a button held across regaining focus
    // fires no ButtonDown. An open drag or half click is ended with button 0.
    if (!Focused()) {
        if (FIsDragging)
            EndDrag(FDragStart, FMousePosition, 0);
        if (FIsHalfClick)
            EndHalfClick(FDragStart, FMousePosition, 0);
        FDragStart = {-1, -1};
        return S_FALSE;
    }
    bool buttonStep = false;
    // An edge fires ButtonDown or ButtonUp; a button held steady fires ButtonPress with Duration
    // every poll. Only these make the result S_OK, while moves and wheel steps alone give S_FALSE.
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
    // A press starts no drag yet: it records where the drag would start, and Move decides later.
    FIsDragging = false;
    FDragStart = FMousePosition;
    if (OnMouseButtonDown)
        OnMouseButtonDown(*this, FMousePosition, Button);
    const std::int64_t now = Now();
    FLastMouseButtonDown = now;
    // When WithinDoubleClick holds for this press, the press begins a half click, which
    // StartHalfClick records.
    if (WithinDoubleClick(now))
        StartHalfClick(Button);
}

void TCustomMouseObject::ButtonUp(std::uint8_t Button)
{
    if (OnMouseButtonUp)
        OnMouseButtonUp(*this, FMousePosition, Button);
    const std::int64_t now = Now();
    // Releasing a half click ends it. Inside the double-click window the release goes on to fire
    // DblClick; otherwise nothing more fires.
    if (FIsHalfClick) {
        EndHalfClick(FDragStart, FMousePosition, Button);
        if (!WithinDoubleClick(now))
            return;
    }
    if (FIsDragging) {
        // The end of a drag is no click: a press soon after it starts another drag, not a half click.
        EndDrag(FDragStart, FMousePosition, Button);
        return;
    }
    // No button is down any more, so a later move cannot start a drag.
    FDragStart = {-1, -1};
    if (WithinDoubleClick(now)) {
        DblClick(Button);
        FLastMouseClick.reset();   // a double click is not the first click of another
    } else {
        Click(Button);
        FLastMouseClick = now;
    }
}

void TCustomMouseObject::ButtonPress(std::uint8_t Button, double Duration)
{
    if (OnMouseButtonPress)
        OnMouseButtonPress(*this, FMousePosition, Button, Duration);
}

void TCustomMouseObject::Move(int DeltaX, int DeltaY)
{
    // During a half click moves only report HalfClickMove and never start a drag.
    if (FIsHalfClick) {
        HalfClickMove(FDragStart, FMousePosition);
    } else {
        // A drag starts at the first move of a pixel or more with a button held.
        if (!FIsDragging && FDragStart.X >= 0 && FDragStart.Y >= 0 && FMousePosition != FDragStart)
            StartDrag(FDragStart, DeltaX, DeltaY);
        if (FIsDragging)
            Drag(FDragStart, FMousePosition);
    }
    // OnMouseMove fires on every move, after the drag or half-click handling.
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
    // A drag cancels any half click, so only one of the two is ever open.
    FIsHalfClick = false;
    FIsDragging = true;
    if (OnStartDrag)
        OnStartDrag(*this, Start, DeltaX, DeltaY);
}

void TCustomMouseObject::EndDrag(TPoint Start, TPoint End, std::uint8_t Button)
{
    if (OnEndDrag)
        OnEndDrag(*this, Start, End, Button);
    // Cleared after the handler, so OnEndDrag still sees the start point.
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

// ---------------------------------------------------------------------------------------------------
// Routing

namespace {

// The handler of an event's kind among the ten a layer has, in TMouseEventKind's order.
template <class TEvent>
const TEvent& Handler(TMouseEventKind Kind, const std::array<const TEvent*, 10>& Handlers)
{
    // The handler lists must follow TMouseEventKind's order, since the kind is the index.
    return *Handlers[static_cast<size_t>(Kind)];
}

bool IsDragEnd(TMouseEventKind Kind)
{
    return Kind == TMouseEventKind::EndDrag;
}

// These kinds go to the object picked at StartDrag, not to whatever lies under the cursor now.
bool FollowsTheDrag(TMouseEventKind Kind)
{
    return Kind == TMouseEventKind::Drag || Kind == TMouseEventKind::EndDrag;
}

} // namespace

void TViewMouseObject::Route(TMouseEventArgs Args)
{
    TRenderThread* thread = Renderer().RenderThread();
    // Positions pass through GetMainViewPos when a render thread exists and stay unchanged
    // otherwise.
    const auto mainView = [thread](TPoint P) { return thread ? thread->GetMainViewPos(P) : P; };
    const TPoint position = mainView(Args.Position);
    // A negative start is the no-start value and is passed on as it is.
    const TPoint start = Args.Start.X >= 0 && Args.Start.Y >= 0 ? mainView(Args.Start) : Args.Start;
    // Copies: a handler may add or remove views, or a scenery.
    for (TScenery* scenery : Renderer().Sceneries())
        for (TCustomView* view : std::vector<TCustomView*>(scenery->Views())) {
            const TMatrix4& projection = view->ProjectionTransformation();
            const TRect area = view->Area();
            // Only enabled device views with a non-zero scale on both projection axes, and whose
            // Area holds the cursor, receive the event. Overlapping views each get it.
            if (!dynamic_cast<TDeviceView*>(view) || !view->Enabled() || projection.m[0][0] == 0 || projection.m[1][1] == 0 ||
                !area.Contains(position))
                continue;
            TMouseEventArgs args = Args;
            // View-relative: with Area at Left 200, Top 50, a cursor at (250, 80) becomes (50,
            // 30).
            args.Position = {position.X - area.Left, position.Y - area.Top};
            if (start.X >= 0 && start.Y >= 0)
                args.Start = {start.X - area.Left, start.Y - area.Top};
            ViewEvent(*view, args);
        }
}

void TViewMouseObject::ViewEvent(TCustomView& View, const TMouseEventArgs& Args)
{
    // A handler left empty makes the event go nowhere for views.
    const TViewMouseEvent& handler =
        Handler<TViewMouseEvent>(Args.Kind, {&OnViewMouseButtonDown, &OnViewMouseButtonUp, &OnViewMouseButtonPress, &OnViewClick, &OnViewDblClick,
                                             &OnViewMouseMove, &OnViewStartDrag, &OnViewDrag, &OnViewEndDrag, &OnViewMouseWheel});
    if (handler)
        handler(*this, View, Args);
}

void TViewMouseObject::ButtonDown(std::uint8_t Button)
{
    TWindowMouseObject::ButtonDown(Button);
    // The window-level handlers fire first, then the event is routed to views.
    Route({TMouseEventKind::ButtonDown, MousePosition(), {-1, -1}, Button});
}

void TViewMouseObject::ButtonUp(std::uint8_t Button)
{
    TWindowMouseObject::ButtonUp(Button);
    Route({TMouseEventKind::ButtonUp, MousePosition(), {-1, -1}, Button});
}

void TViewMouseObject::ButtonPress(std::uint8_t Button, double Duration)
{
    TWindowMouseObject::ButtonPress(Button, Duration);
    Route({TMouseEventKind::ButtonPress, MousePosition(), {-1, -1}, Button, Duration});
}

void TViewMouseObject::Move(int DeltaX, int DeltaY)
{
    TWindowMouseObject::Move(DeltaX, DeltaY);
    Route({TMouseEventKind::Move, MousePosition(), {-1, -1}, 0, 0, DeltaX, DeltaY});
}

void TViewMouseObject::Wheel(int DeltaZ)
{
    TWindowMouseObject::Wheel(DeltaZ);
    Route({TMouseEventKind::Wheel, MousePosition(), {-1, -1}, 0, 0, 0, 0, DeltaZ});
}

void TViewMouseObject::StartDrag(TPoint Start, int DeltaX, int DeltaY)
{
    TWindowMouseObject::StartDrag(Start, DeltaX, DeltaY);
    // Routed at its start point: the object the drag picks is the one it started on.
    Route({TMouseEventKind::StartDrag, Start, Start, 0, 0, DeltaX, DeltaY});
}

void TViewMouseObject::EndDrag(TPoint Start, TPoint End, std::uint8_t Button)
{
    TWindowMouseObject::EndDrag(Start, End, Button);
    // Routed at the release point, carrying the start so handlers see the whole drag.
    Route({TMouseEventKind::EndDrag, End, Start, Button});
}

void TViewMouseObject::Drag(TPoint Start, TPoint End)
{
    TWindowMouseObject::Drag(Start, End);
    Route({TMouseEventKind::Drag, End, Start});
}

void TViewMouseObject::Click(std::uint8_t Button)
{
    TWindowMouseObject::Click(Button);
    Route({TMouseEventKind::Click, MousePosition(), {-1, -1}, Button});
}

void TViewMouseObject::DblClick(std::uint8_t Button)
{
    TWindowMouseObject::DblClick(Button);
    Route({TMouseEventKind::DblClick, MousePosition(), {-1, -1}, Button});
}

TCustomSurfaceObject* TSurfaceObjectMouseObject::DraggedSurfaceObject() const noexcept
{
    // Looked up by ID on each use rather than kept as a pointer; 0 means no drag.
    return FDraggedSurfaceObject ? dynamic_cast<TCustomSurfaceObject*>(Renderer().Find(FDraggedSurfaceObject)) : nullptr;
}

void TSurfaceObjectMouseObject::ViewEvent(TCustomView& View, const TMouseEventArgs& Args)
{
    TViewMouseObject::ViewEvent(View, Args);
    TCustomSurfaceObject* object = nullptr;
    // Drag and EndDrag go to the object the drag started on; every other kind hit-tests at the
    // view-relative position.
    if (FollowsTheDrag(Args.Kind))
        object = DraggedSurfaceObject();
    else
        object = View.GetFirstSurfaceObject(Args.Position);
    // StartDrag is routed at its start point, so the object recorded here is the one the press was
    // on; finding none records 0.
    if (Args.Kind == TMouseEventKind::StartDrag)
        FDraggedSurfaceObject = object ? object->ID() : 0;
    if (object)
        SurfaceObjectEvent(*object, Args);
    // Cleared only after the handler, so EndDrag still reaches the dragged object.
    if (IsDragEnd(Args.Kind))
        FDraggedSurfaceObject = 0;
}

void TSurfaceObjectMouseObject::SurfaceObjectEvent(TCustomSurfaceObject& Object, const TMouseEventArgs& Args)
{
    const TSurfaceObjectMouseEvent& handler = Handler<TSurfaceObjectMouseEvent>(
        Args.Kind, {&OnSurfaceObjectMouseButtonDown, &OnSurfaceObjectMouseButtonUp, &OnSurfaceObjectMouseButtonPress, &OnSurfaceObjectClick,
                    &OnSurfaceObjectDblClick, &OnSurfaceObjectMouseMove, &OnSurfaceObjectStartDrag, &OnSurfaceObjectDrag,
                    &OnSurfaceObjectEndDrag, &OnSurfaceObjectMouseWheel});
    if (handler)
        handler(*this, Object, Args);
}

void TSpriteObjectMouseObject::SurfaceObjectEvent(TCustomSurfaceObject& Object, const TMouseEventArgs& Args)
{
    // The surface-object handler fires before the sprite element's. This method runs only when a
    // surface object was found, so element events need one too.
    TSurfaceObjectMouseObject::SurfaceObjectEvent(Object, Args);
    TCustomSpriteElement* element = nullptr;
    if (FollowsTheDrag(Args.Kind))
        element = FDraggedElement ? dynamic_cast<TCustomSpriteElement*>(Renderer().Find(FDraggedElement)) : nullptr;
    else if (auto* sprite = dynamic_cast<TSpriteObject*>(&Object))
        element = sprite->GetFirstElement(Args.Position);
    if (Args.Kind == TMouseEventKind::StartDrag)
        FDraggedElement = element ? element->ID() : 0;
    if (element) {
        const TSpriteElementMouseEvent& handler = Handler<TSpriteElementMouseEvent>(
            Args.Kind, {&OnSpriteElementMouseButtonDown, &OnSpriteElementMouseButtonUp, &OnSpriteElementMouseButtonPress, &OnSpriteElementClick,
                        &OnSpriteElementDblClick, &OnSpriteElementMouseMove, &OnSpriteElementStartDrag, &OnSpriteElementDrag,
                        &OnSpriteElementEndDrag, &OnSpriteElementMouseWheel});
        if (handler)
            handler(*this, *element, Args);
    }
    if (IsDragEnd(Args.Kind))
        FDraggedElement = 0;
}

// ---------------------------------------------------------------------------------------------------
// The keyboard

void TKeyboardInputState::SetKey(int Key, bool Pressed)
{
    // Out-of-range keys are ignored before the lock is taken.
    if (Key < 0 || Key >= static_cast<int>(FKeys.size()))
        return;
    const std::lock_guard lock(FLock);
    FKeys[static_cast<size_t>(Key)] = Pressed ? 0x80 : 0;
    // As with mouse buttons, a key tapped between two polls still reads as down once.
    if (Pressed)
        FPressedSinceTake[static_cast<size_t>(Key)] = 0x80;
}

TKeyboardButtonStates TKeyboardInputState::Take()
{
    const std::lock_guard lock(FLock);
    TKeyboardButtonStates keys{};
    for (size_t k = 0; k < FKeys.size(); ++k)
        keys[k] = FKeys[k] | FPressedSinceTake[k];
    FPressedSinceTake = {};
    return keys;
}

bool TCustomKeyboardObject::GetKeyboardButtons(int Index) const noexcept
{
    return Index >= 0 && Index < static_cast<int>(FKeyboardButtonStates.size()) &&
           (FKeyboardButtonStates[static_cast<size_t>(Index)] & 0x80) != 0;
}

HRESULT TCustomKeyboardObject::DoPollDevice(double Duration)
{
    TKeyboardButtonStates state{};
    if (const HRESULT read = ReadKeyboardState(state); Failed(read))
        return read;
    return ProcessKeyboardState(state, Duration);
}

HRESULT TCustomKeyboardObject::ProcessKeyboardState(const TKeyboardButtonStates& State, double Duration)
{
    const TKeyboardButtonStates previous = FKeyboardButtonStates;
    FKeyboardButtonStates = State;
    // While unfocused the states are stored but no events fire, so a key held when focus returns
    // gives no KeyDown.
    if (!Focused())
        return S_FALSE;
    bool step = false;
    for (size_t k = 0; k < State.size(); ++k) {
        const bool was = (previous[k] & 0x80) != 0, is = (State[k] & 0x80) != 0;
        const auto key = static_cast<std::uint8_t>(k);
        // An edge fires KeyDown or KeyUp; a key held steady fires KeyHeld every poll.
        if (was != is)
            is ? KeyDown(key) : KeyUp(key);
        else if (is)
            KeyHeld(key, Duration);
        // The result is S_OK whenever any key was or is down, so a poll that only releases a key
        // counts too.
        step = step || was || is;
    }
    return step ? S_OK : S_FALSE;
}

void TCustomKeyboardObject::KeyDown(std::uint8_t Key)
{
    if (OnKeyDown)
        OnKeyDown(*this, Key);
}

void TCustomKeyboardObject::KeyHeld(std::uint8_t Key, double Duration)
{
    if (OnKeyPress)
        OnKeyPress(*this, Key, Duration);
}

void TCustomKeyboardObject::KeyUp(std::uint8_t Key)
{
    if (OnKeyUp)
        OnKeyUp(*this, Key);
}
