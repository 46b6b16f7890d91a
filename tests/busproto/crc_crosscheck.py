"""Compares FrameCrc with crcmod's general CRC engine on random inputs."""
import subprocess
import sys

import crcmod

COUNT = 100000
crc16 = crcmod.mkCrcFun(0x18005, initCrc=0, rev=False, xorOut=0)
out = subprocess.run([sys.argv[1], str(COUNT)], check=True, capture_output=True, text=True).stdout
lines = out.splitlines()
assert len(lines) == COUNT, f"expected {COUNT} lines, got {len(lines)}"
bad = [l for l in lines if crc16(bytes.fromhex(l.split()[0])) != int(l.split()[1], 16)]
for l in bad[:5]:
    print("mismatch:", l)
print(f"{COUNT - len(bad)} of {COUNT} checksums agree with crcmod")
sys.exit(1 if bad else 0)
