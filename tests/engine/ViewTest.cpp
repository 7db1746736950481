// Views without a device: the frame's steps, frustum tests (a value of 0 is inside), view rays, and
// picking of artefacts and surface objects.

#include "Render.Math.h"
#include "SceneFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// With a VFOV of π/2, the half-height and half-width of the view at depth z are both z. The
// picking and frustum cases below rest on this.
constexpr double Pi = std::numbers::pi;

// A square view: VFOV π/2, depth 1 to 100, at the origin looking along +z.
struct TViewFixture : TSceneFixture {
    TViewFixture()
    {
        View = AddRoot<TTestView>();
        View->SetArea({0, 0, 100, 100});
        View->SetVFOV(Pi / 2);
        Scenery->AddView(false, *View);
        // One frame works out the view's transforms. Frustum tests, rays and picking use them.
        Scenery->RenderFrame(0.02);
    }
    TTestView* View = nullptr;
};

// Records the steps of its frames.
class TStepView : public TCustomView {
public:
    using TCustomView::TCustomView;
    std::vector<std::string> Steps;

protected:
    HRESULT ApplyViewTransformation(const TMatrix4&) override { return Step("view"); }
    HRESULT ApplyProjectionTransformation(const TMatrix4&) override { return Step("projection"); }
    HRESULT BeginRender() override { return Step("begin"); }
    // The comma operator records the step, then returns what the base class gives back.
    HRESULT RenderArtefacts(const std::vector<TCustomArtefact*>& A) override { return Step("artefacts"), TCustomView::RenderArtefacts(A); }
    HRESULT RenderSurfaceObjects() override { return Step("surfaces"), TCustomView::RenderSurfaceObjects(); }
    HRESULT EndRender() override { return Step("end"); }

private:
    HRESULT Step(const char* Name)
    {
        Steps.emplace_back(Name);
        return S_OK;
    }
};

} // namespace

TEST(ViewFrustum, PointsBoxesAndSpheresAgainstTheSixPlanes)
{
    TViewFixture f;
    struct Case {
        const char* What;
        TVector3 Min, Max;
        TClipStatus Status;
    } boxes[] = {
        {"ahead", {-1, -1, 9}, {1, 1, 11}, csInside},
        {"touching the near plane from inside", {-0.5, -0.5, 1}, {0.5, 0.5, 2}, csInside},
        {"across the near plane", {-0.5, -0.5, 0.5}, {0.5, 0.5, 2}, csPartial},
        {"behind", {-1, -1, -11}, {1, 1, -9}, csOutside},
        {"past the far plane", {-1, -1, 120}, {1, 1, 130}, csOutside},
        {"across the view with no corner inside (the ground, a long leg)", {-1000, -1, 5}, {1000, 1, 6}, csPartial},
        {"beside the view", {30, -1, 9}, {40, 1, 11}, csOutside},
    };
    for (const Case& c : boxes) {
        EXPECT_EQ(f.View->IsInFrustum(c.Min, c.Max), c.Status) << c.What;
        // The same box given as its eight corners must get the same status.
        const std::array<TVector3, 8> corners = {
            TVector3{c.Min.x, c.Min.y, c.Min.z}, {c.Max.x, c.Min.y, c.Min.z}, {c.Min.x, c.Max.y, c.Min.z}, {c.Max.x, c.Max.y, c.Min.z},
            {c.Min.x, c.Min.y, c.Max.z},         {c.Max.x, c.Min.y, c.Max.z}, {c.Min.x, c.Max.y, c.Max.z}, {c.Max.x, c.Max.y, c.Max.z}};
        EXPECT_EQ(f.View->IsInFrustum(corners), c.Status) << c.What << ", by corners";
    }
    EXPECT_TRUE(f.View->IsInFrustum(TVector3{0, 0, 1})) << "on the near plane";
    EXPECT_FALSE(f.View->IsInFrustum(TVector3{0, 0, 0.999}));
    // A sphere at depth 50 with radius 1 is well inside. At the origin, its edge touches the near
    // plane at z 1.
    EXPECT_EQ(f.View->IsInFrustum(TVector3{0, 0, 50}, 1), csInside);
    EXPECT_EQ(f.View->IsInFrustum(TVector3{0, 0, 0}, 1), csPartial) << "touching the near plane from behind";
    EXPECT_EQ(f.View->IsInFrustum(TVector3{0, 0, -5}, 1), csOutside);
}

TEST(ViewRay, TheRayThroughTheCentreFollowsTheLookAxis)
{
    TSceneFixture f;
    auto* view = f.AddRoot<TTestView>();
    TVector3 origin, direction;
    // Throws until a frame has worked out the view's transforms.
    EXPECT_THROW(view->GetViewRay({50, 50}, origin, direction), std::exception) << "View not transformed yet";
    view->SetArea({0, 0, 100, 50});
    view->SetPosition({3, 4, 5});
    view->SetYaw(Pi / 6);
    view->SetPitch(0.2);
    f.Scenery->AddView(false, *view);
    f.Scenery->RenderFrame(0.02);
    view->GetViewRay({50, 25}, origin, direction);
    const TVector3 look = Row(view->WorldSpaceTransformation(), 2);
    // The ray through the centre of the area points along row 2 of the world transform and starts
    // at the view's position.
    EXPECT_NEAR(Length(Normalize(direction) - Normalize(look)), 0, 1e-12);
    EXPECT_NEAR(Length(origin - TVector3{3, 4, 5}), 0, 1e-12);
    view->GetViewRay({100, 25}, origin, direction);   // the right edge: half the horizontal field of view
    const TVector3 right = Row(view->WorldSpaceTransformation(), 0);
    const double angle = std::atan2(Dot(Normalize(direction), right), Dot(Normalize(direction), look));
    // The VFOV is left unset, and the expected half angle uses π/8 for it. With an aspect of 100 /
    // 50 = 2, the horizontal half angle is atan(tan(π/8)·2), about 0.69.
    EXPECT_NEAR(angle, std::atan(std::tan(Pi / 8) * 2), 1e-9);
}

