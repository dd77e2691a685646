#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ethlib/common/hex.h"
#include "vantor/types/messages.h"
#include "wire/buffered.h"
#include "wire/fuzz_frames.h"
#include "wire/message.h"
#include "wire/varint.h"

// operator new below is malloc; the compiler cannot see that its deletes pair with it.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The largest single allocation made while tracking is on, to show that a frame costs memory
// for the bytes that arrived, not for the length it announced.
namespace {
std::atomic<bool> gTrackAllocations{false};
std::atomic<size_t> gLargestAllocation{0};
}  // namespace

void* operator new(size_t size) {
  if (gTrackAllocations.load(std::memory_order_relaxed)) {
    size_t seen = gLargestAllocation.load();
    while (size > seen && !gLargestAllocation.compare_exchange_weak(seen, size)) {
    }
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace orvane::wire {
namespace {

struct allocationTracker {
  allocationTracker() {
    gLargestAllocation = 0;
    gTrackAllocations = true;
  }
  ~allocationTracker() { gTrackAllocations = false; }
  size_t Largest() const { return gLargestAllocation.load(); }
};

eth::Bytes unhex(const std::string& s) {
  auto b = eth::FromHex(s);
  EXPECT_TRUE(b.has_value()) << s;
  return b.value_or(eth::Bytes{});
}

std::string errText(const ErrorSlot& err) { return err ? err->what() : ""; }

TEST(Varint, WriteTable) {
  struct Case {
    int32_t v;
    const char* hex;
  } cases[] = {{0, "00"},
               {1, "0101"},
               {255, "01ff"},
               {256, "020100"},
               {65535, "02ffff"},
               {65536, "03010000"},
               {16777216, "0401000000"},
               {2147483647, "047fffffff"},
               {-1, "f101"},
               {-256, "f20100"},
               {-2147483648, "f8ffffffff80000000"}};
  for (const auto& c : cases) {
    BytesWriter w;
    int64_t count = 0;
    ErrorSlot err;
    WriteVarint(c.v, w, count, err);
    EXPECT_FALSE(err) << c.v;
    EXPECT_EQ(eth::Hex(w.Data()), c.hex) << c.v;
    EXPECT_EQ(count, static_cast<int64_t>(w.Data().size())) << c.v;
    for (size_t chunk : {0, 1}) {
      BytesReader r(w.Data(), chunk);
      int64_t rc = 0;
      ErrorSlot rerr;
      EXPECT_EQ(ReadVarint(r, rc, rerr), c.v) << c.hex;
      EXPECT_FALSE(rerr) << c.hex << ": " << errText(rerr);
      EXPECT_EQ(rc, count) << c.hex;
    }
  }
}

TEST(Varint, ReadTable) {
  struct Case {
    const char* hex;
    int32_t value;
    const char* err;
  } cases[] = {
      {"0105", 5, ""},
      {"020005", 5, ""},                       // magnitude need not be minimal
      {"050100000000", 0, ""},                  // only the low 32 bits are kept
      {"080000000000000007", 7, ""},            // eight magnitude bytes are accepted
      {"f20100", -256, ""},
      {"f0", 0, "Varint does not allow negative zero"},
      {"09", 0, "Varint overflow"},
      {"10", 0, "Varint overflow"},
      {"ef", 0, "Varint overflow"},
      {"f9", 0, "Varint overflow"},
      {"ff", 0, "Varint overflow"},
      {"", 0, "EOF"},
      {"02", 0, "EOF"},                         // ends between count byte and magnitude
      {"0201", 0, "unexpected EOF"},            // ends inside the magnitude
  };
  for (const auto& c : cases) {
    eth::Bytes in = unhex(c.hex);
    for (size_t chunk : {0, 1}) {
      BytesReader r(in, chunk);
      int64_t count = 0;
      ErrorSlot err;
      int32_t v = ReadVarint(r, count, err);
      EXPECT_EQ(errText(err), c.err) << c.hex;
      if (!err) {
        EXPECT_EQ(v, c.value) << c.hex;
      }
    }
  }
}

TEST(Varint, FirstErrorSticks) {
  BytesWriter w;
  int64_t count = 7;
  ErrorSlot err = eth::Error("first");
  WriteVarint(300, w, count, err);
  WriteByteSlice(eth::AsView("abc"), w, count, err);
  eth::Bytes in = {0x01, 0x05};
  BytesReader r(in);
  EXPECT_EQ(ReadVarint(r, count, err), 0);
  EXPECT_TRUE(ReadByteSlice(r, 0, count, err).empty());
  EXPECT_EQ(errText(err), "first");
  EXPECT_EQ(count, 7);
  EXPECT_TRUE(w.Data().empty());
  EXPECT_EQ(r.Remaining(), 2u);
}

TEST(ByteSlice, LimitCountsTheLengthPrefix) {
  struct Case {
    const char* hex;
    int64_t limit;
    int64_t startCount;
    const char* err;
  } cases[] = {
      {"01080102030405060708", 10, 0, ""},
      {"0109010203040506070809", 10, 0, "Error: binary read overflow"},
      {"0108010203040506070809", 10, 1, "Error: binary read overflow"},  // running count counts
      {"0109010203040506070809", 0, 0, ""},
      {"f101", 0, 0, "Error: binary read invalid length"},
      {"0105aabbcc", 0, 0, "unexpected EOF"},
      {"0105", 0, 0, "EOF"},
  };
  for (const auto& c : cases) {
    eth::Bytes in = unhex(c.hex);
    for (size_t chunk : {0, 1}) {
      BytesReader r(in, chunk);
      int64_t count = c.startCount;
      ErrorSlot err;
      eth::Bytes got = ReadByteSlice(r, c.limit, count, err);
      EXPECT_EQ(errText(err), c.err) << c.hex;
      if (!err) {
        EXPECT_EQ(got.size() + 2 + c.startCount, static_cast<size_t>(count)) << c.hex;
        EXPECT_EQ(r.Remaining(), 0u) << c.hex;
      }
    }
  }
}

TEST(Frame, WriteImages) {
  struct Case {
    const char* name;
    const google::protobuf::Message& msg;
    const char* hex;
  };
  const types::Request flush = types::ToRequestFlush();
  const types::Request echo = types::ToRequestEcho("hi");
  const types::Response rflush = types::ToResponseFlush();
  const types::Request empty;
  const Case cases[] = {{"request flush", flush, "01021200"},
                        {"request echo", echo, "01060a040a026869"},
                        {"response flush", rflush, "01021a00"},
                        {"empty message", empty, "00"}};
  for (const auto& c : cases) {
    BytesWriter w;
    ASSERT_TRUE(WriteMessage(c.msg, w)) << c.name;
    EXPECT_EQ(eth::Hex(w.Data()), c.hex) << c.name;
  }
}

TEST(Frame, ReadTable) {
  struct Case {
    const char* hex;
    types::Request::ValueCase kind;
    const char* err;  // prefix of the error text; "" for success
  } cases[] = {
      {"00", types::Request::VALUE_NOT_SET, ""},
      {"01021200", types::Request::kFlush, ""},
      {"01060a040a026869", types::Request::kEcho, ""},
      {"0102620 0", types::Request::VALUE_NOT_SET, ""},           // field 12: skipped
      {"0800000000000000021200", types::Request::kFlush, ""},     // 08: eight length bytes
      {"f0", {}, "Varint does not allow negative zero"},
      {"09", {}, "Varint overflow"},
      {"10", {}, "Varint overflow"},
      {"f101", {}, "Error: binary read invalid length"},
      {"0105aabbcc", {}, "unexpected EOF"},
      {"0105", {}, "EOF"},
      {"", {}, "EOF"},
      {"04040000000000", {}, "Error: binary read overflow"},       // 64 MiB + prefix
      {"047fffffff", {}, "Error: binary read overflow"},
      {"04 03fffffb", {}, "EOF"},                                  // just within the limit
      {"01020801", {}, "proto: wrong wire type for field types.Request.echo"},
      {"01040a020801", {}, "proto: wrong wire type for field types.RequestEcho.message"},
      {"0102 0a05", {}, "proto: cannot parse"},                     // truncated inner length
      {"01040a020aff", {}, "proto: cannot parse"},                  // inner string runs past its body
  };
  for (const auto& c : cases) {
    std::string h = c.hex;
    std::erase(h, ' ');
    eth::Bytes in = unhex(h);
    for (size_t chunk : {0, 1, 3}) {
      BytesReader r(in, chunk);
      types::Request req;
      auto st = ReadMessage(r, req);
      if (*c.err == '\0') {
        ASSERT_TRUE(st.has_value()) << h << ": " << st.error().what();
        EXPECT_EQ(req.value_case(), c.kind) << h;
      } else {
        ASSERT_FALSE(st.has_value()) << h;
        EXPECT_EQ(st.error().what().rfind(c.err, 0), 0u) << h << " -> " << st.error().what();
        if (std::string(c.err) == "EOF") {
          EXPECT_TRUE(IsEOF(st.error())) << h;
        }
      }
    }
  }
}

TEST(Frame, DecodeFailureLeavesStreamAtFrameBoundary) {
  eth::Bytes in = unhex("01020801" "01021200");
  BytesReader r(in);
  types::Request req;
  EXPECT_FALSE(ReadMessage(r, req).has_value());
  ASSERT_TRUE(ReadMessage(r, req).has_value());
  EXPECT_EQ(req.value_case(), types::Request::kFlush);
}

TEST(Frame, InvalidUtf8StringFailsDecode) {
  // Strings are UTF-8 by the message definition; such a request is malformed.
  eth::Bytes in = unhex("01060a040a02ff68");
  BytesReader r(in);
  types::Request req;
  EXPECT_FALSE(ReadMessage(r, req).has_value());
}

// Partial bytes from the underlying stream must not matter to the buffered reader.
TEST(Buffered, WriterHoldsBytesUntilFlushOrFull) {
  struct CountingWriter : Writer {
    std::vector<size_t> writes;
    eth::Bytes data;
    eth::Status Write(const uint8_t* src, size_t size) override {
      writes.push_back(size);
      data.insert(data.end(), src, src + size);
      return {};
    }
  } under;
  BufferedWriter w(under, 16);
  ASSERT_TRUE(WriteMessage(types::ToRequestEcho("hi"), w));
  EXPECT_TRUE(under.writes.empty());
  ASSERT_TRUE(WriteMessage(types::ToRequestEcho("0123456789"), w));  // 8 + 16 bytes: fills once
  EXPECT_EQ(under.writes, (std::vector<size_t>{16}));
  ASSERT_TRUE(w.Flush());
  EXPECT_EQ(under.writes.size(), 2u);
  EXPECT_EQ(eth::Hex(under.data), "01060a040a026869" "010e0a0c0a0a30313233343536373839");
  eth::Bytes big(40, 'x');
  ASSERT_TRUE(w.Write(big.data(), big.size()));  // empty buffer, large write: passes through
  EXPECT_EQ(under.writes.back(), 40u);
  EXPECT_EQ(w.Buffered(), 0u);

  BytesReader src(under.data, 1);
  BufferedReader r(src, 4);
  types::Request a, b;
  ASSERT_TRUE(ReadMessage(r, a));
  ASSERT_TRUE(ReadMessage(r, b));
  EXPECT_EQ(a.echo().message(), "hi");
  EXPECT_EQ(b.echo().message(), "0123456789");
}

// A frame counts as buffered once reading it cannot wait for more: whole, or malformed at
// its length.
TEST(Frame, BufferedWhenReadingItCannotWait) {
  const eth::Bytes frame = unhex("01060a040a026869");  // length 6, then six bytes
  for (size_t n = 0; n <= frame.size(); ++n) {
    EXPECT_EQ(FrameBuffered(eth::BytesView(frame).first(n)), n == frame.size()) << n << " bytes";
  }
  const struct {
    const char* hex;
    bool buffered;
  } cases[] = {
      {"00", true},              // empty string
      {"0200", false},           // two-byte length, one byte of it
      {"020001ff", true},        // length 1 in a non-minimal form
      {"f101", true},            // negative length: refused at once
      {"f0", true},              // negative zero
      {"09", true},              // count beyond eight bytes
      {"0480000000", true},      // low 32 bits negative
      {"0800000001000000ff", false},  // high bytes dropped: 255 bytes announced, none here
  };
  for (const auto& c : cases) EXPECT_EQ(FrameBuffered(unhex(c.hex)), c.buffered) << c.hex;
}

// Randomized frames: arbitrary bytes, mutated valid frames, and huge announced lengths must
// never crash or allocate for bytes that never arrive; see read_message_fuzz.cpp for the
// coverage-guided form.
TEST(FrameFuzz, RandomizedInput) {
  std::mt19937_64 rng(20261216);
  std::vector<eth::Bytes> seeds;
  for (auto req : {types::ToRequestEcho("hello"), types::ToRequestFlush(), types::ToRequestInfo(),
                   types::ToRequestSetOption("k", "v"), types::ToRequestDeliverTx(eth::AsView("tx")),
                   types::ToRequestEndBlock(77)}) {
    BytesWriter w;
    ASSERT_TRUE(WriteMessage(req, w));
    seeds.push_back(w.Data());
  }
  types::Header header;
  header.set_chain_id("c");
  header.mutable_last_block_id()->mutable_parts()->set_total(3);
  BytesWriter w;
  ASSERT_TRUE(WriteMessage(types::ToRequestBeginBlock(eth::AsView("h"), &header), w));
  seeds.push_back(w.Data());

  allocationTracker tracker;
  for (int iter = 0; iter < 200000; ++iter) {
    eth::Bytes in;
    in.push_back(static_cast<uint8_t>(rng()));
    int mode = static_cast<int>(rng() % 3);
    if (mode == 0) {
      size_t n = rng() % 64;
      for (size_t i = 0; i < n; ++i) in.push_back(static_cast<uint8_t>(rng()));
    } else {
      size_t frames = 1 + rng() % 4;
      for (size_t f = 0; f < frames; ++f) {
        const auto& s = seeds[rng() % seeds.size()];
        in.insert(in.end(), s.begin(), s.end());
      }
      size_t flips = 1 + rng() % 3;
      for (size_t i = 0; i < flips && in.size() > 1; ++i) {
        in[1 + rng() % (in.size() - 1)] = static_cast<uint8_t>(rng());
      }
      if (mode == 2) {  // announce a large frame and send a little of it
        in.insert(in.begin() + 1, {0x04, 0x03, static_cast<uint8_t>(rng()), 0x00, 0x00});
      }
    }
    FuzzFrames(in.data(), in.size());
  }
  // Inputs are under 600 bytes; frames announcing up to 64 MiB must not allocate for it.
  EXPECT_LE(tracker.Largest(), size_t{128} * 1024);
}

TEST(FrameFuzz, AnnouncedLengthIsNotAllocatedUpFront) {
  // 04 03 FF FF FB: a frame just within the limit, of which ten bytes arrive.
  eth::Bytes in = unhex("0403fffffb" "00112233445566778899");
  allocationTracker tracker;
  BytesReader r(in);
  types::Request req;
  auto st = ReadMessage(r, req);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().what(), "unexpected EOF");
  EXPECT_LE(tracker.Largest(), size_t{128} * 1024);
}

}  // namespace
}  // namespace orvane::wire
