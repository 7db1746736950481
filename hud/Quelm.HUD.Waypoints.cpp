/*
 * Loads the mission's marks into the scene: the home station model and one waypoint model per
 * waypoint. Each waypoint makes a line artefact for its segment to the next waypoint and hands it
 * to the scenery, but keeps a raw pointer to it. The waypoint and its line each point at the
 * other, and whichever is destroyed first clears the other's pointer. Every change of connection
 * or of the shared shown flag goes through ShowAsSet, which enables the waypoint and its segment
 * together.
 */
#include "Quelm.HUD.Waypoints.h"

#include "Platform.Gfx.Context.h"
#include "Platform.Gfx.MeshFile.h"
#include "Quelm.Resources.h"
#include "Render.Renderer.h"
#include "Render.Scenery.h"
#include "Render.Thread.h"

#include <utility>

void LoadProgramModel(TXMeshArtefact& Mesh, const std::string& Name)
{
    TRenderThread* thread = Mesh.Renderer().RenderThread();
    TSharedResource* data = nullptr;
    if (!thread || Failed(thread->LoadMeshFromResource(ProgramResources(), Name, "X", data, 0.01f, 10000,
                                                       gmGenerateAdjacency | gmClean | gmValidate | gmSimplify | gmOptimize)))
        throw EGfxError("Failed to load the model \"" + Name + "\"");
    const HRESULT set = Mesh.SetMeshData(data);
    // Given back before the result is checked, so the loaded data's reference does not leak when
    // SetMeshData fails.
    thread->ReleaseMesh(data);   // the mesh holds it now
    if (Failed(set))
        throw EGfxError("Failed to build the model \"" + Name + "\"");
}

TPilotStationMesh::TPilotStationMesh(TScenery& Scenery) : TGroundRelativeMesh(Scenery)
{
    SetName("Home");
    LoadProgramModel(*this, "home-station");
    SetScale({0.51745, 0.51745, 0.51745});
}

TWaypointLine::TWaypointLine(TWaypointMesh& Waypoint) : TLinesArtefact(Waypoint.Scenery()), FWaypoint(&Waypoint)
{
    SetName(Waypoint.Name());
    SetCount(1);
    SetPointCount(0, 2);
    SetWidth(1);
    Colorize(0xFFFFFF00);
    SetEnabled(false);
}

TWaypointLine::~TWaypointLine()
{
    // The scenery may destroy the line before its waypoint; clearing the waypoint's pointer keeps
    // it from using a freed line.
    if (FWaypoint)
        FWaypoint->FNextWaypointLine = nullptr;
}

TWaypointMesh::TWaypointMesh(TScenery& Scenery, std::shared_ptr<const std::atomic<bool>> Shown)
    : TGroundRelativeMesh(Scenery), FShown(std::move(Shown))
{
    SetName("Waypoint");
    LoadProgramModel(*this, "waypoint");
    for (int i = 0; i < SubsetCount(); ++i)   // casts no shadow
        if (TMeshSubset* subset = Subset(i))
            subset->CastedShadows = {};
    SetScale({0.51745, 0.51745, 0.51745});
    auto line = std::make_unique<TWaypointLine>(*this);
    // The pointer is taken before the move, after which the scenery owns the line.
    FNextWaypointLine = line.get();
    if (Failed(Scenery.AddArtefact(false, std::move(line))))
        throw EGfxError("Failed to add a waypoint's segment");
    // The new line is not connected yet, so at most the waypoint itself appears.
    ShowAsSet();
}

TWaypointMesh::~TWaypointMesh()
{
    // The line's back pointer is cleared before removal, so its destructor does not write into
    // this waypoint as it goes.
    if (TWaypointLine* line = std::exchange(FNextWaypointLine, nullptr)) {
        line->FWaypoint = nullptr;
        Scenery().RemoveArtefact(false, *line);
    }
}

void TWaypointMesh::ShowAsSet()
{
    // A null shared flag counts as hidden.
    const bool shown = FShown && FShown->load();
    SetEnabled(shown);
    if (FNextWaypointLine)
        FNextWaypointLine->SetEnabled(shown && FConnectedToNextWaypoint);
}

void TWaypointMesh::SetConnectedToNextWaypoint(bool Value)
{
    FConnectedToNextWaypoint = Value;
    ShowAsSet();
}

void TWaypointMesh::StartSegmentHere()
{
    const TVector3 at = Position();
    if (FNextWaypointLine)
        FNextWaypointLine->SetPoint(0, 0, {static_cast<float>(at.x), static_cast<float>(at.y), static_cast<float>(at.z)});
}

void TWaypointMesh::EndSegmentAt(const TVector3& End)
{
    if (FNextWaypointLine)
        FNextWaypointLine->SetPoint(0, 1, {static_cast<float>(End.x), static_cast<float>(End.y), static_cast<float>(End.z)});
}
