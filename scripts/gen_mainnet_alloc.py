#!/usr/bin/env python3
"""Writes the main-net genesis allocation in the compact form the program embeds:
one RLP list of [address (20 bytes), balance (minimal big-endian)] pairs, in address order.

Usage: scripts/gen_mainnet_alloc.py path/to/mainnet-genesis.json ethlib/core/mainnet_alloc.rlp
"""
import json
import sys


def rlp_bytes(b: bytes) -> bytes:
    if len(b) == 1 and b[0] < 0x80:
        return b
    return rlp_header(len(b), 0x80) + b


def rlp_header(n: int, offset: int) -> bytes:
    if n < 56:
        return bytes([offset + n])
    ln = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([offset + 55 + len(ln)]) + ln


def rlp_list(items) -> bytes:
    payload = b"".join(items)
    return rlp_header(len(payload), 0xC0) + payload


def main() -> None:
    genesis = json.load(open(sys.argv[1]))
    pairs = []
    for addr, acc in sorted(genesis["alloc"].items()):
        if set(acc) != {"balance"}:
            sys.exit(f"account {addr} has more than a balance; the compact form holds balances only")
        a = bytes.fromhex(addr[2:] if addr.lower().startswith("0x") else addr)
        bal = acc["balance"]
        v = int(bal, 16) if bal.lower().startswith("0x") else int(bal)
        pairs.append(rlp_list([rlp_bytes(a), rlp_bytes(v.to_bytes((v.bit_length() + 7) // 8, "big"))]))
    open(sys.argv[2], "wb").write(rlp_list(pairs))


if __name__ == "__main__":
    main()
