#pragma once
// Objects placed in the three-dimensional scene: the spacial object with its placement and matrices, the
// drawable artefact with its scale and bounding volumes, lights, and the base of sound sources.
//
// Placement (position, orientation, velocities) may be written from any thread: each object publishes it
// under its own lock, and the render thread reads one consistent copy per frame. Matrices and bounding
// volumes belong to the render thread.

#include "Render.Object.h"
#include "System.EnumSet.h"
#include "System.Math2.h"

#include <array>
#include <span>
#include <cstdint>
#include <atomic>
#include <mutex>

class TScenery;
class TCustomView;
class TCustomArtefact;

struct TSpacialPlacement {
    TVector3 Position;            // relative to the parent
    TVector3 Orientation;         // x pitch, y yaw, z roll; radians
    TVector3 LinearVelocity;      // per second, along the object's own right, up and look axes
    TVector3 AngularVelocity;     // radians per second, laid out as Orientation
    TVector3 LinearAcceleration;  // stored only
    TVector3 AngularAcceleration; // stored only
};

class TCustomSpacialObject : public TCustomRenderObject {
public:
    explicit TCustomSpacialObject(TScenery& Scenery);
    // Leaves every registry of the scenery, whoever destroys it.
    ~TCustomSpacialObject() override;

    TScenery& Scenery() const noexcept { return FScenery; }

    // One consistent copy of the placement.
    TSpacialPlacement Placement() const;
    TVector3 Position() const;
    TVector3 Orientation() const;
    TVector3 LinearVelocity() const;
    TVector3 AngularVelocity() const;
    // Setters store and mark the object changed; S_FALSE, and nothing marked, when the value is the same;
    // E_INVALIDARG, and nothing stored, for a value that is not finite.
    HRESULT SetPosition(const TVector3& Value);
    HRESULT SetOrientation(const TVector3& Value);
    HRESULT SetX(double Value);
    HRESULT SetY(double Value);
    HRESULT SetZ(double Value);
    HRESULT SetPitch(double Value);
    HRESULT SetYaw(double Value);
    HRESULT SetRoll(double Value);
    // Velocities and accelerations are only stored.
    void SetLinearVelocity(const TVector3& Value);
    void SetAngularVelocity(const TVector3& Value);
    void SetLinearAcceleration(const TVector3& Value);
    void SetAngularAcceleration(const TVector3& Value);

    HRESULT MoveTo(const TVector3& Position) noexcept;   // through the setter
    HRESULT LookTo(const TVector3& Orientation) noexcept;
    // Store without marking the object changed: what is drawn moves only when something marks it.
    HRESULT MoveTo(double X, double Y, double Z) noexcept;
    HRESULT LookTo(double Pitch, double Yaw, double Roll) noexcept;
    HRESULT Look(double Pitch, double Yaw, double Roll) noexcept;   // adds to the orientation
    // Along the object's own right, up and look axes, through the setters.
    HRESULT Move(double Right, double Up, double LookAhead) noexcept;
    HRESULT Move(const TVector3& Direction) noexcept;
    // Turns the object to face a point given in its parent's space, keeping its up axis as far as it can;
    // stored without marking.
    HRESULT LookAt(const TVector3& Target) noexcept;
    // Adds Delta to the orientation in one step with the other writers; marks the object changed.
    HRESULT Turn(const TVector3& Delta) noexcept;

    // The per-frame change flag: set by setters and by matrices that really changed.
    bool WorldSpaceUpdated() const noexcept { return FWorldSpaceUpdated.load(std::memory_order_acquire); }
    // Sets the flag; from another thread the request travels to the render thread.
    HRESULT MarkWorldSpaceUpdated(bool Async = true) noexcept;
    void DoMarkWorldSpaceUpdated() noexcept { FWorldSpaceUpdated.store(true, std::memory_order_release); }
    // What a setter on any thread calls after storing: the next frame step picks the change up even when
    // it lands after this frame's transformations, whose end clears WorldSpaceUpdated.
    void PlacementChanged() noexcept
    {
        FChangePending.store(true, std::memory_order_release);
        DoMarkWorldSpaceUpdated();
    }
    void ClearWorldSpaceUpdated() noexcept { FWorldSpaceUpdated.store(false, std::memory_order_release); }