TEST(ViewRender, AnEmptyAreaIsSkippedAndAnImpossibleFieldOfViewRefused)
{
    TSceneFixture f;
    auto* view = f.AddRoot<TStepView>();
    f.Scenery->AddView(false, *view);
    // An empty area returns S_FALSE before any step, the projection included.
    EXPECT_EQ(view->Render({}), S_FALSE);
    EXPECT_TRUE(view->Steps.empty()) << "no projection of an empty area";
    // Whole turns are taken off first: π/3 + 2π becomes π/3.
    EXPECT_EQ(view->SetVFOV(Pi / 3 + 2 * Pi), S_OK);
    EXPECT_NEAR(view->VFOV(), Pi / 3, 1e-12) << "whole turns taken off";
    // Refused: zero and negative values, π or more, and NaN.
    for (const double refused : {0.0, Pi, 1.5 * Pi, -Pi / 3, std::nan("")})
        EXPECT_EQ(view->SetVFOV(refused), E_INVALIDARG) << refused;
    EXPECT_NEAR(view->VFOV(), Pi / 3, 1e-12) << "kept";
}

TEST(ViewRender, StepsRunInOrderAndWithoutPassesStillBeginAndEnd)
{
    TSceneFixture f;
    auto* view = f.AddRoot<TStepView>();
    view->SetArea({0, 0, 64, 48});
    f.Scenery->AddView(false, *view);
    f.Scenery->RenderFrame(0.02);
    EXPECT_EQ(view->Steps, (std::vector<std::string>{"view", "projection", "begin", "artefacts", "surfaces", "end"}));
    view->Steps.clear();
    // With no flags, the artefact and surface passes are skipped, but the frame still begins and
    // ends.
    view->SetRenderFlags({});
    f.Scenery->RenderFrame(0.02);
    EXPECT_EQ(view->Steps, (std::vector<std::string>{"view", "projection", "begin", "end"}));
}

TEST(ViewPicking, TheNearestArtefactOnTheRay)
{
    TViewFixture f;
    auto* far = f.AddRoot<TTestArtefact>();
    far->SetPosition({0, 0, 30});
    auto* near = f.AddRoot<TTestArtefact>();
    near->SetPosition({0, 0, 10});
    auto* aside = f.AddRoot<TTestArtefact>();
    aside->SetPosition({8, 0, 10});
    f.Scenery->RenderFrame(0.02);
    TVector3 origin, direction;
    // Near, at z 10, lies in front of far, at z 30, on the same central ray.
    EXPECT_EQ(f.View->GetFirstArtefact({50, 50}, origin, direction), near);
    near->SetHidden(true);
    EXPECT_EQ(f.View->GetFirstArtefact({50, 50}, origin, direction), far) << "hidden ones are not picked";
    // At depth 10 the half width is 10, so x 8 is 0.8 of it. That is pixel 50 + 0.8·50 = 90.
    EXPECT_EQ(f.View->GetFirstArtefact({90, 50}, origin, direction), aside) << "x = 8 at z = 10 is 0.8 of the half width";
    // Nothing lies on the ray through that pixel near the top.
    EXPECT_EQ(f.View->GetFirstArtefact({50, 5}, origin, direction), nullptr);
}

TEST(ViewPicking, TheTopMostSurfaceObjectAndNeverItsRightOrBottomEdge)
{
    TViewFixture f;
    auto back = std::make_unique<TTestSprite>(*f.View, "back");
    // The element rectangle for back, 10 to 30, with the right and bottom edges exclusive.
    back->Elements = {10, 10, 30, 30};
    back->SetZ(5);
    auto* backObject = back.get();
    auto front = std::make_unique<TTestSprite>(*f.View, "front");
    front->Elements = {20, 20, 40, 40};
    front->SetZ(1);
    auto* frontObject = front.get();
    f.View->AddSurfaceObject(false, std::move(back));
    f.View->AddSurfaceObject(false, std::move(front));
    f.Scenery->RenderFrame(0.02);
    EXPECT_EQ(f.View->GetFirstSurfaceObject({25, 25}), frontObject) << "the smaller Z is drawn last, on top";
    EXPECT_EQ(f.View->GetFirstSurfaceObject({15, 15}), backObject);
    // (39, 39) is the last pixel inside front.
    EXPECT_EQ(f.View->GetFirstSurfaceObject({39, 39}), frontObject);
    EXPECT_EQ(f.View->GetFirstSurfaceObject({40, 25}), nullptr) << "right edge";
    EXPECT_EQ(f.View->GetFirstSurfaceObject({25, 40}), nullptr) << "bottom edge";
    frontObject->SetEnabled(false);
    // A disabled object is skipped in picking, so the one under it is found.
    EXPECT_EQ(f.View->GetFirstSurfaceObject({25, 25}), backObject);
}
