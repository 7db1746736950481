/*
 * Loads a mesh from a file or from bytes in memory, in a process forked for the purpose, and
 * returns its triangle parts and materials. In the child, Assimp reads the scene with the steps
 * that Options select. Convert then turns each triangle mesh into a part holding interleaved
 * vertex bytes and indices, gathers the materials, and may run the meshoptimizer simplification.
 * The result is serialised and written to a pipe behind a one-byte tag: 'M' for a mesh, 'E' for an
 * error message. The parent collects the answer under a time limit, reaps the child and
 * deserialises the parts with the same field order.
 */
#include "Platform.Gfx.MeshFile.h"

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Always: triangles only, the frame hierarchy baked into the vertices, and Direct3D's own handedness,
// winding and texture rows (the reader turns ".x" files right-handed; this turns them back).
constexpr unsigned BaseSteps = aiProcess_Triangulate | aiProcess_PreTransformVertices | aiProcess_ConvertToLeftHanded |
                               aiProcess_SortByPType;

// The base steps plus those each option flag adds; gmClean and gmOptimize may both add
// aiProcess_JoinIdenticalVertices, and the bitwise or keeps it once.
unsigned Steps(std::uint32_t Options)
{
    unsigned steps = BaseSteps;
    if (Options & gmClean)
        steps |= aiProcess_FindDegenerates | aiProcess_JoinIdenticalVertices | aiProcess_FindInvalidData;
    if (Options & gmValidate)
        steps |= aiProcess_ValidateDataStructure;
    if (Options & gmOptimize)
        steps |= aiProcess_JoinIdenticalVertices | aiProcess_ImproveCacheLocality;
    return steps;
}

// The material's colour under Key, or Default when the material has no such key.
TGfxColorValue Colour(const aiMaterial& M, const char* Key, unsigned Type, unsigned Index, TGfxColorValue Default)
{
    aiColor4D c;
    return M.Get(Key, Type, Index, c) == AI_SUCCESS ? TGfxColorValue{c.r, c.g, c.b, c.a} : Default;
}

// A key the material lacks keeps the default given here, or TGfxMaterial's own for Power. Only the
// first diffuse texture is taken.
TGfxMeshMaterial Material(const aiMaterial& M)
{
    TGfxMeshMaterial result;
    TGfxMaterial& m = result.Material;
    m.Diffuse = Colour(M, AI_MATKEY_COLOR_DIFFUSE, {1, 1, 1, 1});
    // Opacity overrides the diffuse colour's alpha, so a material with opacity 0.5 draws its
    // diffuse at alpha 0.5.
    float opacity = 1;
    if (M.Get(AI_MATKEY_OPACITY, opacity) == AI_SUCCESS)
        m.Diffuse.A = opacity;
    m.Ambient = Colour(M, AI_MATKEY_COLOR_AMBIENT, {0, 0, 0, 1});
    m.Specular = Colour(M, AI_MATKEY_COLOR_SPECULAR, {0, 0, 0, 1});
    m.Emissive = Colour(M, AI_MATKEY_COLOR_EMISSIVE, {0, 0, 0, 1});
    float power = 0;
    if (M.Get(AI_MATKEY_SHININESS, power) == AI_SUCCESS)
        m.Power = power;
    aiString texture;
    if (M.GetTexture(aiTextureType_DIFFUSE, 0, &texture) == AI_SUCCESS)
        result.TextureFile = texture.C_Str();
    return result;
}

// Writes through memcpy, so At needs no float alignment, and moves At past the value for the next
// field.
void Put(std::uint8_t*& At, float Value)
{
    std::memcpy(At, &Value, sizeof Value);
    At += sizeof Value;
}

// Vertices are written in the order position, normal, first texture coordinate (u and v only). The
// buffer is sized by GfxVertexSize of the format, and that layout must match this order.
TGfxMeshPart Part(const aiMesh& Mesh)
{
    TGfxMeshPart part;
    part.Format = vfPosition | (Mesh.HasNormals() ? vfNormal : 0u) | (Mesh.HasTextureCoords(0) ? vfTexture : 0u);
    part.VertexCount = Mesh.mNumVertices;
    part.Material = Mesh.mMaterialIndex;
    part.Vertices.resize(static_cast<size_t>(part.VertexCount) * GfxVertexSize(part.Format));
    std::uint8_t* at = part.Vertices.data();
    for (unsigned i = 0; i < Mesh.mNumVertices; ++i) {
        Put(at, Mesh.mVertices[i].x), Put(at, Mesh.mVertices[i].y), Put(at, Mesh.mVertices[i].z);
        if (part.Format & vfNormal)
            Put(at, Mesh.mNormals[i].x), Put(at, Mesh.mNormals[i].y), Put(at, Mesh.mNormals[i].z);
        if (part.Format & vfTexture)
            Put(at, Mesh.mTextureCoords[0][i].x), Put(at, Mesh.mTextureCoords[0][i].y);
    }
    // Only faces of exactly three indices are kept; after triangulation, faces of any other size
    // are lines or points and are dropped.
    for (unsigned f = 0; f < Mesh.mNumFaces; ++f)
        if (Mesh.mFaces[f].mNumIndices == 3)
            part.Indices.insert(part.Indices.end(), Mesh.mFaces[f].mIndices, Mesh.mFaces[f].mIndices + 3);
    return part;
}

