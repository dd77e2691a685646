// One table from bench.mjs result lines (stdin), with each row's ratio to the last row.
import { readFileSync } from 'node:fs';

const rows = readFileSync(0, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l));
const fmt = (x) => (x === null || x === undefined ? '-' : Math.round(x).toLocaleString('en-US'));
const read = (r, name) => r.reads.find((x) => x.name.startsWith(name))?.perSecond;
const ref = rows[rows.length - 1];
const lines = [
  '| node | senders x in flight (offered) | gas a transfer | transfers/s (sustained) | receipt p50 / p99 ms | blocks (max tx/block) | lost / send errors / pool-full retries | eth_call/s | eth_blockNumber/s | eth_getTransactionReceipt/s | eth_getLogs/s |',
  '|---|---|---|---|---|---|---|---|---|---|---|',
];
for (const r of rows) {
  lines.push(`| ${r.label} | ${r.senders} x ${r.window}${r.offeredRate ? ` at ${fmt(r.offeredRate)}/s` : ''} | ${fmt(r.gasPerTransfer)} | ${fmt(r.transfersPerSecond)} | ${fmt(r.receiptP50ms)} / ${fmt(r.receiptP99ms)} | ${r.blocks} (${r.maxPerBlock}) | ${r.lost} / ${r.sendErrors} / ${r.poolFullRetries ?? 0} | ${fmt(read(r, 'eth_call'))} | ${fmt(read(r, 'eth_blockNumber'))} | ${fmt(read(r, 'eth_getTransactionReceipt'))} | ${fmt(read(r, 'eth_getLogs'))} |`);
}
console.log(lines.join('\n'));
if (rows.length > 1 && ref.transfersPerSecond > 0) {
  console.log(`\n${rows[0].label} / ${ref.label}: transfers ${(rows[0].transfersPerSecond / ref.transfersPerSecond).toFixed(2)}x, ` +
    `eth_call ${(read(rows[0], 'eth_call') / read(ref, 'eth_call')).toFixed(2)}x, ` +
    `eth_blockNumber ${(read(rows[0], 'eth_blockNumber') / read(ref, 'eth_blockNumber')).toFixed(2)}x`);
}