    // Render thread: the matrices relative to the parent and to the world.
    const TMatrix4& Transformation() const noexcept { return FTransformation; }
    const TMatrix4& WorldSpaceTransformation() const noexcept { return FWorldSpaceTransformation; }
    // Brings both matrices up to date; the parent's must be so already.
    HRESULT ComputeTransformations() noexcept;
    // Hands the world matrix to the device; S_FALSE when there is nothing to hand.
    virtual HRESULT ApplyWorldTransformation(TCustomView* View, const TMatrix4& World);

    HRESULT DoSetParent(TCustomRenderObject* NewParent) override;
    // This object as an artefact, or nullptr: asked for every object of every frame.
    virtual TCustomArtefact* AsArtefact() noexcept { return nullptr; }

protected:
    virtual HRESULT ComputeLocalTransformation(TMatrix4& Matrix);
    // Local × ParentWorld, with the translation rebuilt along the parent's axes at unit length: a parent's
    // scale sizes its children but does not stretch their offsets.
    virtual HRESULT ComputeWorldTransformation(const TMatrix4& ParentWorld, const TMatrix4& Local, TMatrix4& World);
    void CheckParent(TCustomRenderObject& NewParent) override;
    void CheckChild(TCustomRenderObject& Child) override;
    TRenderObjectParentDataList* RootList() override;
    void ParentChanged() override { DoMarkWorldSpaceUpdated(); }
    // Stores under the lock; marks the object changed when Mark and the value differs.
    template <class TChange>
    HRESULT ChangePlacement(TChange Change, bool Mark);

private:
    friend class TScenery;
    TScenery& FScenery;
    // In one of the scenery's registries: only such an object has anything to take out of them when it dies,
    // and an object that never was may die on any thread.
    std::atomic<bool> FRegistered{false};
    mutable std::mutex FPlacementLock;
    TSpacialPlacement FPlacement;
    std::atomic<bool> FWorldSpaceUpdated{true};
    std::atomic<bool> FChangePending{true};
    TMatrix4 FTransformation = TMatrix4::Identity();
    TMatrix4 FWorldSpaceTransformation = TMatrix4::Identity();
};

enum TBoundingType { btNone, btBox, btSphere };
enum TClipStatus { csInside, csPartial, csOutside };
enum TClipping { cFrustum };
enum TDrawOption { dZBuffer };
using TClippings = TEnumSet<TClipping, std::uint8_t>;
using TDrawOptions = TEnumSet<TDrawOption, std::uint8_t>;

// A bounding volume. Box corner i has x from Max when bit 0 of i is set, y when bit 1, z when bit 2: corner
// 0 is the smallest, corner 7 the largest.
struct TBoundProbe {
    TBoundingType BoundingType = btNone;
    std::array<TVector3, 8> Corners{};
    TVector3 Center;
    double Radius = 0;
    static TBoundProbe Box(const TVector3& Min, const TVector3& Max) noexcept;
    static TBoundProbe Sphere(const TVector3& Center, double Radius) noexcept;
};

// The box or sphere around Points; an all-zero one of that type, and S_FALSE, for no points.
HRESULT ComputeBoundProbe(std::span<const TVector3> Points, TBoundingType BoundingType, TBoundProbe& Probe);

class TCustomArtefact : public TCustomSpacialObject {
public:
    explicit TCustomArtefact(TScenery& Scenery);
    ~TCustomArtefact() override;
    TCustomArtefact* AsArtefact() noexcept override { return this; }

    TVector3 Scale() const;
    HRESULT SetScale(const TVector3& Value);
    TBoundProbe OBoundProbe() const;
    void SetOBoundProbe(const TBoundProbe& Value);   // marks the object changed
    TClippings Clippings() const;
    void SetClippings(TClippings Value);
    TDrawOptions DrawOptions() const;
    void SetDrawOptions(TDrawOptions Value);
    bool Hidden() const noexcept { return FHidden.load(std::memory_order_relaxed); }
    void SetHidden(bool Value) noexcept { FHidden.store(Value, std::memory_order_relaxed); }