// Each part down to its share of the faces asked for, as far as meshoptimizer can without tearing it.
void Simplify(TGfxMeshData& Data, int DesiredFacesCount)
{
    // Nothing happens for a negative count, for an empty mesh, or for a count that is not below
    // the current one.
    const std::uint32_t faces = Data.Faces();
    if (DesiredFacesCount < 0 || faces == 0 || static_cast<std::uint32_t>(DesiredFacesCount) >= faces)
        return;
    for (TGfxMeshPart& part : Data.Parts) {
        // Each part keeps its share of the total. A part of 1000 faces in a mesh of 2000, with 500
        // asked for, gets 1000 × 500 / 2000 = 250 faces, a target of 750 indices. The vertices are
        // left as they are; only the index list shrinks.
        const std::size_t target = static_cast<std::size_t>(part.Indices.size() / 3 * static_cast<double>(DesiredFacesCount) / faces) * 3;
        std::vector<std::uint32_t> simplified(part.Indices.size());
        const std::size_t stride = GfxVertexSize(part.Format);
        // The positions are the first three floats of each vertex (Part writes them first), read
        // with the vertex's full stride.
        const auto* positions = reinterpret_cast<const float*>(part.Vertices.data());
        const std::size_t count = meshopt_simplify(simplified.data(), part.Indices.data(), part.Indices.size(), positions,
                                                   part.VertexCount, stride, target, 0.05f, 0, nullptr);
        simplified.resize(count);
        part.Indices = std::move(simplified);
    }
}

TGfxMeshData Convert(const aiScene* Scene, const std::string& What, std::uint32_t Options, int DesiredFacesCount)
{
    // An incomplete scene counts as holding no mesh at all.
    if (!Scene || (Scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) || !Scene->HasMeshes())
        throw EGfxMeshError(What + " holds no mesh");
    TGfxMeshData data;
    // With aiProcess_SortByPType, each mesh holds a single kind of primitive, so this keeps the
    // triangle meshes whole and skips the line and point meshes.
    for (unsigned i = 0; i < Scene->mNumMeshes; ++i)
        if (Scene->mMeshes[i]->mPrimitiveTypes & aiPrimitiveType_TRIANGLE)
            data.Parts.push_back(Part(*Scene->mMeshes[i]));
    if (data.Parts.empty() || data.Faces() == 0)
        throw EGfxMeshError(What + " holds no triangles");
    // A file without materials gets the reader's default: one unnamed material of 50 % grey (or Assimp's
    // named default). It is not the file's, and such a mesh draws white here.
    bool onlyDefault = false;
    // The default is spotted in two ways: by Assimp's default name, or by an empty name with 50 %
    // grey diffuse and no texture.
    if (Scene->mNumMaterials == 1) {
        const aiMaterial& m = *Scene->mMaterials[0];
        const std::string name = m.GetName().C_Str();
        const TGfxColorValue diffuse = Colour(m, AI_MATKEY_COLOR_DIFFUSE, {});
        onlyDefault = name == AI_DEFAULT_MATERIAL_NAME ||
                      (name.empty() && diffuse == TGfxColorValue{0.5f, 0.5f, 0.5f, 1} && m.GetTextureCount(aiTextureType_DIFFUSE) == 0);
    }
    if (!onlyDefault)
        for (unsigned i = 0; i < Scene->mNumMaterials; ++i)
            data.Materials.push_back(Material(*Scene->mMaterials[i]));
    // With only the default, every part points at material 0 of an empty list. Otherwise an index
    // beyond the list is clamped to its last entry.
    for (TGfxMeshPart& part : data.Parts)
        part.Material = onlyDefault ? 0 : std::min<std::uint32_t>(part.Material, static_cast<std::uint32_t>(data.Materials.size() - 1));
    if (Options & gmSimplify)
        Simplify(data, DesiredFacesCount);
    return data;
}

} // namespace

