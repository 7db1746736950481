#pragma once
// Sprite objects: transformable surface objects that draw a Z-ordered set of elements (texts, bitmaps,
// frames of a bitmap sheet) through one registered sprite, in one batch per texture. Nearly everything the
// HUD shows is one.
//
// Elements are owned by their sprite's list, sorted by Z, largest first; of equal Z the later one goes
// first. Every sprite draws in that order, so the smallest Z ends on top, as picking expects. The list and
// each element's values have locks of their own: another thread may change a text or a colour while the
// render thread draws.

#include "Render.Resources.h"
#include "Render.Surface.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TCustomSpriteElement;
class TFontSpriteElement;

enum TSpriteDrawOption { sTransparent, sBillBoard, sTexture };
using TSpriteDrawOptions = TEnumSet<TSpriteDrawOption, std::uint8_t>;
enum TSpriteComputingOption { coElementsArea };
using TSpriteComputingOptions = TEnumSet<TSpriteComputingOption, std::uint8_t>;

class TSpriteObject : public TCustomTransformableSurfaceObject {
public:
    explicit TSpriteObject(TCustomView& View);
    ~TSpriteObject() override;

    TSpriteDrawOptions DrawOptions() const noexcept { return TSpriteDrawOptions(FDrawOptions.load()); }
    void SetDrawOptions(TSpriteDrawOptions Value) noexcept { FDrawOptions.store(Value.Bits()); }
    void IncludeDrawOption(TSpriteDrawOption Value) noexcept { FDrawOptions.fetch_or(TSpriteDrawOptions{Value}.Bits()); }
    TSpriteComputingOptions ComputingOptions() const noexcept { return TSpriteComputingOptions(FComputingOptions.load()); }
    void SetComputingOptions(TSpriteComputingOptions Value) noexcept { FComputingOptions.store(Value.Bits()); }
    TSharedResource* SpriteData() const;
    // Holds the new record once more and lets go of the old one.
    void SetSpriteData(TSharedResource* Value);

    // Takes the element over: S_FALSE when it belongs to a sprite's list already, E_INVALIDARG when it was
    // made for another sprite. It is initialized when the sprite is.
    HRESULT AddElement(std::unique_ptr<TCustomSpriteElement> Element);
    // Makes an element for this sprite and adds it; throws when it cannot be added.
    template <class T, class... TArgs>
    T& NewElement(TArgs&&... Args)
    {
        auto element = std::make_unique<T>(*this, std::forward<TArgs>(Args)...);
        T& result = *element;
        if (AddElement(std::move(element)) != S_OK)
            throw std::runtime_error("the element could not be added to " + Name());
        return result;
    }
    // Finalizes and destroys the element; S_FALSE when it is not in the list.
    HRESULT RemoveElement(TCustomSpriteElement& Element) noexcept;
    int ElementCount() const;
    // The elements in drawing order, as they are now: for the thread that alone adds and removes them.
    std::vector<TCustomSpriteElement*> Elements() const;
    // The top-most visible element holding a point of the sprite's space (right and bottom edges
    // excluded); nullptr when none does.
    TCustomSpriteElement* GetFirstElement(const TPoint& ElementPos) const;
    // The colour of every font element.
    virtual void Colorize(TGfxColor Value);

    void ComputeClipStatus() override;

protected:
    HRESULT DoInitialize() override;
    HRESULT DoFinalize() override;
    HRESULT BeforeDraw(int Index) override;
    HRESULT DoDraw(int Index) override;
    HRESULT AfterDraw(int Index) override;
    HRESULT ApplyTransformation(const TMatrix4& Global) override;
    HRESULT GetElementsArea(TRect& Rect) override;

private:
    friend class TCustomSpriteElement;
    void Resort(TCustomSpriteElement& Element);
    void Insert(std::unique_ptr<TCustomSpriteElement> Element);
    TGfxSprite* Sprite() const;

    std::atomic<std::uint8_t> FDrawOptions{0};
    std::atomic<std::uint8_t> FComputingOptions{0};
    mutable std::mutex FElementsLock;
    std::vector<std::unique_ptr<TCustomSpriteElement>> FElements;
    mutable std::mutex FDataLock;
    TSharedResource* FSpriteData = nullptr;
    std::shared_ptr<TDeviceResource> FDrawing;   // the sprite resource held while its object draws
};

class TCustomSpriteElement : public TCustomRenderObject {
public:
    explicit TCustomSpriteElement(TSpriteObject& SpriteObject);
    ~TCustomSpriteElement() override;

