// Transfer load for the crash test: each funded key sends ether transfers straight to the
// consensus tool's /broadcast_tx_sync, so the load goes on while orvane is down; a refused or
// failed send is retried with the same nonce, and a nonce refusal resynchronises from orvane.
//
//   node load.mjs <consensus-url> <orvane-http-url> <accounts-file> <chain-id> <stop-file>
import { readFileSync, existsSync } from 'node:fs';
import { Wallet, JsonRpcProvider, Transaction, parseUnits } from 'ethers';

const [consensusUrl, orvaneUrl, accountsFile, chainIdText, stopFile] = process.argv.slice(2);
const chainId = BigInt(chainIdText);
const keys = readFileSync(accountsFile, 'utf8').trim().split('\n').map((l) => l.split(' ')[1]);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let sent = 0;

async function orvaneNonce(address) {
  const provider = new JsonRpcProvider(orvaneUrl, undefined, { staticNetwork: true });
  try {
    return await provider.getTransactionCount(address, 'pending');
  } finally {
    provider.destroy();
  }
}

async function sender(key, to) {
  const wallet = new Wallet(key.startsWith('0x') ? key : '0x' + key);
  let nonce = null;
  while (!existsSync(stopFile)) {
    try {
      if (nonce === null) nonce = await orvaneNonce(wallet.address);
      const tx = Transaction.from({
        type: 0, chainId, nonce, to, value: 1n, gasLimit: 21000n, gasPrice: parseUnits('2', 'gwei'),
      });
      const raw = await wallet.signTransaction(tx);
      const res = await fetch(`${consensusUrl}/broadcast_tx_sync?tx=${raw}`);
      const body = await res.json();
      if (body.error) {
        if (/nonce/i.test(JSON.stringify(body.error))) nonce = null;
        await sleep(200);
        continue;
      }
      if (body.result.code === 0) {
        nonce += 1;
        sent += 1;
      } else if (/nonce/i.test(body.result.log)) {
        nonce = null;
      } else {
        await sleep(100);
      }
    } catch {
      nonce = null;  // orvane or the tool is away: ask again once it is back
      await sleep(200);
    }
  }
}

const others = keys.map((k) => new Wallet('0x' + k.replace(/^0x/, '')).address);
await Promise.all(keys.slice(0, 4).map((k, i) => sender(k, others[(i + 5) % others.length])));
console.log(JSON.stringify({ sent }));
