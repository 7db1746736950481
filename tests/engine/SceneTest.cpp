/*
 * Exercises the scene tree of a TSceneFixture renderer: moving and removing objects and the rules
 * on where they may go, the scenery's registries of views, lights, artefacts and sound buffers,
 * world transformations from scale, rotation and position, frustum clipping, processors inside a
 * frame, initialization and finalization, and the 2D surface objects of a view. AddRoot and
 * AddChild hand ownership to the scenery or a parent and return a raw pointer that stays usable
 * while the tree keeps the object. World transformations are read only after RenderFrame, or
 * PrepareSurfaceObjects for surface objects, has computed them. Results tell S_OK (done), S_FALSE
 * (nothing to do) and E_INVALIDARG (refused) apart.
 */
#include "SceneFixture.h"

#include "Render.Math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <utility>

namespace {

constexpr double Pi = std::numbers::pi;

// The translation is read from the fourth row, the row-vector layout the expectations below
// assume.
TVector3 Translation(const TMatrix4& M) { return {M.m[3][0], M.m[3][1], M.m[3][2]}; }
// For rows 0 to 2 this is the scale along that axis, since rotation keeps lengths.
double RowLength(const TMatrix4& M, size_t R) { return Length({M.m[R][0], M.m[R][1], M.m[R][2]}); }

// 1e-9 absorbs rounding in the sines and cosines of π/2, which do not come out exactly 0 or 1.
void ExpectNear(const TVector3& Actual, const TVector3& Expected, const char* What)
{
    EXPECT_NEAR(Actual.x, Expected.x, 1e-9) << What;
    EXPECT_NEAR(Actual.y, Expected.y, 1e-9) << What;
    EXPECT_NEAR(Actual.z, Expected.z, 1e-9) << What;
}

} // namespace

TEST(SceneTree, ReparentingMovesAnObjectAndKeepsItAlive)
{
    TSceneFixture f;
    auto* a = f.AddRoot<TTestNode>();
    auto* b = f.AddRoot<TTestNode>();
    // c starts under a, so the next call moves an object that already has a parent.
    auto* c = f.AddChild<TTestArtefact>(*a);
    // Adding an existing object moves it: a loses it and the renderer still finds the same object
    // by its ID.
    EXPECT_EQ(b->AddChild(false, *c), S_OK);
    EXPECT_EQ(c->Parent(), b);
    EXPECT_EQ(a->Childs().Count(), 0);
    EXPECT_EQ(f.Renderer.Find(c->ID()), c);
    EXPECT_TRUE(c->Initialized()) << "placed again under an initialized owner";
    EXPECT_EQ(c->Finalizations, 1) << "it left an initialized owner on the way";
    // No parent: to the root of the scenery, still alive.
    EXPECT_EQ(c->SetParent(false, nullptr), S_OK);
    EXPECT_EQ(c->Parent(), nullptr);
    EXPECT_TRUE(f.Scenery->SpacialObjects().Contains(*c));
}

TEST(SceneTree, RemovingSomethingThatIsNotAChildDestroysNothing)
{
    TSceneFixture f;
    auto* a = f.AddRoot<TTestNode>();
    auto* b = f.AddRoot<TTestNode>();
    auto* c = f.AddChild<TTestNode>(*b);
    // S_FALSE for an object that is not a's child, and c stays alive under b.
    EXPECT_EQ(a->RemoveChild(false, *c), S_FALSE);
    EXPECT_EQ(f.Renderer.Find(c->ID()), c);
    EXPECT_EQ(c->Parent(), b);
    // The ID is copied first because c dangles once its parent removes it.
    const TRenderObjectID id = c->ID();
    EXPECT_EQ(b->RemoveChild(false, *c), S_OK);
    EXPECT_EQ(f.Renderer.Find(id), nullptr) << "a removed child is destroyed";
}

