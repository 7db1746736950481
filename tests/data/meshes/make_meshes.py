#!/usr/bin/env python3
# Writes the cubes of the mesh tests as DirectX text ".x" files: 12 triangles, clockwise seen from outside
# (the engine's front faces), one with two materials (the front face, at z = -1, half-transparent green;
# the rest opaque red) and one with none.
verts = [(-1, -1, -1), (-1, 1, -1), (1, 1, -1), (1, -1, -1), (-1, -1, 1), (-1, 1, 1), (1, 1, 1), (1, -1, 1)]
faces = [(0, 1, 2), (0, 2, 3),   # front, z = -1
         (7, 6, 5), (7, 5, 4),   # back, z = +1
         (4, 5, 1), (4, 1, 0),   # left, x = -1
         (3, 2, 6), (3, 6, 7),   # right, x = +1
         (1, 5, 6), (1, 6, 2),   # top, y = +1
         (4, 0, 3), (4, 3, 7)]   # bottom, y = -1


def material(name, rgba):
    return [f"  Material {name} {{", "   " + ";".join(f"{c:.6f}" for c in rgba) + ";;", "   10.000000;",
            "   0.000000;0.000000;0.000000;;", "   0.000000;0.000000;0.000000;;", "  }"]


def mesh(materials):
    out = ["xof 0303txt 0032", "", "Mesh Cube {", f" {len(verts)};"]
    out += [f" {x:.1f};{y:.1f};{z:.1f};" + ("," if i < len(verts) - 1 else ";") for i, (x, y, z) in enumerate(verts)]
    out.append(f" {len(faces)};")
    out += [f" 3;{a},{b},{c};" + ("," if i < len(faces) - 1 else ";") for i, (a, b, c) in enumerate(faces)]
    if materials:
        ids = [1, 1] + [0] * 10
        out += [" MeshMaterialList {", "  2;", f"  {len(faces)};", "  " + ",\n  ".join(str(i) for i in ids) + ";;"]
        out += material("Red", (1, 0, 0, 1)) + material("HalfGreen", (0, 1, 0, 0.5)) + [" }"]
    out.append("}")
    return "\n".join(out) + "\n"


open("two-materials.x", "w").write(mesh(True))
open("no-materials.x", "w").write(mesh(False))
