// The Ethereum main network's genesis: its header fields and rules here, its 8893 opening
// balances in mainnet_alloc.rlp (see scripts/gen_mainnet_alloc.py), assembled into the binary.
#include "ethlib/core/genesis.h"

#include "ethlib/rlp/rlp.h"

#ifndef ORVANE_MAINNET_ALLOC
#error "ORVANE_MAINNET_ALLOC must name the compact main-net allocation file"
#endif

// C linkage keeps these names unmangled, so they match the labels defined in the assembly below.
// The second marks the address just past the last byte.
extern "C" const uint8_t orvaneMainnetAlloc[];
extern "C" const uint8_t orvaneMainnetAllocEnd[];

// Copies the allocation file byte for byte into read-only data between the two labels. The closing
// .previous returns to the section that was active before, so that code emitted afterwards does
// not land in .rodata.
asm(".section .rodata\n"
    ".global orvaneMainnetAlloc\n"
    "orvaneMainnetAlloc:\n"
    ".incbin \"" ORVANE_MAINNET_ALLOC "\"\n"
    ".global orvaneMainnetAllocEnd\n"
    "orvaneMainnetAllocEnd:\n"
    ".previous\n");

namespace eth {

const Hash kMainnetGenesisHash =
    *Hash::FromHex("d4e56740f876aef8c010b86a40d5f56745a118d0906a34e69aec8c0db1cb8fa3");

const ChainConfig& MainnetChainConfig() {
  // Built once, on the first call, and shared by reference from then on; callers who want other
  // rules must change a copy, as DefaultGenesisBlock's assignment makes.
  static const ChainConfig c = [] {
    ChainConfig m;
    m.chainId = uint256(1);
    m.homesteadBlock = 1150000;
    m.daoForkBlock = 1920000;
    m.daoForkSupport = true;
    m.eip150Block = 2463000;
    m.eip150Hash = *Hash::FromHex("2086799aeebeae135c246c65021c82b4e15a2c451340993aacfd2751886514f0");
    m.eip155Block = 2675000;
    m.eip158Block = 2675000;
    m.byzantiumBlock = 4370000;
    m.ethash = true;
    return m;
  }();
  return c;
}

Genesis DefaultGenesisBlock() {
  Genesis g;
  g.config = MainnetChainConfig();
  g.nonce = 66;
  g.extraData = *FromHex("11bbe8db4e347b4e8c937c1c8370e4b5ed33adb3db69cbdb7a38e1e50b1b82fa");
  g.gasLimit = 5000;
  g.difficulty = uint256(17179869184ull);
  // The length is the distance between the two labels, so it follows the file's size.
  BytesView blob(orvaneMainnetAlloc, size_t(orvaneMainnetAllocEnd - orvaneMainnetAlloc));
  // The blob is part of the program; a decoding failure means a broken build.
  auto pairs = rlp::DecodeList(blob);
  if (!pairs) throw std::logic_error("embedded main-net allocation: " + pairs.error().message);
  for (const auto& pair : *pairs) {
    auto fields = rlp::ListItems(pair);
    if (!fields || fields->size() != 2) throw std::logic_error("embedded main-net allocation: bad entry");
    auto addr = rlp::ToAddress((*fields)[0]);
    auto balance = rlp::ToUint256((*fields)[1]);
    if (!addr || !balance) throw std::logic_error("embedded main-net allocation: bad entry");
    // Indexing creates the account on first use; only its balance is set.
    g.alloc[*addr].balance = *balance;
  }
  return g;
}

}  // namespace eth