// Each part's index count divided by three, summed over the parts.
std::uint32_t TGfxMeshData::Faces() const noexcept
{
    std::uint32_t n = 0;
    for (const TGfxMeshPart& p : Parts)
        n += static_cast<std::uint32_t>(p.Indices.size() / 3);
    return n;
}

std::uint32_t TGfxMeshData::Vertices() const noexcept
{
    std::uint32_t n = 0;
    for (const TGfxMeshPart& p : Parts)
        n += p.VertexCount;
    return n;
}

namespace {

// ---- The parts handed from the reading process to the program, field by field.

template <class T>
void Write(std::vector<std::uint8_t>& Out, const T& Value)
{
    // The raw bytes of the value. The child runs the same program, so both ends share the layout
    // of every type written.
    const auto* p = reinterpret_cast<const std::uint8_t*>(&Value);
    Out.insert(Out.end(), p, p + sizeof Value);
}

// A 64-bit length, then the bytes. A texture path of 5 characters takes 8 + 5 = 13 bytes.
void WriteBytes(std::vector<std::uint8_t>& Out, const void* Data, std::size_t Size)
{
    Write(Out, static_cast<std::uint64_t>(Size));
    const auto* p = static_cast<const std::uint8_t*>(Data);
    Out.insert(Out.end(), p, p + Size);
}

// Layout: the part count; for each part its format, vertex count, material, vertex bytes and index
// bytes; then the material count; for each material the TGfxMaterial as raw bytes and its texture
// path.
std::vector<std::uint8_t> Serialize(const TGfxMeshData& Data)
{
    std::vector<std::uint8_t> out;
    Write(out, static_cast<std::uint32_t>(Data.Parts.size()));
    for (const TGfxMeshPart& p : Data.Parts) {
        Write(out, p.Format), Write(out, p.VertexCount), Write(out, p.Material);
        WriteBytes(out, p.Vertices.data(), p.Vertices.size());
        WriteBytes(out, p.Indices.data(), p.Indices.size() * sizeof(std::uint32_t));
    }
    Write(out, static_cast<std::uint32_t>(Data.Materials.size()));
    for (const TGfxMeshMaterial& m : Data.Materials) {
        Write(out, m.Material);
        WriteBytes(out, m.TextureFile.data(), m.TextureFile.size());
    }
    return out;
}

class TReader {
public:
    explicit TReader(std::span<const std::uint8_t> Bytes) : FBytes(Bytes) {}
    template <class T>
    T Read()
    {
        T value;
        std::memcpy(&value, Take(sizeof value), sizeof value);
        return value;
    }
    std::span<const std::uint8_t> ReadBytes()
    {
        const auto size = Read<std::uint64_t>();
        // The length is checked against the bytes left while still 64 bits wide, so it cannot be
        // cut down by the narrowing to size_t.
        if (size > FBytes.size() - FAt)
            throw EGfxMeshError("the mesh reader handed back less than it said");
        return {Take(static_cast<std::size_t>(size)), static_cast<std::size_t>(size)};
    }

private:
    // Each read goes through this cursor, so a truncated or wrongly sized answer throws instead of
    // reading past the end.
    const std::uint8_t* Take(std::size_t Size)
    {
        if (Size > FBytes.size() - FAt)
            throw EGfxMeshError("the mesh reader handed back less than it said");
        const std::uint8_t* p = FBytes.data() + FAt;
        FAt += Size;
        return p;
    }
    std::span<const std::uint8_t> FBytes;
    std::size_t FAt = 0;
};

TGfxMeshData Deserialize(std::span<const std::uint8_t> Bytes)
{
    TReader in(Bytes);
    TGfxMeshData data;
    const auto parts = in.Read<std::uint32_t>();
    for (std::uint32_t i = 0; i < parts; ++i) {
        TGfxMeshPart p;
        p.Format = in.Read<TGfxVertexFormat>();
        p.VertexCount = in.Read<std::uint32_t>();
        p.Material = in.Read<std::uint32_t>();
        const auto vertices = in.ReadBytes();
        p.Vertices.assign(vertices.begin(), vertices.end());
        const auto indices = in.ReadBytes();
        // Any trailing bytes short of a whole index are ignored.
        p.Indices.resize(indices.size() / sizeof(std::uint32_t));
        std::memcpy(p.Indices.data(), indices.data(), p.Indices.size() * sizeof(std::uint32_t));
        data.Parts.push_back(std::move(p));
    }
    const auto materials = in.Read<std::uint32_t>();
    for (std::uint32_t i = 0; i < materials; ++i) {
        TGfxMeshMaterial m;
        m.Material = in.Read<TGfxMaterial>();
        const auto file = in.ReadBytes();
        m.TextureFile.assign(file.begin(), file.end());
        data.Materials.push_back(std::move(m));
    }
    return data;
}

constexpr int ReaderTimeoutMs = 30'000;

// Retries after a signal interrupts the write, and carries on after partial writes until every
// byte is sent. A write that returns 0 or any other error fails.
bool WriteAll(int Fd, const std::vector<std::uint8_t>& Bytes)
{
    for (std::size_t at = 0; at < Bytes.size();) {
        const ssize_t n = ::write(Fd, Bytes.data() + at, Bytes.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// Runs Read in a process of its own: Assimp's reader crashes on some damaged files, and a damaged file
// must not take the program with it. The parts come back through a pipe; a reader that crashes, or takes
// longer than half a minute, is a damaged file.
TGfxMeshData ReadIsolated(const std::function<TGfxMeshData()>& Read)
{
    // O_CLOEXEC keeps the pipe's ends out of any program the process later executes.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw EGfxMeshError(std::string("cannot start the mesh reader: ") + std::strerror(errno));
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw EGfxMeshError(std::string("cannot start the mesh reader: ") + std::strerror(errno));
    }
    if (child == 0) {
        // A crash here is the reader's, not the program's: no handler of the program's may log it as its own.
        for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
            std::signal(sig, SIG_DFL);
        ::close(fds[0]);
        // The 'E' tag is in place first, so an exception's message lands right after it. On
        // success the buffer is replaced, and 'M' is put in front of the serialised mesh.
        std::vector<std::uint8_t> out{'E'};
        try {
            out = Serialize(Read());
            out.insert(out.begin(), 'M');
        } catch (const std::exception& e) {
            const std::string text = e.what();
            out.insert(out.end(), text.begin(), text.end());
        }
        ::_exit(WriteAll(fds[1], out) ? 0 : 1);
    }
    ::close(fds[1]);
    std::vector<std::uint8_t> answer;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ReaderTimeoutMs);
    bool timedOut = false;
    for (std::uint8_t buffer[65536];;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        pollfd p{fds[0], POLLIN, 0};
        // The wait is the time left until the deadline. Once that is spent, poll is not called,
        // ready is 0, and the child is killed as timed out.
        const int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            timedOut = true;
            ::kill(child, SIGKILL);
            break;
        }
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        answer.insert(answer.end(), buffer, buffer + n);
    }
    ::close(fds[0]);
    int status = 0;
    // Reaps the child, whether it ended, crashed or was killed, so no zombie is left; a signal
    // that interrupts the wait restarts it.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The checks run in order: a timeout first, since the kill also shows as a signal; then a
    // crash; then a missing or unknown tag.
    if (timedOut)
        throw EGfxMeshError("the mesh reader took longer than " + std::to_string(ReaderTimeoutMs / 1000) + " s on it");
    if (WIFSIGNALED(status))
        throw EGfxMeshError("the mesh reader crashed on it (signal " + std::to_string(WTERMSIG(status)) + "): the file is damaged");
    if (answer.empty() || (answer[0] != 'M' && answer[0] != 'E'))
        throw EGfxMeshError("the mesh reader ended without an answer");
    if (answer[0] == 'E')
        throw EGfxMeshError(std::string(answer.begin() + 1, answer.end()));
    // The tag byte is skipped. An answer the child wrote only in part fails in TReader.
    return Deserialize(std::span<const std::uint8_t>(answer).subspan(1));
}

} // namespace

TGfxMeshData LoadXMesh(const std::string& FileName, std::uint32_t Options, int DesiredFacesCount)
{
    // The lambda runs in the forked child, whose copy of memory still holds FileName, so capturing
    // by reference is enough.
    return ReadIsolated([&] {
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(FileName, Steps(Options));
        if (!scene)
            throw EGfxMeshError(importer.GetErrorString());
        return Convert(scene, "\"" + FileName + "\"", Options, DesiredFacesCount);
    });
}

TGfxMeshData LoadXMesh(std::span<const std::uint8_t> Bytes, std::uint32_t Options, int DesiredFacesCount)
{
    return ReadIsolated([&] {
        Assimp::Importer importer;
        // The "x" hint tells Assimp which format to expect, since bytes in memory carry no file
        // name.
        const aiScene* scene = importer.ReadFileFromMemory(Bytes.data(), Bytes.size(), Steps(Options), "x");
        if (!scene)
            throw EGfxMeshError(importer.GetErrorString());
        return Convert(scene, "the mesh", Options, DesiredFacesCount);
    });
}
