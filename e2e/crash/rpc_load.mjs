// Load test of the JSON-RPC side: many concurrent keep-alive clients mix reads, calls and raw
// transactions against a devnet for a while, each sending its next request when the last one is
// answered (so the rate is what the node sustains). orvane's resident memory is sampled
// throughout; every request must be answered.
//
//   node rpc_load.mjs --orvane BIN --consensus BIN --dir DIR [--clients N] [--duration S]
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { Wallet, Transaction, parseUnits } from 'ethers';
import { Devnet, parseArgs, sleep, until } from './chain.mjs';

const args = parseArgs(process.argv.slice(2));
const clients = Number(args.clients ?? 1000);
const duration = Number(args.duration ?? 600);
const net = new Devnet(args);
net.startConsensus();
net.startOrvane();
await net.connected();
await until('JSON-RPC', async () => (await net.rpc('eth_chainId', [])) !== undefined, 60);

const agent = new http.Agent({ keepAlive: true, maxSockets: clients });
const stats = { sent: 0, answered: 0, errors: 0, unanswered: 0, failedConnections: 0, transactions: 0 };
function call(method, params) {
  const body = JSON.stringify({ jsonrpc: '2.0', id: 1, method, params });
  stats.sent += 1;
  return new Promise((resolve) => {
    const req = http.request({ host: '127.0.0.1', port: net.ports.http, method: 'POST', agent, timeout: 30000,
      headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) } }, (res) => {
      let text = '';
      res.on('data', (d) => (text += d));
      res.on('end', () => {
        stats.answered += 1;
        try {
          const j = JSON.parse(text);
          if (j.error) stats.errors += 1;
          resolve(j);
        } catch {
          stats.errors += 1;
          resolve(null);
        }
      });
    });
    req.on('timeout', () => { stats.unanswered += 1; req.destroy(); resolve(null); });
    req.on('error', () => { stats.failedConnections += 1; resolve(null); });
    req.end(body);
  });
}

// A contract whose every call returns 42, so eth_call runs real code.
const keys = readFileSync(net.accounts, 'utf8').trim().split('\n').map((l) => '0x' + l.split(' ')[1].replace(/^0x/, ''));
const deployer = new Wallet(keys[9]);
const deployTx = await deployer.signTransaction(Transaction.from({ type: 0, chainId: 1337n, nonce: 0, gasLimit: 100000n,
  gasPrice: parseUnits('2', 'gwei'), data: '0x600a600c600039600a6000f3602a60005260206000f3' }));
const deployHash = (await call('eth_sendRawTransaction', [deployTx])).result;
let contract;
await until('the contract', async () => (contract = (await call('eth_getTransactionReceipt', [deployHash]))?.result?.contractAddress), 60);

// Resident memory in kilobytes: all of it (VmRSS), or the part that is orvane's own allocations
// (RssAnon) rather than pages of the database's files mapped for reading (RssFile).
const rssKB = (field = 'VmRSS') =>
  Number(new RegExp(`${field}:\\s+(\\d+)`).exec(readFileSync(`/proc/${net.orvane.pid}/status`, 'utf8'))[1]);
const MB = (kb) => +(kb / 1024).toFixed(1);
// heapMB reads one of debug_memStats's "N kB" figures in megabytes.
const heapMB = (stats, key) => MB(parseInt(stats[key], 10));
const heapInUseMB = async () => heapMB(await net.ipc('debug_memStats'), 'HeapInUse');
const memory = { beforeLoad: rssKB(), heapInUseBeforeLoad: await heapInUseMB(), start: 0, peak: 0, end: 0,
  perMinute: [], anonPerMinute: [], filePerMinute: [], heapInUsePerMinute: [], heapSysPerMinute: [] };

