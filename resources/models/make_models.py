#!/usr/bin/env python3
# Writes the HUD's own models as DirectX text ".x" files: simple, recognisable shapes with materials,
# metres, y up, z ahead, triangles clockwise seen from outside (the engine's front faces).
#   waypoint.x      a diamond (octahedron) 2 m high, standing on its lower tip at the waypoint
#   home-station.x  a house: a 4 × 3 × 4 m body under a pyramid roof, its door facing -z
#   drone.x         a quadcopter about 0.5 m across: a body, four arms, four rotor discs
import math


def normalise(v):
    n = math.sqrt(sum(c * c for c in v)) or 1
    return tuple(c / n for c in v)


class Mesh:
    def __init__(self):
        self.vertices, self.faces, self.material_ids, self.materials = [], [], [], []

    def material(self, name, rgba, power=10):
        self.materials.append((name, rgba, power))
        return len(self.materials) - 1

    def triangle(self, a, b, c, material):
        # Made clockwise seen from outside: the normal (b - a) x (c - a) of a left-handed system points
        # away from the shape's centre.
        base = len(self.vertices)
        self.vertices += [a, b, c]
        self.faces.append((base, base + 1, base + 2))
        self.material_ids.append(material)

    def quad(self, a, b, c, d, material):
        self.triangle(a, b, c, material)
        self.triangle(a, c, d, material)

    def text(self, name):
        v, f = self.vertices, self.faces
        out = ["xof 0303txt 0032", "", f"Mesh {name} {{", f" {len(v)};"]
        out += [f" {x:.4f};{y:.4f};{z:.4f};" + ("," if i < len(v) - 1 else ";") for i, (x, y, z) in enumerate(v)]
        out.append(f" {len(f)};")
        out += [f" 3;{a},{b},{c};" + ("," if i < len(f) - 1 else ";") for i, (a, b, c) in enumerate(f)]
        out += [" MeshMaterialList {", f"  {len(self.materials)};", f"  {len(f)};",
                "  " + ",\n  ".join(str(m) for m in self.material_ids) + ";;"]
        for mname, rgba, power in self.materials:
            out += [f"  Material {mname} {{", "   " + ";".join(f"{c:.6f}" for c in rgba) + ";;", f"   {power:.6f};",
                    "   0.200000;0.200000;0.200000;;", "   0.000000;0.000000;0.000000;;", "  }"]
        out += [" }", "}"]
        return "\n".join(out) + "\n"


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def sub(a, b):
    return tuple(x - y for x, y in zip(a, b))


def outward(mesh, centre, a, b, c, material):
    # Left-handed: (b - a) x (c - a) points to the viewer for a clockwise triangle.
    n = cross(sub(b, a), sub(c, a))
    mid = tuple(sum(p) / 3 for p in zip(a, b, c))
    if sum(x * y for x, y in zip(n, sub(mid, centre))) < 0:
        b, c = c, b
    mesh.triangle(a, b, c, material)


def box(mesh, lo, hi, material):
    (x0, y0, z0), (x1, y1, z1) = lo, hi
    centre = ((x0 + x1) / 2, (y0 + y1) / 2, (z0 + z1) / 2)
    corners = [(x, y, z) for x in (x0, x1) for y in (y0, y1) for z in (z0, z1)]
    faces = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]
    for a, b, c, d in faces:
        outward(mesh, centre, corners[a], corners[b], corners[c], material)
        outward(mesh, centre, corners[a], corners[c], corners[d], material)


def waypoint():
    m = Mesh()
    gold = m.material("Waypoint", (1.0, 0.8, 0.1, 1.0), 20)
    top, bottom, centre = (0, 2, 0), (0, 0, 0), (0, 1, 0)
    ring = [(0.6 * math.cos(k * math.pi / 2), 1, 0.6 * math.sin(k * math.pi / 2)) for k in range(4)]
    for k in range(4):
        a, b = ring[k], ring[(k + 1) % 4]
        outward(m, centre, top, a, b, gold)
        outward(m, centre, bottom, a, b, gold)
    return m


def home_station():
    m = Mesh()
    walls = m.material("Walls", (0.9, 0.9, 0.85, 1.0))
    roof = m.material("Roof", (0.7, 0.15, 0.1, 1.0))
    door = m.material("Door", (0.3, 0.2, 0.1, 1.0))
    box(m, (-2, 0, -2), (2, 3, 2), walls)
    apex, centre = (0, 5, 0), (0, 3.5, 0)
    eaves = [(-2.2, 3, -2.2), (2.2, 3, -2.2), (2.2, 3, 2.2), (-2.2, 3, 2.2)]
    for k in range(4):
        outward(m, centre, apex, eaves[k], eaves[(k + 1) % 4], roof)
    outward(m, centre, eaves[0], eaves[1], eaves[2], roof)
    outward(m, centre, eaves[0], eaves[2], eaves[3], roof)
    box(m, (-0.5, 0, -2.05), (0.5, 2, -2.0), door)
    return m


def drone():
    m = Mesh()
    body = m.material("Body", (0.15, 0.15, 0.18, 1.0), 30)
    arms = m.material("Arms", (0.3, 0.3, 0.3, 1.0))
    front = m.material("FrontRotors", (0.9, 0.2, 0.2, 0.8))
    back = m.material("BackRotors", (0.2, 0.6, 0.9, 0.8))
    box(m, (-0.08, -0.03, -0.1), (0.08, 0.03, 0.1), body)
    for sx in (-1, 1):
        for sz in (-1, 1):
            tip = (0.2 * sx, 0, 0.2 * sz)
            box(m, (min(0, tip[0]) - 0.01, -0.01, min(0, tip[2]) - 0.01), (max(0, tip[0]) + 0.01, 0.01, max(0, tip[2]) + 0.01), arms)
            disc = front if sz > 0 else back
            centre = (tip[0], 0.03, tip[2])
            rim = [(tip[0] + 0.09 * math.cos(k * math.pi / 6), 0.03, tip[2] + 0.09 * math.sin(k * math.pi / 6)) for k in range(12)]
            for k in range(12):
                a, b = rim[k], rim[(k + 1) % 12]
                outward(m, (tip[0], -1, tip[2]), centre, a, b, disc)   # seen from above
                outward(m, (tip[0], 1, tip[2]), centre, a, b, disc)    # and from below
    return m


for file, model, name in (("waypoint.x", waypoint(), "Waypoint"), ("home-station.x", home_station(), "HomeStation"),
                          ("drone.x", drone(), "Drone")):
    open(file, "w").write(model.text(name))
