/*
 * Builds meshes out of subsets, each with its own vertex buffer, optional index buffer, material,
 * stage-0 texture and list of primitive runs, then draws, bounds, clips and ray-picks them.
 * TCustomMeshArtefact keeps the subsets in FSubsets under FSubsetsLock; drawing, bounding,
 * clipping and picking all take that lock and walk every subset. AddSubset creates buffers through
 * the render thread, and AddPrimitives then describes which parts of those buffers to draw.
 * TXMeshArtefact holds a shared mesh record from the render thread's mesh registry. It rebuilds
 * its subsets from each part of that record, copying the vertices and indices and loading each
 * material's texture from the file's folder.
 */
#include "Render.Mesh.h"

#include "Diagnostics.Boundary.h"
#include "Diagnostics.Log.h"
#include "Platform.Gfx.Device.h"
#include "Render.Math.h"
#include "Render.Renderer.h"
#include "Render.Scenery.h"
#include "Render.Thread.h"
#include "Render.View.h"
#include "System.SysUtils.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>

std::uint32_t PrimitiveCount(TGfxPrimitive Type, std::uint32_t Elements) noexcept
{
    // Subtracting without going below zero: a strip of 1 element gives 0 triangles rather than a
    // wrapped unsigned value.
    const auto less = [Elements](std::uint32_t N) { return Elements > N ? Elements - N : 0u; };
    // For example, 7 line-list elements give 3 lines, 5 triangle-strip elements give 3 triangles,
    // and 5 triangle-list elements give 1 triangle (the remainder is dropped).
    switch (Type) {
    case TGfxPrimitive::PointList: return Elements;
    case TGfxPrimitive::LineList: return Elements / 2;
    case TGfxPrimitive::LineStrip: return less(1);
    case TGfxPrimitive::TriangleList: return Elements / 3;
    case TGfxPrimitive::TriangleStrip:
    case TGfxPrimitive::TriangleFan: return less(2);
    }
    return 0;
}

namespace {

bool IsTriangles(TGfxPrimitive Type)
{
    return Type == TGfxPrimitive::TriangleList || Type == TGfxPrimitive::TriangleStrip || Type == TGfxPrimitive::TriangleFan;
}

} // namespace

void TMeshSubset::AddPrimitives(TGfxPrimitive Type, std::uint32_t Start, std::uint32_t Count)
{
    TPrimitiveRun run;
    run.Type = Type;
    (Indices ? run.StartIndex : run.StartVertex) = Start;
    run.ElementCount = static_cast<std::uint32_t>(GfxVertexCount(Type, Count));
    // Only triangle types add to the face count, so line and point runs leave FacesCount
    // unchanged.
    run.TrianglesCount = IsTriangles(Type) ? Count : 0;
    FacesCount += run.TrianglesCount;
    PrimitivesList.push_back(run);
}

void TMeshSubset::AddPrimitives(TGfxPrimitive Type, std::uint32_t Count)
{
    // The new run starts where the furthest-reaching existing run ends. For example, runs covering
    // 0..6 and 6..9 give a start of 9; with no runs the start is 0.
    std::uint32_t next = 0;
    for (const TPrimitiveRun& r : PrimitivesList)
        next = std::max(next, (Indices ? r.StartIndex : r.StartVertex) + r.ElementCount);
    AddPrimitives(Type, next, Count);
}

// ---------------------------------------------------------------------------------------------------
// TCustomMeshArtefact

TCustomMeshArtefact::TCustomMeshArtefact(TScenery& Scenery) : TCustomArtefact(Scenery) {}

TCustomMeshArtefact::~TCustomMeshArtefact()
{
    // Releases every subset's texture hold while the registry can still be reached.
    ClearSubsets();
}

int TCustomMeshArtefact::SubsetCount() const
{
    const std::lock_guard lock(FSubsetsLock);
    return static_cast<int>(FSubsets.size());
}

std::uint32_t TCustomMeshArtefact::FacesCount() const
{
    const std::lock_guard lock(FSubsetsLock);
    std::uint32_t faces = 0;
    for (const auto& subset : FSubsets)
        faces += subset->FacesCount;
    return faces;
}

