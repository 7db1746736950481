// The scenery's frame step over a tree of 2,000 objects: collection, processors, transformations, bounding
// volumes and one view's frustum test. The goal is well under a millisecond, so that the step leaves the
// frame's time to drawing.

#include "Render.Renderer.h"
#include "Render.Scenery.h"
#include "Render.View.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

class TBoxArtefact : public TCustomArtefact {
public:
    using TCustomArtefact::TCustomArtefact;
    HRESULT ApplyWorldTransformation(TCustomView*, const TMatrix4&) override { return S_OK; }

protected:
    HRESULT DoDraw(TCustomView*) override { return S_OK; }
    HRESULT DoDrawTransparent(TCustomView*, double) override { return S_OK; }
    HRESULT ComputeOBoundProbe(TBoundingType, TBoundProbe& Probe) override
    {
        Probe = TBoundProbe::Box({-1, -1, -1}, {1, 1, 1});
        return S_OK;
    }
};

// 100 roots with 19 artefacts each (2,000 objects), a camera and velocity processors.
struct TBenchScene {
    explicit TBenchScene()
    {
        auto owned = std::make_unique<TScenery>(Renderer);
        Scenery = owned.get();
        Renderer.AddScenery(false, std::move(owned));
        auto camera = std::make_unique<TCustomView>(*Scenery);
        camera->SetArea({0, 0, 768, 576});
        camera->SetClippingPlanes(1, 1000);
        camera->SetPosition({0, 0, -200});
        Scenery->AddView(false, std::move(camera));
        Scenery->AddProcessor(false, std::make_unique<TLinearVelocityProcessor>(*Scenery));
        Scenery->AddProcessor(false, std::make_unique<TAngularVelocityProcessor>(*Scenery));
        for (int r = 0; r < 100; ++r) {
            auto root = std::make_unique<TBoxArtefact>(*Scenery);
            root->SetPosition({(r % 10) * 20.0 - 100, (r / 10) * 20.0 - 100, 50});
            TBoxArtefact* parent = root.get();
            Scenery->AddArtefact(false, std::move(root));
            Roots.push_back(parent);
            for (int c = 0; c < 19; ++c) {
                auto child = std::make_unique<TBoxArtefact>(*Scenery);
                child->SetPosition({c * 0.5, 0, 1});
                child->SetYaw(c * 0.1);
                Children.push_back(child.get());
                parent->AddChild(false, std::move(child));
            }
        }
        Renderer.Initialize();
    }
    TRenderer Renderer;
    TScenery* Scenery = nullptr;
    std::vector<TBoxArtefact*> Roots, Children;
};

} // namespace

// Every root moves each frame, so all 2,000 world matrices and bounding volumes are computed again.
static void BM_FrameStepEverythingMoves(benchmark::State& State)
{
    TBenchScene scene;
    for (TBoxArtefact* root : scene.Roots)
        root->SetAngularVelocity({0, 0.5, 0});
    for (auto _ : State)
        benchmark::DoNotOptimize(scene.Scenery->RenderFrame(0.016));
}
BENCHMARK(BM_FrameStepEverythingMoves)->Unit(benchmark::kMicrosecond);

// Nothing changes: collection and the change checks only.
static void BM_FrameStepNothingMoves(benchmark::State& State)
{
    TBenchScene scene;
    scene.Scenery->RenderFrame(0.016);
    for (auto _ : State)
        benchmark::DoNotOptimize(scene.Scenery->RenderFrame(0.016));
}
BENCHMARK(BM_FrameStepNothingMoves)->Unit(benchmark::kMicrosecond);