TEST(SceneTree, AnObjectCannotGoBelowItself)
{
    TSceneFixture f;
    auto* a = f.AddRoot<TTestNode>();
    auto* b = f.AddChild<TTestNode>(*a);
    auto* c = f.AddChild<TTestNode>(*b);
    // An object refuses itself, its descendant c, and c as a new parent; the checks below show the
    // tree unchanged.
    EXPECT_EQ(a->AddChild(false, *a), E_INVALIDARG);
    EXPECT_EQ(c->AddChild(false, *a), E_INVALIDARG);
    EXPECT_EQ(a->SetParent(false, c), E_INVALIDARG);
    EXPECT_EQ(c->Parent(), b);
    EXPECT_EQ(b->Parent(), a);
    EXPECT_EQ(a->Parent(), nullptr);
    // A private subtree handed over whole, below one of its own members.
    auto root = std::make_unique<TTestNode>(*f.Scenery);
    TTestNode* inner = root.get();
    auto leaf = std::make_unique<TTestNode>(*f.Scenery);
    TTestNode* leafPtr = leaf.get();
    ASSERT_EQ(inner->AddChild(false, std::move(leaf)), S_OK);
    // leaf lives inside root, so destroying the refused root would free leafPtr; reading its
    // parent at the next line needs the subtree to survive.
    EXPECT_EQ(leafPtr->AddChild(false, std::move(root)), E_INVALIDARG);
    EXPECT_EQ(leafPtr->Parent(), inner) << "the refused subtree is kept, not destroyed under its caller";
}

TEST(SceneTree, ObjectsOnlyGoWhereTheirKindBelongs)
{
    TSceneFixture f;
    auto* node = f.AddRoot<TTestNode>();
    auto view = std::make_unique<TTestView>(*f.Scenery);
    // A sprite is a surface object of a view; a spacial node refuses it as a child.
    auto sprite = std::make_unique<TTestSprite>(*view, "sprite");
    EXPECT_TRUE(Failed(node->AddChild(false, std::move(sprite)))) << "Invalid child";
    auto other = std::make_unique<TScenery>(f.Renderer);
    // A scenery is refused as a child as well; the count below shows neither got in.
    EXPECT_TRUE(Failed(node->AddChild(false, std::move(other)))) << "Invalid parent";
    EXPECT_EQ(node->Childs().Count(), 0);
}

TEST(SceneRegistries, RegisteringAnObjectWithAParentLeavesTheTreeAlone)
{
    TSceneFixture f;
    auto* drone = f.AddRoot<TTestNode>();
    auto* lamp = f.AddChild<TLight>(*drone);
    auto* camera = f.AddChild<TTestView>(*drone);
    // Registering adds the object to the scenery's list without moving it: both keep drone as
    // parent and drone stays the only root.
    EXPECT_EQ(f.Scenery->AddLight(false, *lamp), S_OK);
    EXPECT_EQ(f.Scenery->AddView(false, *camera), S_OK);
    EXPECT_EQ(f.Scenery->AddLight(false, *lamp), S_FALSE) << "registered once";
    EXPECT_EQ(lamp->Parent(), drone);
    EXPECT_EQ(camera->Parent(), drone);
    EXPECT_EQ(f.Scenery->SpacialObjects().Count(), 1);
    // Index is the position in the scenery's light list.
    EXPECT_EQ(lamp->Index(), 0);
    // A new one goes to the root as well.
    auto second = std::make_unique<TLight>(*f.Scenery);
    TLight* secondPtr = second.get();
    // An object handed over by unique_ptr is placed in the root list too, so the roots grow to two
    // and it gets index 1.
    EXPECT_EQ(f.Scenery->AddLight(false, std::move(second)), S_OK);
    EXPECT_EQ(secondPtr->Index(), 1);
    EXPECT_EQ(f.Scenery->SpacialObjects().Count(), 2);
    // Removal destroys where it stands and renumbers the rest.
    EXPECT_EQ(f.Scenery->RemoveLight(false, *lamp), S_OK);
    EXPECT_EQ(drone->Childs().Count(), 1);
    EXPECT_EQ(secondPtr->Index(), 0);
    EXPECT_EQ(f.Scenery->RemoveView(false, *camera), S_OK);
    EXPECT_EQ(drone->Childs().Count(), 0);
    auto stray = std::make_unique<TLight>(*f.Scenery);
    // stray is in no tree, so adding it is refused and removing it finds nothing (S_FALSE).
    EXPECT_EQ(f.Scenery->AddLight(false, *stray), E_INVALIDARG) << "an object of no tree";
    EXPECT_EQ(f.Scenery->RemoveLight(false, *stray), S_FALSE);
}

