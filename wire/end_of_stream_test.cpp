// The end of the stream is told by the error's kind, never by its text: a transport whose own
// failure happens to read "EOF" is a failed connection, not a peer that closed between frames.

#include <gtest/gtest.h>

#include "vantor/types/types.h"
#include "wire/message.h"
#include "wire/stream.h"

namespace orvane::wire {
namespace {

class failingReader : public Reader {
 public:
  explicit failingReader(eth::Error err) : err_(std::move(err)) {}
  eth::Result<size_t> Read(uint8_t*, size_t) override { return std::unexpected(err_); }

 private:
  eth::Error err_;
};

TEST(EndOfStream, ToldByKindNotByText) {
  EXPECT_TRUE(IsEOF(ErrEOF()));
  EXPECT_FALSE(IsEOF(ErrUnexpectedEOF()));
  EXPECT_FALSE(IsEOF(eth::Error("EOF")));

  BytesReader empty{eth::BytesView()};
  types::Request req;
  auto st = ReadMessage(empty, req);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(IsEOF(st.error()));

  failingReader lookalike(eth::Error("EOF"));
  st = ReadMessage(lookalike, req);
  ASSERT_FALSE(st.has_value());
  EXPECT_FALSE(IsEOF(st.error())) << "a transport failure was taken for a clean close";

  const eth::Bytes partial = {0x01, 0x05, 0xaa};
  BytesReader cut{eth::BytesView(partial)};
  st = ReadMessage(cut, req);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Is(eth::ErrorKind::kUnexpectedEndOfStream));
  EXPECT_EQ(st.error().what(), "unexpected EOF");
}

}  // namespace
}  // namespace orvane::wire
