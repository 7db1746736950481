#pragma once
// Meshes read from DirectX ".x" files through Assimp, into CPU-side parts the engine turns into subsets:
// one part per material, each with its vertices (position, then normal and texture coordinates where the
// file has them) and 32-bit triangle indices. The engine's conventions hold: left-handed, clockwise front
// faces, texture rows from the top. Simplification goes through meshoptimizer.
//
// The reading runs in a process of its own: Assimp's reader crashes on some damaged files, and a damaged
// file must not take the program with it.

#include "Platform.Gfx.Types.h"

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// How a mesh is prepared after loading (bit values).
enum TGfxMeshOption : std::uint32_t {
    gmGenerateAdjacency = 1,   // kept for the callers: nothing here uses adjacency
    gmClean = 2,               // degenerate triangles and duplicate vertices removed
    gmValidate = 4,            // the structure checked; a broken one is refused
    gmSimplify = 8,            // down to DesiredFacesCount faces
    gmOptimize = 16,           // vertices and triangles reordered for the vertex cache
};

struct TGfxMeshMaterial {
    TGfxMaterial Material;
    std::string TextureFile;   // as the file names it; empty for none
};

struct TGfxMeshPart {
    TGfxVertexFormat Format = vfPosition;
    std::uint32_t VertexCount = 0;
    std::vector<std::uint8_t> Vertices;   // VertexCount × GfxVertexSize(Format)
    std::vector<std::uint32_t> Indices;   // three a triangle
    std::uint32_t Material = 0;           // into TGfxMeshData::Materials
};

struct TGfxMeshData {
    std::vector<TGfxMeshPart> Parts;
    std::vector<TGfxMeshMaterial> Materials;   // empty: the file has none
    std::uint32_t Faces() const noexcept;
    std::uint32_t Vertices() const noexcept;
};

class EGfxMeshError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws EGfxMeshError naming what is wrong: a missing or unreadable file, one that is no mesh, or one that
// fails validation. DesiredFacesCount −1 leaves the faces as they are.
TGfxMeshData LoadXMesh(const std::string& FileName, std::uint32_t Options, int DesiredFacesCount);
TGfxMeshData LoadXMesh(std::span<const std::uint8_t> Bytes, std::uint32_t Options, int DesiredFacesCount);
