#include "Platform.Gfx.Line.h"

#include "Platform.Gfx.Device.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr TGfxVertexFormat LineFormat = vfScreenPosition | vfDiffuse;
constexpr float MiterLimit = 4;   // a sharper corner is cut at four half widths from its point

struct TVec {
    float X, Y;
};

TVec Normalized(TVec V)
{
    const float length = std::sqrt(V.X * V.X + V.Y * V.Y);
    return length > 0 ? TVec{V.X / length, V.Y / length} : TVec{0, 0};
}

TGfxColor WithAlpha(TGfxColor Color, float Factor)
{
    const auto alpha = static_cast<std::uint32_t>(std::lround(static_cast<float>(Color >> 24) * std::clamp(Factor, 0.0f, 1.0f)));
    return (Color & 0x00FFFFFF) | alpha << 24;
}

} // namespace

HRESULT TGfxLine::Begin(TGfxDevice& Device, bool Blend)
{
    if (FDevice)
        return E_UNEXPECTED;
    FDevice = &Device;
    FBlend = Blend || FAntialias;
    FSavedStates = Device.RenderStates();
    TGfxRenderStates& s = Device.RenderStates();
    s.Lighting = false;
    s.FogEnable = false;
    s.AlphaTestEnable = false;
    s.CullMode = TGfxCull::None;
    s.FillMode = TGfxFill::Solid;
    s.AlphaBlendEnable = FBlend;
    s.SrcBlend = TGfxBlend::SrcAlpha;
    s.DestBlend = TGfxBlend::InvSrcAlpha;
    FVertices.clear();
    FTriangles = 0;
    return S_OK;
}

void TGfxLine::AddPath(std::span<const TPathPoint> Path, TGfxColor Color)
{
    // Points that repeat the one before add no direction.
    std::vector<TPathPoint> p;
    p.reserve(Path.size());
    for (const TPathPoint& q : Path)
        if (p.empty() || q.X != p.back().X || q.Y != p.back().Y)
            p.push_back(q);
    if (p.size() < 2 || FWidth <= 0)
        return;
    const std::size_t n = p.size();
    const bool closed = n > 2 && p.front().X == p.back().X && p.front().Y == p.back().Y;
    std::vector<TVec> normals(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const TVec d = Normalized({p[i + 1].X - p[i].X, p[i + 1].Y - p[i].Y});
        normals[i] = {-d.Y, d.X};
    }
    // The offset of each point: the segment's normal at an open end, the mitre between two segments.
    std::vector<TVec> offsets(n);
    for (std::size_t i = 0; i < n; ++i) {
        const bool first = i == 0, last = i == n - 1;
        if (!closed && (first || last)) {
            offsets[i] = normals[first ? 0 : n - 2];
            continue;
        }
        const TVec before = normals[first ? n - 2 : i - 1], after = normals[last ? 0 : i];
        TVec miter = Normalized({before.X + after.X, before.Y + after.Y});
        if (miter.X == 0 && miter.Y == 0)
            miter = after;   // the line turns right back
        const float cosine = miter.X * after.X + miter.Y * after.Y;
        const float scale = std::min(1 / std::max(cosine, 1e-6f), MiterLimit);
        offsets[i] = {miter.X * scale, miter.Y * scale};
    }
    // Across the line: outer edge, inner edge, inner edge, outer edge. Antialiased, the alpha falls from the
    // inner edges to none at the outer ones, one pixel further out; a line thinner than a pixel keeps its
    // coverage in its alpha.
    const float half = FWidth / 2;
    float inner = half, outer = half, core = 1;
    if (FAntialias) {
        inner = std::max(half - 0.5f, 0.0f);
        outer = half + 0.5f;
        core = std::min(FWidth, 1.0f);
    }
    const float across[4] = {-outer, -inner, inner, outer};
    const TGfxColor colours[4] = {WithAlpha(Color, FAntialias ? 0 : core), WithAlpha(Color, core), WithAlpha(Color, core),
                                  WithAlpha(Color, FAntialias ? 0 : core)};
    const auto vertex = [&](std::size_t Point, int Edge) {
        const TPathPoint& q = p[Point];
        const float values[4] = {q.X + offsets[Point].X * across[Edge], q.Y + offsets[Point].Y * across[Edge], q.Z, q.Rhw};
        const std::size_t at = FVertices.size();
        FVertices.resize(at + GfxVertexSize(LineFormat));
        std::memcpy(&FVertices[at], values, sizeof values);
        std::memcpy(&FVertices[at + sizeof values], &colours[Edge], sizeof(TGfxColor));
    };
    const int firstBand = FAntialias ? 0 : 1, lastBand = FAntialias ? 3 : 2;
    for (std::size_t i = 0; i + 1 < n; ++i)
        for (int band = firstBand; band < lastBand; ++band) {
            // Two triangles between edges band and band + 1 of points i and i + 1.
            vertex(i, band), vertex(i + 1, band), vertex(i + 1, band + 1);
            vertex(i, band), vertex(i + 1, band + 1), vertex(i, band + 1);
            FTriangles += 2;
        }
}