TMeshSubset* TCustomMeshArtefact::Subset(int Index) const
{
    const std::lock_guard lock(FSubsetsLock);
    // Out-of-range indexes, negative ones included, give nullptr instead of throwing.
    return Index >= 0 && Index < static_cast<int>(FSubsets.size()) ? FSubsets[static_cast<size_t>(Index)].get() : nullptr;
}

HRESULT TCustomMeshArtefact::AddSubset(TGfxVertexFormat VertexFormat, std::uint32_t VertexCount, TVertexBufferType BufferType,
                                       TShadowTypes CastedShadows, std::uint32_t IndexCount, TMeshSubset*& Subset)
{
    TRenderThread* thread = Renderer().RenderThread();
    auto subset = std::make_unique<TMeshSubset>();
    subset->VertexFormat = VertexFormat;
    subset->VertexSize = GfxVertexSize(VertexFormat);
    subset->BufferType = BufferType;
    subset->CastedShadows = CastedShadows;
    HRESULT result = S_OK;
    // Zero vertices or vbtCustom create no buffers, and the subset is still registered. The render
    // thread is needed only to create buffers, so a missing thread fails only this path.
    if (VertexCount > 0 && BufferType != vbtCustom) {
        if (!thread)
            return E_FAIL;
        subset->Buffer = thread->CreateVertexBuffer(VertexFormat, VertexCount);
        subset->VertexCount = VertexCount;
        if (BufferType == vbtIndexed16 || BufferType == vbtIndexed32) {
            subset->Indices = thread->CreateIndexBuffer(IndexCount, BufferType == vbtIndexed32);
            subset->IndexCount = IndexCount;
        }
    }
    Subset = subset.get();
    {
        const std::lock_guard lock(FSubsetsLock);
        // The subset's Index is its position in FSubsets, taken under the lock so concurrent adds
        // get distinct values.
        subset->Index = static_cast<int>(FSubsets.size());
        FSubsets.push_back(std::move(subset));
    }
    // The hook runs after the lock is released, so an override may call back into the subset
    // accessors.
    SubsetCreated(*Subset);
    // VertexCount is counted even for vbtCustom subsets, which own no buffer.
    FVertexCount += VertexCount;
    return result;
}

void TCustomMeshArtefact::SetSubsetTexture(TMeshSubset& Subset, TTexture* Texture)
{
    TRenderThread* thread = Renderer().RenderThread();
    // Without a render thread there is no registry, and a null registry is passed to ExchangeHeld.
    ExchangeHeld(thread ? &thread->Textures() : nullptr, Subset.TextureData, Texture);
}

void TCustomMeshArtefact::ClearSubsets()
{
    std::vector<std::unique_ptr<TMeshSubset>> subsets;
    {
        const std::lock_guard lock(FSubsetsLock);
        // Subsets are swapped out under the lock, and their textures are released afterwards
        // without it. The subsets and their buffers are destroyed when the local vector goes out
        // of scope.
        subsets.swap(FSubsets);
    }
    for (auto& subset : subsets)
        SetSubsetTexture(*subset, nullptr);
    FVertexCount = 0;
}

HRESULT TCustomMeshArtefact::ApplyWorldTransformation(TCustomView*, const TMatrix4& World)
{
    TGfxDevice* device = Renderer().Device();
    if (!device)
        return S_FALSE;
    // With no device, S_FALSE reports that nothing was applied rather than an error.
    device->SetTransform(TGfxTransform::World, TGfxMatrix{ToDeviceMatrix(World)});
    return S_OK;
}

