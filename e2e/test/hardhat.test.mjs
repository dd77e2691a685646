// hardhat runs a deploy script against the devnet as an external network.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');

test('hardhat: a script deploys and transfers on the devnet network', async () => {
  const { stdout } = await promisify(execFile)(
    process.execPath,
    [path.join(root, 'node_modules', 'hardhat', 'internal', 'cli', 'bootstrap.js'), 'run', '--no-compile', '--network', 'devnet', 'hardhat/deploy.cjs'],
    { cwd: root, timeout: 120000, env: { ...process.env, HARDHAT_DISABLE_TELEMETRY_PROMPT: 'true' } },
  );
  const result = JSON.parse(stdout.trim().split('\n').pop());
  assert.equal(result.network, 'devnet');
  assert.equal(result.status, 1);
  assert.equal(result.balance, '10');
});
