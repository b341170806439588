#!/usr/bin/env python3
"""Cuts a part of a routable Polish-format map into 2 x 2 tile maps that the atlas joins.

usage: cut_tiles.py SOURCE.mp.gz [OUTPUT_DIRECTORY]

Made for the corpus's li2013.mp.gz (Liechtenstein, osm2mp output): writes
li-sw.mp, li-se.mp, li-nw.mp and li-ne.mp into the output directory (by
default the script's own). The tiles cover the window between the outer
lines of XS and YS and are cut by the middle ones; the rest of the map is
left out, and so are buildings (polygon type 0x13) and comment lines, to
keep the files small.

A road that cars may use is cut where its routed part (first to last route
node) crosses a line: the crossing point becomes a new route node, bound
(third number 1). Inside the window a cut point is in the two tiles that
meet there, and the atlas joins them at it; on the window's edge it is in
one tile only, where a map of the land beyond would join. Every piece of a
cut road gets a new road id and goes to the tile its first routed segment
lies in (or is left out, outside the window); a road without a crossing
keeps its id and goes by the same rule. Roads closed to cars are not in the
routing graph: they stay whole. Restrictions over kept, uncut roads of one
tile go to that tile; the others are dropped. Every other object goes to
the tile that the first point of its first geometry entry lies in. House
numbers and height levels of cut roads are dropped (they count points of
the whole road). Nothing is random: the output is the same on every run.
"""

import gzip
import os
import sys

# Lines of longitude and of latitude: the window's west edge, the cut, its east edge; the same from
# south to north. More digits than the map's points have, so that no point lies on a line.
XS = (9.48512345, 9.53123456, 9.57512345)
YS = (47.10512345, 47.16123456, 47.21512345)
TILES = ("sw", "se", "nw", "ne")
LEFT_OUT_POLYGONS = {0x13}


def read_sections(path):
    """The map's sections as (name, [(key, value), ...]), comments dropped."""
    sections, current = [], None
    with gzip.open(path, "rt", encoding="utf-8", newline="") as f:
        for line in f:
            line = line.rstrip("\r\n").lstrip(" ")
            if line.startswith("[END"):
                if current:
                    sections.append(current)
                current = None
            elif line.startswith("["):
                current = (line[1:line.index("]")], [])
            elif current and "=" in line and not line.startswith(";"):
                current[1].append(tuple(line.split("=", 1)))
    return sections


def value_of(pairs, name):
    return next((v for k, v in pairs if k.lower() == name), None)


def is_node_key(key):
    return key.lower().startswith("nod") and not key.lower().startswith("nodes")


def points(value):
    """(lon, lat) of each point of a geometry value "(lat,lon),(lat,lon),..."."""
    return [tuple(reversed([float(c) for c in pair.split(",")])) for pair in value.strip().strip("()").split("),(")]


def text(p):
    return "(%.7f,%.7f)" % (p[1], p[0])


def tile_of(p):
    """The tile index of a point, or None outside the window."""
    ix, iy = sum(x < p[0] for x in XS), sum(y < p[1] for y in YS)
    return (iy - 1) * 2 + ix - 1 if 1 <= ix <= 2 and 1 <= iy <= 2 else None


def crossings(p, q):
    """Where the segment p-q crosses the lines, as fractions of its length, in order."""
    ts = [(x - p[0]) / (q[0] - p[0]) for x in XS if (p[0] - x) * (q[0] - x) < 0]
    ts += [(y - p[1]) / (q[1] - p[1]) for y in YS if (p[1] - y) * (q[1] - y) < 0]
    return sorted(ts)


