/*
 * Checks the gRPC service from its protobuf descriptor up to real calls over loopback TCP and a
 * unix socket. Where the default service name will do, startGRPC launches the server and hands it
 * back with a channel and stub connected to the address it really bound. Calls go through that
 * generated stub or through rawCall, which takes the method path as a string and so can address
 * the service under another name. Assertions then read the reply, the gRPC status and what the
 * application object recorded, so tests that need those records keep their own pointer to it.
 */
#include <thread>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include "vantor/server/server.h"
#include "vantor/server/test_support.h"
#include "vantor/types/grpc_service.h"
#include "vantor/types/types.grpc.pb.h"

namespace orvane::server {
namespace {

using testing::CountingApp;
using testing::ScriptedApp;

// gRPC has its own target syntax: a unix socket at /tmp/x is written unix:/tmp/x, while a TCP
// address is passed as bare host:port, without the scheme the server's listen address carries.
std::string grpcTarget(const std::string& listenAddress) {
  auto [proto, addr] = SplitAddress(listenAddress);
  return proto == "unix" ? "unix:" + addr : addr;
}

// Members are destroyed in reverse order, so the client side (channel, then stub) lets go before
// this reference to the server does.
struct Running {
  std::shared_ptr<GRPCServer> server;
  std::unique_ptr<types::VantorApplication::Stub> stub;
  std::shared_ptr<grpc::Channel> channel;
};

// Port 0 lets the system pick a free port, so the target must come from ListenAddress after Start,
// not from the address passed in. The checks here are EXPECT because gtest's ASSERT macros work
// only in functions returning void.
Running startGRPC(std::shared_ptr<types::Application> app, std::string address = "tcp://127.0.0.1:0") {
  Running r;
  r.server = NewGRPCServer(address, std::make_shared<GRPCApplication>(std::move(app)));
  auto st = r.server->Start();
  // This fails both on an error and on a Start that yields false; in the second case there is no
  // error to read, hence the conditional in the message.
  EXPECT_TRUE(st.has_value() && *st) << (st ? "" : st.error().what());
  r.channel = grpc::CreateChannel(grpcTarget(r.server->ListenAddress()), grpc::InsecureChannelCredentials());
  r.stub = types::VantorApplication::NewStub(r.channel);
  return r;
}

TEST(GRPCServerTest, ServiceDefinition) {
  const auto* svc = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName("types.VantorApplication");
  ASSERT_NE(svc, nullptr);
  EXPECT_EQ(svc->full_name(), "types.VantorApplication");
  EXPECT_EQ(svc->file()->name(), "types/types.proto");
  // Pins the declaration order as well as the names: adding, removing or moving a method in the
  // definition fails this test.
  const char* order[] = {"Echo", "Flush", "Info", "SetOption", "DeliverTx", "CheckTx",
                         "Query", "Commit", "InitChain", "BeginBlock", "EndBlock"};
  ASSERT_EQ(svc->method_count(), 11);
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(svc->method(i)->name(), order[i]);
    EXPECT_FALSE(svc->method(i)->client_streaming() || svc->method(i)->server_streaming());
  }
}

// A raw call by method path, the way a peer built from another toolchain addresses it.
grpc::Status rawCall(const std::shared_ptr<grpc::Channel>& channel, const std::string& path,
                     const google::protobuf::Message& req, google::protobuf::Message& res) {
  // The generic stub moves raw byte buffers to a path chosen at run time, so no generated client
  // code for that service name is needed.
  grpc::GenericStub generic(channel);
  grpc::ClientContext ctx;
  // The wait below has no timeout of its own; the deadline is what makes an unanswered call
  // complete, with an error status, instead of hanging the test.
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  grpc::ByteBuffer in, out;
  bool own = false;
  EXPECT_TRUE(grpc::SerializationTraits<google::protobuf::Message>::Serialize(req, &in, &own).ok());
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  grpc::Status status;
  // The callback runs on a gRPC thread and writes to locals of this function by reference, so the
  // function must not return before done is set.
  generic.UnaryCall(&ctx, path, grpc::StubOptions(), &in, &out, [&](grpc::Status s) {
    // Notifying with mu held keeps the waiter from seeing done, returning and destroying cv while
    // notify_all is still using it.
    std::lock_guard lock(mu);
    status = s;
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done; });
  // After a failed call res is left untouched, so a caller can pass the same message to a second
  // attempt.
  if (status.ok()) {
    EXPECT_TRUE(grpc::SerializationTraits<google::protobuf::Message>::Deserialize(&out, &res).ok());
  }
  return status;
}

TEST(GRPCServerTest, EchoAndFlushByMethodPath) {
  // The same exchange runs over both transports, with a new server and application for each.
  for (const std::string& address : std::vector<std::string>{"tcp://127.0.0.1:0", "unix://" + testing::TempSocketPath("grpc")}) {
    auto r = startGRPC(std::make_shared<CountingApp>(), address);
    auto call = [&](const std::string& path, const google::protobuf::Message& req, google::protobuf::Message& res) {
      auto status = rawCall(r.channel, path, req, res);
      EXPECT_TRUE(status.ok()) << path << ": " << status.error_message();
    };
    types::RequestEcho echo;
    echo.set_message("over grpc");
    types::ResponseEcho echoed;
    call("/types.VantorApplication/Echo", echo, echoed);
    EXPECT_EQ(echoed.message(), "over grpc") << address;
    types::ResponseFlush flushed;
    flushed.GetReflection()->MutableUnknownFields(&flushed)->AddVarint(99, 1);  // must be replaced by an empty answer
    call("/types.VantorApplication/Flush", types::RequestFlush(), flushed);
    // ByteSizeLong counts unknown fields too. Had the planted field 99 survived, the size would be
    // 3: two bytes of tag and one of value.
    EXPECT_EQ(flushed.ByteSizeLong(), 0u) << address;
    EXPECT_TRUE(r.server->Stop());
  }
}

// An engine built from another definition file calls the same methods under its own package.
TEST(GRPCServerTest, ConfiguredServiceNameServesEveryMethodAndOnlyUnderThatName) {
  auto app = std::make_shared<ScriptedApp>();
  auto server = NewGRPCServer("tcp://127.0.0.1:0", std::make_shared<GRPCApplication>(app), "pkg.Service");
  auto st = server->Start();
  ASSERT_TRUE(st.has_value()) << st.error().what();
  auto channel = grpc::CreateChannel(grpcTarget(server->ListenAddress()), grpc::InsecureChannelCredentials());

  types::RequestEcho echo;
  echo.set_message("hi");
  types::RequestSetOption option;
  option.set_key("k");
  option.set_value("v");
  types::RequestDeliverTx deliver;
  deliver.set_tx("t");
  types::RequestCheckTx check;
  check.set_tx("c");
  types::RequestQuery query;
  query.set_path("/p");
  query.set_data("d");
  types::RequestInitChain init;
  init.add_validators()->set_power(5);
  types::RequestBeginBlock begin;
  begin.set_hash("h");
  types::RequestEndBlock end;
  end.set_height(4);
  // req is a reference, so the request locals above must outlive the array; default_instance
  // objects last as long as the program. res is owned through the base class because each method
  // has its own response type.
  struct Case {
    const char* method;
    const google::protobuf::Message& req;
    std::unique_ptr<google::protobuf::Message> res;
  };
  Case cases[] = {
      {"Echo", echo, std::make_unique<types::ResponseEcho>()},
      {"Flush", types::RequestFlush::default_instance(), std::make_unique<types::ResponseFlush>()},
      {"Info", types::RequestInfo::default_instance(), std::make_unique<types::ResponseInfo>()},
      {"SetOption", option, std::make_unique<types::ResponseSetOption>()},
      {"DeliverTx", deliver, std::make_unique<types::ResponseDeliverTx>()},
      {"CheckTx", check, std::make_unique<types::ResponseCheckTx>()},
      {"Query", query, std::make_unique<types::ResponseQuery>()},
      {"Commit", types::RequestCommit::default_instance(), std::make_unique<types::ResponseCommit>()},
      {"InitChain", init, std::make_unique<types::ResponseInitChain>()},
      {"BeginBlock", begin, std::make_unique<types::ResponseBeginBlock>()},
      {"EndBlock", end, std::make_unique<types::ResponseEndBlock>()},
  };
  // The default name is tried first and must be rejected with UNIMPLEMENTED; the same request then
  // succeeds under the configured name. If the first call were served as well, the application's
  // call list checked at the end would hold duplicates.
  for (auto& c : cases) {
    SCOPED_TRACE(c.method);
    auto other = rawCall(channel, types::GRPCMethodPath(types::kDefaultGRPCService, c.method), c.req, *c.res);
    EXPECT_EQ(other.error_code(), grpc::StatusCode::UNIMPLEMENTED);
    auto named = rawCall(channel, types::GRPCMethodPath("pkg.Service", c.method), c.req, *c.res);
    EXPECT_TRUE(named.ok()) << named.error_message();
  }
  // The indexes follow the order of cases: 0 is Echo, 2 Info, 5 CheckTx, 7 Commit and 10 EndBlock.
  // The casts are unchecked, so moving an entry means changing its index here.
  EXPECT_EQ(static_cast<types::ResponseEcho&>(*cases[0].res).message(), "hi");
  EXPECT_EQ(static_cast<types::ResponseInfo&>(*cases[2].res).last_block_height(), 9u);
  EXPECT_EQ(static_cast<types::ResponseCheckTx&>(*cases[5].res).log(), "Error bad nonce;n");
  EXPECT_EQ(static_cast<types::ResponseCommit&>(*cases[7].res).data(), "\xAB");
  EXPECT_EQ(static_cast<types::ResponseEndBlock&>(*cases[10].res).diffs(0).power(), 4u);
  // Only the calls under the configured name reached the application.
  EXPECT_EQ(app->Calls(), (std::vector<std::string>{"Info", "SetOption k=v", "DeliverTx t", "CheckTx c", "Query /p",
                                                  "Commit", "InitChain 1", "BeginBlock h no header", "EndBlock 4"}));
}

TEST(GRPCServerTest, MalformedServiceNamesAreRefused) {
  auto app = std::make_shared<CountingApp>();
  // The names fail in different ways: no package, nothing after the dot, a leading slash, a method
  // appended, and a character that is not allowed in an identifier.
  for (const char* name : {"Service", "pkg.", "/pkg.Service", "pkg.Service/Echo", "pkg-x.Service"}) {
    SCOPED_TRACE(name);
    auto s = NewGRPCServer("tcp://127.0.0.1:0", std::make_shared<GRPCApplication>(app), name);
    // A directly built server can be constructed with a bad name and reports it on Start, whereas
    // NewServer below returns the error without giving back a server, for the socket transport
    // too.
    auto st = s->Start();
    ASSERT_FALSE(st.has_value());
    EXPECT_NE(st.error().what().find("invalid gRPC service name"), std::string::npos) << st.error().what();
    EXPECT_FALSE(s->IsRunning());
    for (const char* transport : {"grpc", "socket"}) {
      auto made = NewServer("tcp://127.0.0.1:0", transport, app, name);
      ASSERT_FALSE(made.has_value()) << transport;
      EXPECT_NE(made.error().what().find("expected package.Service"), std::string::npos);
    }
  }
}

TEST(GRPCServerTest, BeginBlockWithAndWithoutHeader) {
  auto app = std::make_shared<CountingApp>();
  auto r = startGRPC(app);
  types::RequestBeginBlock req;
  req.set_hash("h");
  types::ResponseBeginBlock res;
  {
    // A ClientContext serves a single call and cannot be reused, hence a new one in its own scope
    // for each request.
    grpc::ClientContext ctx;
    ASSERT_TRUE(r.stub->BeginBlock(&ctx, req, &res).ok());
  }
  EXPECT_EQ(app->beginBlocks.load(), 1);
  EXPECT_FALSE(app->sawHeader.load());
  // Touching the mutable accessor marks the header as present though all its fields stay at their
  // defaults, so the test separates an absent header from an empty one.
  req.mutable_header();
  {
    grpc::ClientContext ctx;
    ASSERT_TRUE(r.stub->BeginBlock(&ctx, req, &res).ok());
  }
  EXPECT_TRUE(app->sawHeader.load());
}

TEST(GRPCServerTest, EveryMethodReachesTheApplication) {
  auto app = std::make_shared<ScriptedApp>();
  auto r = startGRPC(app);
  auto& s = *r.stub;
  auto ok = [](const grpc::Status& st) { return st.ok(); };
  {
    grpc::ClientContext ctx;
    types::ResponseInfo res;
    ASSERT_TRUE(ok(s.Info(&ctx, types::RequestInfo(), &res)));
    EXPECT_EQ(res.last_block_height(), 9u);
  }
  {
    grpc::ClientContext ctx;
    types::RequestSetOption req;
    req.set_key("k");
    req.set_value("v");
    types::ResponseSetOption res;
    ASSERT_TRUE(ok(s.SetOption(&ctx, req, &res)));
    EXPECT_EQ(res.log(), "set");
  }
  {
    grpc::ClientContext ctx;
    types::RequestCheckTx req;
    req.set_tx("c");
    types::ResponseCheckTx res;
    ASSERT_TRUE(ok(s.CheckTx(&ctx, req, &res)));
    // An application-level refusal travels in the response code while the gRPC status stays OK; a
    // client that looked at the status alone would miss it.
    EXPECT_EQ(res.code(), types::CodeType::BadNonce);
    EXPECT_EQ(res.log(), "Error bad nonce;n");
  }
  {
    grpc::ClientContext ctx;
    types::RequestDeliverTx req;
    req.set_tx("t");
    types::ResponseDeliverTx res;
    ASSERT_TRUE(ok(s.DeliverTx(&ctx, req, &res)));
    EXPECT_EQ(res.code(), types::CodeType::OK);
  }
  {
    grpc::ClientContext ctx;
    types::ResponseCommit res;
    ASSERT_TRUE(ok(s.Commit(&ctx, types::RequestCommit(), &res)));
    EXPECT_EQ(res.data(), "\xAB");
  }
  {
    grpc::ClientContext ctx;
    types::RequestQuery req;
    req.set_path("/p");
    req.set_data("d");
    types::ResponseQuery res;
    ASSERT_TRUE(ok(s.Query(&ctx, req, &res)));
    EXPECT_EQ(res.value(), "d");
  }
  {
    grpc::ClientContext ctx;
    types::RequestInitChain req;
    req.add_validators()->set_power(5);
    types::ResponseInitChain res;
    ASSERT_TRUE(ok(s.InitChain(&ctx, req, &res)));
  }
  {
    grpc::ClientContext ctx;
    types::RequestEndBlock req;
    req.set_height(4);
    types::ResponseEndBlock res;
    ASSERT_TRUE(ok(s.EndBlock(&ctx, req, &res)));
    // The size is asserted first because diffs(0) on an empty list is an invalid access.
    ASSERT_EQ(res.diffs_size(), 1);
    EXPECT_EQ(res.diffs(0).power(), 4u);
  }
  // The stub calls block, so the recorded order must equal the order of the blocks above. Echo is
  // not called here, and BeginBlock has its own test.
  EXPECT_EQ(app->Calls(), (std::vector<std::string>{"Info", "SetOption k=v", "CheckTx c", "DeliverTx t", "Commit",
                                                  "Query /p", "InitChain 1", "EndBlock 4"}));
}

TEST(GRPCServerTest, ConcurrentCallsNeverOverlapInsideTheApplication) {
  auto app = std::make_shared<CountingApp>();
  auto r = startGRPC(app);
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    // The threads share one stub, which gRPC allows, but each call needs its own context, request
    // and response.
    callers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        grpc::ClientContext ctx;
        types::RequestDeliverTx req;
        req.set_tx("x");
        types::ResponseDeliverTx res;
        EXPECT_TRUE(r.stub->DeliverTx(&ctx, req, &res).ok());
      }
    });
  }
  // Joining first makes the counters final: 4 threads with 50 calls each must give exactly 200
  // deliveries.
  for (auto& t : callers) t.join();
  EXPECT_EQ(app->delivered.load(), 200);
  EXPECT_FALSE(app->overlapped.load());
}

