#!/usr/bin/env python3
"""Seeds of the USB mass-storage fuzz target (tests/usb/usbmsc_fuzz.cpp):
the command sequences hosts send to a mass-storage device (attach and
mount, reads and writes across data chunks, a CD-ROM unit, several units
with a medium change, and the transport's error cases), each behind the
units the target sets up. Writes one file per sequence into DIR.
    usbmsc_seeds.py DIR"""
import os
import struct
import sys

IN, OUT = 0x80, 0x00


def cbw(tag, length, flags, lun, cb):
    return struct.pack('<IIIBBB', 0x43425355, tag, length, flags, lun, len(cb)) + bytes(cb).ljust(16, b'\0')


def rec(data, ctl=0):
    return bytes([ctl]) + struct.pack('>H', len(data)) + data


def unit(flags, bs_code, blocks, shift=0):
    return bytes([flags, bs_code | shift << 4]) + struct.pack('>H', blocks)


def cmds(seq):
    out = b''
    for tag, (length, flags, lun, cb, *more) in enumerate(seq, 1):
        out += rec(cbw(tag, length, flags, lun, cb), more[1] if len(more) > 1 else 0)
        if more and more[0]:
            out += rec(more[0])
    return out


def read10(lba, count):
    return [0x28, 0] + list(struct.pack('>I', lba)) + [0] + list(struct.pack('>H', count)) + [0]


def write10(lba, count):
    return [0x2a, 0] + list(struct.pack('>I', lba)) + [0] + list(struct.pack('>H', count)) + [0]


PRESENT, WP, CDROM, REMOVABLE, VS = 1, 2, 4, 8, 0x10
INQUIRY = [0x12, 0, 0, 0, 36, 0]
TUR = [0, 0, 0, 0, 0, 0]
SENSE = [0x03, 0, 0, 0, 18, 0]
CAPACITY = [0x25] + [0] * 9
MODE6 = [0x1a, 0, 0x3f, 0, 192, 0]
MODE10 = [0x5a, 0, 0x1c, 0, 0, 0, 0, 0, 0xc0, 0]
FORMATS = [0x23, 0, 0, 0, 0, 0, 0, 0, 0xfc, 0]
PREVENT = [0x1e, 0, 0, 0, 1, 0]
ALLOW = [0x1e, 0, 0, 0, 0, 0]
EJECT = [0x1b, 0, 0, 0, 2, 0]
LOAD = [0x1b, 0, 0, 0, 3, 0]
STOP = [0x1b, 0, 0, 0, 0, 0]
VERIFY = [0x2f, 0, 0, 0, 0, 8, 0, 0, 16, 0]
TOC = [0x43, 2, 0, 0, 0, 0, 0, 0x03, 0x24, 0]
TOC_SESSION = [0x43, 0, 1, 0, 0, 0, 0, 0, 12, 0]
GET_CONFIG = [0x46, 0, 0, 0, 0, 0, 0, 0, 8, 0]

seeds = {
    # A Linux host's attach and mount of a removable card.
    'seed_attach': bytes([0]) + unit(PRESENT | REMOVABLE, 0, 0x2000, 2) + cmds([
        (36, IN, 0, INQUIRY), (0, OUT, 0, TUR), (8, IN, 0, CAPACITY), (192, IN, 0, MODE6),
        (4096, IN, 0, read10(0, 8)), (512, IN, 0, read10(0x100, 1)), (0, OUT, 0, PREVENT),
        (18, IN, 0, SENSE), (0, OUT, 0, TUR), (0, OUT, 0, ALLOW)]),
    # A Windows host: format capacities first, a 64 KiB read (two chunks in
    # flight), a write of two blocks and its verify.
    'seed_windows': bytes([0]) + unit(PRESENT | REMOVABLE | VS, 0, 0x8000, 1) + cmds([
        (252, IN, 0, FORMATS), (36, IN, 0, INQUIRY), (8, IN, 0, CAPACITY), (192, IN, 0, MODE10),
        (65536, IN, 0, read10(32, 128)), (1024, OUT, 0, write10(2, 2), bytes(range(256)) * 4),
        (0, OUT, 0, VERIFY), (0, OUT, 0, STOP)]),
    # A CD-ROM unit (2048-byte blocks over 512-byte ones) and its eject.
    'seed_cdrom': bytes([0]) + unit(PRESENT | CDROM | REMOVABLE, 0, 0x1000) + cmds([
        (36, IN, 0, INQUIRY), (8, IN, 0, GET_CONFIG), (36, IN, 0, TOC), (12, IN, 0, TOC_SESSION),
        (8, IN, 0, CAPACITY), (4096, IN, 0, read10(16, 2)), (0, OUT, 0, EJECT), (0, OUT, 0, TUR),
        (18, IN, 0, SENSE), (0, OUT, 0, LOAD), (0, OUT, 0, TUR)]),
    # Three units: a card, a write-protected fixed disk, an empty slot; the
    # card is taken out and put back between commands.
    'seed_units': bytes([2]) + unit(PRESENT | REMOVABLE, 0, 0x4000) + unit(PRESENT | WP, 0, 0x800, 3) +
    unit(REMOVABLE, 0, 0x100) + cmds([
        (36, IN, 2, INQUIRY), (0, OUT, 2, TUR), (18, IN, 2, SENSE), (8, IN, 1, CAPACITY),
        (512, OUT, 1, write10(0, 1), b'\xaa' * 512), (18, IN, 1, SENSE), (4, IN, 1, MODE6),
        (0, OUT, 0, TUR, None, 0x02), (18, IN, 0, SENSE), (0, OUT, 0, TUR, None, 0x02),
        (18, IN, 0, SENSE), (2048, IN, 0, read10(0, 4))]),
    # The transport's error cases: a short command block (the pipes stay
    # halted until the reset), a wrong signature, a unit that is not there,
    # an unknown command, directions and lengths that disagree, a read cut
    # short, a write cancelled by the host's reset.
    'seed_errors': bytes([0]) + unit(PRESENT | REMOVABLE, 0, 0x400) +
    rec(cbw(1, 36, IN, 0, INQUIRY)[:30]) + rec(b'XSBC' + cbw(2, 36, IN, 0, INQUIRY)[4:]) + cmds([
        (36, IN, 9, INQUIRY), (0, OUT, 0, [0xff, 0, 0, 0, 0, 0]), (36, OUT, 0, INQUIRY),
        (100, IN, 0, read10(0, 1)), (1024, IN, 0, read10(0, 1)), (0, IN, 0, read10(0, 1)),
        (512, IN, 0, read10(0x3ff, 2)), (2048, IN, 0, read10(0, 4), None, 0x04),
        (2048, OUT, 0, write10(0, 4), b'\x55' * 700, 0), (1024, OUT, 0, write10(0, 2), None, 0x01),
        (18, IN, 0, SENSE)]),
    # Units whose blocks do not fit the class's data chunk, and an odd size.
    'seed_blocks': bytes([2]) + unit(PRESENT, 6, 0x40) + unit(PRESENT, 7, 0x40) + unit(PRESENT, 4, 0x200) + cmds([
        (8, IN, 0, CAPACITY), (65536, IN, 0, read10(0, 2)), (8, IN, 1, CAPACITY), (65535, OUT, 1, write10(0, 1)),
        (8, IN, 2, CAPACITY), (4096, IN, 2, read10(0, 4)), (252, IN, 2, FORMATS)]),
}

os.makedirs(sys.argv[1], exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(sys.argv[1], name), 'wb') as f:
        f.write(data)
