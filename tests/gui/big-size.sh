#!/usr/bin/env bash
# Drives big-size.js (run by run-check inside its X server and session bus): the
# launch file is a 7z archive whose one member declares 2^63 - 1 bytes.
work="$TARNSIGHT_GUI_HOME/work"
mkdir -p "$work"
python3 - "$work/huge.7z" <<'PY'
import struct, sys, zlib
def number(v):
    for extra in range(8):
        if v < 1 << (8 * extra + 7 - extra):
            return bytes([(0xFF00 >> extra) & 0xFF | (v >> (8 * extra))]) + v.to_bytes(8, 'little')[:extra]
    return b'\xff' + v.to_bytes(8, 'little')
name = 'huge.exe'.encode('utf-16-le') + b'\0\0'
header = (b'\x01\x04' + b'\x06' + number(0) + number(1) + b'\x09' + number(1) + b'\x00'
          + b'\x07\x0b' + number(1) + b'\x00' + number(1) + b'\x01\x00'
          + b'\x0c' + number(2**63 - 1) + b'\x00' + b'\x08\x00' + b'\x00'
          + b'\x05' + number(1) + b'\x11' + number(len(name) + 1) + b'\x00' + name + b'\x00' + b'\x00')
packed = b'M'
tail = struct.pack('<QQI', len(packed), len(header), zlib.crc32(header))
start = b'7z\xbc\xaf\x27\x1c\x00\x04' + struct.pack('<I', zlib.crc32(tail)) + tail
open(sys.argv[1], 'wb').write(start + packed + header)
PY
exec "$(dirname "$0")/drive-app" "$work/huge.7z"