TEST(GRPCServerTest, StartOnAnAddressInUseFails) {
  auto app = std::make_shared<CountingApp>();
  // Two kinds of holder are tried, a plain socket server and another gRPC server. The second
  // matters because gRPC can let several servers share a port through SO_REUSEPORT, in which case
  // a second bind would succeed silently.
  auto taken = NewSocketServer("tcp://127.0.0.1:0", app);
  ASSERT_TRUE(taken->Start().has_value());
  auto first = startGRPC(app);
  for (const std::string& address : {taken->ListenAddress(), first.server->ListenAddress()}) {
    auto s = NewGRPCServer(address, std::make_shared<GRPCApplication>(app));
    auto st = s->Start();
    ASSERT_FALSE(st.has_value()) << address;
    EXPECT_NE(st.error().what().find("address already in use"), std::string::npos) << st.error().what();
    EXPECT_FALSE(s->IsRunning());
  }
  // The first gRPC server still answers.
  grpc::ClientContext ctx;
  types::ResponseFlush res;
  EXPECT_TRUE(first.stub->Flush(&ctx, types::RequestFlush(), &res).ok());
}

TEST(GRPCServerTest, StopEndsServingAndFreesTheAddress) {
  auto app = std::make_shared<CountingApp>();
  auto r = startGRPC(app);
  // Taken before Stop, this holds the concrete port in place of 0, so the restart below really
  // competes for the same address.
  const std::string address = r.server->ListenAddress();
  EXPECT_TRUE(r.server->Stop());
  EXPECT_FALSE(r.server->IsRunning());
  grpc::ClientContext ctx;
  // Bounds the call, so the test ends even if the stopped server left the connection hanging
  // instead of refusing it.
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(2));
  types::ResponseFlush res;
  EXPECT_FALSE(r.stub->Flush(&ctx, types::RequestFlush(), &res).ok());
  auto again = NewGRPCServer(address, std::make_shared<GRPCApplication>(app));
  auto st = again->Start();
  EXPECT_TRUE(st.has_value()) << st.error().what();
}

}  // namespace
}  // namespace orvane::server