    // Render thread
    TClipStatus ClipStatus() const noexcept { return FClipStatus; }
    const TBoundProbe& WorldSpaceBoundProbe() const noexcept { return FWorldSpaceBoundProbe; }
    const TBoundProbe& AABoundProbe() const noexcept { return FAABoundProbe; }
    // The bounding volumes of the frame: world from object space, then the axis-aligned box.
    HRESULT UpdateBoundProbes() noexcept;
    virtual void ComputeClipStatus(TCustomView& View);
    virtual bool IsUnclipped() const { return FClipStatus != csOutside; }
    // Initialized, enabled, not hidden and not clipped away.
    bool IsVisible() const { return Initialized() && Enabled() && !Hidden() && IsUnclipped(); }
    // Whether a ray of the world meets the bounding volume, and the ray origin's distance from the object.
    virtual bool IsViewRayIntersect(const TVector3& Origin, const TVector3& Direction, double& Distance);
    HRESULT Draw(TCustomView* View) noexcept;
    HRESULT DrawTransparent(TCustomView* View, double AlphaBlendFactor) noexcept;

protected:
    virtual HRESULT DoDraw(TCustomView* View) = 0;
    virtual HRESULT DoDrawTransparent(TCustomView* View, double AlphaBlendFactor) = 0;
    virtual HRESULT BeforeDraw(TCustomView*) { return S_OK; }
    virtual HRESULT AfterDraw(TCustomView*) { return S_OK; }
    // The bounding volume in object space; by default an all-zero one of that type, S_FALSE.
    virtual HRESULT ComputeOBoundProbe(TBoundingType BoundingType, TBoundProbe& Probe);
    virtual HRESULT ComputeWorldSpaceBoundProbes(const TMatrix4& World, TBoundProbe& Probe);
    virtual HRESULT ComputeAABoundProbes(const TBoundProbe& WorldProbe, TBoundProbe& AAProbe);
    HRESULT DoInitialize() override;
    void SetClipStatus(TClipStatus Value) noexcept { FClipStatus = Value; }
    // The artefact's own scale, in its own space (Scaling × Local, the translation kept): scaled along the
    // parent's axes instead, a rotating object with unequal scales would warp as it turned.
    HRESULT ComputeWorldTransformation(const TMatrix4& ParentWorld, const TMatrix4& Local, TMatrix4& World) override;

private:
    mutable std::mutex FArtefactLock;
    TVector3 FScale{1, 1, 1};
    TBoundProbe FOBoundProbe;
    TClippings FClippings{cFrustum};
    TDrawOptions FDrawOptions{dZBuffer};
    std::atomic<bool> FHidden{false};
    TClipStatus FClipStatus = csInside;
    TBoundProbe FWorldSpaceBoundProbe;
    TBoundProbe FAABoundProbe;
};

enum TShadowType { stShadowVolume, stShadowMap };
using TShadowTypes = TEnumSet<TShadowType, std::uint8_t>;

// What the device needs of a light; all zero until set.
struct TLightData {
    int Type = 0;   // 1 point, 2 spot, 3 directional
    std::array<float, 4> Diffuse{}, Specular{}, Ambient{};
    TVector3 Position, Direction;
    double Range = 0, Falloff = 0, Attenuation0 = 0, Attenuation1 = 0, Attenuation2 = 0, Theta = 0, Phi = 0;
};

class TLight : public TCustomSpacialObject {
public:
    explicit TLight(TScenery& Scenery);
    // The slot in the scenery's light array; -1 while not registered.
    int Index() const noexcept { return FIndex; }
    void SetIndex(int Value) noexcept { FIndex = Value; }
    TLightData Data() const;
    void SetData(const TLightData& Value);
    TShadowTypes Shadows() const;
    void SetShadows(TShadowTypes Value);
    HRESULT ApplyWorldTransformation(TCustomView*, const TMatrix4&) override { return S_FALSE; }

private:
    std::atomic<int> FIndex{-1};
    mutable std::mutex FLightLock;
    TLightData FData;
    TShadowTypes FShadows{stShadowVolume, stShadowMap};
};

// A sound placed in the scene; what it plays is added with the sound objects.
class TCustomSoundBufferSpacialObject : public TCustomSpacialObject {
public:
    using TCustomSpacialObject::TCustomSpacialObject;
};