TEST(SceneRegistries, DestroyingAParentTakesItsChildrenOutOfEveryRegistry)
{
    TSceneFixture f;
    auto* drone = f.AddRoot<TTestNode>();
    // One object of each registered kind under drone, plus a second view one level deeper under
    // mast.
    f.Scenery->AddView(false, *f.AddChild<TTestView>(*drone));
    f.Scenery->AddLight(false, *f.AddChild<TLight>(*drone));
    f.Scenery->AddArtefact(false, *f.AddChild<TTestArtefact>(*drone));
    f.Scenery->AddSoundBuffer(false, *f.AddChild<TTestSound>(*drone));
    auto* mast = f.AddChild<TTestNode>(*drone);
    f.Scenery->AddView(false, *f.AddChild<TTestView>(*mast));
    ASSERT_EQ(f.Scenery->Views().size(), 2u);
    // Removing drone destroys its whole subtree and clears it from every registry, the grandchild
    // view included.
    EXPECT_EQ(f.Scenery->RemoveSpacialObject(false, *drone), S_OK);
    EXPECT_TRUE(f.Scenery->Views().empty());
    EXPECT_TRUE(f.Scenery->Lights().empty());
    EXPECT_TRUE(f.Scenery->Artefacts().empty());
    EXPECT_TRUE(f.Scenery->SoundBuffers().empty());
    // The next frame touches only living objects (the sanitizer builds would see it otherwise).
    EXPECT_EQ(f.Scenery->RenderFrame(0.02), S_FALSE);
}

TEST(SceneTransformations, AParentsScaleSizesItsChildrenButDoesNotStretchTheirOffsets)
{
    TSceneFixture f;
    auto* body = f.AddRoot<TTestArtefact>();
    // Scale 2 on all axes, position (10,0,0), yaw π/2.
    body->SetScale({2, 2, 2});
    body->SetPosition({10, 0, 0});
    body->SetYaw(Pi / 2);
    auto* propeller = f.AddChild<TTestArtefact>(*body);
    propeller->SetPosition({1, 0, 0});
    // The camera sits 1 along the body's local +z, its look axis.
    auto* camera = f.AddChild<TTestView>(*body);
    camera->SetPosition({0, 0, 1});
    f.Scenery->AddView(false, *camera);
    // RenderFrame computes the world transformations read below.
    f.Scenery->RenderFrame(0.02);
    // Yawed 90°, the body's right axis points along -z: the propeller sits 1 (not 2) to the body's right.
    ExpectNear(Translation(propeller->WorldSpaceTransformation()), {10, 0, -1}, "child offset");
    // Local +z turns to +x: 10 + 1 = 11, where a stretched offset would give 12.
    ExpectNear(Translation(camera->WorldSpaceTransformation()), {11, 0, 0}, "camera 1 ahead");
    for (size_t r = 0; r < 3; ++r) {
        // Each axis of the propeller has length 2: the parent's scale sizes its child.
        EXPECT_NEAR(RowLength(propeller->WorldSpaceTransformation(), r), 2, 1e-12) << "child sized, axis " << r;
        EXPECT_NEAR(RowLength(body->WorldSpaceTransformation(), r), 2, 1e-12) << "a root artefact keeps its scale";
        // The view transformation's rows have unit length, so the camera gets no scale from its
        // parent.
        EXPECT_NEAR(RowLength(camera->ViewTransformation(), r), 1, 1e-12) << "the camera sees no stretch";
    }
    ExpectNear(Translation(body->WorldSpaceTransformation()), {10, 0, 0}, "the scale leaves the position");
}

