#!/usr/bin/env node
// ERC-20 throughput of a development chain, end to end (loopback only):
//   setup    deploy the token from account 0 and give each sender its share
//   transfers  S senders (accounts 1..S) send pre-signed transfer() transactions with
//            eth_sendRawTransaction, W in flight per sender, for D seconds; each is timed from
//            its send to the first poll that finds it in a block (receipt latency)
//   reads    eth_call balanceOf, eth_blockNumber, eth_getLogs rates
// Prints one JSON line on stdout (progress on stderr).
//
//   DEVNET_DIR=DIR node bench.mjs --url http://127.0.0.1:8545 [--duration 60] [--senders 8]
//                  [--window 8] [--max-rate 2500] [--rate 0] [--label devnet]
// The keys are the devnet's development accounts (DEVNET_DIR/accounts.txt); the hardhat node
// funds the same well-known keys, so the same run works against it.
import http from 'node:http';
import { parseArgs } from 'node:util';
import { performance } from 'node:perf_hooks';
import { Interface, Transaction, Wallet, ContractFactory, JsonRpcProvider, id as topicId } from 'ethers';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import os from 'node:os';
import path from 'node:path';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

// Under this load blocks run above half full for the whole run, so the base fee climbs by up to
// an eighth per block: the transfers are fee-market transactions whose fee cap stays above it
// to the end, tipping what the node suggests.
const FEE_CAP = 10n ** 14n;  // 100 000 gwei

// Signing is the slow part of the set-up: workers sign each sender's transactions in parallel.
// Each transfer goes to an address of its own, so every one of them does the same work.
const recipient = (from, i) => '0x' + (BigInt(from) ^ BigInt(i + 1)).toString(16).padStart(40, '0');

function signRange({ key, chainId, gasPrice, gas, token, firstNonce, count, abi }) {
  const iface = new Interface(abi);
  const signer = new Wallet(key);
  const out = [];
  for (let i = 0; i < count; i++) {
    const tx = Transaction.from({ type: 2, chainId, nonce: firstNonce + i, maxPriorityFeePerGas: gasPrice,
      maxFeePerGas: FEE_CAP > gasPrice ? FEE_CAP : gasPrice, gasLimit: gas, to: token,
      value: 0n, data: iface.encodeFunctionData('transfer', [recipient(signer.address, i), 1n]) });
    tx.signature = signer.signingKey.sign(tx.unsignedHash);
    out.push({ raw: tx.serialized, hash: tx.hash });
  }
  return out;
}
if (!isMainThread) {
  parentPort.postMessage(signRange(workerData));
} else {
const { ACCOUNTS, contracts } = await import('../lib/devnet.mjs');
const { values: opt } = parseArgs({
  options: {
    url: { type: 'string', default: 'http://127.0.0.1:8545' },
    duration: { type: 'string', default: '60' }, senders: { type: 'string', default: '8' },
    window: { type: 'string', default: '8' }, 'max-rate': { type: 'string', default: '2500' },
    rate: { type: 'string', default: '0' },
    'read-seconds': { type: 'string', default: '5' }, label: { type: 'string', default: '' },
  },
});
const url = new URL(opt.url);
if (!['127.0.0.1', 'localhost', '[::1]'].includes(url.hostname)) { console.error('loopback only'); process.exit(64); }
const DURATION = Number(opt.duration) * 1000, SENDERS = Number(opt.senders), WINDOW = Number(opt.window);
const MAX_RATE = Number(opt['max-rate']), READ_MS = Number(opt['read-seconds']) * 1000;
// An offered rate paces the sends (transfers per second over all senders), so that latency is
// measured at a load the chain sustains rather than behind a queue that grows; 0 sends as fast as
// the node takes them.
const RATE = Math.min(Number(opt.rate), MAX_RATE);
const log = (...a) => console.error(`[bench ${new Date().toISOString().slice(11, 19)}]`, ...a);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const BUSY = /txpool is full|account queue limit reached/;

const agent = new http.Agent({ keepAlive: true, maxSockets: SENDERS * WINDOW + 80 });
let rpcId = 0;
function rpc(method, params = []) {
  const body = JSON.stringify({ jsonrpc: '2.0', id: ++rpcId, method, params });
  return new Promise((resolve, reject) => {
    const req = http.request({ host: url.hostname, port: url.port, path: url.pathname, method: 'POST', agent,
      headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        try {
          const j = JSON.parse(Buffer.concat(chunks).toString());
          if (j.error) reject(new Error(`${method}: ${j.error.message}`)); else resolve(j.result);
        } catch (e) { reject(e); }
      });
    });
    req.setTimeout(30000, () => req.destroy(new Error(`${method}: timeout`)));
    req.on('error', reject);
    req.end(body);
  });
}
const pct = (xs, p) => { if (!xs.length) return null; const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(p * s.length))]; };