HRESULT TGfxLine::Draw(std::span<const TGfxPoint2> Points, TGfxColor Color)
{
    if (!FDevice)
        return E_UNEXPECTED;
    std::vector<TPathPoint> path;
    path.reserve(Points.size());
    for (const TGfxPoint2& q : Points) {
        if (!std::isfinite(q.X) || !std::isfinite(q.Y))
            return E_INVALIDARG;
        path.push_back({q.X, q.Y, 0, 1});
    }
    AddPath(path, Color);
    return S_OK;
}

HRESULT TGfxLine::DrawTransform(std::span<const TGfxVector3> Points, const TGfxMatrix& Transform, TGfxColor Color)
{
    if (!FDevice)
        return E_UNEXPECTED;
    const auto& m = Transform.M;
    const TRect viewport = FDevice->Viewport();
    struct TClip {
        float X, Y, Z, W;
    };
    const auto toClip = [&m](const TGfxVector3& P) {
        return TClip{P.X * m[0] + P.Y * m[4] + P.Z * m[8] + m[12], P.X * m[1] + P.Y * m[5] + P.Z * m[9] + m[13],
                     P.X * m[2] + P.Y * m[6] + P.Z * m[10] + m[14], P.X * m[3] + P.Y * m[7] + P.Z * m[11] + m[15]};
    };
    // Clip space to the viewport's pixels (centres on whole coordinates), with depth and 1/w kept.
    const auto toTarget = [&viewport](const TClip& C) {
        const float w = C.W;
        return TPathPoint{static_cast<float>(viewport.Left) + (C.X / w + 1) * 0.5f * static_cast<float>(viewport.Width()),
                          static_cast<float>(viewport.Top) + (1 - C.Y / w) * 0.5f * static_cast<float>(viewport.Height()), C.Z / w, 1 / w};
    };
    // Each segment cut at the near plane (z = 0 in clip space); what lies in front is drawn, a polyline
    // split in pieces where it passes behind the camera.
    std::vector<TPathPoint> path;
    const auto flush = [&] {
        AddPath(path, Color);
        path.clear();
    };
    for (std::size_t i = 0; i + 1 < Points.size(); ++i) {
        TClip a = toClip(Points[i]), b = toClip(Points[i + 1]);
        if (!std::isfinite(a.X + a.Y + a.Z + a.W + b.X + b.Y + b.Z + b.W))
            return E_INVALIDARG;
        const bool aIn = a.Z >= 0 && a.W > 0, bIn = b.Z >= 0 && b.W > 0;
        if (!aIn && !bIn) {
            flush();
            continue;
        }
        const auto cut = [](const TClip& In, const TClip& Out) {
            const float t = In.Z / (In.Z - Out.Z);
            return TClip{In.X + (Out.X - In.X) * t, In.Y + (Out.Y - In.Y) * t, 0, In.W + (Out.W - In.W) * t};
        };
        if (!aIn)
            a = cut(b, a);
        if (path.empty())
            path.push_back(toTarget(a));
        path.push_back(toTarget(bIn ? b : cut(a, b)));
        if (!bIn)
            flush();
    }
    flush();
    return S_OK;
}

HRESULT TGfxLine::End()
{
    if (!FDevice)
        return E_UNEXPECTED;
    HRESULT result = S_OK;
    if (FTriangles > 0) {
        FDevice->SetTexture(nullptr);
        result = FDevice->DrawPrimitiveUP(TGfxPrimitive::TriangleList, LineFormat, FTriangles, FVertices);
    }
    FDevice->RenderStates() = FSavedStates;
    FDevice = nullptr;
    FVertices.clear();
    FTriangles = 0;
    return result;
}
