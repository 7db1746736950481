#pragma once
// Meshes: artefacts made of subsets, each with its own vertex (and optional index) buffer, material,
// stage-0 texture and runs of primitives, drawn lit with the device's lights and material. Opaque subsets
// draw in the opaque pass, translucent ones in the transparent pass with their alpha scaled by the blend
// factor. TXMeshArtefact fills its subsets from a mesh record loaded from a ".x" file.
//
// Subsets are built by their owner before the mesh is shown, on any thread: their buffers are CPU copies
// until the render thread first draws them.

#include "Platform.Gfx.MeshFile.h"
#include "Render.Resources.h"
#include "Render.Spacial.h"

#include <array>
#include <memory>
#include <mutex>
#include <vector>

enum TVertexBufferType { vbtCustom, vbtLinear, vbtIndexed16, vbtIndexed32 };
enum TMeshComputingOption { coViewRayIntersectSubset, coSubsetsBoundProbes };
using TMeshComputingOptions = TEnumSet<TMeshComputingOption, std::uint8_t>;

// Primitives a run of Elements vertices or indices of Type holds; never below 0.
std::uint32_t PrimitiveCount(TGfxPrimitive Type, std::uint32_t Elements) noexcept;

struct TPrimitiveRun {
    TGfxPrimitive Type = TGfxPrimitive::TriangleList;
    std::uint32_t StartVertex = 0, StartIndex = 0, ElementCount = 0, TrianglesCount = 0;
};

struct TMeshSubset {
    int Index = 0;
    TGfxVertexFormat VertexFormat = 0;
    std::uint32_t VertexSize = 0, VertexCount = 0, IndexCount = 0, FacesCount = 0;
    TVertexBufferType BufferType = vbtLinear;
    TShadowTypes CastedShadows;
    TBoundProbe OSubsetBoundProbe;
    std::vector<TPrimitiveRun> PrimitivesList;
    std::shared_ptr<TGfxVertexBuffer> Buffer;
    std::shared_ptr<TGfxIndexBuffer> Indices;
    TGfxMaterial Material;
    TTexture* TextureData = nullptr;   // stage 0, held by the subset

    // A run of Count primitives from Start (a vertex, or an index with indices); the faces grow by its
    // triangles. Without Start, right after the furthest run.
    void AddPrimitives(TGfxPrimitive Type, std::uint32_t Start, std::uint32_t Count);
    void AddPrimitives(TGfxPrimitive Type, std::uint32_t Count);
};

class TCustomMeshArtefact : public TCustomArtefact {
public:
    explicit TCustomMeshArtefact(TScenery& Scenery);
    ~TCustomMeshArtefact() override;

    TMeshComputingOptions ComputingOptions() const noexcept { return TMeshComputingOptions(FComputingOptions.load()); }
    void SetComputingOptions(TMeshComputingOptions Value) noexcept { FComputingOptions.store(Value.Bits()); }
    std::uint32_t VertexCount() const noexcept { return FVertexCount; }
    // The triangles of every subset's runs.
    std::uint32_t FacesCount() const;
    int SubsetCount() const;
    TMeshSubset* Subset(int Index) const;

    // A subset with buffers of VertexCount vertices and, for the indexed types, IndexCount indices (sized
    // by the indices, not the vertices: a mesh may have more triangles than vertices).
    HRESULT AddSubset(TGfxVertexFormat VertexFormat, std::uint32_t VertexCount, TVertexBufferType BufferType,
                      TShadowTypes CastedShadows, std::uint32_t IndexCount, TMeshSubset*& Subset);
    void ClearSubsets();
    // The nearest subset a ray of object space meets, with the distance along Direction; nullptr for none.
    TMeshSubset* PickSubset(const TVector3& RayOrigin, const TVector3& RayDirection, double& Distance) const;

    HRESULT ApplyWorldTransformation(TCustomView* View, const TMatrix4& World) override;
    // With coSubsetsBoundProbes a partly visible mesh looks at its subsets: inside when every one is,
    // outside when none is seen.
    void ComputeClipStatus(TCustomView& View) override;
    bool IsViewRayIntersect(const TVector3& Origin, const TVector3& Direction, double& Distance) override;

protected:
    HRESULT DoDraw(TCustomView* View) override;
    HRESULT DoDrawTransparent(TCustomView* View, double AlphaBlendFactor) override;
    HRESULT ComputeOBoundProbe(TBoundingType BoundingType, TBoundProbe& Probe) override;
    virtual HRESULT DrawSubset(TMeshSubset& Subset, double AlphaFactor);
    virtual HRESULT DrawSubsetPrimitives(TMeshSubset& Subset);
    virtual void SubsetCreated(TMeshSubset&) {}
    // Sets a subset's stage-0 texture, held by the subset; nullptr takes it away.
    void SetSubsetTexture(TMeshSubset& Subset, TTexture* Texture);

private:
    std::vector<TVector3> SubsetPositions(const TMeshSubset& Subset) const;
    HRESULT DrawPass(bool Opaque, double AlphaFactor);

    std::atomic<std::uint8_t> FComputingOptions{0};
    mutable std::mutex FSubsetsLock;
    std::vector<std::unique_ptr<TMeshSubset>> FSubsets;
    std::atomic<std::uint32_t> FVertexCount{0};
};

// A mesh of the registry: what was loaded from a file, shared by every artefact that shows it.
class TMeshResource : public TDeviceResource {
public:
    TMeshResource(TGfxMeshData AData, std::string APath) : Data(std::move(AData)), Path(std::move(APath)) {}
    const TGfxMeshData Data;
    const std::string Path;   // the folder of the file, where its textures are looked for
};

class TXMeshArtefact : public TCustomMeshArtefact {
public:
    using TCustomMeshArtefact::TCustomMeshArtefact;
    ~TXMeshArtefact() override;

    TSharedResource* MeshData() const;
    // Holds the new record once more, lets go of the old one, and builds the subsets from its mesh.
    HRESULT SetMeshData(TSharedResource* Value);
    HRESULT CreateXMeshSubsets(const TMeshResource& Mesh);

private:
    HRESULT LoadSubsetTexture(TMeshSubset& Subset, const std::string& Folder, const std::string& File);
    mutable std::mutex FMeshLock;
    TSharedResource* FMeshData = nullptr;
};