HRESULT TCustomMeshArtefact::DrawSubsetPrimitives(TMeshSubset& Subset)
{
    TGfxDevice* device = Renderer().Device();
    // S_FALSE marks "nothing drawn", which DrawPass does not count as a successful draw.
    if (!device || !Subset.Buffer || Subset.PrimitivesList.empty())
        return S_FALSE;
    HRESULT result = S_OK;
    for (const TPrimitiveRun& run : Subset.PrimitivesList) {
        // Runs too short for one primitive are skipped rather than passed to the device with a
        // zero count.
        const std::uint32_t count = PrimitiveCount(run.Type, run.ElementCount);
        if (count == 0)
            continue;
        // For indexed draws StartVertex serves as the base vertex added to every index, and
        // StartIndex is the first index read.
        const HRESULT r = Subset.Indices ? device->DrawIndexedPrimitive(run.Type, *Subset.Buffer, *Subset.Indices,
                                                                        static_cast<std::int32_t>(run.StartVertex), run.StartIndex, count)
                                         : device->DrawPrimitive(run.Type, *Subset.Buffer, run.StartVertex, count);
        // One failing run does not stop the remaining ones; the last failure code is the one
        // returned.
        if (Failed(r)) {
            Trace(*this, TEventType::Warning, "DrawPrimitive failed for subset #%d", Subset.Index);
            result = r;
        }
    }
    return result;
}

HRESULT TCustomMeshArtefact::DrawSubset(TMeshSubset& Subset, double AlphaFactor)
{
    TGfxDevice* device = Renderer().Device();
    if (!device)
        return S_FALSE;
    TGfxMaterial material = Subset.Material;
    // The material's own alpha is scaled by AlphaFactor, so 0.5 with a factor of 0.4 draws at 0.2.
    // Subset.Material itself is left unchanged.
    material.Diffuse.A = static_cast<float>(material.Diffuse.A * AlphaFactor);
    device->SetMaterial(material);
    TRenderThread* thread = Renderer().RenderThread();
    device->SetTexture(thread && Subset.TextureData ? thread->Textures().Resource(*Subset.TextureData) : nullptr);
    const HRESULT result = DrawSubsetPrimitives(Subset);
    if (Failed(result))
        Trace(*this, TEventType::Warning, "DrawVertices of Subset #%d failed", Subset.Index);
    // Clearing stage 0 keeps the texture from carrying over to whatever the device draws next.
    device->SetTexture(nullptr);
    return result;
}

HRESULT TCustomMeshArtefact::DrawPass(bool Opaque, double AlphaFactor)
{
    HRESULT result = S_FALSE;
    const std::lock_guard lock(FSubsetsLock);
    for (const auto& subset : FSubsets)
        if ((subset->Material.Diffuse.A >= 1.0f) == Opaque && DrawSubset(*subset, AlphaFactor) == S_OK)
            result = S_OK;
    return result;
}

HRESULT TCustomMeshArtefact::DoDraw(TCustomView*)
{
    return DrawPass(true, 1.0);
}

HRESULT TCustomMeshArtefact::DoDrawTransparent(TCustomView*, double AlphaBlendFactor)
{
    return DrawPass(false, AlphaBlendFactor);
}

std::vector<TVector3> TCustomMeshArtefact::SubsetPositions(const TMeshSubset& Subset) const
{
    std::vector<TVector3> points;
    // A buffer without a position component yields no points, so that subset contributes nothing
    // to bounds or picking.
    if (!Subset.Buffer || !(Subset.VertexFormat & vfPosition))
        return points;
    TGfxLockedBytes bytes = Subset.Buffer->Lock();
    const std::size_t stride = Subset.VertexSize;
    // The loop reads the first three floats of every stride-sized vertex, taking them to be the
    // position. The at + 12 check stops before a final vertex too short to hold them.
    for (std::size_t at = 0; at + 12 <= bytes.Bytes().size(); at += stride) {
        float p[3];
        // Copying with memcpy avoids reading floats from byte addresses that may be unaligned.
        std::memcpy(p, &bytes.Bytes()[at], sizeof p);
        points.push_back({p[0], p[1], p[2]});
    }
    return points;
}

