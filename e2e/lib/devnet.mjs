// What every test needs: the devnet's endpoints and keys (from the environment the runner sets)
// and the contracts compiled by solc-js with the compiler's default EVM target, as users compile.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import solc from 'solc';

const here = path.dirname(fileURLToPath(import.meta.url));

export const HTTP_URL = process.env.DEVNET_HTTP ?? 'http://127.0.0.1:8545';
export const WS_URL = process.env.DEVNET_WS ?? 'ws://127.0.0.1:8546';
export const DEVNET_DIR = process.env.DEVNET_DIR ?? path.join(here, '..', '..', '.devnet');

// "address key" per line, as scripts/devnet writes them.
export const ACCOUNTS = readFileSync(path.join(DEVNET_DIR, 'accounts.txt'), 'utf8')
  .trim().split('\n').map((line) => { const [address, key] = line.split(' '); return { address, key }; });

// Opcodes of a contract's runtime code, push data and solc's metadata trailer (CBOR, its
// length in the last two bytes) skipped: what the contract really executes.
export function opcodes(hex) {
  const all = Buffer.from(hex.replace(/^0x/, ''), 'hex');
  const code = all.subarray(0, Math.max(0, all.length - 2 - all.readUInt16BE(all.length - 2)));
  const seen = new Set();
  for (let i = 0; i < code.length; i++) {
    const op = code[i];
    seen.add(op);
    if (op >= 0x60 && op <= 0x7f) i += op - 0x5f;  // PUSH1..PUSH32 carry 1..32 bytes
  }
  return seen;
}

let compiled;
export function contracts() {
  if (compiled) return compiled;
  const sources = {};
  for (const name of ['Token.sol', 'Events.sol']) {
    sources[name] = { content: readFileSync(path.join(here, '..', 'contracts', name), 'utf8') };
  }
  const input = {
    language: 'Solidity',
    sources,
    settings: { optimizer: { enabled: true, runs: 200 },
      outputSelection: { '*': { '*': ['abi', 'evm.bytecode.object'] } } },
  };
  const out = JSON.parse(solc.compile(JSON.stringify(input)));
  const errors = (out.errors ?? []).filter((e) => e.severity === 'error');
  if (errors.length) throw new Error(errors.map((e) => e.formattedMessage).join('\n'));
  compiled = {};
  for (const file of Object.values(out.contracts)) {
    for (const [name, c] of Object.entries(file)) compiled[name] = { abi: c.abi, bytecode: '0x' + c.evm.bytecode.object };
  }
  return compiled;
}
