// Crash test of the running node: orvane is killed with SIGKILL at random moments while the
// devnet carries a transfer load, and started again each time. After every restart the
// consensus tool's handshake must find orvane at or past the last height whose commit answer
// the tool had recorded (no committed block lost), and at the end every block's hash in orvane
// must equal the application hash in the tool's block log.
//
//   node kill.mjs --orvane BIN --consensus BIN --dir DIR [--rounds N] [--seed S]
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Devnet, parseArgs, sleep, until } from './chain.mjs';

const args = parseArgs(process.argv.slice(2));
const rounds = Number(args.rounds ?? 100);
let seed = Number(args.seed ?? Date.now() % 100000);
const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);

const net = new Devnet(args);
net.startConsensus();
net.startOrvane();
await net.connected();
const load = net.startLoad(dirname(fileURLToPath(import.meta.url)));

const failures = [];
for (let r = 1; r <= rounds; ++r) {
  await sleep(200 + random() * 2300);
  const before = (await net.status()).sync_info.latest_block_height;
  const seen = net.handshakes().length;
  await Devnet.stop(net.orvane, 'SIGKILL');
  net.startOrvane();
  await until(`handshake ${r}`, async () => net.handshakes().length > seen, 60);
  const appHeight = net.handshakes()[seen];
  if (appHeight < before) failures.push(`round ${r}: orvane came back at height ${appHeight}, the tool had recorded ${before}`);
  await net.connected();
  const st = await net.status();
  if (st.application.fatal) { failures.push(`round ${r}: ${st.application.fatal}`); break; }
  process.stderr.write(`round ${r}: committed ${before}, orvane restarted at ${appHeight}\n`);
}

const { sent } = await load.stop();
const top = (await net.status()).sync_info.latest_block_height;
await until('a block after the load', async () => (await net.status()).sync_info.latest_block_height > top, 30);
const { height, mismatches } = await net.compareHashes(failures);
console.log(JSON.stringify({ rounds, seed: args.seed ?? 'time', blocks: height, sent, mismatches, failures: failures.length }));
for (const f of failures) console.error(`FAIL ${f}`);
net.killAll();
process.exit(failures.length ? 1 : 0);
