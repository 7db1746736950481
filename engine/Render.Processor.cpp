/*
 * Two processors that, before the transformations of a frame, step every given object by its
 * velocity times the seconds since the previous frame. A processor with no parent goes back to its
 * scenery's processor list.
 */
#include "Render.Processor.h"

#include "Render.Scenery.h"
#include "Render.Spacial.h"

TCustomProcessor::TCustomProcessor(TScenery& Scenery) : TCustomRenderObject(Scenery.Renderer()), FScenery(Scenery) {}

TRenderObjectParentDataList* TCustomProcessor::RootList()
{
    return &FScenery.Processors();
}

void TLinearVelocityProcessor::BeforeTransformations(double Duration, const TSpacialObjectDataList& SpacialObjects)
{
    for (TCustomSpacialObject* object : SpacialObjects) {
        const TVector3 v = object->LinearVelocity();
        // A zero velocity skips Move, so a resting object is left untouched.
        if (v.x != 0 || v.y != 0 || v.z != 0)
            object->Move(v * Duration);
    }
}

void TAngularVelocityProcessor::BeforeTransformations(double Duration, const TSpacialObjectDataList& SpacialObjects)
{
    for (TCustomSpacialObject* object : SpacialObjects) {
        const TVector3 w = object->AngularVelocity();
        // The same zero test as the linear processor, for the angular velocity and Turn.
        if (w.x != 0 || w.y != 0 || w.z != 0)
            object->Turn(w * Duration);
    }
}