HRESULT TCustomMeshArtefact::ComputeOBoundProbe(TBoundingType BoundingType, TBoundProbe& Probe)
{
    std::vector<TVector3> points;
    {
        const std::lock_guard lock(FSubsetsLock);
        for (auto& subset : FSubsets) {
            std::vector<TVector3> own = SubsetPositions(*subset);
            // With coSubsetsBoundProbes each subset also gets its own box, which ComputeClipStatus
            // later tests against the frustum.
            if (ComputingOptions().Contains(coSubsetsBoundProbes) && !own.empty())
                ComputeBoundProbe(own, btBox, subset->OSubsetBoundProbe);
            points.insert(points.end(), own.begin(), own.end());
        }
    }
    // The whole-mesh probe covers every subset's points together, in the type the caller asked
    // for.
    return ComputeBoundProbe(points, BoundingType, Probe);
}

void TCustomMeshArtefact::ComputeClipStatus(TCustomView& View)
{
    TCustomArtefact::ComputeClipStatus(View);
    // Subset boxes can only refine a partial result from the base class, and only when frustum
    // clipping and per-subset probes are both enabled.
    if (ClipStatus() != csPartial || !Clippings().Contains(cFrustum) || !ComputingOptions().Contains(coSubsetsBoundProbes))
        return;
    const TMatrix4& world = WorldSpaceTransformation();
    bool anyInside = false, anyOutside = false, anyPartial = false;
    {
        const std::lock_guard lock(FSubsetsLock);
        for (const auto& subset : FSubsets) {
            // Subsets without a box probe, such as those whose probe was never computed, take no
            // part in the vote.
            if (subset->OSubsetBoundProbe.BoundingType != btBox)
                continue;
            std::array<TVector3, 8> corners;
            for (std::size_t i = 0; i < 8; ++i)
                corners[i] = Vec3TransformCoord(subset->OSubsetBoundProbe.Corners[i], world);
            const TClipStatus status = View.IsInFrustum(corners);
            anyInside |= status == csInside;
            anyOutside |= status == csOutside;
            anyPartial |= status == csPartial;
        }
    }
    // Any partial subset, or a mix of inside and outside, keeps csPartial. For example, inside,
    // inside, outside stays partial. If no subset voted at all, the status also stays partial.
    if (anyPartial || (anyInside && anyOutside) || (!anyInside && !anyOutside))
        return;
    SetClipStatus(anyInside ? csInside : csOutside);
}

TMeshSubset* TCustomMeshArtefact::PickSubset(const TVector3& RayOrigin, const TVector3& RayDirection, double& Distance) const
{
    TMeshSubset* closest = nullptr;
    // Distance stays at infinity when no triangle is hit.
    Distance = std::numeric_limits<double>::infinity();
    const std::lock_guard lock(FSubsetsLock);
    for (const auto& subset : FSubsets) {
        const std::vector<TVector3> points = SubsetPositions(*subset);
        std::vector<std::uint32_t> indices;
        if (subset->Indices) {
            TGfxLockedBytes bytes = subset->Indices->Lock();
            const bool wide = subset->Indices->Wide();
            // Index width follows the buffer: 4 bytes each when wide, otherwise 2. A trailing
            // partial index is not read.
            for (std::size_t at = 0; at + (wide ? 4 : 2) <= bytes.Bytes().size(); at += wide ? 4 : 2) {
                std::uint32_t i = 0;
                std::memcpy(&i, &bytes.Bytes()[at], wide ? 4 : 2);
                indices.push_back(i);
            }
        }
        for (const TPrimitiveRun& run : subset->PrimitivesList) {
            if (!IsTriangles(run.Type) || run.ElementCount < 3)
                continue;
            const auto vertex = [&](std::uint32_t Element) -> std::optional<TVector3> {
                // An index position past the copied indices, or an index past the points, maps to
                // points.size(), which the next line turns into nullopt.
                std::uint64_t i = subset->Indices ? (run.StartIndex + Element < indices.size() ? indices[run.StartIndex + Element] + std::uint64_t{run.StartVertex} : points.size())
                                                  : run.StartVertex + std::uint64_t{Element};
                return i < points.size() ? std::optional<TVector3>(points[i]) : std::nullopt;
            };
            // For a list, triangle t uses elements 3t..3t+2. For a strip it uses t, t+1, t+2, and
            // for a fan it uses 0, t+1, t+2. For example, fan triangle 2 uses elements 0, 3 and 4.
            for (std::uint32_t t = 0; t < PrimitiveCount(run.Type, run.ElementCount); ++t) {
                std::uint32_t a = 3 * t, b = 3 * t + 1, c = 3 * t + 2;
                if (run.Type == TGfxPrimitive::TriangleStrip)
                    a = t, b = t + 1, c = t + 2;
                else if (run.Type == TGfxPrimitive::TriangleFan)
                    a = 0, b = t + 1, c = t + 2;
                const auto p0 = vertex(a), p1 = vertex(b), p2 = vertex(c);
                // Triangles with an unreadable corner are skipped rather than ending the search.
                if (!p0 || !p1 || !p2)
                    continue;
                // Only a strictly nearer hit replaces the current one, so on equal distances the
                // earlier subset wins.
                if (const auto hit = IntersectTri(*p0, *p1, *p2, RayOrigin, RayDirection); hit && hit->Distance < Distance) {
                    Distance = hit->Distance;
                    closest = subset.get();
                }
            }
        }
    }
    return closest;
}