TEST(SceneTransformations, UnequalScalesFollowTheObjectAsItTurns)
{
    TSceneFixture f;
    auto* mast = f.AddRoot<TTestArtefact>();
    mast->SetScale({1, 1, 3});   // three times as long as it is wide, along its own look axis
    mast->SetYaw(Pi / 2);
    f.Scenery->RenderFrame(0.02);
    // Rows 0 and 2 hold the right and look axes.
    const TMatrix4& w = mast->WorldSpaceTransformation();
    // The look axis keeps its length 3 while the yaw turns it from +z to +x: the scale follows the
    // object's own axis, not the world's z.
    ExpectNear({w.m[2][0], w.m[2][1], w.m[2][2]}, {3, 0, 0}, "long axis turned to +x, still 3 long");
    ExpectNear({w.m[0][0], w.m[0][1], w.m[0][2]}, {0, 0, -1}, "right axis unscaled");
}

namespace {

// Writes a position after the transformations of the frame, as a telemetry thread may at any moment.
class TLateWriter : public TCustomProcessor {
public:
    // The target must outlive the processor; here the scenery holds both.
    TLateWriter(TScenery& Scenery, TCustomSpacialObject& Target) : TCustomProcessor(Scenery), FTarget(Target) {}
    TVector3 Next{5, 6, 7};
    bool Write = true;
    // Called after the frame's transformations, so the write misses this frame's step.
    void AfterRendering(double, const TArtefactObjectDataList&) override
    {
        // std::exchange clears Write, so the position is written in the first frame only.
        if (std::exchange(Write, false))
            FTarget.SetPosition(Next);
    }

private:
    TCustomSpacialObject& FTarget;
};

} // namespace

TEST(SceneTransformations, AWriteAfterTheFramesTransformationsIsDrawnByTheNext)
{
    TSceneFixture f;
    auto* node = f.AddRoot<TTestNode>();
    f.Scenery->AddProcessor(false, std::make_unique<TLateWriter>(*f.Scenery, *node));
    f.Scenery->RenderFrame(0.02);
    // Still at the origin: the write came after this frame computed its transformations.
    ExpectNear(Translation(node->WorldSpaceTransformation()), {0, 0, 0}, "written after this frame's step");
    f.Scenery->RenderFrame(0.02);
    ExpectNear(Translation(node->WorldSpaceTransformation()), {5, 6, 7}, "picked up by the next");
}

TEST(SceneTransformations, ArtefactsAreClippedAgainstTheCamerasFrustum)
{
    TSceneFixture f;
    auto* camera = f.AddRoot<TTestView>();   // at the origin, looking along +z, depth 1 to 100
    f.Scenery->AddView(false, *camera);
    // Each box is the fixture artefact's ±1 cube. At z 100 it spans 99 to 101 across the far
    // plane, so partial; at 150 it is past it. The left-edge case puts the centre at x =
    // -10·(4/3)·tan(π/8), on the left plane at depth 10 for a 4:3 view (320 by 240) with a
    // vertical half-angle of π/8, so the cube straddles it.
    struct Case {
        const char* What;
        TVector3 At;
        TClipStatus Status;
    } cases[] = {
        {"ahead", {0, 0, 10}, csInside},        {"behind", {0, 0, -10}, csOutside},
        {"across the far plane", {0, 0, 100}, csPartial}, {"past the far plane", {0, 0, 150}, csOutside},
        {"on the left edge", {-10 * 4.0 / 3 * std::tan(Pi / 8), 0, 10}, csPartial},
        {"far to the right", {50, 0, 10}, csOutside},     {"above", {0, 30, 10}, csOutside},
    };
    std::vector<TTestArtefact*> boxes;
    for (const Case& c : cases) {
        auto* box = f.AddRoot<TTestArtefact>();
        box->SetPosition(c.At);
        boxes.push_back(box);
    }
    f.Scenery->RenderFrame(0.02);
    // cases and boxes share one index order.
    for (size_t i = 0; i < boxes.size(); ++i)
        EXPECT_EQ(boxes[i]->ClipStatus(), cases[i].Status) << cases[i].What;
    EXPECT_TRUE(camera->IsInFrustum(TVector3{0, 0, 50}));
    // Depth 0.5 lies before the near plane at 1.
    EXPECT_FALSE(camera->IsInFrustum(TVector3{0, 0, 0.5})) << "before the near plane";
    // Draws counts DoDraw: the box inside drew once, the box behind was not drawn.
    EXPECT_EQ(boxes[0]->Draws, 1);
    EXPECT_EQ(boxes[1]->Draws, 0) << "clipped away";
}

