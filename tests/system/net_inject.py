#!/usr/bin/python3
"""Frames a development board's boot loader must not answer, sent on the
test network's tap device, and one it must answer (the control).

usage: net_inject.py IFACE BOARD_MAC          sends the frames
       net_inject.py --acks PCAP              prints the TFTP ACK block
                                              numbers the board sent

Each echo request carries its own identifier, so a capture of the board's
answers tells which were answered: 1 fragment (more fragments), 2 fragment
(offset), 3 bad IP checksum, 4 bad ICMP checksum, 5 IP total length past
the frame, 6 for another address; 99 the control. IPv6 (an echo request
and a neighbour solicitation to the board's MAC), UDP datagrams with a bad
checksum, a UDP length past the frame, from another host and to a closed
port come too.
"""
import sys

from scapy.all import (ICMP, IP, UDP, Ether, ICMPv6EchoRequest, ICMPv6ND_NS, IPv6, Raw, conf, rdpcap,
                       sendp)

HOST, BOARD, OTHER = "192.0.2.1", "192.0.2.2", "192.0.2.66"


def frames(board_mac):
    eth = Ether(dst=board_mac)
    payload = Raw(bytes(range(32)))
    out = [
        eth / IP(src=HOST, dst=BOARD, flags="MF", id=1) / ICMP(id=1, seq=1) / payload,
        eth / IP(src=HOST, dst=BOARD, frag=8, id=2) / ICMP(id=2, seq=1) / payload,
        eth / IP(src=HOST, dst=BOARD, chksum=0x1234) / ICMP(id=3, seq=1) / payload,
        eth / IP(src=HOST, dst=BOARD) / ICMP(id=4, seq=1, chksum=0x1234) / payload,
        eth / IP(src=HOST, dst="192.0.2.77") / ICMP(id=6, seq=1) / payload,
        eth / IPv6(src="fe80::1", dst="fe80::2") / ICMPv6EchoRequest(id=7, seq=1),
        eth / IPv6(src="fe80::1", dst="fe80::2") / ICMPv6ND_NS(tgt="fe80::2"),
        eth / IP(src=HOST, dst=BOARD) / UDP(sport=69, dport=1024, chksum=0x1234) / Raw(b"\x00\x03\x00\x01x"),
        eth / IP(src=HOST, dst=BOARD) / UDP(sport=69, dport=1024, len=400) / Raw(b"\x00\x03\x00\x01x"),
        eth / IP(src=OTHER, dst=BOARD) / UDP(sport=69, dport=1024) / Raw(b"\x00\x03\x00\x01x"),
        eth / IP(src=HOST, dst=BOARD) / UDP(sport=7, dport=7) / Raw(b"echo?"),
    ]
    # The IP total length past the end of the frame (its checksum right).
    longer = IP(src=HOST, dst=BOARD, len=200) / ICMP(id=5, seq=1) / payload
    out.append(eth / IP(bytes(longer)))
    out.append(eth / IP(src=HOST, dst=BOARD) / ICMP(id=99, seq=1) / payload)
    return out


def acks(path):
    blocks = []
    for p in rdpcap(path):
        if UDP in p and IP in p and p[IP].src == BOARD:
            data = bytes(p[UDP].payload)[:max(p[UDP].len - 8, 0)]  # without the frame's padding
            if len(data) == 4 and data[:2] == b"\x00\x04":
                blocks.append(int.from_bytes(data[2:4], "big"))
    print(" ".join(str(b) for b in blocks))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--acks":
        acks(sys.argv[2])
        return 0
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    conf.verb = 0
    for f in frames(sys.argv[2]):
        sendp(f, iface=sys.argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
