#!/usr/bin/env python3
"""Writes the archive target's seed corpus: a client archive as the service packs it and
the hostile ones of the tunnel tests (link chains, "..", absolute paths, hard links, FIFOs,
devices), named for the fuzz target's data directory, which already holds the links
s1 -> ".", victim -> "../outside/victim" and out -> "../outside"."""
import gzip
import io
import sys
import tarfile
from pathlib import Path

CLIENT = "frpc_linux_amd64"
NESTED = CLIENT + "64"


def f(name, data=b"x", mode=0o644):
    return (tarfile.REGTYPE, name, data, mode)


def d(name, mode=0o755):
    return (tarfile.DIRTYPE, name, b"", mode)


def sym(name, target):
    return (tarfile.SYMTYPE, name, target, 0o777)


def hard(name, earlier):
    return (tarfile.LNKTYPE, name, earlier, 0o644)


def tar(entries):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.PAX_FORMAT) as t:
        for kind, name, data, mode in entries:
            info = tarfile.TarInfo(name)
            info.type, info.mode, info.mtime = kind, mode, 1700000000
            if kind == tarfile.REGTYPE:
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
                continue
            if kind in (tarfile.SYMTYPE, tarfile.LNKTYPE):
                info.linkname = data
            if kind == tarfile.CHRTYPE:
                info.devmajor, info.devminor = 1, 3
            t.addfile(info)
    return out.getvalue()


def gz(data):
    return gzip.compress(data, mtime=0)


SEEDS = {
    "client": [f(CLIENT, b"#!/bin/sh\necho frpc\n", 0o755), f("README", b"readme")],
    "nested-client": [d(NESTED), f(NESTED + "/frpc", b"client", 0o755), f(NESTED + "/frpc.toml")],
    "link-to-parent": [sym("up", ".."), f("up/escaped")],
    "link-climbs-out": [sym("a/b/link", "../../../x")],
    "link-chain": [sym("here", "."), sym("here/up", ".."), f("here/up/escaped")],
    "client-through-links": [sym("s1", "."), sym(CLIENT, "s1/s1/../../outside/victim")],
    "link-through-link": [sym("s1", "."), sym("lib", "s1/s1/../victim")],
    "link-before-its-way": [sym("lib", "t1/t1/../victim"), sym("t1", ".")],
    "link-to-root-through-links": [sym("t1", "."), sym("lib", "t1/" * 12 + "../" * 12 + "etc/passwd")],
    "link-through-left-link": [sym("lib", "s1/s1/../outside/victim")],
    "link-onto-left-link": [sym("lib", "victim")],
    "file-through-left-link": [f("s1/s1/x")],
    "file-into-outside-folder": [f("out/folder/frpc", b"replaced")],
    "nested-folder-leads-out": [sym("s1", "."), sym(NESTED, "s1/s1/../../outside/folder")],
    "hard-link-moves-link": [sym("a/link", "../victim"), hard(CLIENT, "a/link")],
    "hard-link-to-left-file": [hard("copy", "config.json")],
    "hard-link-out": [hard("passwd", "../../etc/passwd")],
    "hard-link-inside": [f("one", b"same"), hard("two", "one")],
    "client-is-link": [f("real", b"client", 0o755), sym(CLIENT, "real")],
    "nested-client-is-link": [f("real", b"client"), sym(NESTED + "/frpc", "../real")],
    "fifo-settings": [(tarfile.FIFOTYPE, "config.json", b"", 0o666)],
    "device": [(tarfile.CHRTYPE, "null", b"", 0o666)],
    "absolute-link": [sym("etc", "/etc")],
    "dot-dot-and-absolute": [f("../escaped"), f("sub/../../escaped"), f("/inside"), f("//" + CLIENT, b"c", 0o755)],
    "set-id-and-sticky": [f(CLIENT, b"c", 0o755), f("helper", b"x", 0o6755), d("shared", 0o1777)],
    "file-replaces-left-link": [f("victim", b"inside now")],
    "unreadable-folder": [d("locked", 0o000), f("locked/inside")],
}


def main(out):
    out.mkdir(parents=True, exist_ok=True)
    for name, entries in SEEDS.items():
        (out / (name + ".tar.gz")).write_bytes(gz(tar(entries)))
    (out / "plain-tar.tar").write_bytes(tar([f(CLIENT, b"c", 0o755)])[:2048])
    whole = gz(tar([f(CLIENT, bytes(range(256)) * 64, 0o755)]))
    (out / "truncated.tar.gz").write_bytes(whole[: len(whole) // 2])


if __name__ == "__main__":
    main(Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent.parent / "corpus" / "archive")
