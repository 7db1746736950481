// Any bytes as a DirectX ".x" mesh, read with every preparation option the first byte sets: a file that
// is broken, truncated or no mesh is refused with an EGfxMeshError, never a crash, a hang or a read
// outside the bytes; a mesh that is read has indices inside its vertices.

#include "Platform.Gfx.MeshFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size < 2)
        return 0;
    const std::uint32_t options = Data[0] & 0x1F;
    const int desiredFaces = Data[1] == 0xFF ? -1 : Data[1];
    try {
        const TGfxMeshData mesh = LoadXMesh(std::span<const std::uint8_t>(Data + 2, Size - 2), options, desiredFaces);
        for (const TGfxMeshPart& part : mesh.Parts) {
            if (part.Vertices.size() != static_cast<std::size_t>(part.VertexCount) * GfxVertexSize(part.Format) || part.Indices.size() % 3 != 0)
                std::abort();
            for (const std::uint32_t index : part.Indices)
                if (index >= part.VertexCount)
                    std::abort();
            if (!mesh.Materials.empty() && part.Material >= mesh.Materials.size())
                std::abort();
        }
    } catch (const EGfxMeshError&) {
    }
    return 0;
}