bool TCustomMeshArtefact::IsViewRayIntersect(const TVector3& Origin, const TVector3& Direction, double& Distance)
{
    // The base class's coarse test must pass first; the per-triangle test only narrows it down.
    if (!TCustomArtefact::IsViewRayIntersect(Origin, Direction, Distance))
        return false;
    if (!ComputingOptions().Contains(coViewRayIntersectSubset))
        return true;
    // The ray is moved into object space, where the subset vertices are. A world matrix that
    // cannot be inverted counts as a miss.
    const auto inverse = MatrixInverse(WorldSpaceTransformation());
    if (!inverse)
        return false;
    double along = 0;
    // The subset hit distance is discarded, so Distance keeps the value the base test set.
    return PickSubset(Vec3TransformCoord(Origin, *inverse), Vec3TransformNormal(Direction, *inverse), along) != nullptr;
}

// ---------------------------------------------------------------------------------------------------
// TXMeshArtefact

TXMeshArtefact::~TXMeshArtefact()
{
    // Subset textures are released before the mesh record that they were loaded for.
    ClearSubsets();
    TRenderThread* thread = Renderer().RenderThread();
    const std::lock_guard lock(FMeshLock);
    ExchangeHeld(thread ? &thread->Meshes() : nullptr, FMeshData, static_cast<TSharedResource*>(nullptr));
}

TSharedResource* TXMeshArtefact::MeshData() const
{
    const std::lock_guard lock(FMeshLock);
    return FMeshData;
}

HRESULT TXMeshArtefact::SetMeshData(TSharedResource* Value)
{
    TRenderThread* thread = Renderer().RenderThread();
    std::shared_ptr<TMeshResource> mesh;
    {
        const std::lock_guard lock(FMeshLock);
        // The record hold is swapped and resolved under FMeshLock, but the subsets are built
        // outside it.
        ExchangeHeld(thread ? &thread->Meshes() : nullptr, FMeshData, Value);
        if (thread && FMeshData)
            mesh = std::dynamic_pointer_cast<TMeshResource>(thread->Meshes().Resource(*FMeshData));
    }
    // A null Value, a missing render thread, or a resource that is not a TMeshResource all clear
    // the subsets and return E_INVALIDARG.
    if (!mesh) {
        ClearSubsets();
        return E_INVALIDARG;
    }
    return CreateXMeshSubsets(*mesh);
}

HRESULT TXMeshArtefact::LoadSubsetTexture(TMeshSubset& Subset, const std::string& Folder, const std::string& File)
{
    TRenderThread* thread = Renderer().RenderThread();
    const std::string path = (std::filesystem::path(Folder) / File).string();
    if (!thread)
        return E_FAIL;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        Trace(*this, TEventType::Warning, "Texture file %s not found", path);
        return E_INVALIDARG;
    }
    TTexture* texture = nullptr;
    // The check runs before loading: a texture already in the registry makes the result S_FALSE,
    // which marks it as shared.
    const bool shared = thread->GetTexture(path) != nullptr;
    if (!shared)
        Trace(*this, TEventType::Information, "Loading mesh texture %s", path);
    const HRESULT result = thread->LoadTextureFromFile(path, texture);
    // A failed load still releases any texture it handed back, so no hold is left behind.
    if (Failed(result)) {
        Trace(*this, TEventType::Warning, "Failed to load texture from %s for subset #%d", path, Subset.Index);
        if (texture)
            thread->ReleaseTexture(texture);
        return result;
    }
    SetSubsetTexture(Subset, texture);
    thread->ReleaseTexture(texture);   // the subset's own hold is the one SetSubsetTexture took
    return shared ? S_FALSE : S_OK;
}

