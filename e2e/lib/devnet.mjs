// What every test needs: the devnet's endpoints and keys (from the environment the runner sets)
// and the contracts compiled by solc-js for the newest rule set the devnet's genesis turns on.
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

// The compiler's target follows the chain rules in the genesis, newest first.
const RULES = [
  ['cancunTime', 'cancun'], ['shanghaiTime', 'shanghai'], ['londonBlock', 'london'],
  ['berlinBlock', 'berlin'], ['istanbulBlock', 'istanbul'], ['petersburgBlock', 'petersburg'],
  ['constantinopleBlock', 'constantinople'], ['byzantiumBlock', 'byzantium'], ['metropolisBlock', 'byzantium'],
];
export function evmVersion() {
  const config = JSON.parse(readFileSync(path.join(DEVNET_DIR, 'genesis.json'), 'utf8')).config;
  for (const [key, version] of RULES) if (key in config) return version;
  return 'homestead';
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
    settings: { evmVersion: evmVersion(), optimizer: { enabled: true, runs: 200 },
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
