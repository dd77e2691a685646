// A throw-away devnet for the crash tests: a fresh genesis and data folder, orvane and the
// consensus tool as child processes on random loopback ports, and the checks both tests share.
import { spawn, execFileSync } from 'node:child_process';
import { createConnection } from 'node:net';
import { mkdirSync, openSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; ++i) if (argv[i].startsWith('--')) out[argv[i].slice(2)] = argv[i + 1];
  return out;
}

export async function until(what, cond, seconds) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    try { if (await cond()) return; } catch { /* not up yet */ }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

async function getJSON(url, body) {
  const init = body ? { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) } : {};
  return (await fetch(url, init)).json();
}

export class Devnet {
  // cache: orvane's --cache in megabytes (its default when absent).
  constructor({ orvane, consensus, dir, chainId = 1337, cache }) {
    Object.assign(this, { orvaneBin: orvane, consensusBin: consensus, dir, chainId, cache });
    const base = 32000 + Math.floor(Math.random() * 2000) * 10;
    this.ports = { http: base, vantor: base + 1, consensus: base + 2 };
    this.consensusUrl = `http://127.0.0.1:${this.ports.consensus}`;
    this.orvaneUrl = `http://127.0.0.1:${this.ports.http}`;
    this.datadir = join(dir, 'orvane');
    this.accounts = join(dir, 'accounts.txt');
    this.consensusLog = join(dir, 'logs', 'consensus.log');
    this.children = new Set();
    mkdirSync(join(dir, 'logs'), { recursive: true });
    const keys = execFileSync(consensus, ['genesis', '--out', join(dir, 'genesis.json'), '--chain-id', String(chainId),
      '--gas-limit', '100000000', '--keystore', join(this.datadir, 'keystore'), '--password-file', join(dir, 'password.txt')]);
    writeFileSync(this.accounts, keys);
    execFileSync(orvane, ['--datadir', this.datadir, 'init', join(dir, 'genesis.json')], { stdio: 'ignore' });
    process.on('exit', () => this.killAll());
    process.on('SIGINT', () => process.exit(130));
  }

  spawnLogged(bin, argv, log) {
    const fd = openSync(join(this.dir, 'logs', log), 'a');
    const p = spawn(bin, argv, { stdio: ['ignore', fd, fd] });
    this.children.add(p);
    p.on('exit', () => this.children.delete(p));
    return p;
  }

  // fileSizeLimitKB: run orvane under a file-size limit (with the limit's signal ignored, so
  // writes past it fail as on a full disk instead of killing the process).
  startOrvane({ fileSizeLimitKB } = {}) {
    const argv = ['--datadir', this.datadir, '--rpc', '--rpcaddr', '127.0.0.1', '--rpcport', String(this.ports.http),
      '--vantor_laddr', `tcp://127.0.0.1:${this.ports.vantor}`, '--ambrel_addr', `tcp://127.0.0.1:${this.ports.consensus}`];
    if (this.cache !== undefined) argv.push('--cache', String(this.cache));
    if (!fileSizeLimitKB) return (this.orvane = this.spawnLogged(this.orvaneBin, argv, 'orvane.log'));
    const wrapped = ['-c', `trap '' XFSZ; ulimit -f ${Number(fileSizeLimitKB)}; exec "$0" "$@"`, this.orvaneBin, ...argv];
    return (this.orvane = this.spawnLogged('bash', wrapped, 'orvane.log'));
  }

  startConsensus() {
    this.consensus = this.spawnLogged(this.consensusBin, ['--home', join(this.dir, 'consensus'),
      '--app', `tcp://127.0.0.1:${this.ports.vantor}`, '--rpc', `tcp://127.0.0.1:${this.ports.consensus}`,
      '--chain-id', `orvane-devnet-${this.chainId}`, '--block-gas-limit', '100000000', '--empty-block-interval', '1'],
    'consensus.log');
    return this.consensus;
  }

  static async stop(p, signal) {
    if (!p || p.exitCode !== null || p.signalCode) return;
    const done = new Promise((res) => p.once('exit', res));
    p.kill(signal);
    await done;
  }

  killAll() { for (const p of this.children) p.kill('SIGKILL'); }
  async status() { return (await getJSON(`${this.consensusUrl}/status`)).result; }
  async rpc(method, params) { return (await getJSON(this.orvaneUrl, { jsonrpc: '2.0', id: 1, method, params })).result; }
  // ipc calls orvane over its IPC socket, where the private APIs (debug_memStats and the like) live.
  ipc(method, params = []) {
    return new Promise((resolve, reject) => {
      const sock = createConnection(join(this.datadir, 'tarn.ipc'));
      let text = '';
      sock.on('connect', () => sock.write(JSON.stringify({ jsonrpc: '2.0', id: 1, method, params }) + '\n'));
      sock.on('data', (d) => {
        text += d;
        try { const j = JSON.parse(text); sock.end(); resolve(j.result); } catch { /* not all of it yet */ }
      });
      sock.on('error', reject);
    });
  }
  handshakes() {
    return [...readFileSync(this.consensusLog, 'utf8').matchAll(/Handshake.*appHeight=(\d+)/g)].map((m) => Number(m[1]));
  }
  async connected(seconds = 60) { await until('the application connection', async () => (await this.status()).application.connected, seconds); }

  // Every block's hash in orvane must equal the application hash the tool recorded for it.
  async compareHashes(failures) {
    const height = (await this.status()).sync_info.latest_block_height;
    let mismatches = 0;
    for (let h = 1; h <= height; ++h) {
      const want = (await getJSON(`${this.consensusUrl}/block?height=${h}`)).result?.results?.app_hash;
      const mine = await this.rpc('eth_getBlockByNumber', ['0x' + h.toString(16), false]);
      if (!want || !mine || mine.hash.toLowerCase() !== want.toLowerCase()) {
        mismatches += 1;
        if (mismatches <= 5) failures.push(`height ${h}: block log ${want}, orvane ${mine?.hash}`);
      }
    }
    return { height, mismatches };
  }

  startLoad(here) {
    const stopFile = join(this.dir, 'stop-load');
    const p = spawn('node', [join(here, 'load.mjs'), this.consensusUrl, this.orvaneUrl, this.accounts, String(this.chainId), stopFile],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    p.stdout.on('data', (d) => (out += d));
    return {
      stop: async () => {
        writeFileSync(stopFile, '');
        if (p.exitCode === null) await new Promise((res) => p.once('exit', res));
        return JSON.parse(out || '{"sent":0}');
      },
    };
  }
}
