// viem reads blocks, fees and balances from the devnet.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createPublicClient, http, parseEther } from 'viem';
import { ACCOUNTS, HTTP_URL } from '../lib/devnet.mjs';

const client = createPublicClient({ transport: http(HTTP_URL) });

test('viem: chain id, blocks and balances', async () => {
  assert.equal(await client.getChainId(), Number(process.env.DEVNET_CHAIN_ID ?? 1337));
  const number = await client.getBlockNumber();
  const latest = await client.getBlock();
  assert.ok(latest.number >= number);
  const genesis = await client.getBlock({ blockNumber: 0n });
  assert.equal(genesis.number, 0n);
  if (latest.number > 0n) {
    const parent = await client.getBlock({ blockNumber: latest.number - 1n });
    assert.equal(latest.parentHash, parent.hash);
    assert.ok(latest.timestamp > parent.timestamp);
  }
  assert.ok(latest.baseFeePerGas > 0n, 'blocks carry a base fee');
  const fees = await client.estimateFeesPerGas();
  assert.ok(fees.maxFeePerGas >= latest.baseFeePerGas);
  const balance = await client.getBalance({ address: ACCOUNTS[9].address });
  assert.ok(balance >= parseEther('1000'));
});
