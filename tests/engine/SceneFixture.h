#pragma once
// Small concrete objects for the scene tests: a drawable box, a plain node, a sprite that records its
// drawing, a view that records its frames, and a renderer with one scenery.

#include "Render.Renderer.h"
#include "Render.Scenery.h"
#include "Render.View.h"

#include <memory>
#include <string>
#include <vector>

class TTestNode : public TCustomSpacialObject {
public:
    using TCustomSpacialObject::TCustomSpacialObject;
};

class TTestArtefact : public TCustomArtefact {
public:
    using TCustomArtefact::TCustomArtefact;
    HRESULT ApplyWorldTransformation(TCustomView*, const TMatrix4&) override { return S_OK; }
    int Draws = 0;
    int Finalizations = 0;

protected:
    HRESULT DoDraw(TCustomView*) override
    {
        ++Draws;
        return S_OK;
    }
    HRESULT DoDrawTransparent(TCustomView*, double) override { return S_OK; }
    HRESULT ComputeOBoundProbe(TBoundingType, TBoundProbe& Probe) override
    {
        Probe = TBoundProbe::Box({-1, -1, -1}, {1, 1, 1});
        return S_OK;
    }
    HRESULT DoFinalize() override
    {
        ++Finalizations;
        return S_OK;
    }
};

class TTestSound : public TCustomSoundBufferSpacialObject {
public:
    using TCustomSoundBufferSpacialObject::TCustomSoundBufferSpacialObject;
};

class TTestSprite : public TCustomTransformableSurfaceObject {
public:
    TTestSprite(TCustomView& View, std::string Label, std::vector<std::string>* DrawLog = nullptr)
        : TCustomTransformableSurfaceObject(View), FLabel(std::move(Label)), FDrawLog(DrawLog)
    {
    }
    TRect Elements{0, 0, 10, 10};

protected:
    HRESULT ApplyTransformation(const TMatrix4&) override { return S_OK; }
    HRESULT GetElementsArea(TRect& Rect) override
    {
        Rect = Elements;
        return S_OK;
    }
    HRESULT DoDraw(int) override
    {
        if (FDrawLog)
            FDrawLog->push_back(FLabel);
        return S_OK;
    }

private:
    std::string FLabel;
    std::vector<std::string>* FDrawLog;
};

// Draws its surface objects in order, so that tests see the drawing order.
class TTestView : public TCustomView {
public:
    explicit TTestView(TScenery& Scenery) : TCustomView(Scenery) { SetArea({0, 0, 320, 240}); }
    int Frames = 0;
    HRESULT Render(const std::vector<TCustomArtefact*>& Artefacts) override
    {
        ++Frames;
        TCustomView::Render(Artefacts);
        return S_OK;   // a frame of this view counts as drawn, whatever it held

    }
};

// A renderer whose tree belongs to the calling thread, with one initialized scenery.
struct TSceneFixture {
    TSceneFixture()
    {
        auto owned = std::make_unique<TScenery>(Renderer);
        Scenery = owned.get();
        Renderer.AddScenery(false, std::move(owned));
        Renderer.Initialize();
    }
    template <class T, class... Args>
    T* AddRoot(Args&&... args)
    {
        auto owned = std::make_unique<T>(*Scenery, std::forward<Args>(args)...);
        T* object = owned.get();
        Scenery->AddSpacialObject(false, std::move(owned));
        return object;
    }
    template <class T, class... Args>
    T* AddChild(TCustomRenderObject& Parent, Args&&... args)
    {
        auto owned = std::make_unique<T>(*Scenery, std::forward<Args>(args)...);
        T* object = owned.get();
        Parent.AddChild(false, std::move(owned));
        return object;
    }
    TRenderer Renderer;
    TScenery* Scenery = nullptr;
};
