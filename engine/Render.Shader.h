#pragma once
// Post-processing: a view that draws one screen-filling quad through the passes of an effect technique,
// reading a source texture and writing a texture of its own, which a sprite of another view then shows (the
// FLIR picture, the HUD's outline). A pass that reads the texture it writes reads what the pass before it
// left there (the device swaps in a second target of the same size).

#include "Render.GraphicsView.h"
#include "Render.Mesh.h"

#include <memory>
#include <string>

class TCustomPixelShaderPostProcessingView;

// The quad that covers a post-processing view: four vertices, one strip of two triangles, texture
// coordinates 0 ... 1 from the top left. Drawn only by its own view, which scales it to its area.
class TPixelShaderQuadMesh : public TCustomMeshArtefact {
public:
    explicit TPixelShaderQuadMesh(TCustomPixelShaderPostProcessingView& View);

    TCustomPixelShaderPostProcessingView& View() const noexcept { return FView; }
    // The quad scaled to Width × Height, with whatever program the device draws with now.
    HRESULT DrawQuad(int Width, int Height);

private:
    TCustomPixelShaderPostProcessingView& FView;
    TMeshSubset* FSubset = nullptr;
};

class TCustomPixelShaderPostProcessingView : public TRenderingTextureView {
public:
    explicit TCustomPixelShaderPostProcessingView(TScenery& Scenery);
    ~TCustomPixelShaderPostProcessingView() override;

    TTexture* SourceTextureData() const;
    // Holds the new record once more and lets go of the old one.
    virtual void SetSourceTextureData(TTexture* Value);
    TPixelShaderQuadMesh& RenderingQuad() noexcept { return *FRenderingQuad; }

    // The identity and an orthographic projection of the area: the quad's corners are the target's.
    HRESULT ComputeViewTransformation(TMatrix4& Matrix) override;
    HRESULT ComputeProjectionTransformation(TMatrix4& Matrix) override;

protected:
    // No depth, lighting, blending or culling: each pass writes its pixels as its effect says.
    HRESULT RenderArtefacts(const std::vector<TCustomArtefact*>& Artefacts) override;
    // Nothing: the passes write every pixel, and a frame without a source keeps the last picture.
    HRESULT Erase(const std::shared_ptr<TGfxTexture>&) override { return S_OK; }
    virtual HRESULT RunEffect() = 0;
    // The quad over the whole area, as the device is set now.
    HRESULT DrawRenderingQuad();

private:
    mutable std::mutex FSourceLock;
    TTexture* FSourceTextureData = nullptr;
    std::unique_ptr<TPixelShaderQuadMesh> FRenderingQuad;
};

// Runs one technique of one effect over the source, into a target of the source's size that the view makes
// when the source is given. The effect's parameters are its owner's to set: the texture parameters name
// the source (and, for a pass that reads what the one before drew, the view's own Texture()). They belong
// to the effect, which the registry shares: every view of one effect sees the same values. The technique
// is "main" until set; the program's effects have none of that name.
class TSimplePixelShaderPostProcessingView : public TCustomPixelShaderPostProcessingView {
public:
    explicit TSimplePixelShaderPostProcessingView(TScenery& Scenery);
    ~TSimplePixelShaderPostProcessingView() override;

    TSharedResource* EffectData() const;
    // Holds the new record once more and lets go of the old one.
    void SetEffectData(TSharedResource* Value);
    // The effect of the record; nullptr without one.
    std::shared_ptr<TGfxEffect> Effect() const;
    std::string Technique() const;
    void SetTechnique(const std::string& Value);

    // A source with pixels also gets the view its target: a render target of the source's size,
    // registered as "PS: <technique> - <source's name>". Throws EGfxError when it cannot be made.
    void SetSourceTextureData(TTexture* Value) override;

protected:
    HRESULT RunEffect() override;
    virtual HRESULT DrawQuad(std::size_t Pass);

private:
    // The compiler's message, logged once until the technique compiles.
    void TellCompileError(TGfxDevice& Device, TGfxEffect& Effect);

    mutable std::mutex FEffectLock;
    TSharedResource* FEffectData = nullptr;
    std::string FTechnique = "main";
    bool FEffectFailing = false;   // render thread: its technique did not compile, told once
    std::string FMissingTechnique;   // render thread: the technique the effect lacks, told once
};