TEST(SceneTree, ObjectsOfAnotherSceneryAreRefused)
{
    TSceneFixture f;
    TScenery other(f.Renderer);
    auto* node = f.AddRoot<TTestNode>();
    auto stranger = std::make_unique<TTestNode>(other);
    TTestNode* s = stranger.get();
    EXPECT_EQ(node->AddChild(false, std::move(stranger)), E_INVALIDARG);
    auto light = std::make_unique<TLight>(other);
    EXPECT_EQ(f.Scenery->AddLight(false, std::move(light)), E_INVALIDARG);
    EXPECT_TRUE(f.Scenery->Lights().empty());
    (void)s;
}

TEST(SceneTransformations, DirectStoresShowOnlyOnceTheObjectIsMarked)
{
    TSceneFixture f;
    auto* node = f.AddRoot<TTestNode>();
    f.Scenery->RenderFrame(0.02);
    // The updated mark is cleared when the frame ends.
    EXPECT_FALSE(node->WorldSpaceUpdated()) << "cleared at the end of the frame";
    // This overload stores the position without marking it, so the next frame keeps the old
    // matrix.
    node->MoveTo(1, 2, 3);
    f.Scenery->RenderFrame(0.02);
    ExpectNear(Translation(node->WorldSpaceTransformation()), {0, 0, 0}, "not marked yet");
    // Once marked, the next frame picks up the stored (1,2,3).
    node->MarkWorldSpaceUpdated();
    f.Scenery->RenderFrame(0.02);
    ExpectNear(Translation(node->WorldSpaceTransformation()), {1, 2, 3}, "marked");
    // The vector overload goes through the setter, which marks the object itself.
    node->MoveTo(TVector3{4, 5, 6});
    f.Scenery->RenderFrame(0.02);
    ExpectNear(Translation(node->WorldSpaceTransformation()), {4, 5, 6}, "through the setter");
}

TEST(SceneTransformations, LookAtKeepsTheRollAndCopesWithLookingStraightDown)
{
    TSceneFixture f;
    auto* node = f.AddRoot<TTestNode>();
    for (const TVector3 start : {TVector3{0.2, 0.5, 0.4}, TVector3{-0.3, -2.0, -1.1}}) {
        // LookTo sets the angles as (pitch, yaw, roll); the starts include a nonzero roll.
        node->LookTo(start.x, start.y, start.z);
        TVector3 right{1, 0, 0}, up{0, 1, 0}, look{0, 0, 1};
        // Turning the unit axes by the start angles gives the current look axis.
        RotateAxes(start, right, up, look);
        // A target 3 along that axis must leave all three angles unchanged, the roll included.
        node->LookAt(node->Position() + look * 3);
        ExpectNear(node->Orientation(), start, "rolled, looking where it already looks");
    }
    node->LookTo(0, 0, 0);
    // Straight down, yaw and roll are not fixed by the target; the test asks only for a pitch of
    // π/2 and finite values.
    node->LookAt({0, -5, 0});
    const TVector3 down = node->Orientation();
    EXPECT_NEAR(down.x, Pi / 2, 1e-12) << "pitched straight down";
    EXPECT_TRUE(std::isfinite(down.y) && std::isfinite(down.z));
    // A target equal to the position gives no direction, and the call reports S_FALSE.
    EXPECT_EQ(node->LookAt(node->Position()), S_FALSE) << "no direction to look in";
}

