// SPDX-License-Identifier: MIT
pragma solidity ^0.8.0;

// Emits events on demand and reverts with a reason, for the log and error paths of clients.
contract Events {
    uint256 public counter;

    event Ping(address indexed sender, uint256 indexed count, string note);

    function ping(string calldata note) external {
        counter += 1;
        emit Ping(msg.sender, counter, note);
    }

    function fail(uint256 value) external pure returns (uint256) {
        require(value == 0, "value must be zero");
        return value;
    }
}
