"""Decoders of the result documents the services return: the payload of a
result document of a given kind, a classification hierarchy and a
realization."""

from __future__ import annotations

import hashlib
import struct

__all__ = ["payload", "decode_hierarchy", "decode_realization"]


def payload(document: bytes, kind: int) -> tuple[int, bytes]:
    assert document[:8] == b"TRNWTRS\x00"
    version, doc_kind, reserved, total, count, reserved2 = struct.unpack_from("<HHIQII", document, 8)
    assert (version, doc_kind, reserved, reserved2) == (1, kind, 0, 0)
    assert total == len(document)
    assert document[32:64] == hashlib.sha256(document[64:]).digest()
    return count, document[64:]


def decode_hierarchy(document: bytes):
    count, body = payload(document, 3)
    words = struct.unpack(f"<{len(body) // 4}I", body)
    nodes, members, edges, top, bottom, z1, z2 = words[:7]
    assert (z1, z2) == (0, 0) and count == nodes >= 1 and top < nodes and bottom < nodes
    assert len(body) == 28 + 4 * (nodes + members) + 8 * edges
    ends = words[7:7 + nodes]
    assert ends[-1] == members
    flat = words[7 + nodes:7 + nodes + members]
    groups, start = [], 0
    for end in ends:
        groups.append(list(flat[start:end]))
        start = end
    e = words[7 + nodes + members:]
    return groups, [(e[i], e[i + 1]) for i in range(0, len(e), 2)], top, bottom


def decode_realization(document: bytes):
    count, body = payload(document, 4)
    w = struct.unpack(f"<{len(body) // 4}I", body)
    g, m, dtr, dtv, otr, otv, drr, drv, pairs, zero = w[:10]
    assert zero == 0 and count == g
    pos = 10
    offsets = w[pos:pos + g + 1]
    pos += g + 1
    flat = w[pos:pos + m]
    pos += m
    groups = [list(flat[offsets[i]:offsets[i + 1]]) for i in range(g)]

    def rows(n, width, values):
        nonlocal pos
        heads = [w[pos + width * i:pos + width * (i + 1)] for i in range(n)]
        pos += width * n
        vals = w[pos:pos + values]
        pos += values
        return [tuple(h[:-2]) + (list(vals[h[-2]:h[-2] + h[-1]]),) for h in heads]

    direct = rows(dtr, 3, dtv)
    objects = rows(otr, 4, otv)
    datas = rows(drr, 4, drv)
    diffs = [(w[pos + 2 * i], w[pos + 2 * i + 1]) for i in range(pairs)]
    assert pos + 2 * pairs == len(w)
    return groups, direct, objects, datas, diffs
