// Crash test of the running node: orvane is killed with SIGKILL at random moments while the
// devnet carries a transfer load, and started again each time. After every restart the
// consensus tool's handshake must find orvane at or past the last height whose commit answer
// the tool had recorded (no committed block lost), and at the end every block's hash in orvane
// must equal the application hash in the tool's block log.
//
//   node kill.mjs --orvane BIN --consensus BIN --dir DIR [--rounds N] [--seed S]
import { spawn } from 'node:child_process';
import { mkdirSync, openSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((acc, a, i, all) => (a.startsWith('--') ? [...acc, [a.slice(2), all[i + 1]]] : acc), []),
);
const rounds = Number(args.rounds ?? 100);
let seed = Number(args.seed ?? Date.now() % 100000);
const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const dir = args.dir;
const here = dirname(fileURLToPath(import.meta.url));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const base = 32000 + Math.floor(Math.random() * 2000) * 10;
const ports = { http: base, vantor: base + 1, consensus: base + 2 };
const consensusUrl = `http://127.0.0.1:${ports.consensus}`;
const orvaneUrl = `http://127.0.0.1:${ports.http}`;
const chainId = 1337;

mkdirSync(join(dir, 'logs'), { recursive: true });
const datadir = join(dir, 'orvane');
const accounts = join(dir, 'accounts.txt');
const consensusLog = join(dir, 'logs', 'consensus.log');
const out = execFileSync(args.consensus, ['genesis', '--out', join(dir, 'genesis.json'), '--chain-id', String(chainId),
  '--gas-limit', '100000000', '--keystore', join(datadir, 'keystore'), '--password-file', join(dir, 'password.txt')]);
writeFileSync(accounts, out);
execFileSync(args.orvane, ['--datadir', datadir, 'init', join(dir, 'genesis.json')], { stdio: 'ignore' });

const children = new Set();
function start(bin, argv, log) {
  const fd = openSync(log, 'a');
  const p = spawn(bin, argv, { stdio: ['ignore', fd, fd] });
  children.add(p);
  p.on('exit', () => children.delete(p));
  return p;
}
const stopAll = () => { for (const p of children) p.kill('SIGKILL'); };
process.on('exit', stopAll);
process.on('SIGINT', () => process.exit(130));

const startOrvane = () => start(args.orvane, ['--datadir', datadir, '--rpc', '--rpcaddr', '127.0.0.1',
  '--rpcport', String(ports.http), '--vantor_laddr', `tcp://127.0.0.1:${ports.vantor}`,
  '--ambrel_addr', `tcp://127.0.0.1:${ports.consensus}`], join(dir, 'logs', 'orvane.log'));
start(args.consensus, ['--home', join(dir, 'consensus'), '--app', `tcp://127.0.0.1:${ports.vantor}`,
  '--rpc', `tcp://127.0.0.1:${ports.consensus}`, '--chain-id', `orvane-devnet-${chainId}`,
  '--block-gas-limit', '100000000', '--empty-block-interval', '1'], consensusLog);

async function getJSON(url, body) {
  const res = await fetch(url, body ? { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) } : {});
  return res.json();
}
const status = async () => (await getJSON(`${consensusUrl}/status`)).result;
const rpc = async (method, params) => (await getJSON(orvaneUrl, { jsonrpc: '2.0', id: 1, method, params })).result;
async function until(what, cond, seconds) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    try { if (await cond()) return; } catch { /* not up yet */ }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}
const handshakes = () => [...readFileSync(consensusLog, 'utf8').matchAll(/Handshake.*appHeight=(\d+)/g)].map((m) => Number(m[1]));

let orvane = startOrvane();
await until('the first connection', async () => (await status()).application.connected, 60);
const stopFile = join(dir, 'stop-load');
const load = spawn('node', [join(here, 'load.mjs'), consensusUrl, orvaneUrl, accounts, String(chainId), stopFile],
  { stdio: ['ignore', 'pipe', 'inherit'] });
let loadOut = '';
load.stdout.on('data', (d) => (loadOut += d));

const failures = [];
for (let r = 1; r <= rounds; ++r) {
  await sleep(200 + random() * 2300);
  const before = (await status()).sync_info.latest_block_height;
  const seen = handshakes().length;
  orvane.kill('SIGKILL');
  await new Promise((res) => (orvane.exitCode !== null || orvane.signalCode ? res() : orvane.once('exit', res)));
  orvane = startOrvane();
  await until(`handshake ${r}`, async () => handshakes().length > seen, 60);
  const appHeight = handshakes()[seen];
  if (appHeight < before) failures.push(`round ${r}: orvane came back at height ${appHeight}, the tool had recorded ${before}`);
  await until(`reconnection ${r}`, async () => (await status()).application.connected, 60);
  const st = await status();
  if (st.application.fatal) { failures.push(`round ${r}: ${st.application.fatal}`); break; }
  process.stderr.write(`round ${r}: committed ${before}, orvane restarted at ${appHeight}\n`);
}

writeFileSync(stopFile, '');
await new Promise((res) => load.once('exit', res));
const top = (await status()).sync_info.latest_block_height;
await until('a block after the load', async () => (await status()).sync_info.latest_block_height > top, 30);
const height = (await status()).sync_info.latest_block_height;
let mismatches = 0;
for (let h = 1; h <= height; ++h) {
  const block = (await getJSON(`${consensusUrl}/block?height=${h}`)).result;
  const mine = await rpc('eth_getBlockByNumber', ['0x' + h.toString(16), false]);
  const want = block?.results?.app_hash;
  if (!want || !mine || mine.hash.toLowerCase() !== want.toLowerCase()) {
    mismatches += 1;
    if (mismatches <= 5) failures.push(`height ${h}: block log ${want}, orvane ${mine?.hash}`);
  }
}
const summary = { rounds, seed: args.seed ?? 'time', blocks: height, ...JSON.parse(loadOut || '{"sent":0}'), mismatches, failures: failures.length };
console.log(JSON.stringify(summary));
for (const f of failures) console.error(`FAIL ${f}`);
stopAll();
process.exit(failures.length ? 1 : 0);
