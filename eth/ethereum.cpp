#include "eth/ethereum.h"

namespace orvane::ethservice {

Ethereum::Ethereum() = default;
Ethereum::~Ethereum() = default;

eth::Result<std::shared_ptr<Ethereum>> Ethereum::New(eth::node::ServiceContext&, const Config&,
                                                     std::shared_ptr<eth::ethapi::PendingProvider>) {
  return eth::Err("ethereum service not available yet");
}

eth::Result<eth::Address> Ethereum::Etherbase() { return etherbase_; }
std::vector<eth::rpc::API> Ethereum::APIs() { return {}; }
eth::Status Ethereum::Stop() { return {}; }
void Ethereum::WaitShutdown() {}

}  // namespace orvane::ethservice
