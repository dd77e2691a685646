// A hardhat script: deploy the ERC-20 through hardhat's provider (which signs with the
// configured account) and move some tokens. Prints one JSON line for the test to check.
const hre = require('hardhat');

async function main() {
  const { ethers } = await import('ethers');
  const { contracts } = await import('../lib/devnet.mjs');
  const { Token } = contracts();
  const provider = new ethers.BrowserProvider(hre.network.provider);
  const signer = await provider.getSigner();
  const token = await new ethers.ContractFactory(Token.abi, Token.bytecode, signer).deploy('Hardhat', 'HH', 1000n);
  await token.waitForDeployment();
  const receipt = await (await token.transfer('0x000000000000000000000000000000000000dEaD', 10n)).wait();
  const balance = await token.balanceOf('0x000000000000000000000000000000000000dEaD');
  console.log(JSON.stringify({ network: hre.network.name, token: await token.getAddress(), status: receipt.status, balance: balance.toString() }));
}

main().catch((e) => { console.error(e); process.exitCode = 1; });
