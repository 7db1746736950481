/*
 * Keeps a list of sprite elements sorted by Z, largest first, and draws them in that order through
 * one sprite resource registered with the render thread. DoInitialize registers that resource and
 * initializes the elements; DoFinalize finalizes them and lets go of it. Each frame,
 * ApplyTransformation must run first: it resolves the record into FDrawing, which Sprite() reads.
 * BeforeDraw then begins the batch, DoDraw draws the visible elements, and AfterDraw ends it and
 * drops FDrawing. Element setters that move or resize an element call Changed, and GetElementsArea
 * rebuilds the sprite's area as the union of the enabled elements' areas.
 */
#include "Render.Sprite.h"

#include "Diagnostics.Boundary.h"
#include "Diagnostics.Log.h"
#include "Render.Math.h"
#include "Render.Renderer.h"
#include "Render.Thread.h"
#include "Render.View.h"
#include "Platform.Gfx.TextLayout.h"
#include "System.Format.h"
#include "System.SysUtils.h"

#include <algorithm>

namespace {

// The bounding box of two rectangles: {0,0,10,10} and {5,5,20,8} give {0,0,20,10}. Callers skip
// empty areas, because an empty rectangle at the origin would stretch the union out to (0,0).
TRect Union(const TRect& A, const TRect& B)
{
    return {std::min(A.Left, B.Left), std::min(A.Top, B.Top), std::max(A.Right, B.Right), std::max(A.Bottom, B.Bottom)};
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// TSpriteObject

TSpriteObject::TSpriteObject(TCustomView& View) : TCustomTransformableSurfaceObject(View) {}

// The elements are destroyed while the list lock is held, and only then is the sprite record let
// go.
TSpriteObject::~TSpriteObject()
{
    {
        const std::lock_guard lock(FElementsLock);
        FElements.clear();
    }
    SetSpriteData(nullptr);
}

// Returns the field as it is under FDataLock; this call takes no hold of its own on the record.
TSharedResource* TSpriteObject::SpriteData() const
{
    const std::lock_guard lock(FDataLock);
    return FSpriteData;
}

void TSpriteObject::SetSpriteData(TSharedResource* Value)
{
    const std::lock_guard lock(FDataLock);
    // The hold is moved within the render thread's sprite table, or nullptr is passed when the
    // renderer has no render thread.
    ExchangeHeld(Renderer().RenderThread() ? &Renderer().RenderThread()->Sprites() : nullptr, FSpriteData, Value);
}

// Reads FDrawing, which only ApplyTransformation fills. Returns nullptr before that, after
// AfterDraw or DoFinalize reset it, or when the resource is not a TSpriteResource.
TGfxSprite* TSpriteObject::Sprite() const
{
    auto* resource = dynamic_cast<TSpriteResource*>(FDrawing.get());
    return resource ? &resource->Sprite : nullptr;
}

// The caller must hold FElementsLock. Example: with Zs [5,3,3,1], a new Z of 3 stops at index 1
// and gives [5,3(new),3,3,1].
void TSpriteObject::Insert(std::unique_ptr<TCustomSpriteElement> Element)
{
    // Before the first element of the same Z or smaller: of equal Z the later one goes first.
    const int z = Element->Z();
    const auto at = std::find_if(FElements.begin(), FElements.end(), [z](const auto& E) { return E->Z() <= z; });
    Element->FInList = true;
    FElements.insert(at, std::move(Element));
}

// E_POINTER for a null element. The FInList test and the insertion each take the list lock
// separately, and Initialize runs between them without it.
HRESULT TSpriteObject::AddElement(std::unique_ptr<TCustomSpriteElement> Element)
{
    if (!Element)
        return E_POINTER;
    if (&Element->SpriteObject() != this)
        return E_INVALIDARG;
    {
        const std::lock_guard lock(FElementsLock);
        if (Element->FInList)
            return S_FALSE;
    }
    Trace(*this, TEventType::Information, "Adding Sprite element \"%s\"", Element->Name());
    // Initialized before it is in the list: once there, another thread may remove it at any time.
    if (Initialized() && !Element->Initialized())
        Element->Initialize();
    {
        const std::lock_guard lock(FElementsLock);
        Insert(std::move(Element));
    }
    // The sprite's area is recomputed to take in the new element.
    AreaChanged();
    return S_OK;
}

// Looks the element up by address. The trace uses Element before the lookup, so the reference must
// still be alive when this is called.
HRESULT TSpriteObject::RemoveElement(TCustomSpriteElement& Element) noexcept
try {
    Trace(*this, TEventType::Information, "Removing Sprite element \"%s\"", Element.Name());
    std::unique_ptr<TCustomSpriteElement> removed;
    {
        const std::lock_guard lock(FElementsLock);
        const auto it = std::find_if(FElements.begin(), FElements.end(), [&](const auto& E) { return E.get() == &Element; });
        if (it == FElements.end())
            return S_FALSE;
        // The element is moved out under the lock and finalized outside it. It is destroyed when
        // removed goes out of scope, after AreaChanged, so the caller's reference is dangling once
        // this returns S_OK.
        removed = std::move(*it);
        FElements.erase(it);
    }
    if (!removed->Finalized())
        removed->Finalize();
    AreaChanged();
    return S_OK;
} catch (...) {
    Trace(*this, TEventType::Warning, "RemoveElement exception: %s", ExceptionMessage(std::current_exception()));
    return E_FAIL;
}

// Called by SetZ. An element not yet in the list is left alone; AddElement later places it by the
// Z it has by then.
void TSpriteObject::Resort(TCustomSpriteElement& Element)
{
    {
        const std::lock_guard lock(FElementsLock);
        const auto it = std::find_if(FElements.begin(), FElements.end(), [&](const auto& E) { return E.get() == &Element; });
        if (it == FElements.end())
            return;
        std::unique_ptr<TCustomSpriteElement> element = std::move(*it);
        FElements.erase(it);
        // Erasing and reinserting under one lock, so another thread never sees the list without
        // the element.
        Insert(std::move(element));
    }
    AreaChanged();
}

int TSpriteObject::ElementCount() const
{
    const std::lock_guard lock(FElementsLock);
    return static_cast<int>(FElements.size());
}

// Raw pointers, which stay valid only while no other thread removes their elements.
std::vector<TCustomSpriteElement*> TSpriteObject::Elements() const
{
    const std::lock_guard lock(FElementsLock);
    std::vector<TCustomSpriteElement*> elements;
    elements.reserve(FElements.size());
    for (const auto& e : FElements)
        elements.push_back(e.get());
    return elements;
}

TCustomSpriteElement* TSpriteObject::GetFirstElement(const TPoint& ElementPos) const
{
    const std::lock_guard lock(FElementsLock);
    // Walks backwards because the last element drawn lies on top. For example, with Zs [5,3,1], a
    // point inside both Z 3 and Z 1 finds Z 1.
    for (auto it = FElements.rbegin(); it != FElements.rend(); ++it)
        if ((*it)->IsVisible() && (*it)->Area().Contains(ElementPos))
            return it->get();
    return nullptr;
}

// Only font elements are touched. Their SetColor takes each element's FValuesLock while the list
// lock is held, and a colour does not call Changed, so the area is not recomputed.
void TSpriteObject::Colorize(TGfxColor Value)
{
    const std::lock_guard lock(FElementsLock);
    for (const auto& element : FElements)
        if (auto* font = dynamic_cast<TFontSpriteElement*>(element.get()))
            font->SetColor(Value);
}

// Fails with E_FAIL when there is no render thread.
HRESULT TSpriteObject::DoInitialize()
{
    TRenderThread* thread = Renderer().RenderThread();
    TSharedResource* data = nullptr;
    // Name plus a fresh GUID gives each object a record of its own, even when several sprites
    // share a name.
    const HRESULT made =
        thread ? thread->AddSprite(Name() + FreshGuidText(), data, std::make_shared<TSpriteResource>()) : E_FAIL;
    if (Failed(made)) {
        // The failure is shown as eight hex digits; E_FAIL, for example, prints as 80004005.
        Trace(*this, TEventType::Warning, "Failed to Create sprite: %s", thread ? Format("%.8X", static_cast<unsigned>(made)) : std::string("no render thread"));
        return made;
    }
    SetSpriteData(data);
    thread->ReleaseSprite(data);   // the object's own reference is the one SetSpriteData took
    const std::lock_guard lock(FElementsLock);
    // Stops at the first element that fails and returns its result. Elements after it stay
    // uninitialized, and the sprite record stays set.
    for (const auto& element : FElements)
        if (!element->Initialized())
            if (const HRESULT r = element->Initialize(); Failed(r))
                return r;
    return S_OK;
}

// Elements are finalized while the sprite record is still held, then FDrawing and the record are
// let go. The elements stay in the list.
HRESULT TSpriteObject::DoFinalize()
{
    {
        const std::lock_guard lock(FElementsLock);
        for (const auto& element : FElements)
            if (!element->Finalized())
                element->Finalize();
    }
    FDrawing.reset();
    SetSpriteData(nullptr);
    return S_OK;
}

HRESULT TSpriteObject::ApplyTransformation(const TMatrix4& Global)
{
    {
        // Resolved under the lock: another thread setting a new record may let go of the last hold on this one.
        const std::lock_guard lock(FDataLock);
        TRenderThread* thread = Renderer().RenderThread();
        // FDrawing holds the resource itself, so it outlives a record swap on another thread until
        // AfterDraw resets it.
        FDrawing = FSpriteData && thread ? thread->Sprites().Resource(*FSpriteData) : nullptr;
    }
    TGfxSprite* sprite = Sprite();
    if (!sprite)
        return S_FALSE;
    // S_FALSE above means there is nothing to transform, for example before DoInitialize
    // succeeded.
    sprite->SetTransform(TGfxMatrix{ToDeviceMatrix(Global)});
    return S_OK;
}

HRESULT TSpriteObject::BeforeDraw(int Index)
{
    // The base runs first, but its result is returned only when Begin succeeds. E_FAIL, with no
    // Begin, when the sprite or the device is missing.
    const HRESULT inherited = TCustomTransformableSurfaceObject::BeforeDraw(Index);
    TGfxSprite* sprite = Sprite();
    TGfxDevice* device = Renderer().Device();
    if (!sprite || !device)
        return E_FAIL;
    const TSpriteDrawOptions options = DrawOptions();
    // Transparent sprites blend and sort back to front so that blended pixels cover what lies
    // behind them; opaque ones sort front to back. sTexture adds texture sorting on top of either.
    TGfxSpriteFlags flags = options.Contains(sTransparent) ? (gsAlphaBlend | gsSortDepthBackToFront) : gsSortDepthFrontToBack;
    if (options.Contains(sTexture))
        flags |= gsSortTexture;
    // Sprites facing the camera in the scene are not drawn here: the HUD's sprites all lie in the screen.
    if (options.Contains(sBillBoard))
        Trace(*this, TEventType::Warning, "Sprite billboarding failed");
    if (const HRESULT r = sprite->Begin(*device, flags); Failed(r))
        return r;
    return inherited;
}

// Returns S_OK if at least one element drew S_OK, and S_FALSE otherwise, including for an empty
// list.
HRESULT TSpriteObject::DoDraw(int)
{
    TGfxSprite* sprite = Sprite();
    if (!sprite)
        return E_FAIL;
    // Largest Z first in every sprite, transparent or not: the smallest ends on top, as picking finds it.
    HRESULT result = S_FALSE;
    // The list lock is held for the whole batch, so AddElement, RemoveElement and Resort on other
    // threads wait until drawing ends.
    const std::lock_guard lock(FElementsLock);
    for (const auto& element : FElements)
        if (element->IsVisible() && element->Draw(*sprite) == S_OK)
            result = S_OK;
    return result;
}

HRESULT TSpriteObject::AfterDraw(int)
{
    TGfxSprite* sprite = Sprite();
    // End is called whenever the sprite is present, even if BeforeDraw failed after resolving it.
    const HRESULT result = sprite ? sprite->End() : E_FAIL;
    // Drops the draw-time hold, so the resource is held only from ApplyTransformation to the end
    // of drawing.
    FDrawing.reset();
    return result;
}

// Example: enabled areas {0,0,10,10} and {20,0,30,5} plus one empty area give {0,0,30,10} and
// S_OK. With no non-empty area, Rect stays empty and the result is S_FALSE.
HRESULT TSpriteObject::GetElementsArea(TRect& Rect)
{
    Rect = TRect{};
    bool any = false;
    const std::lock_guard lock(FElementsLock);
    for (const auto& element : FElements) {
        // Uses Enabled, not IsVisible, so enabled elements that are not initialized still count.
        if (!element->Enabled())
            continue;
        // Each area is brought up to date here rather than trusted from an earlier call.
        element->UpdateArea();
        const TRect area = element->Area();
        if (area.IsEmpty())
            continue;
        Rect = any ? Union(Rect, area) : area;
        any = true;
    }
    return any ? S_OK : S_FALSE;
}

void TSpriteObject::ComputeClipStatus()
{
    TCustomTransformableSurfaceObject::ComputeClipStatus();
    // Only a partial status is narrowed: with coElementsArea and no enabled element, nothing can
    // show, so the sprite counts as outside.
    if (ClipStatus() == csPartial && ComputingOptions().Contains(coElementsArea)) {
        const std::lock_guard lock(FElementsLock);
        if (std::none_of(FElements.begin(), FElements.end(), [](const auto& e) { return e->Enabled(); }))
            SetClipStatus(csOutside);
    }
}

// ---------------------------------------------------------------------------------------------------
// TCustomSpriteElement

TCustomSpriteElement::TCustomSpriteElement(TSpriteObject& SpriteObject)
    : TCustomRenderObject(SpriteObject.Renderer()), FSpriteObject(SpriteObject)
{
}

TCustomSpriteElement::~TCustomSpriteElement() = default;

void TCustomSpriteElement::SetZ(int Value)
{
    // exchange returns the old Z, so an unchanged value skips the resort.
    if (FZ.exchange(Value, std::memory_order_relaxed) != Value)
        FSpriteObject.Resort(*this);
}

TRect TCustomSpriteElement::Area() const
{
    const std::lock_guard lock(FValuesLock);
    return FArea;
}

// ComputeArea runs without FValuesLock because overrides take it themselves, and std::mutex is not
// recursive. A failed computation leaves an empty area.
HRESULT TCustomSpriteElement::UpdateArea()
{
    TRect area;
    const HRESULT result = ComputeArea(area);
    const std::lock_guard lock(FValuesLock);
    FArea = Failed(result) ? TRect{} : area;
    return result;
}

// The base has no extent, so such an element adds nothing to GetElementsArea.
HRESULT TCustomSpriteElement::ComputeArea(TRect& Rect)
{
    Rect = TRect{};
    return S_OK;
}

// The noexcept boundary: an exception from DoDraw becomes HandleException's result, so one element
// cannot stop the batch.
HRESULT TCustomSpriteElement::Draw(TGfxSprite& Sprite) noexcept
try {
    return DoDraw(Sprite);
} catch (...) {
    return HandleException(*this, "Draw");
}

// A value of an element under its lock; a value that moves or resizes the element marks the sprite changed.
#define QUELM_ELEMENT_VALUE(Class, Type, Name, Field, Moves)                                                           \
    Type Class::Name() const                                                                                           \
    {                                                                                                                  \
        const std::lock_guard lock(FValuesLock);                                                                       \
        return Field;                                                                                                  \
    }                                                                                                                  \
    void Class::Set##Name(Type Value)                                                                          \
    {                                                                                                                  \
        {                                                                                                              \
            const std::lock_guard lock(FValuesLock);                                                                   \
            if (Field == Value)                                                                                        \
                return;                                                                                                \
            Field = std::move(Value);                                                                                  \
        }                                                                                                              \
        if (Moves)                                                                                                     \
            Changed();                                                                                                 \
    }
// TextArea, Source, Center and Position move the element and call Changed, outside the lock.
// Colour, Format, Text and FrameIndex do not; a font's area is its TextArea, not its text. Setting
// an equal value returns early with no Changed.
QUELM_ELEMENT_VALUE(TFontSpriteElement, TRect, TextArea, FTextArea, true)
QUELM_ELEMENT_VALUE(TFontSpriteElement, TGfxColor, Color, FColor, false)
QUELM_ELEMENT_VALUE(TFontSpriteElement, std::uint32_t, Format, FFormat, false)
QUELM_ELEMENT_VALUE(TFontSpriteElement, std::string, Text, FText, false)
QUELM_ELEMENT_VALUE(TBitmapSpriteElement, TRect, Source, FSource, true)
QUELM_ELEMENT_VALUE(TBitmapSpriteElement, TPoint, Center, FCenter, true)
QUELM_ELEMENT_VALUE(TBitmapSpriteElement, TPoint, Position, FPosition, true)
QUELM_ELEMENT_VALUE(TBitmapSpriteElement, TGfxColor, Color, FColor, false)
QUELM_ELEMENT_VALUE(TBitmapFrameSpriteElement, TPoint, FrameIndex, FFrameIndex, false)
#undef QUELM_ELEMENT_VALUE

// ---------------------------------------------------------------------------------------------------
// TFontSpriteElement

TFontSpriteElement::TFontSpriteElement(TSpriteObject& SpriteObject) : TCustomSpriteElement(SpriteObject) {}

TFontSpriteElement::~TFontSpriteElement()
{
    const std::lock_guard lock(FValuesLock);
    // Lets go of the font record, through the render thread's font table when there is one.
    ExchangeHeld(Renderer().RenderThread() ? &Renderer().RenderThread()->Fonts() : nullptr, FFontData, static_cast<TSharedResource*>(nullptr));
}

TSharedResource* TFontSpriteElement::FontData() const
{
    const std::lock_guard lock(FValuesLock);
    return FFontData;
}

// sTransparent is added even when Value is null, and nothing here takes it off again.
void TFontSpriteElement::SetFontData(TSharedResource* Value)
{
    {
        const std::lock_guard lock(FValuesLock);
        ExchangeHeld(Renderer().RenderThread() ? &Renderer().RenderThread()->Fonts() : nullptr, FFontData, Value);
    }
    // Glyphs have soft edges: a sprite with text always blends.
    SpriteObject().IncludeDrawOption(sTransparent);
}

HRESULT TFontSpriteElement::CreateFont(const std::string& FontName, int VerticalSize, int Weight, bool Italic, int PitchAndFamily)
{
    // E_FAIL when there is no render thread.
    TRenderThread* thread = Renderer().RenderThread();
    if (!thread)
        return E_FAIL;
    TSharedResource* data = nullptr;
    // A fresh GUID after the name keeps two elements asking for the same font from sharing one
    // record.
    const HRESULT result = thread->CreateFont(FontName + FreshGuidText(), data, FontName, VerticalSize, Weight, Italic, PitchAndFamily);
    if (Failed(result))
        return result;
    SetFontData(data);
    thread->ReleaseFont(data);   // the element's own reference is the one SetFontData took
    return result;
}

// Returns a shared pointer, so the font stays alive through a draw even if the record is replaced
// meanwhile. nullptr when the resource is not a TFontResource.
std::shared_ptr<TGfxFont> TFontSpriteElement::Font() const
{
    TRenderThread* thread = Renderer().RenderThread();
    // Resolved under the lock: a new record set meanwhile may let go of the last hold on this one.
    const std::lock_guard lock(FValuesLock);
    if (!thread || !FFontData)
        return nullptr;
    auto resource = std::dynamic_pointer_cast<TFontResource>(thread->Fonts().Resource(*FFontData));
    return resource ? resource->Font : nullptr;
}

TRect TFontSpriteElement::MeasureText() const
{
    const std::shared_ptr<TGfxFont> font = Font();
    if (!font)
        return TRect{};
    // A copy of TextArea, so the layout never writes into the element.
    TRect area = TextArea();
    const TTextLayout layout = LayoutText(font->Atlas(), Text(), area, Format());
    return layout.Bounds;
}

// The whole TextArea, not the measured text, so picking and clipping use the box rather than the
// glyphs.
HRESULT TFontSpriteElement::ComputeArea(TRect& Rect)
{
    Rect = TextArea();
    return S_OK;
}

HRESULT TFontSpriteElement::DoDraw(TGfxSprite& Sprite)
{
    const std::shared_ptr<TGfxFont> font = Font();
    if (!font)
        return S_FALSE;
    TRect area;
    std::string text;
    std::uint32_t format;
    TGfxColor color;
    {
        const std::lock_guard lock(FValuesLock);
        area = FTextArea;
        text = FText;
        // DT_CALCRECT would make DrawText only measure, so it is cleared to make sure the text is
        // drawn.
        format = FFormat & ~DT_CALCRECT;
        color = FColor;
    }
    // Drawn from the copies, outside the lock, so setters on other threads are not blocked while
    // it draws.
    font->DrawText(&Sprite, text, area, format, color);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------------
// TBitmapSpriteElement

TBitmapSpriteElement::TBitmapSpriteElement(TSpriteObject& SpriteObject) : TCustomSpriteElement(SpriteObject) {}

TBitmapSpriteElement::~TBitmapSpriteElement()
{
    const std::lock_guard lock(FValuesLock);
    // Lets go of the texture record, through the render thread's texture table when there is one.
    ExchangeHeld(Renderer().RenderThread() ? &Renderer().RenderThread()->Textures() : nullptr, FTextureData, static_cast<TTexture*>(nullptr));
}

TTexture* TBitmapSpriteElement::TextureData() const
{
    const std::lock_guard lock(FValuesLock);
    return FTextureData;
}

void TBitmapSpriteElement::SetTextureData(TTexture* Value)
{
    {
        const std::lock_guard lock(FValuesLock);
        TRenderThread* thread = Renderer().RenderThread();
        ExchangeHeld(thread ? &thread->Textures() : nullptr, FTextureData, Value);
        // FSize is zero when there is no thread, no record, or no texture loaded yet; DoDraw picks
        // up the size later.
        const std::shared_ptr<TGfxTexture> texture = thread && Value ? thread->Textures().Resource(*Value) : nullptr;
        FSize = texture ? TSize{texture->Width(), texture->Height()} : TSize{};
    }
    // Called even when the same record is set again.
    Changed();
}

std::shared_ptr<TGfxTexture> TBitmapSpriteElement::Texture() const
{
    TRenderThread* thread = Renderer().RenderThread();
    // Resolved under the lock: a new record set meanwhile may let go of the last hold on this one.
    const std::lock_guard lock(FValuesLock);
    return thread && FTextureData ? thread->Textures().Resource(*FTextureData) : nullptr;
}

TSize TBitmapSpriteElement::Size() const
{
    const std::lock_guard lock(FValuesLock);
    return FSize;
}

// Example: a texture of 64x32 with an empty Source, Position (100,50) and Center (32,16) gives
// {68,34,132,66}. With Source {0,0,16,16}, it gives {68,34,84,50}.
HRESULT TBitmapSpriteElement::ComputeArea(TRect& Rect)
{
    const std::lock_guard lock(FValuesLock);
    const int w = FSource.IsEmpty() ? FSize.cx : FSource.Width();
    const int h = FSource.IsEmpty() ? FSize.cy : FSource.Height();
    const TPoint at{FPosition.X - FCenter.X, FPosition.Y - FCenter.Y};
    Rect = {at.X, at.Y, at.X + w, at.Y + h};
    return S_OK;
}

std::optional<TRect> TBitmapSpriteElement::DrawnSource() const
{
    const std::lock_guard lock(FValuesLock);
    if (FSource.IsEmpty())
        return FSize.cx > 0 && FSize.cy > 0 ? std::optional<TRect>(TRect{0, 0, FSize.cx, FSize.cy}) : std::nullopt;
    return FSource;
}

HRESULT TBitmapSpriteElement::DoDraw(TGfxSprite& Sprite)
{
    const std::shared_ptr<TGfxTexture> texture = Texture();
    // A texture loaded, or registered again under its name, after it was set: its size now, and the
    // sprite's area with it.
    if (texture) {
        // The size is refreshed before DrawnSource, so a whole-texture source uses the texture's
        // current size.
        const TSize size{texture->Width(), texture->Height()};
        bool changed = false;
        {
            const std::lock_guard lock(FValuesLock);
            changed = !(FSize == size);
            FSize = size;
        }
        if (changed)
            Changed();
    }
    const std::optional<TRect> source = DrawnSource();
    if (!texture || !source)
        return S_FALSE;
    TPoint center, position;
    TGfxColor color;
    {
        const std::lock_guard lock(FValuesLock);
        center = FCenter;
        position = FPosition;
        color = FColor;
    }
    const auto f = [](int V) { return static_cast<float>(V); };
    // Center and Position become 3D vectors with z 0; the texture's Center pixel lands on
    // Position.
    const HRESULT result = Sprite.Draw(texture, &*source, {f(center.X), f(center.Y), 0}, {f(position.X), f(position.Y), 0}, color);
    if (Failed(result))
        Trace(*this, TEventType::Warning, "Failed to draw texture on sprite");
    return result;
}

// ---------------------------------------------------------------------------------------------------
// TBitmapFrameSpriteElement

int TBitmapFrameSpriteElement::RowCount() const
{
    const std::lock_guard lock(FValuesLock);
    return FRowCount;
}

int TBitmapFrameSpriteElement::LineCount() const
{
    const std::lock_guard lock(FValuesLock);
    return FLineCount;
}

HRESULT TBitmapFrameSpriteElement::SetRowCount(int Value)
{
    // Counts below 1 are refused, so FrameWidth and FrameHeight never divide by zero. The count
    // changes without Changed.
    if (Value < 1)
        return E_INVALIDARG;
    const std::lock_guard lock(FValuesLock);
    FRowCount = Value;
    return S_OK;
}

HRESULT TBitmapFrameSpriteElement::SetLineCount(int Value)
{
    if (Value < 1)
        return E_INVALIDARG;
    const std::lock_guard lock(FValuesLock);
    FLineCount = Value;
    return S_OK;
}

int TBitmapFrameSpriteElement::FrameWidth() const
{
    // Integer division of the whole texture's width: 100 pixels over 3 columns gives 33, and the
    // remaining pixel is never drawn.
    return Size().cx / RowCount();
}

int TBitmapFrameSpriteElement::FrameHeight() const
{
    return Size().cy / LineCount();
}

// Example: a texture of 128x64, RowCount 4, LineCount 2, index (2,1) and an empty Source give
// frames of 32x32 and {64,32,96,64}. A Source only shifts the grid's origin to its Left and Top.
std::optional<TRect> TBitmapFrameSpriteElement::DrawnSource() const
{
    const std::optional<TRect> whole = TBitmapSpriteElement::DrawnSource();
    // No frame is drawn while the base has nothing to draw, for example before the texture has a
    // size.
    if (!whole)
        return std::nullopt;
    const TRect source = Source();
    const int w = FrameWidth(), h = FrameHeight();
    const TPoint index = FrameIndex();
    if (w <= 0 || h <= 0 || index.X < 0 || index.Y < 0 || index.X >= RowCount() || index.Y >= LineCount())
        return std::nullopt;
    const int left = source.Left + w * index.X, top = source.Top + h * index.Y;
    return TRect{left, top, left + w, top + h};
}
