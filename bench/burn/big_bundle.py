#!/usr/bin/env python3
"""Writes a WiX Burn bundle whose attached container holds one package of
SIZE zero bytes (gcab's MSZIP cabinet of a sparse file, a few MB), with its
SHA-1 in the manifest, from the parts the test fixtures use.

Usage: big_bundle.py OUT SIZE
"""

import hashlib
import importlib.util
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
_spec = importlib.util.spec_from_file_location(
    "make_bundles", os.path.join(ROOT, "tests", "fixtures", "burn", "make-bundles.py"))
mb = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(mb)


def zeros_sha1(size):
    h = hashlib.sha1()
    block = bytes(1 << 20)
    left = size
    while left:
        n = min(left, len(block))
        h.update(block[:n])
        left -= n
    return h.hexdigest().upper()


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    out, size = argv[1], int(argv[2])
    with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(out))) as tmp:
        with open(os.path.join(tmp, "a0"), "wb") as f:
            f.truncate(size)
        subprocess.run(["gcab", "-c", "-n", "-z", "att.cab", "a0"], cwd=tmp, check=True)
        os.remove(os.path.join(tmp, "a0"))
        with open(os.path.join(tmp, "att.cab"), "rb") as f:
            att = f.read()
        ba = b"MZ" + b"\0" * 62 + b"bootstrapper stand-in"
        manifest = (
            '<?xml version="1.0" encoding="utf-8"?>'
            '<BurnManifest xmlns="%s">'
            '<UX PrimaryPayloadId="ba"><Payload Id="ba" FilePath="wixstdba.dll" FileSize="%d"'
            ' Packaging="embedded" SourcePath="u0" /></UX>'
            '<Container Id="WixAttachedContainer" FileSize="%d" FilePath="big-bundle.exe"'
            ' AttachedIndex="1" Attached="yes" Primary="yes" />'
            '<Payload Id="BigMsi" FilePath="big.msi" FileSize="%d" Hash="%s" Packaging="embedded"'
            ' SourcePath="a0" Container="WixAttachedContainer" />'
            '<Chain><MsiPackage Id="Big" Cache="yes" Vital="yes"><PayloadRef Id="BigMsi" />'
            '</MsiPackage></Chain></BurnManifest>'
            % (mb.V3_NS, len(ba), len(att), size, zeros_sha1(size))).encode()
        ux = mb.cabinet(tmp, "ux.cab", {"0": manifest, "u0": ba}, compress=True)
        with open(out, "wb") as f:
            f.write(mb.bundle([len(ux), len(att)], overlay=ux + att))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
