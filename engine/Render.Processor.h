#pragma once
// Per-frame processors of a scenery: hooks called around the transformations and the rendering of every
// frame, with the seconds since the previous frame. Two move objects by their velocities.

#include "Render.Object.h"

#include <vector>

class TScenery;
class TCustomSpacialObject;
class TCustomArtefact;

using TSpacialObjectDataList = std::vector<TCustomSpacialObject*>;
using TArtefactObjectDataList = std::vector<TCustomArtefact*>;

class TCustomProcessor : public TCustomRenderObject {
public:
    explicit TCustomProcessor(TScenery& Scenery);
    TScenery& Scenery() const noexcept { return FScenery; }

    virtual void BeforeTransformations(double /*Duration*/, const TSpacialObjectDataList& /*SpacialObjects*/) {}
    virtual void AfterTransformations(double /*Duration*/, const TSpacialObjectDataList& /*SpacialObjects*/) {}
    virtual void BeforeRendering(double /*Duration*/, const TArtefactObjectDataList& /*Artefacts*/) {}
    virtual void AfterRendering(double /*Duration*/, const TArtefactObjectDataList& /*Artefacts*/) {}

protected:
    TRenderObjectParentDataList* RootList() override;

private:
    TScenery& FScenery;
};

// Moves each object by LinearVelocity × Duration along its own right, up and look axes.
class TLinearVelocityProcessor : public TCustomProcessor {
public:
    using TCustomProcessor::TCustomProcessor;
    void BeforeTransformations(double Duration, const TSpacialObjectDataList& SpacialObjects) override;
};

// Turns each object by AngularVelocity × Duration: pitch, yaw and roll.
class TAngularVelocityProcessor : public TCustomProcessor {
public:
    using TCustomProcessor::TCustomProcessor;
    void BeforeTransformations(double Duration, const TSpacialObjectDataList& SpacialObjects) override;
};