TEST(SceneTransformations, LookAtTurnsTheLookAxisOntoTheTarget)
{
    TSceneFixture f;
    auto* node = f.AddRoot<TTestNode>();
    // From zero angles, a target on +x gives a yaw of π/2.
    node->LookAt({1, 0, 0});
    ExpectNear(node->Orientation(), {0, Pi / 2, 0}, "target on +x: yaw 90°");
    node->LookTo(0, 0, 0);
    // (0,-1,1) lies 45° below straight ahead: pitch π/4, positive pitching down.
    node->LookAt({0, -1, 1});
    ExpectNear(node->Orientation(), {Pi / 4, 0, 0}, "ahead and below: pitch 45° down");
    // From several placements, looking at a point along the current look axis keeps the orientation.
    for (const TVector3 start : {TVector3{0.3, -1.2, 0}, TVector3{-0.6, 2.5, 0}, TVector3{1.1, 0.4, 0}}) {
        // Placed off the origin, so LookAt must subtract the position from the target.
        node->MoveTo(5, -2, 7);
        node->LookTo(start.x, start.y, start.z);
        TVector3 right{1, 0, 0}, up{0, 1, 0}, look{0, 0, 1};
        RotateAxes(start, right, up, look);
        node->LookAt(TVector3{5, -2, 7} + look * 10);
        ExpectNear(node->Orientation(), start, "looking where it already looks");
    }
}

TEST(SceneProcessors, VelocitiesMoveObjectsAlongTheirOwnAxes)
{
    TSceneFixture f;
    f.Scenery->AddProcessor(false, std::make_unique<TLinearVelocityProcessor>(*f.Scenery));
    f.Scenery->AddProcessor(false, std::make_unique<TAngularVelocityProcessor>(*f.Scenery));
    auto* mover = f.AddRoot<TTestNode>();
    mover->SetYaw(Pi / 2);
    // With the yaw π/2, 2 per second along the look axis moves along +x.
    mover->SetLinearVelocity({0, 0, 2});   // 2 per second ahead, which is +x after the yaw
    auto* turner = f.AddRoot<TTestNode>();
    turner->SetAngularVelocity({0.2, 0.4, 0});
    // Over 0.5 s: mover goes 2·0.5 = 1 along +x and turner by (0.2·0.5, 0.4·0.5) = (0.1, 0.2).
    f.Scenery->RenderFrame(0.5);
    ExpectNear(mover->Position(), {1, 0, 0}, "moved ahead");
    ExpectNear(turner->Orientation(), {0.1, 0.2, 0}, "turned");
    // The world matrix of the same frame already holds the move, so the processors run before the
    // transformations.
    ExpectNear(Translation(mover->WorldSpaceTransformation()), {1, 0, 0}, "drawn where it went");
}

namespace {

// Destroys an object in the middle of a frame step.
class TRemovingProcessor : public TCustomProcessor {
public:
    TRemovingProcessor(TScenery& Scenery, TCustomSpacialObject* Victim) : TCustomProcessor(Scenery), FVictim(Victim) {}
    // Runs inside the frame, after the transformation step.
    void AfterTransformations(double, const TSpacialObjectDataList&) override
    {
        // std::exchange clears FVictim, so the object is removed once and no pointer to it is
        // kept.
        if (FVictim)
            Scenery().RemoveSpacialObject(false, *std::exchange(FVictim, nullptr));
    }

private:
    // Not owned: the scenery owns the object.
    TCustomSpacialObject* FVictim;
};

} // namespace

TEST(SceneFrame, AnObjectRemovedDuringTheStepDiesAtItsEnd)
{
    TSceneFixture f;
    // A registered view gives the frame something to draw, so RenderFrame returns S_OK rather than
    // S_FALSE.
    f.Scenery->AddView(false, std::make_unique<TTestView>(*f.Scenery));
    auto* victim = f.AddRoot<TTestArtefact>();
    f.Scenery->AddArtefact(false, *victim);
    // The ID is copied first because victim dangles after the frame.
    const TRenderObjectID id = victim->ID();
    f.Scenery->AddProcessor(false, std::make_unique<TRemovingProcessor>(*f.Scenery, victim));
    EXPECT_EQ(f.Scenery->RenderFrame(0.02), S_OK) << "the view drew";
    EXPECT_EQ(f.Renderer.Find(id), nullptr);
    EXPECT_TRUE(f.Scenery->Artefacts().empty());
}

