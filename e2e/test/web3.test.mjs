// web3.js v4 against the devnet with the library's defaults.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { Web3 } from 'web3';
import { ACCOUNTS, HTTP_URL, WS_URL, contracts } from '../lib/devnet.mjs';

const web3 = new Web3(HTTP_URL);
const account = web3.eth.accounts.privateKeyToAccount(ACCOUNTS[3].key);
web3.eth.accounts.wallet.add(account);
const from = account.address;
const wsWeb3 = new Web3(WS_URL);
after(async () => { await wsWeb3.provider.disconnect?.(); });

// Compile before the first request: a keep-alive connection left idle while solc runs can be
// closed by the server under the client's feet.
const { Token, Events } = contracts();

const withTimeout = (p, ms, what) =>
  Promise.race([p, new Promise((_, reject) => setTimeout(() => reject(new Error(`timed out: ${what}`)), ms))]);

test('web3: ERC-20 deploy, call, transfer, events and gas estimate', async () => {
  const supply = 10n ** 24n;
  const token = await new web3.eth.Contract(Token.abi)
    .deploy({ data: Token.bytecode, arguments: ['Web3 Token', 'W3T', supply] })
    .send({ from });
  assert.equal(await token.methods.symbol().call(), 'W3T');
  assert.equal(await token.methods.balanceOf(from).call(), supply);

  const to = ACCOUNTS[4].address;
  const estimate = await token.methods.transfer(to, 7n).estimateGas({ from });
  assert.ok(estimate > 21000n);
  const receipt = await token.methods.transfer(to, 7n).send({ from });
  assert.equal(receipt.status, 1n);
  assert.equal(receipt.events.Transfer.returnValues.value, 7n);
  assert.equal(await token.methods.balanceOf(to).call(), 7n);

  const past = await token.getPastEvents('Transfer', { fromBlock: 0, toBlock: 'latest' });
  assert.equal(past.length, 2);  // the mint and the transfer
});

test('web3: ether transfer', async () => {
  const to = web3.eth.accounts.create().address;
  const receipt = await web3.eth.sendTransaction({ from, to, value: web3.utils.toWei('2', 'ether') });
  assert.equal(receipt.status, 1n);
  assert.equal(await web3.eth.getBalance(to), 2n * 10n ** 18n);
  const tx = await web3.eth.getTransaction(receipt.transactionHash);
  assert.equal(tx.from.toLowerCase(), from.toLowerCase());
});

test('web3: logs subscription over WebSocket and a revert reason', async () => {
  const events = await new web3.eth.Contract(Events.abi).deploy({ data: Events.bytecode }).send({ from });
  const sub = await wsWeb3.eth.subscribe('logs', { address: events.options.address });
  const seen = new Promise((resolve) => sub.on('data', resolve));
  await events.methods.ping('from web3').send({ from });
  const log = await withTimeout(seen, 20000, 'log over WebSocket');
  assert.equal(log.address.toLowerCase(), events.options.address.toLowerCase());
  await sub.unsubscribe();

  await assert.rejects(events.methods.fail(3n).call(), (e) =>
    /value must be zero/.test(`${e.message} ${e.innerError?.message ?? ''} ${e.reason ?? ''}`));
});
