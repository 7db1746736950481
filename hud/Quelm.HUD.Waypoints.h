#pragma once
// The marks of the mission in the scene: the home station, and a waypoint mesh for each waypoint item of
// the mission with the yellow segment that joins it to the next waypoint. Render thread: they are made,
// moved and removed there (other threads post the work).

#include "Render.Lines.h"
#include "Velt.World.Earth.h"

#include <atomic>
#include <memory>
#include <string>

// Loads a model of the program's resources ("X" type) into Mesh; throws EGfxError when it cannot.
void LoadProgramModel(TXMeshArtefact& Mesh, const std::string& Name);

class TPilotStationMesh : public TGroundRelativeMesh {
public:
    explicit TPilotStationMesh(TScenery& Scenery);
};

class TWaypointMesh;

// The segment from a waypoint to the next one: yellow, a pixel wide, off until the next waypoint is there.
// It stands at the scenery's root, its points in the ground's frame, which is the scene's.
class TWaypointLine : public TLinesArtefact {
public:
    explicit TWaypointLine(TWaypointMesh& Waypoint);
    // Whichever of the two goes first, the other forgets it.
    ~TWaypointLine() override;
    TWaypointMesh* Waypoint() const noexcept { return FWaypoint; }

private:
    friend class TWaypointMesh;
    TWaypointMesh* FWaypoint;
};

class TWaypointMesh : public TGroundRelativeMesh {
public:
    // Shown: whether the pilot shows the waypoints, read at every change of the mesh's segment.
    TWaypointMesh(TScenery& Scenery, std::shared_ptr<const std::atomic<bool>> Shown);
    // Its segment leaves the scenery first.
    ~TWaypointMesh() override;

    // Null once the scenery has destroyed it.
    TWaypointLine* NextWaypointLine() const noexcept { return FNextWaypointLine; }
    int WaypointIndex() const noexcept { return FWaypointIndex; }
    void SetWaypointIndex(int Value) noexcept { FWaypointIndex = Value; }
    bool ConnectedToNextWaypoint() const noexcept { return FConnectedToNextWaypoint; }
    // The segment is on exactly when it reaches a next waypoint and the waypoints are shown.
    void SetConnectedToNextWaypoint(bool Value);
    // The waypoint and its segment on or off as the pilot shows them.
    void ShowAsSet();
    // The segment starts where the waypoint stands; it ends at End.
    void StartSegmentHere();
    void EndSegmentAt(const TVector3& End);

private:
    friend class TWaypointLine;
    std::shared_ptr<const std::atomic<bool>> FShown;
    TWaypointLine* FNextWaypointLine = nullptr;   // owned by the scenery's artefacts
    int FWaypointIndex = -1;
    bool FConnectedToNextWaypoint = false;
};