TEST(SceneLifeCycle, PlacingUnderAnInitializedOwnerInitializesAndRemovalFinalizes)
{
    TSceneFixture f;
    auto* a = f.AddRoot<TTestArtefact>();
    // Placed under an initialized scenery, the object is initialized at once, and a second
    // Initialize returns S_FALSE.
    EXPECT_TRUE(a->Initialized());
    EXPECT_EQ(a->Initialize(), S_FALSE);
    // The box probe comes from the fixture artefact's ComputeOBoundProbe.
    EXPECT_EQ(a->OBoundProbe().BoundingType, btBox) << "built at initialization";
    auto* b = f.AddChild<TTestArtefact>(*a);
    EXPECT_TRUE(b->Initialized());
    // Finalizing the scenery finalizes each object of the tree once; a second Finalize returns
    // S_FALSE.
    EXPECT_EQ(f.Scenery->Finalize(), S_OK);
    EXPECT_EQ(a->Finalizations, 1);
    EXPECT_EQ(b->Finalizations, 1);
    EXPECT_EQ(a->Finalize(), S_FALSE);
}

TEST(SceneSurfaces, SurfacePositionsConvertBothWaysThroughEveryAncestor)
{
    TSceneFixture f;
    auto* view = f.AddRoot<TTestView>();
    auto parent = std::make_unique<TTestSprite>(*view, "parent");
    TTestSprite* p = parent.get();
    p->SetPosition({10, 20});
    p->SetScale({2, 2});
    view->AddSurfaceObject(false, std::move(parent));
    auto child = std::make_unique<TTestSprite>(*view, "child");
    TTestSprite* c = child.get();
    c->SetPosition({3, 4});
    c->SetScale({0.5, 4});
    p->AddChild(false, std::move(child));
    // The combined scale applies to the point and the positions add unscaled: x = 1·2·0.5 + 10 + 3
    // = 14, y = 1·2·4 + 20 + 4 = 32.
    const TVector2 viewPos = c->GetViewPos({1, 1});
    EXPECT_DOUBLE_EQ(viewPos.x, 1 * 1.0 + 13);   // scales 2 × 0.5, positions 10 + 3
    EXPECT_DOUBLE_EQ(viewPos.y, 1 * 8.0 + 24);
    // The reverse conversion brings the view position back to the child's (1,1).
    const TVector2 back = c->GetSurfaceObjectPos(viewPos);
    EXPECT_DOUBLE_EQ(back.x, 1);
    EXPECT_DOUBLE_EQ(back.y, 1);
}

TEST(SceneSurfaces, LargerZDrawsFirstAndOfEqualZTheLaterOne)
{
    TSceneFixture f;
    auto* view = f.AddRoot<TTestView>();
    f.Scenery->AddView(false, *view);
    std::vector<std::string> log;
    const struct {
        const char* Label;
        int Z;
    } sprites[] = {{"first 0", 0}, {"back 5", 5}, {"second 0", 0}, {"front -1", -1}, {"third 0", 0}};
    for (const auto& s : sprites) {
        // Each DoDraw appends the label to log, recording the drawing order.
        auto sprite = std::make_unique<TTestSprite>(*view, s.Label, &log);
        sprite->SetZ(s.Z);
        view->AddSurfaceObject(false, std::move(sprite));
    }
    f.Scenery->RenderFrame(0.02);
    // Z 5 first and -1 last; the three of Z 0 come in reverse order of adding.
    EXPECT_EQ(log, (std::vector<std::string>{"back 5", "third 0", "second 0", "first 0", "front -1"}));
}

