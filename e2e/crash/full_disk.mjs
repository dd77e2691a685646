// Full-disk test: orvane runs under a small file-size limit while the devnet carries a transfer
// load, so a database write fails as it would on a full file system. The failure must reach the
// consensus tool as a clear error naming the cause; once the limit is gone (space returned),
// orvane starts on the same data, the tool replays what orvane lacks, and every block hash
// equals the tool's application hash: nothing committed was lost or damaged.
//
//   node full_disk.mjs --orvane BIN --consensus BIN --dir DIR [--limit-kb N]
import { readFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Devnet, parseArgs, until } from './chain.mjs';

const args = parseArgs(process.argv.slice(2));
const net = new Devnet(args);
net.startConsensus();
net.startOrvane({ fileSizeLimitKB: Number(args['limit-kb'] ?? 512) });
await net.connected();
const load = net.startLoad(dirname(fileURLToPath(import.meta.url)));

const failures = [];
// The tool stops producing (and exits) when orvane cannot commit; its log names the cause.
const stopLine = () => /Block production stopped\s+err="?([^\n"]*)/.exec(readFileSync(net.consensusLog, 'utf8'));
await until('the write failure', async () => stopLine() !== null, 300);
const error = stopLine()[1];
const { sent } = await load.stop();
if (!/File too large|No space|IO error/.test(error)) failures.push(`unclear error: ${error}`);
const committed = [...readFileSync(net.consensusLog, 'utf8').matchAll(/Committed block\s+height=(\d+)/g)];
const stoppedAt = Number(committed.at(-1)?.[1] ?? 0);

await Devnet.stop(net.consensus, 'SIGINT');
await Devnet.stop(net.orvane, 'SIGINT');
const seen = net.handshakes().length;
net.startOrvane();
net.startConsensus();
await net.connected();
const appHeight = net.handshakes()[seen];
if (appHeight < stoppedAt) failures.push(`orvane came back at height ${appHeight}, the tool had recorded ${stoppedAt}`);
await until('blocks after space returned', async () => (await net.status()).sync_info.latest_block_height > stoppedAt + 2, 60);
const { height, mismatches } = await net.compareHashes(failures);
console.log(JSON.stringify({ error, stoppedAt, restartedAt: appHeight, blocks: height, sent, mismatches, failures: failures.length }));
for (const f of failures) console.error(`FAIL ${f}`);
net.killAll();
process.exit(failures.length ? 1 : 0);
