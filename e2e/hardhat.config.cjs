// hardhat runs scripts against the devnet as an external network. Contracts are compiled by
// the tests' solc-js (lib/devnet.mjs), so hardhat's own compiler download is never needed.
const { readFileSync } = require('node:fs');
const path = require('node:path');

const dir = process.env.DEVNET_DIR ?? path.join(__dirname, '..', '.devnet');
let accounts = [];
try {
  accounts = [readFileSync(path.join(dir, 'accounts.txt'), 'utf8').trim().split('\n')[5].split(' ')[1]];
} catch {
  // No devnet yet: the network is still declared, without a signer.
}

module.exports = {
  solidity: '0.8.24',
  paths: { sources: './hardhat/no-sources', cache: './hardhat/cache', artifacts: './hardhat/artifacts' },
  networks: {
    devnet: { url: process.env.DEVNET_HTTP ?? 'http://127.0.0.1:8545', accounts },
  },
};