    TSpriteObject& SpriteObject() const noexcept { return FSpriteObject; }
    int Z() const noexcept { return FZ.load(std::memory_order_relaxed); }
    // Places the element again in its sprite's order.
    void SetZ(int Value);
    // In the sprite's space, as the last ComputeArea left it.
    TRect Area() const;
    bool IsVisible() const noexcept { return Initialized() && Enabled(); }
    // Brings Area up to date.
    HRESULT UpdateArea();
    HRESULT Draw(TGfxSprite& Sprite) noexcept;

protected:
    virtual HRESULT DoDraw(TGfxSprite& Sprite) = 0;
    virtual HRESULT ComputeArea(TRect& Rect);
    // A value that changes what is drawn or where: the sprite computes its area again.
    void Changed() noexcept { FSpriteObject.AreaChanged(); }
    mutable std::mutex FValuesLock;

private:
    friend class TSpriteObject;
    TSpriteObject& FSpriteObject;
    std::atomic<int> FZ{0};
    bool FInList = false;   // under the sprite's elements lock
    TRect FArea;            // under FValuesLock
};

class TFontSpriteElement : public TCustomSpriteElement {
public:
    explicit TFontSpriteElement(TSpriteObject& SpriteObject);
    ~TFontSpriteElement() override;

    TRect TextArea() const;
    void SetTextArea(TRect Value);
    TSharedResource* FontData() const;
    // Holds the new record once more and lets go of the old one; the sprite becomes transparent.
    void SetFontData(TSharedResource* Value);
    TGfxColor Color() const;
    void SetColor(TGfxColor Value);
    std::uint32_t Format() const;
    void SetFormat(std::uint32_t Value);
    std::string Text() const;
    void SetText(std::string Value);
    // A font of this element's own, registered under FontName followed by a fresh GUID.
    HRESULT CreateFont(const std::string& FontName, int VerticalSize, int Weight, bool Italic, int PitchAndFamily);
    // The rectangle the text takes inside TextArea, laid out as it would be drawn; empty without a font.
    TRect MeasureText() const;

protected:
    HRESULT DoDraw(TGfxSprite& Sprite) override;
    HRESULT ComputeArea(TRect& Rect) override;

private:
    std::shared_ptr<TGfxFont> Font() const;
    TRect FTextArea;
    TSharedResource* FFontData = nullptr;
    TGfxColor FColor = 0xFF000000;
    std::uint32_t FFormat = DT_CENTER | DT_VCENTER | DT_WORDBREAK;
    std::string FText;
};

class TBitmapSpriteElement : public TCustomSpriteElement {
public:
    explicit TBitmapSpriteElement(TSpriteObject& SpriteObject);
    ~TBitmapSpriteElement() override;

    TTexture* TextureData() const;
    // Holds the new record once more and lets go of the old one; Size becomes its texture's.
    void SetTextureData(TTexture* Value);
    TRect Source() const;
    void SetSource(TRect Value);   // empty: the whole texture
    TPoint Center() const;
    void SetCenter(TPoint Value);
    TPoint Position() const;
    void SetPosition(TPoint Value);
    TGfxColor Color() const;
    void SetColor(TGfxColor Value);
    TSize Size() const;

protected:
    HRESULT DoDraw(TGfxSprite& Sprite) override;
    HRESULT ComputeArea(TRect& Rect) override;
    // The source rectangle drawn: Source, or all of the texture when Source is empty; nullopt when there
    // is nothing to draw.
    virtual std::optional<TRect> DrawnSource() const;
    std::shared_ptr<TGfxTexture> Texture() const;

private:
    TTexture* FTextureData = nullptr;
    TRect FSource;
    TPoint FCenter, FPosition;
    TGfxColor FColor = 0xFFFFFFFF;
    TSize FSize;
};

// A texture holding a grid of frames: RowCount frames a row, LineCount rows.
class TBitmapFrameSpriteElement : public TBitmapSpriteElement {
public:
    using TBitmapSpriteElement::TBitmapSpriteElement;

    int RowCount() const;
    int LineCount() const;
    // E_INVALIDARG, the old value kept, for a count below 1: the frames would have no size.
    HRESULT SetRowCount(int Value);
    HRESULT SetLineCount(int Value);
    TPoint FrameIndex() const;   // column, row
    void SetFrameIndex(TPoint Value);
    int FrameWidth() const;
    int FrameHeight() const;

protected:
    // A frame index outside the grid draws nothing.
    std::optional<TRect> DrawnSource() const override;

private:
    int FRowCount = 1, FLineCount = 1;
    TPoint FFrameIndex;
};
