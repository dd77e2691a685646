// ethers v6 against the devnet with the library's defaults: deploy, call, transfer ether and
// tokens, receipts and logs, gas estimates, a logs subscription over WebSocket, revert reasons.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { ACCOUNTS, HTTP_URL, WS_URL, contracts, opcodes } from '../lib/devnet.mjs';

// Blocks here come within a second, faster than ethers' short answer cache expects of a chain:
// without it a nonce read just after a mined transaction is the fresh one, not a cached one.
const provider = new ethers.JsonRpcProvider(HTTP_URL, undefined, { cacheTimeout: -1 });
const wallet = new ethers.Wallet(ACCOUNTS[1].key, provider);
let ws;
after(async () => { provider.destroy(); await ws?.destroy(); });

// Compile before the first request: a keep-alive connection left idle while solc runs can be
// closed by the server under the client's feet.
const { Token, Events } = contracts();

const withTimeout = (p, ms, what) =>
  Promise.race([p, new Promise((_, reject) => setTimeout(() => reject(new Error(`timed out: ${what}`)), ms))]);

test('ethers: chain id and funded development account', async () => {
  const { chainId } = await provider.getNetwork();
  assert.equal(chainId, BigInt(process.env.DEVNET_CHAIN_ID ?? 1337));
  assert.ok((await provider.getBalance(wallet.address)) > ethers.parseEther('1000'));
});

test('ethers: ERC-20 deploy, call, transfer, receipt and logs', async () => {
  const supply = ethers.parseUnits('1000000', 18);
  const token = await new ethers.ContractFactory(Token.abi, Token.bytecode, wallet).deploy('Devnet', 'DEV', supply);
  const deployReceipt = await token.deploymentTransaction().wait();
  assert.equal(deployReceipt.status, 1);
  assert.equal(await token.name(), 'Devnet');
  assert.equal(await token.balanceOf(wallet.address), supply);

  const to = ethers.getAddress(ACCOUNTS[2].address);
  const gas = await token.transfer.estimateGas(to, 5n);
  assert.ok(gas > 21000n && gas < 100000n, `estimate ${gas}`);
  const receipt = await (await token.transfer(to, 5n)).wait();
  assert.equal(receipt.status, 1);
  assert.ok(receipt.gasUsed <= gas);
  const transfer = receipt.logs.map((l) => token.interface.parseLog(l)).find((e) => e?.name === 'Transfer');
  assert.equal(transfer.args.to, to);
  assert.equal(transfer.args.value, 5n);
  assert.equal(await token.balanceOf(to), 5n);

  const logs = await token.queryFilter(token.filters.Transfer(wallet.address, to), 0, 'latest');
  assert.equal(logs.length, 1);
  assert.equal(logs[0].transactionHash, receipt.hash);
});

test('ethers: ether transfer and its receipt', async () => {
  const payer = new ethers.Wallet(ACCOUNTS[7].key, provider);  // its own account, as below
  const to = ethers.Wallet.createRandom().address;
  const tx = await payer.sendTransaction({ to, value: ethers.parseEther('1.5') });
  const receipt = await tx.wait();
  assert.equal(receipt.status, 1);
  assert.equal(receipt.gasUsed, 21000n);
  assert.equal(await provider.getBalance(to), ethers.parseEther('1.5'));
  const block = await provider.getBlock(receipt.blockNumber);
  assert.ok(block.transactions.includes(tx.hash));
});

test('ethers: code compiled for the current EVM runs (PUSH0, MCOPY, transient storage)', async () => {
  // The nonces are counted here: sends in a row would otherwise read the same one.
  const sender = new ethers.NonceManager(new ethers.Wallet(ACCOUNTS[0].key, provider));
  const events = await new ethers.ContractFactory(Events.abi, Events.bytecode, sender).deploy();
  await events.waitForDeployment();
  const ops = opcodes(await provider.getCode(await events.getAddress()));
  for (const [op, name] of [[0x5f, 'PUSH0'], [0x5e, 'MCOPY'], [0x5c, 'TLOAD'], [0x5d, 'TSTORE']]) {
    assert.ok(ops.has(op), `the compiler emitted no ${name}`);
  }
  assert.equal(await events.twice('0x0102ff'), '0x0102ff0102ff');
  // The transient lock is taken and released within each call, so calls keep succeeding.
  for (let i = 0; i < 2; i++) assert.equal((await (await events.ping(`t${i}`)).wait()).status, 1);
  assert.equal(await events.counter(), 2n);
});

test('ethers: a fee-market transaction burns the base fee and pays the tip to the beneficiary', async () => {
  const sender = new ethers.Wallet(ACCOUNTS[8].key, provider);
  const to = ethers.Wallet.createRandom().address;
  const value = 12345n;
  const tx = await sender.sendTransaction({ to, value });  // the library's own fee choice
  assert.equal(tx.type, 2);
  const receipt = await tx.wait();
  const block = await provider.getBlock(receipt.blockNumber);
  const baseFee = block.baseFeePerGas;
  assert.ok(baseFee > 0n, 'blocks carry a base fee');
  const tip = (t) => {
    const cap = t.type === 2 ? t.maxFeePerGas : t.gasPrice;
    const limit = t.type === 2 ? t.maxPriorityFeePerGas : t.gasPrice;
    return cap - baseFee < limit ? cap - baseFee : limit;
  };
  const at = (address, n) => provider.getBalance(address, n);
  const n = receipt.blockNumber;
  assert.equal(await at(sender.address, n - 1) - await at(sender.address, n),
    value + receipt.gasUsed * (baseFee + tip(tx)));
  assert.equal(await at(to, n), value);
  // The beneficiary gains exactly the tips of the block's transactions: no block reward, and
  // nothing of the base fee.
  let tips = 0n;
  for (const hash of block.transactions) {
    const [t, r] = await Promise.all([hash === tx.hash ? tx : provider.getTransaction(hash),
      provider.getTransactionReceipt(hash)]);
    tips += r.gasUsed * tip(t);
  }
  assert.ok(tips > 0n);
  assert.equal(await at(block.miner, n) - await at(block.miner, n - 1), tips);
  assert.equal(receipt.gasPrice, baseFee + tip(tx), 'the receipt\'s effective gas price');
});

test('ethers: logs subscription over WebSocket and a revert reason', async () => {
  // Its own account: ethers keeps answers for a moment, so a nonce read just after another
  // test's transaction could be stale.
  const sender = new ethers.Wallet(ACCOUNTS[6].key, provider);
  const events = await new ethers.ContractFactory(Events.abi, Events.bytecode, sender).deploy();
  await events.waitForDeployment();
  ws = new ethers.WebSocketProvider(WS_URL);
  const watched = new ethers.Contract(await events.getAddress(), Events.abi, ws);
  const seen = new Promise((resolve) => watched.once('Ping', (sender, count, note) => resolve({ sender, count, note })));
  // Subscriptions are set up asynchronously; give the node a moment to register it.
  await new Promise((r) => setTimeout(r, 500));
  await (await events.ping('hello')).wait();
  const ping = await withTimeout(seen, 20000, 'Ping event over WebSocket');
  assert.equal(ping.sender, sender.address);
  assert.equal(ping.count, 1n);
  assert.equal(ping.note, 'hello');

  await assert.rejects(events.fail(1n), (e) => e.reason === 'value must be zero');
  assert.equal(await events.fail(0n), 0n);
});