def cut_road(pairs, next_ids):
    """The road's pieces as (tile or None, pairs, cut)."""
    pts = points(value_of(pairs, "data0"))
    nodes = {}
    for key, value in pairs:
        if is_node_key(key):
            n = [int(x) for x in value.split(",")]
            nodes[min(n[0], len(pts) - 1)] = (n[1], n[2] if len(n) > 2 else 0)
    first, end = min(nodes), max(nodes)
    seq = []  # (point, (node id, bound flag) or None, is a cut point)
    for j, p in enumerate(pts):
        seq.append((p, nodes.get(j), False))
        if first <= j < end:
            q = pts[j + 1]
            for t in crossings(p, q):
                seq.append(((p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])), (next_ids["node"], 1), True))
                next_ids["node"] += 1
    bounds = [0] + [i for i, s in enumerate(seq) if s[2]] + [len(seq) - 1]
    cut = len(bounds) > 2
    rest = [(k, v) for k, v in pairs if not k.lower().startswith(("data", "roadid")) and not is_node_key(k) and
            not (cut and k.lower().startswith(("numbers", "hlevel")))]
    pieces = []
    for b in range(len(bounds) - 1):
        part = seq[bounds[b]:bounds[b + 1] + 1]
        at = [i for i, s in enumerate(part) if s[1]]
        road_id = value_of(pairs, "roadid")
        if cut:
            road_id = str(next_ids["road"])
            next_ids["road"] += 1
        out = [("Data0", ",".join(text(s[0]) for s in part)), ("RoadID", road_id)] + rest
        out += [("Nod%d" % k, "%d,%d,%d" % (i, part[i][1][0], part[i][1][1])) for k, i in enumerate(at)]
        p, q = part[at[0]][0], part[at[0] + 1][0]
        pieces.append((tile_of(((p[0] + q[0]) / 2, (p[1] + q[1]) / 2)), out, cut))
    return pieces


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__.split("\n\n")[1])
    out_dir = sys.argv[2] if len(sys.argv) == 3 else os.path.dirname(os.path.abspath(__file__))
    sections = read_sections(sys.argv[1])
    next_ids = {"road": 0, "node": 0}  # above every id of the map
    for name, pairs in sections:
        if name.upper() == "POLYLINE" and value_of(pairs, "roadid") is not None:
            next_ids["road"] = max(next_ids["road"], int(value_of(pairs, "roadid")) + 1)
            for key, value in pairs:
                if is_node_key(key):
                    next_ids["node"] = max(next_ids["node"], int(value.split(",")[1]) + 1)
    tiles = [[] for _ in TILES]
    header, shared, restrictions = None, [], []
    road_tile = {}  # id of a kept road that was not cut -> its tile
    for name, pairs in sections:
        kind, road_id = name.upper(), value_of(pairs, "roadid")
        geometry = next((v for k, v in pairs if k.lower().startswith("data")), None)
        if kind == "IMG ID":
            header = pairs
        elif kind == "RESTRICT":
            restrictions.append(pairs)
        elif geometry is None:
            shared.append((name, pairs))  # address lists and the like: in every tile
        elif kind == "POLYGON" and int(value_of(pairs, "type"), 0) in LEFT_OUT_POLYGONS:
            pass
        elif kind == "POLYLINE" and road_id is not None and \
                (value_of(pairs, "routeparams") or value_of(pairs, "routeparam")).split(",")[6] == "0":
            for tile, piece, cut in cut_road(pairs, next_ids):
                if tile is not None:
                    tiles[tile].append((name, piece))
                    if not cut:
                        road_tile[road_id] = tile
        else:
            tile = tile_of(points(geometry)[0])
            if tile is not None:
                tiles[tile].append((name, pairs))
                if road_id is not None:
                    road_tile[road_id] = tile
    for pairs in restrictions:
        found = {road_tile.get(r.strip()) for r in value_of(pairs, "traffroads").split(",")}
        if len(found) == 1 and None not in found:
            tiles[found.pop()].append(("Restrict", pairs))
    for t, suffix in enumerate(TILES):
        lines = ["[IMG ID]"]
        title = "Liechtenstein, tile " + suffix.upper()
        lines += ["%s=%s" % (k, title if k.lower() == "name" else v) for k, v in header]
        lines += ["[END-IMG ID]", ""]
        for name, pairs in shared + tiles[t]:
            lines += ["[%s]" % name] + ["%s=%s" % kv for kv in pairs] + ["[END]", ""]
        with open(os.path.join(out_dir, "li-%s.mp" % suffix), "w", encoding="utf-8", newline="\n") as f:
            f.write("\n".join(lines))


if __name__ == "__main__":
    main()
