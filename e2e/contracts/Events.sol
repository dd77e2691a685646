// SPDX-License-Identifier: MIT
pragma solidity ^0.8.28;

// Emits events on demand and reverts with a reason, for the log and error paths of clients. The
// lock lives in transient storage and twice copies memory, so that code compiled for the current
// EVM (TSTORE, TLOAD, MCOPY, PUSH0) runs on every call.
contract Events {
    uint256 public counter;
    bool transient locked;

    event Ping(address indexed sender, uint256 indexed count, string note);

    modifier once() {
        require(!locked, "reentrant call");
        locked = true;
        _;
        locked = false;
    }

    function ping(string calldata note) external once {
        counter += 1;
        emit Ping(msg.sender, counter, note);
    }

    function twice(bytes memory data) external pure returns (bytes memory) {
        return bytes.concat(data, data);
    }

    function fail(uint256 value) external pure returns (uint256) {
        require(value == 0, "value must be zero");
        return value;
    }
}
