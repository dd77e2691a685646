#!/usr/bin/env python3
"""Seed corpora for the libFuzzer targets, cut from the conformance vectors.

usage: fuzz_seeds.py TESTDATA OUT

Writes OUT/<target>/<name> files (each one input); the vectors are only read. Targets whose
inputs start with a selector byte get it prefixed here the way the target reads it.
"""
import glob
import hashlib
import json
import os
import sys

MAX_FILES = 400  # per target and source: enough to start from, quick to load


def unhex(s):
    s = s[2:] if s[:2] in ("0x", "0X") else s
    try:
        return bytes.fromhex(s if len(s) % 2 == 0 else "0" + s)
    except ValueError:
        return None


class Writer:
    def __init__(self, out):
        self.out = out
        self.counts = {}

    def put(self, target, data):
        if data is None:
            return
        if isinstance(data, str):
            data = data.encode()
        d = os.path.join(self.out, target)
        os.makedirs(d, exist_ok=True)
        name = hashlib.sha1(data).hexdigest()
        path = os.path.join(d, name)
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(data)
            self.counts[target] = self.counts.get(target, 0) + 1


def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def files(testdata, pattern):
    return sorted(glob.glob(os.path.join(testdata, pattern), recursive=True))[:MAX_FILES]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    testdata, out = sys.argv[1], sys.argv[2]
    if not os.path.isdir(testdata):
        sys.exit("fuzz_seeds: no test data at " + testdata)
    w = Writer(out)
    et = "ethereum-tests"

    for path in files(testdata, et + "/RLPTests/**/*.json"):
        for case in (load(path) or {}).values():
            if isinstance(case, dict) and isinstance(case.get("out"), str):
                w.put("rlp_fuzz", unhex(case["out"]))
                w.put("text_fuzz", case["out"])

    for path in files(testdata, et + "/TransactionTests/**/*.json"):
        for case in (load(path) or {}).values():
            if isinstance(case, dict) and isinstance(case.get("rlp"), str):
                raw = unhex(case["rlp"])
                if raw is not None:
                    w.put("types_decode_fuzz", b"\x00" + raw)

    for path in files(testdata, et + "/BlockchainTests/**/*.json"):
        for case in (load(path) or {}).values():
            if not isinstance(case, dict):
                continue
            for block in case.get("blocks", [])[:4]:
                raw = unhex(block.get("rlp", "")) if isinstance(block.get("rlp"), str) else None
                if raw is not None:
                    w.put("types_decode_fuzz", b"\x02" + raw)
            if isinstance(case.get("genesisRLP"), str):
                raw = unhex(case["genesisRLP"])
                if raw is not None:
                    w.put("types_decode_fuzz", b"\x02" + raw)

    for path in files(testdata, et + "/KeyStoreTests/*.json"):
        for case in (load(path) or {}).values():
            if isinstance(case, dict) and isinstance(case.get("json"), dict):
                # The vectors' standard work takes minutes under the sanitizers; seeds keep their
                # shape with light parameters so the fuzzer spends its time on the parsing.
                doc = case["json"]
                params = doc.get("crypto", doc.get("Crypto", {})).get("kdfparams", {})
                for key, light in (("n", 16), ("c", 16), ("p", 1)):
                    if key in params:
                        params[key] = light
                w.put("key_file_fuzz", json.dumps(doc))

    for path in files(testdata, et + "/GenesisTests/*.json"):
        for case in (load(path) or {}).values():
            if isinstance(case, dict):
                case = {k: v for k, v in case.items() if k != "result"}
                w.put("genesis_fuzz", json.dumps(case))
                for v in case.values():
                    if isinstance(v, str):
                        w.put("text_fuzz", v)

    for path in files(testdata, et + "/VMTests/**/*.json"):
        for case in (load(path) or {}).values():
            ex = case.get("exec") if isinstance(case, dict) else None
            if not isinstance(ex, dict):
                continue
            code, data = unhex(ex.get("code", "")), unhex(ex.get("data", ""))
            if code is None or data is None:
                continue
            # fork (Petersburg), 1,000,000 gas, then code and call data split as the target reads it
            rest = code + data
            split = len(data) % 256 if len(rest) >= len(data) else 0
            w.put("evm_fuzz", bytes([6, 0x0F, 0x42, 0x40, split]) + rest)
            w.put("text_fuzz", ex.get("value", ""))

    for path in files(testdata, et + "/GeneralStateTests/stPreCompiledContracts*/*.json"):
        for case in (load(path) or {}).values():
            tx = case.get("transaction") if isinstance(case, dict) else None
            to = tx.get("to", "") if isinstance(tx, dict) else ""
            if not isinstance(to, str) or len(to) < 2:
                continue
            target = unhex(to)
            if not target or target[-1] < 1 or target[-1] > 8 or any(target[:-1]):
                continue
            for d in tx.get("data", [])[:8]:
                raw = unhex(d) if isinstance(d, str) else None
                if raw is not None:
                    # Petersburg (6) in the upper bits, the contract in the lower three
                    w.put("precompile_fuzz", bytes([6 * 8 + target[-1] - 1]) + raw)

    requests = [
        '{"jsonrpc":"2.0","id":1,"method":"test_echo","params":["x"]}',
        '{"jsonrpc":"2.0","id":"a","method":"test_add","params":["0x1","0x2"]}',
        '[{"jsonrpc":"2.0","id":1,"method":"test_echo","params":[1]},{"jsonrpc":"2.0","method":"test_notes"}]',
        '{"jsonrpc":"2.0","id":2,"method":"test_fail"}',
        '{"jsonrpc":"2.0","id":3,"method":"test_crash"}',
        '{"jsonrpc":"2.0","id":4,"method":"rpc_modules"}',
        '{"jsonrpc":"2.0","id":5,"method":"test_subscribe","params":["counter",3]}',
        '{"jsonrpc":"2.0","id":null,"method":"test_block"}',
    ]
    for r in requests:
        w.put("jsonrpc_fuzz", r)
        w.put("jsonrpc_fuzz", r + "\n" + r)
    for t in ["0x", "0x0", "0x00ff", "0X1A", "", "0", "123", "-5", "0x" + "f" * 64, "0x" + "f" * 65]:
        w.put("text_fuzz", t)

    # Frames: an echo and a flush request as the socket server reads them.
    w.put("read_message_fuzz", bytes([0, 0x07, 0x0A, 0x05, 0x0A, 0x03]) + b"abc" + bytes([0x02, 0x1A, 0x00]))

    # Answers of the consensus node's RPC endpoint: well-formed, an error, chunked, cut short.
    bodies = [
        '{"jsonrpc":"2.0","id":"","result":{"node_info":{"network":"devnet"},"sync_info":{"latest_block_height":"7"}}}',
        '{"jsonrpc":"2.0","id":"","result":{"code":0,"data":"","log":"","hash":"AB12"}}',
        '{"jsonrpc":"2.0","id":"","error":"Internal error: tx already exists in cache"}',
        '{"jsonrpc":"2.0","id":"","result":null}',
    ]
    for b in bodies:
        w.put("uri_answer_fuzz", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s" % (len(b), b))
    b = bodies[0]
    w.put("uri_answer_fuzz", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n%x\r\n%s\r\n0\r\n\r\n" % (len(b), b))
    w.put("uri_answer_fuzz", "HTTP/1.0 500 Internal Server Error\r\nConnection: close\r\n\r\n" + b[:20])

    for target in sorted(w.counts):
        print("fuzz_seeds: %-20s %5d new seeds" % (target, w.counts[target]))


if __name__ == "__main__":
    main()