TEST(SceneSurfaces, AMovedViewPlacesItsRootObjectsAgain)
{
    TSceneFixture f;
    auto* view = f.AddRoot<TTestView>();
    auto sprite = std::make_unique<TTestSprite>(*view, "gauge");
    TTestSprite* g = sprite.get();
    g->SetTransformationFlags({});
    g->SetPosition({10, 10});
    view->AddSurfaceObject(false, std::move(sprite));
    // Clearing each object's area mark leaves only the view's move for the next prepare.
    for (TCustomSurfaceObject* o : view->PrepareSurfaceObjects())
        o->ClearAreaUpdated();
    EXPECT_DOUBLE_EQ(g->GlobalTransformation().m[3][0], 10);
    // The view's origin moves to (100,50).
    view->SetArea({100, 50, 420, 290});
    view->PrepareSurfaceObjects();
    // 10 + 100 = 110, and 10 + 50 = 60 below.
    EXPECT_DOUBLE_EQ(g->GlobalTransformation().m[3][0], 110);
    EXPECT_DOUBLE_EQ(g->GlobalTransformation().m[3][1], 60);
}

TEST(SceneSurfaces, AMovedParentCarriesItsChildrenAndTheirClipStatus)
{
    TSceneFixture f;
    auto* view = f.AddRoot<TTestView>();
    view->SetArea({0, 0, 100, 100});
    auto parent = std::make_unique<TTestSprite>(*view, "parent");
    TTestSprite* p = parent.get();
    p->SetTransformationFlags({});
    view->AddSurfaceObject(false, std::move(parent));
    auto child = std::make_unique<TTestSprite>(*view, "child");
    TTestSprite* c = child.get();
    c->SetTransformationFlags({});
    c->SetPosition({5, 5});
    p->AddChild(false, std::move(child));

    // The child sits 5 right of its parent and is 10 wide (the fixture's Elements) in a 100-wide
    // view: at parent 92 it spans 97 to 107 across the edge, so partial; at 200 it starts at 205,
    // outside; at -15 it reaches the view's corner, partial.
    struct Case {
        TPoint ParentAt;
        TClipStatus Child;
        double ChildX;
    } cases[] = {{{0, 0}, csInside, 5}, {{92, 0}, csPartial, 97}, {{200, 0}, csOutside, 205}, {{-15, -15}, csPartial, -10}};
    for (const Case& k : cases) {
        p->SetPosition(k.ParentAt);   // marks the parent only; the child follows on the render thread
        // Preparing carries the parent's move into the child, then the marks are cleared for the
        // next case.
        for (TCustomSurfaceObject* o : view->PrepareSurfaceObjects())
            o->ClearAreaUpdated();
        EXPECT_DOUBLE_EQ(c->GlobalTransformation().m[3][0], k.ChildX) << k.ParentAt.X;
        EXPECT_EQ(c->ClipStatus(), k.Child) << k.ParentAt.X;
    }
}

TEST(SceneTree, ObjectsBuiltBeforeTheSceneryIsRegisteredAreHandedOverWithIt)
{
    // A bare renderer instead of the fixture, so the scenery is registered only later.
    TRenderer renderer;
    auto scenery = std::make_unique<TScenery>(renderer);
    auto node = std::make_unique<TTestNode>(*scenery);
    auto* nodeObject = node.get();
    scenery->AddSpacialObject(false, std::move(node));
    auto view = std::make_unique<TTestView>(*scenery);
    auto* viewObject = view.get();
    auto sprite = std::make_unique<TTestSprite>(*view, "sprite");
    auto* spriteObject = sprite.get();
    view->AddSurfaceObject(false, std::move(sprite));
    scenery->AddView(false, std::move(view));
    // Before its scenery is registered, an object stays private to the building thread.
    EXPECT_FALSE(spriteObject->HandedOver()) << "private until registered";
    // Registering the scenery hands over each object it holds, down to the sprite in the view's
    // list.
    renderer.AddScenery(false, std::move(scenery));
    EXPECT_TRUE(nodeObject->HandedOver()) << "in the scenery's root list";
    EXPECT_TRUE(viewObject->HandedOver());
    EXPECT_TRUE(spriteObject->HandedOver()) << "in the view's own list: from now on changed through the render thread";
}