async function rate(name, fn, ms, inflight = 64) {
  let n = 0, errors = 0;
  const lat = [];
  const end = performance.now() + ms;
  const start = performance.now();
  await Promise.all(Array.from({ length: inflight }, async () => {
    while (performance.now() < end) {
      const t = performance.now();
      try { await fn(); n++; lat.push(performance.now() - t); } catch { errors++; }
    }
  }));
  const secs = (performance.now() - start) / 1000;
  return { name, perSecond: Math.round(n / secs), p50: pct(lat, 0.5), p99: pct(lat, 0.99), errors };
}

async function main() {
  const keys = ACCOUNTS.map((a) => a.key);
  if (keys.length < SENDERS + 1) throw new Error(`need ${SENDERS + 1} keys`);
  const provider = new JsonRpcProvider(opt.url, undefined, { staticNetwork: true, batchMaxCount: 1 });
  const chainId = BigInt(await rpc('eth_chainId'));
  const gasPrice = BigInt(await rpc('eth_gasPrice'));
  const { Token } = contracts();
  const owner = new Wallet(keys[0], provider);
  log(`deploying the token on chain ${chainId} at ${opt.url}`);
  let nonce = await provider.getTransactionCount(owner.address, 'pending');
  const token = await new ContractFactory(Token.abi, Token.bytecode, owner).deploy('Bench', 'BNC', 10n ** 30n, { gasPrice, type: 0, nonce: nonce++ });
  await token.waitForDeployment();
  const address = await token.getAddress();
  const senders = keys.slice(1, SENDERS + 1).map((k) => new Wallet(k));
  const fund = [];
  for (const s of senders) fund.push(await token.transfer(s.address, 10n ** 27n, { nonce: nonce++, gasPrice, type: 0 }));
  await Promise.all(fund.map((t) => t.wait()));
  log(`funded ${SENDERS} senders`);

  // Pre-sign, off the clock: at most max-rate transfers per second for the whole run.
  const iface = new Interface(Token.abi);
  const perSender = Math.ceil((MAX_RATE * DURATION) / 1000 / SENDERS);
  const t0 = performance.now();
  // The gas limit is what the node estimates for the sender's transfer, as a client library
  // fills it in when none is given (all transfers cost the same: see recipient).
  const jobs = [];
  for (const s of senders) {
    const gas = BigInt(await rpc('eth_estimateGas', [{ from: s.address, to: address,
      data: iface.encodeFunctionData('transfer', [recipient(s.address, 0), 1n]) }]));
    jobs.push({ key: s.privateKey, chainId, gasPrice, gas, token: address, count: perSender, abi: Token.abi,
      firstNonce: await provider.getTransactionCount(s.address, 'pending') });
  }
  log(`estimated ${jobs[0].gas} gas a transfer`);
  // A fresh devnet gives the same token address and nonces every run, so signed transfers are
  // kept on disk (keyed by everything that goes into them) and signed only once.
  const cacheDir = path.join(path.dirname(fileURLToPath(import.meta.url)), '.cache');
  mkdirSync(cacheDir, { recursive: true });
  const cacheFile = (j) => path.join(cacheDir, createHash('sha256').update(JSON.stringify(
    { k: j.key, c: j.chainId.toString(), g: j.gasPrice.toString(), gas: j.gas.toString(), f: FEE_CAP.toString(),
      t: j.token, n: j.firstNonce, count: j.count })).digest('hex') + '.json');
  const queues = jobs.map((j) => (existsSync(cacheFile(j)) ? JSON.parse(readFileSync(cacheFile(j), 'utf8')) : null));
  let nextJob = 0;
  await Promise.all(Array.from({ length: Math.max(1, os.availableParallelism?.() ?? os.cpus().length) }, async () => {
    while (nextJob < jobs.length) {
      const j = nextJob++;
      if (queues[j]) continue;
      queues[j] = await new Promise((resolve, reject) => {
        const w = new Worker(new URL(import.meta.url), { workerData: jobs[j] });
        w.once('message', resolve);
        w.once('error', reject);
      });
      writeFileSync(cacheFile(jobs[j]), JSON.stringify(queues[j]));
    }
  }));
  log(`pre-signed ${perSender * SENDERS} transfers in ${((performance.now() - t0) / 1000).toFixed(1)} s`);

  const sentAt = new Map();
  const latencies = [];
  let sent = 0, sendErrors = 0, included = 0, lastError = '', busy = 0;
  const startBlock = BigInt(await rpc('eth_blockNumber'));
  const start = performance.now();
  const stopAt = start + DURATION;
  let sending = true;
  // Block watcher: a transaction counts when the first poll finds it in a block.
  let next = startBlock + 1n, blocks = 0, maxPerBlock = 0, lastSeen = start;
  const recent = [];  // the transactions of the last blocks that had any, for the receipt reads
  const watcher = (async () => {
    while (sending || sentAt.size > 0) {
      const head = BigInt(await rpc('eth_blockNumber'));
      while (next <= head) {
        const numbers = [];
        for (let n = next; n <= head && numbers.length < 32; n++) numbers.push(n);
        const got = await Promise.all(numbers.map((n) => rpc('eth_getBlockByNumber', ['0x' + n.toString(16), false])));
        const now = performance.now();
        for (const b of got) {
          blocks++;
          maxPerBlock = Math.max(maxPerBlock, b.transactions.length);
          if (b.transactions.length) {
            recent.push(b.transactions);
            if (recent.length > 4) recent.shift();
          }
          for (const h of b.transactions) {
            const t = sentAt.get(h);
            if (t !== undefined) { latencies.push(now - t); sentAt.delete(h); if (now <= stopAt) included++; lastSeen = now; }
          }
        }
        next += BigInt(numbers.length);
      }
      if (!sending && performance.now() > stopAt + 30000) break;  // what is not in by then is lost
      await sleep(20);
    }
  })();
  const interval = RATE > 0 ? (1000 * SENDERS) / RATE : 0;  // ms between one sender's transfers
  await Promise.all(queues.map(async (q) => {
    let i = 0;
    await Promise.all(Array.from({ length: WINDOW }, async () => {
      while (performance.now() < stopAt && i < q.length) {
        const k = i++;
        const tx = q[k];
        const early = start + k * interval - performance.now();
        if (early > 0) await sleep(early);
        if (performance.now() >= stopAt) break;
        // A full pool is back-pressure, not a failure: the same transaction goes again shortly
        // (its successors may already wait behind it). Its latency counts from the first try.
        const first = performance.now();
        for (;;) {
          sentAt.set(tx.hash, first);
          try { await rpc('eth_sendRawTransaction', [tx.raw]); sent++; break; } catch (e) {
            sentAt.delete(tx.hash);
            // Also after the window: given up, it would strand the later nonces already taken.
            if (BUSY.test(e.message) && performance.now() < stopAt + 15000) { busy++; await sleep(50); continue; }
            sendErrors++; lastError = e.message; break;
          }
        }
      }
    }));
  }));
  sending = false;
  const sendSecs = (performance.now() - start) / 1000;
  await watcher;
  const lost = sentAt.size;
  log(`sent ${sent} in ${sendSecs.toFixed(1)} s, ${included} in blocks within the window, ${lost} never seen`);

  // Reads against the state the run left.
  const someone = senders[0].address;
  const call = { to: address, data: iface.encodeFunctionData('balanceOf', [someone]) };
  const reads = [
    await rate('eth_call balanceOf', () => rpc('eth_call', [call, 'latest']), READ_MS),
    await rate('eth_blockNumber', () => rpc('eth_blockNumber'), READ_MS),
  ];
  // Receipts as a client waiting for its transfers asks for them: those of the newest blocks.
  const hashes = recent.flat();
  let pick = 0;
  if (hashes.length) {
    reads.push(await rate('eth_getTransactionReceipt (newest blocks)', () => rpc('eth_getTransactionReceipt',
      [hashes[(pick++ * 7919) % hashes.length]]), READ_MS));
  }
  reads.push(await rate('eth_getLogs Transfer (whole run)', () => rpc('eth_getLogs', [{ fromBlock: '0x' + startBlock.toString(16), toBlock: 'latest', address, topics: [topicId('Transfer(address,address,uint256)')] }]), READ_MS, 2));
  console.log(JSON.stringify({
    label: opt.label, url: opt.url, senders: SENDERS, window: WINDOW, offeredRate: RATE, durationS: DURATION / 1000,
    sent, sendErrors, lastError, poolFullRetries: busy, gasPerTransfer: Number(jobs[0].gas), included, lost, blocks, maxPerBlock,
    transfersPerSecond: Math.round(included / (DURATION / 1000)),
    receiptP50ms: pct(latencies, 0.5), receiptP99ms: pct(latencies, 0.99), reads,
  }));
  agent.destroy();
  provider.destroy();
}

main().catch((e) => { console.error(e); process.exit(2); });
}
