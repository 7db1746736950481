#pragma once
// The Earth and what stands on it. Everything placed by longitude, latitude and altitude hangs below the
// Earth object; the ground (the home position) is the scene's origin, because the Earth's own matrix is the
// inverse of the ground's. Meshes placed relative to the ground live in its local frame: x east, y up,
// z north, in metres (see README.md for the frames).
//
// Coordinates may be written from any thread (telemetry, the user interface); each land mesh publishes its
// coordinates, its Earth-centred matrix and its position together, under FSync, so that no reader sees the
// matrix of one reading with the position of another.

#include "Render.Mesh.h"
#include "System.Synchronizer.h"
#include "System.Time.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class TGroundMesh;
class TLandMesh;

// The local frame at a point (x east, y up, z north; degrees and metres above the ellipsoid) in the scene's
// Earth-centred axes (scene x = Earth-fixed Y, y = X, z = Z): rotation rows are the local axes, the last row
// the point. Longitude and latitude turn in that order, so that the frame is east, up and north everywhere.
TMatrix4 ComputeLocalFrame(double Longitude, double Latitude, double Altitude) noexcept;

// A point given by geodetic coordinates in the scene's Earth-centred axes.
TVector3 GeodeticToScene(double Longitude, double Latitude, double Altitude) noexcept;

// A point of the scene's Earth-centred axes in a local frame of ComputeLocalFrame: its offset from the
// frame's origin along each axis.
TVector3 IntoLocalFrame(const TMatrix4& Frame, const TVector3& Point) noexcept;

class TEarthSpacialObject : public TCustomSpacialObject {
public:
    explicit TEarthSpacialObject(TScenery& Scenery);
    TGroundMesh* GroundReference() const noexcept { return FGroundReference.load(std::memory_order_acquire); }
    // Stores the reference and sets it as the ground of every ground-relative mesh below the Earth.
    void UpdateGroundReference(TGroundMesh* Reference);
    // The Earth itself is never drawn.
    HRESULT ApplyWorldTransformation(TCustomView*, const TMatrix4&) override { return S_FALSE; }

protected:
    // The inverse of the ground's Earth-centred matrix, so that the ground sits at the scene's origin.
    HRESULT ComputeLocalTransformation(TMatrix4& Matrix) override;

private:
    friend class TGroundMesh;
    std::atomic<TGroundMesh*> FGroundReference{nullptr};
};

// The meshes of the world: FSync guards what their descendants add.
class TVeltMesh : public TXMeshArtefact {
public:
    explicit TVeltMesh(TScenery& Scenery);
    TCustomFastSynchronizer& Sync() const noexcept { return *FSync; }
    // The orientation (pitch, yaw, roll; radians) as telemetry gives it: one that is not finite leaves the
    // last good one and hides the mesh until a good one comes (E_INVALIDARG).
    HRESULT SetAttitude(const TVector3& Orientation);

protected:
    enum class TReading : std::uint8_t { Position, Attitude };
    // Hides the mesh while any reading is bad (a good attitude does not show a mesh whose position is bad),
    // and shows it again once all are good; a mesh its owner had hidden before stays hidden.
    void ShowValidity(TReading Reading, bool Valid);

private:
    std::unique_ptr<TCustomFastSynchronizer> FSync;
    std::mutex FValidityLock;
    bool FBadPosition = false, FBadAttitude = false, FHiddenForBadReadings = false;
};

using TLandMeshEvent = std::function<void(TLandMesh& Sender)>;

// A mesh placed by geodetic coordinates.
class TLandMesh : public TVeltMesh {
public:
    // Placed at longitude 0, latitude 0, altitude 0 with a valid matrix from the start.
    explicit TLandMesh(TScenery& Scenery);

    double Longitude() const { return GetLongitude(); }
    double Latitude() const { return GetLatitude(); }
    double AbsoluteAltitude() const { return GetAbsoluteAltitude(); }
    // Stores the altitude alone; nothing is computed again until the next SetCoordinates, which then places
    // the mesh even with the same coordinates. E_INVALIDARG for one that is not finite.
    HRESULT SetAbsoluteAltitude(double Value);
    TMatrix4 GeocentricTransformation() const;
    // Nothing happens (S_FALSE) when the three equal the stored values; coordinates that are not finite or
    // out of range keep the last good placement and hide the mesh (E_INVALIDARG). Otherwise the matrix and
    // the placement are computed, published together, and OnCoordinatesChanged is raised.
    HRESULT SetCoordinates(double Longitude, double Latitude, double AbsoluteAltitude);