HRESULT TXMeshArtefact::CreateXMeshSubsets(const TMeshResource& Mesh)
{
    Trace(*this, TEventType::Information, "Analysing mesh %s materials", Name());
    // Rebuilding starts from an empty subset list, so calling this again replaces the earlier
    // subsets instead of adding to them.
    ClearSubsets();
    // A file without materials draws white, as it always did.
    TGfxMeshMaterial white;
    white.Material.Diffuse = white.Material.Ambient = {1, 1, 1, 1};
    HRESULT result = S_OK;
    std::uint32_t faces = 0;
    for (const TGfxMeshPart& part : Mesh.Data.Parts) {
        // With no materials at all, every part uses the white material built above.
        const TGfxMeshMaterial& material = Mesh.Data.Materials.empty() ? white : Mesh.Data.Materials[part.Material];
        TMeshSubset* subset = nullptr;
        const auto indexCount = static_cast<std::uint32_t>(part.Indices.size());
        // More than 65535 vertices need 32-bit indices. For example, 70000 vertices use
        // vbtIndexed32 and 65535 use vbtIndexed16.
        const bool wide = part.VertexCount > 0xFFFF;
        if (const HRESULT r = AddSubset(part.Format, part.VertexCount, wide ? vbtIndexed32 : vbtIndexed16,
                                        faces == 0 ? TShadowTypes{stShadowVolume, stShadowMap} : TShadowTypes{}, indexCount, subset);
            Failed(r))
            return r;
        {
            TGfxLockedBytes bytes = subset->Buffer->Lock();
            // The copy is clamped to the smaller of the buffer and the part's vertex bytes, so a
            // mismatch never writes past the buffer.
            std::memcpy(bytes.Bytes().data(), part.Vertices.data(), std::min(bytes.Bytes().size(), part.Vertices.size()));
        }
        {
            TGfxLockedBytes bytes = subset->Indices->Lock();
            for (std::size_t i = 0; i < part.Indices.size(); ++i) {
                if (wide) {
                    std::memcpy(&bytes.Bytes()[i * 4], &part.Indices[i], 4);
                } else {
                    // Narrowing is safe here because 16-bit buffers are only chosen when every
                    // vertex number fits in 16 bits.
                    const auto index = static_cast<std::uint16_t>(part.Indices[i]);
                    std::memcpy(&bytes.Bytes()[i * 2], &index, 2);
                }
            }
        }
        // Each part is drawn as one triangle list over all of its indices; a remainder of 1 or 2
        // indices is not drawn.
        subset->AddPrimitives(TGfxPrimitive::TriangleList, 0, indexCount / 3);
        faces += indexCount / 3;
        subset->Material = material.Material;
        // A material with no ambient colour of its own takes its diffuse one.
        if (subset->Material.Ambient == TGfxColorValue{0, 0, 0, 1})
            subset->Material.Ambient = subset->Material.Diffuse;
        // A texture that fails to load is reported by LoadSubsetTexture but does not fail the
        // mesh, so the subset simply draws untextured.
        if (!material.TextureFile.empty())
            LoadSubsetTexture(*subset, Mesh.Path, material.TextureFile);
    }
    Trace(*this, TEventType::Information, "%s contains %d faces", Name(), static_cast<int>(faces));
    TBoundProbe probe;
    // A sphere bound stays a sphere, and any other bounding type is rebuilt as a box.
    if (Succeeded(ComputeOBoundProbe(OBoundProbe().BoundingType == btSphere ? btSphere : btBox, probe)))
        SetOBoundProbe(probe);
    return result;
}