// --warmup S: S seconds of transfers alone first. They fill the caches that --cache bounds (the
// database's, the trie nodes', the senders') far sooner than the mixed load does, so memory at
// the end of the warm-up is the start the load is judged from: what it adds after that is not
// caches filling.
const warmup = { seconds: Number(args.warmup ?? 0) };
if (warmup.seconds > 0) {
  await Promise.all(senders(Date.now() + warmup.seconds * 1000));
  Object.assign(warmup, { transactions: stats.transactions, unanswered: stats.unanswered,
    failedConnections: stats.failedConnections });
  for (const k of Object.keys(stats)) stats[k] = 0;
}

memory.start = rssKB();
memory.heapInUseStart = await heapInUseMB();
const end = Date.now() + duration * 1000;
// The peak says how high memory went; the per-minute samples say whether it keeps climbing. A
// busy event loop fires the timer late, so minutes are told by the clock, not by counting ticks.
let nextMinute = Date.now() + 60000;
const sampler = setInterval(() => {
  const now = rssKB();
  memory.peak = Math.max(memory.peak, now);
  if (Date.now() >= nextMinute) {
    nextMinute += 60000;
    memory.perMinute.push(MB(now));
    memory.anonPerMinute.push(MB(rssKB('RssAnon')));
    memory.filePerMinute.push(MB(rssKB('RssFile')));
    // The allocator's figures tell memory the program holds from free memory its arenas keep.
    net.ipc('debug_memStats').then((m) => {
      memory.heapInUsePerMinute.push(heapMB(m, 'HeapInUse'));
      memory.heapSysPerMinute.push(heapMB(m, 'HeapSys'));
    }, () => {});
  }
}, 1000);

async function reader(i) {
  const addr = new Wallet(keys[i % 9]).address;
  while (Date.now() < end) {
    switch (i % 4) {
      case 0: await call('eth_blockNumber', []); break;
      case 1: await call('eth_getBalance', [addr, 'latest']); break;
      case 2: await call('eth_call', [{ to: contract, data: '0x' }, 'latest']); break;
      default: await call('eth_getBlockByNumber', ['latest', true]);
    }
  }
}
async function sender(key, to, until) {
  const wallet = new Wallet(key);
  let nonce = null;
  while (Date.now() < until) {
    if (nonce === null) nonce = Number((await call('eth_getTransactionCount', [wallet.address, 'pending']))?.result ?? NaN);
    if (Number.isNaN(nonce)) { nonce = null; await sleep(100); continue; }
    const raw = await wallet.signTransaction(Transaction.from({ type: 0, chainId: 1337n, nonce, to, value: 1n,
      gasLimit: 21000n, gasPrice: parseUnits('2', 'gwei') }));
    const r = await call('eth_sendRawTransaction', [raw]);
    if (r?.result) { nonce += 1; stats.transactions += 1; } else nonce = null;
  }
}
// Eight accounts send transfers round a ring, each waiting for its last to be accepted.
function senders(until) {
  return keys.slice(0, 8).map((k, i) => sender(k, new Wallet(keys[(i + 1) % 8]).address, until));
}
await Promise.all([...senders(end), ...Array.from({ length: clients - 8 }, (_, i) => reader(i))]);
clearInterval(sampler);
await sleep(2000);
memory.end = rssKB();
const blocks = (await net.status()).sync_info.latest_block_height;
const summary = { clients, duration, ...stats, perSecond: Math.round(stats.answered / duration), blocks,
  warmup, rssMB: { beforeLoad: MB(memory.beforeLoad), heapInUseBeforeLoad: memory.heapInUseBeforeLoad,
    start: MB(memory.start), peak: MB(memory.peak), end: MB(memory.end), perMinute: memory.perMinute,
    anonPerMinute: memory.anonPerMinute, filePerMinute: memory.filePerMinute,
    heapInUseStart: memory.heapInUseStart, heapInUsePerMinute: memory.heapInUsePerMinute, heapSysPerMinute: memory.heapSysPerMinute } };
console.log(JSON.stringify(summary));
agent.destroy();
net.killAll();
const lost = stats.unanswered + stats.failedConnections + (warmup.unanswered ?? 0) + (warmup.failedConnections ?? 0);
process.exit(lost ? 1 : 0);