    TLandMeshEvent OnCoordinatesChanged;

protected:
    virtual double GetLongitude() const;
    virtual double GetLatitude() const;
    virtual double GetAbsoluteAltitude() const;
    virtual void ComputeGeocentricTransformation(double Longitude, double Latitude, double Altitude, TMatrix4& Matrix);
    // After the matrix was computed, under the exclusive lock: the placement that goes with it.
    virtual void Placed(const TMatrix4&) {}
    // After new coordinates were published, with no lock held.
    virtual void CoordinatesChanged() {}
    // The caller holds Sync.
    const TMatrix4& LockedGeocentricTransformation() const noexcept { return FGeocentricTransformation; }

private:
    double FLongitude = 0, FLatitude = 0, FAbsoluteAltitude = -1;
    bool FAltitudeAhead = false;   // an altitude stored alone, not yet in the matrix
    TMatrix4 FGeocentricTransformation = TMatrix4::Identity();
};

// The home position: the origin of the scene.
class TGroundMesh : public TLandMesh {
public:
    TGroundMesh(TScenery& Scenery, TEarthSpacialObject* Earth);
    // The Earth forgets a ground that goes.
    ~TGroundMesh() override;
    TEarthSpacialObject* Earth() const noexcept { return FEarth; }
    // The ground's own picture of where it is: pitch, yaw and roll read off its matrix, and its Earth-centred
    // position. Nothing draws with these: its matrix is its Earth-centred one.
    void Placed(const TMatrix4& Matrix) override;
    // The Earth's ground places its ground-relative meshes again when it moves.
    void CoordinatesChanged() override;

protected:
    HRESULT ComputeLocalTransformation(TMatrix4& Matrix) override;

private:
    TEarthSpacialObject* FEarth;
};

// A mesh placed relative to a ground, in the ground's frame.
class TGroundRelativeMesh : public TLandMesh {
public:
    explicit TGroundRelativeMesh(TScenery& Scenery);
    TGroundMesh* Ground() const noexcept { return FGround.load(std::memory_order_acquire); }
    // The ground becomes the mesh's parent and its position is computed in the ground's frame. Until a mesh
    // has a ground it stays where it is (at the origin when new), whatever its coordinates.
    void SetGround(TGroundMesh* Value);
    float RelativeAltitude() const { return GetRelativeAltitude(); }
    float AltitudeOffset() const { return GetAltitudeOffset(); }
    void SetAltitudeOffset(float Value) { DoSetAltitudeOffset(Value); }
    // Where the mesh's velocity meets the ground's mesh, in metres; -1 when the ground has no mesh or the
    // ray misses it.
    float GroundImpactDistance();
    // The mesh's axes in the ground's frame, from its placement: callable from any thread.
    TMatrix4 Rotation() const;

protected:
    virtual float GetRelativeAltitude() const;
    virtual float GetAltitudeOffset() const;
    virtual void DoSetAltitudeOffset(float Value);
    virtual void UpdateGroundPosition(TGroundMesh* Ground);
    void Placed(const TMatrix4& Matrix) override;

private:
    void PlaceOn(const TGroundMesh& Ground, const TMatrix4& Matrix);
    std::atomic<TGroundMesh*> FGround{nullptr};
    std::atomic<float> FAltitudeOffset{0};
};

// A ground-relative mesh that moves: its speeds and directions from its velocity and its axes.
class TMobileMesh : public TGroundRelativeMesh {
public:
    using TGroundRelativeMesh::TGroundRelativeMesh;
    float Speed() const { return GetSpeed(); }
    float GroundSpeed() const { return GetGroundSpeed(); }
    float VerticalSpeed() const { return GetVerticalSpeed(); }
    float Heading() const { return GetHeading(); }   // degrees, [0, 360)
    float Course() const { return GetCourse(); }     // degrees, [0, 360)
    // The mesh's time, UTC: now, unless a descendant reads it from its vehicle; none when that is not known.
    std::optional<TSystemTime> Time() const { return GetTime(); }
    // The ground's up axis times the local gravity (metres per second squared), in the mesh's own axes: the
    // vector an accelerometer at rest reads, pointing up.
    TVector3 Gravity() const;

protected:
    virtual float GetSpeed() const;
    virtual float GetGroundSpeed() const;
    virtual float GetVerticalSpeed() const;
    virtual float GetHeading() const;
    virtual float GetCourse() const;
    virtual std::optional<TSystemTime> GetTime() const { return GetSystemTime(); }
    // The velocity turned into the ground's frame.
    TVector3 GroundVelocity() const;
};

// The flat ground drawn under the scene, textured from a file; without a file it has no mesh.
class TTerrainMesh : public TGroundMesh {
public:
    TTerrainMesh(TScenery& Scenery, TEarthSpacialObject* Earth);
    std::string FileName;
    double TexturePixelSize = 0;   // metres per texture pixel; 0 stretches the texture once over the terrain
    double Width = 1, Height = 1;  // metres, east-west and north-south
    std::uint8_t TextureCount = 1;

protected:
    HRESULT DoInitialize() override;

private:
    HRESULT BuildQuad();
};
