/*
 * Pins what other programs can observe: the exact bytes of message envelopes, the text of result
 * codes, the predefined results, the printed form and the JSON form. Envelope cases serialize what
 * the builders return and compare it as hex. Result cases check that deriving leaves the source
 * record alone and that codes without a name are kept. JSON cases go through text in both
 * directions, then check which error prefix bad input produces.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ethlib/common/hex.h"
#include "vantor/types/messages.h"
#include "vantor/types/result.h"
#include "vantor/types/types.h"

namespace types {
namespace {

// Gives the wire bytes as hex, so a mismatch prints readably and zero bytes stay visible.
std::string hexOf(const google::protobuf::Message& m) {
  return eth::Hex(eth::AsView(m.SerializeAsString()));
}

std::string hexText(const std::string& s) { return eth::Hex(eth::AsView(s)); }

Request emptyRequest() { return Request(); }

// The fixed points peers rely on: any drift in field numbers or presence shows here.
TEST(ByteImages, Envelopes) {
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // One diff sets only the power and the other only the pubkey, so each entry shows that its unset
  // field is left out. The expected bytes are 62 09 for field 12 with nine bytes, then 22 02 10 01
  // for the power and 22 03 0a 01 01 for the pubkey: four plus five bytes.
  ResponseEndBlock twoDiffs;
  twoDiffs.add_diffs()->set_power(1);
  twoDiffs.add_diffs()->set_pubkey("\x01");
  // Each tag byte is the field number times 8 plus the wire type. For end_block 5, 5a is field 11
  // with a length (11 * 8 + 2 = 90), 02 is the body size, 08 is field 1 as a varint and 05 the
  // height. The encoding error body is 0x12 = 18 bytes: two for the code, two for the log's tag
  // and length, and 14 of text. Code -1 is sign-extended to 64 bits and takes ten varint bytes, so
  // its body is 0x0b = 11 bytes with the tag.
  const std::vector<Case> cases = {
      {"request flush", hexOf(ToRequestFlush()), "1200"},
      {"request info", hexOf(ToRequestInfo()), "1a00"},
      {"request commit", hexOf(ToRequestCommit()), "3a00"},
      {"request echo hi", hexOf(ToRequestEcho("hi")), "0a040a026869"},
      {"request end_block 5", hexOf(ToRequestEndBlock(5)), "5a020805"},
      {"response flush", hexOf(ToResponseFlush()), "1a00"},
      {"response echo hi", hexOf(ToResponseEcho("hi")), "12040a026869"},
      {"response deliver_tx OK", hexOf(ToResponseDeliverTx(ResultOK)), "3200"},
      {"response deliver_tx encoding error", hexOf(ToResponseDeliverTx(ErrEncodingError)),
       "321208021a0e" + hexText("Encoding error")},
      {"response exception", hexOf(ToResponseException("Unknown request")),
       "0a110a0f" + hexText("Unknown request")},
      {"request without body", hexOf(emptyRequest()), ""},
      {"response without body", hexOf(Response()), ""},
      {"end_block two diffs", hexOf(ToResponseEndBlock(twoDiffs)), "6209220210012203" "0a0101"},
      {"end_block no diffs", hexOf(ToResponseEndBlock(ResponseEndBlock())), "6200"},
      {"begin_block without header", hexOf(ToRequestBeginBlock(eth::AsView("\xab"), nullptr)),
       "52030a01ab"},
      {"begin_block empty header", hexOf(ToRequestBeginBlock({}, &Header::default_instance())),
       "52021200"},
      {"code -1 travels as int32", hexOf(ToResponseCheckTx(NewError(static_cast<CodeType>(-1), ""))),
       "3a0b08ffffffffffffffffff01"},
      {"code 7 travels unchanged", hexOf(ToResponseCommit(NewError(static_cast<CodeType>(7), ""))),
       "42020807"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(ByteImages, DecodeKeepsAbsentAndEmptyApart) {
  Request absent, present;
  // The explicit length is needed because the data contains a zero byte, where a plain C string
  // would end. 0x52 is field 10, the begin_block body: here it is empty, while the next input
  // holds 12 00, a header of length zero.
  ASSERT_TRUE(absent.ParseFromString(std::string("\x52\x00", 2)));
  ASSERT_TRUE(present.ParseFromString(std::string("\x52\x02\x12\x00", 4)));
  ASSERT_EQ(absent.value_case(), Request::kBeginBlock);
  EXPECT_FALSE(absent.begin_block().has_header());
  EXPECT_TRUE(present.begin_block().has_header());
  // Fields outside the definition are skipped: only field 12 here, so no body.
  Request unknownOnly;
  ASSERT_TRUE(unknownOnly.ParseFromString(std::string("\x62\x00", 2)));
  EXPECT_EQ(unknownOnly.value_case(), Request::VALUE_NOT_SET);
}

TEST(CodeTypeTest, StringAndIsOK) {
  // The unnamed numbers sit next to named ones: 7 follows 6, 114 follows 113, and 200 comes just
  // before 201. A code added at one of these places changes the expected text. -1 covers the
  // negative side.
  struct Case {
    int code;
    const char* name;
  } cases[] = {{0, "OK"},
               {1, "InternalError"},
               {6, "UnknownRequest"},
               {7, "7"},
               {-1, "-1"},
               {101, "BaseDuplicateAddress"},
               {112, "BaseUnknownPubKey"},
               {113, "BaseUnknownPlugin"},
               {114, "114"},
               {201, "GovUnknownEntity"},
               {210, "GovInvalidVotingPower"},
               {200, "200"}};
  for (const auto& c : cases) {
    EXPECT_EQ(String(static_cast<CodeType>(c.code)), c.name) << c.code;
    // Only zero counts as success; unnamed and negative codes do not.
    EXPECT_EQ(IsOK(static_cast<CodeType>(c.code)), c.code == 0) << c.code;
  }
}

TEST(ResultTest, PredefinedResults) {
  // The reference member binds to the predefined objects themselves, so the table checks the
  // shared records rather than copies.
  struct Case {
    const Result& r;
    int code;
    const char* log;
  } cases[] = {{ResultOK, 0, ""},
               {ErrInternalError, 1, "Internal error"},
               {ErrEncodingError, 2, "Encoding error"},
               {ErrBadNonce, 3, "Error bad nonce"},
               {ErrUnauthorized, 4, "Unauthorized"},
               {ErrInsufficientFunds, 5, "Insufficient funds"},
               {ErrUnknownRequest, 6, "Unknown request"},
               {ErrBaseDuplicateAddress, 101, "Error (base) duplicate address"},
               {ErrBaseEncodingError, 102, "Error (base) encoding error"},
               {ErrBaseInsufficientFees, 103, "Error (base) insufficient fees"},
               {ErrBaseInsufficientFunds, 104, "Error (base) insufficient funds"},
               {ErrBaseInsufficientGasPrice, 105, "Error (base) insufficient gas price"},
               {ErrBaseInvalidInput, 106, "Error (base) invalid input"},
               {ErrBaseInvalidOutput, 107, "Error (base) invalid output"},
               {ErrBaseInvalidPubKey, 108, "Error (base) invalid pubkey"},
               {ErrBaseInvalidSequence, 109, "Error (base) invalid sequence"},
               {ErrBaseInvalidSignature, 110, "Error (base) invalid signature"},
               {ErrBaseUnknownAddress, 111, "Error (base) unknown address"},
               {ErrBaseUnknownPubKey, 112, "Error (base) unknown pubkey"},
               {ErrBaseUnknownPlugin, 113, "Error (base) unknown plugin"}};
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.r.Code), c.code) << c.log;
    EXPECT_EQ(c.r.Log, c.log);
    // A predefined result carries no data; its text is in the log alone.
    EXPECT_TRUE(c.r.Data.empty()) << c.log;
    EXPECT_EQ(c.r.IsOK(), c.code == 0) << c.log;
    EXPECT_EQ(c.r.IsErr(), c.code != 0) << c.log;
  }
}

TEST(ResultTest, DerivingLeavesTheOriginalAlone) {
  // Starts from a shared constant on purpose: the checks below need both the derived text and the
  // unchanged original.
  Result a = ErrEncodingError.AppendLog("rlp: too short");
  EXPECT_EQ(a.Log, "Encoding error;rlp: too short");
  EXPECT_EQ(ErrEncodingError.Log, "Encoding error");
  // The separator is added even when the log is empty, which gives a leading or trailing ";".
  EXPECT_EQ(ResultOK.AppendLog("x").Log, ";x");
  EXPECT_EQ(ResultOK.PrependLog("x").Log, "x;");
  EXPECT_EQ(ErrBadNonce.PrependLog("nonce 3").Log, "nonce 3;Error bad nonce");
  EXPECT_EQ(ErrBadNonce.SetLog("replaced").Log, "replaced");
  EXPECT_EQ(ErrBadNonce.SetData({1, 2}).Data, (eth::Bytes{1, 2}));
  // IsSameCode ignores data and log, so a derived result still matches the constant it came from.
  EXPECT_TRUE(ErrBadNonce.SetData({1}).IsSameCode(ErrBadNonce));
  EXPECT_FALSE(ErrBadNonce.IsSameCode(ErrUnauthorized));
  EXPECT_TRUE(ResultOK.Log.empty() && ResultOK.Data.empty());

  Result ok = NewResultOK({0xAA}, "fine");
  EXPECT_EQ(ok, (Result{CodeType::OK, {0xAA}, "fine"}));
  EXPECT_EQ(NewError(CodeType::GovDuplicateVote, "dup"),
            (Result{CodeType::GovDuplicateVote, {}, "dup"}));
}

TEST(ResultTest, ErrorFormat) {
  EXPECT_EQ(ResultOK.Error(), "Vantor{code:OK, data:, log:}");
  // The bytes first become the text "0AFF"; the characters 0, A, F, F are then printed as their
  // own codes 30, 41, 46, 46.
  EXPECT_EQ(NewResultOK({0x0A, 0xFF}, "l").String(), "Vantor{code:OK, data:30414646, log:l}");
  EXPECT_EQ(ErrEncodingError.AppendLog("bad").Error(),
            "Vantor{code:EncodingError, data:, log:Encoding error;bad}");
  // 42 has no enumerator, so the number takes the place of the name.
  EXPECT_EQ(NewError(static_cast<CodeType>(42), "").Error(), "Vantor{code:42, data:, log:}");
}

TEST(ResultTest, FromResponses) {
  ResponseCheckTx check;
  check.set_code(CodeType::BadNonce);
  check.set_data("\x01\x02");
  check.set_log("l");
  EXPECT_EQ(NewResultFromResponse(check), (Result{CodeType::BadNonce, {1, 2}, "l"}));
  ResponseDeliverTx deliver;
  // 999 has no enumerator either; the conversion must pass it on rather than map it to a known
  // code.
  deliver.set_code(static_cast<CodeType>(999));
  EXPECT_EQ(NewResultFromResponse(deliver).Code, static_cast<CodeType>(999));

  ResponseQuery q;
  q.set_code(CodeType::InternalError);
  // A negative index checks that the sign survives, as the field is signed while the height is
  // not.
  q.set_index(-3);
  q.set_key("k");
  q.set_value("v");
  q.set_proof("p");
  q.set_height(9);
  q.set_log("log");
  EXPECT_EQ(NewResultQueryFromResponse(q),
            (ResultQuery{CodeType::InternalError, -3, {'k'}, {'v'}, {'p'}, 9, "log"}));
}

TEST(ResultJSON, RoundTripAndCase) {
  Result r{CodeType::BadNonce, {0x0A, 0xFF}, "x"};
  EXPECT_EQ(MarshalJSON(r), R"({"code":3,"data":"0AFF","log":"x"})");
  EXPECT_EQ(MarshalJSON(ResultOK), R"({"code":0,"data":"","log":""})");
  // Lower-case hex is read back to the same bytes, although writing gives upper case.
  auto back = UnmarshalResultJSON(R"({"code":3,"data":"0aff","log":"x"})");
  ASSERT_TRUE(back.has_value()) << back.error().what();
  EXPECT_EQ(*back, r);

  // The height is the largest uint64_t, which would change if it passed through a signed integer
  // or a double. The index of -1 takes the signed branch of the integer reader, and the empty
  // proof must come back empty.
  ResultQuery q{CodeType::OK, -1, {0xAB}, {0xCD}, {}, 18446744073709551615ULL, "q"};
  EXPECT_EQ(MarshalJSON(q),
            R"({"code":0,"height":18446744073709551615,"index":-1,"key":"AB","log":"q","proof":"","value":"CD"})");
  auto qb = UnmarshalResultQueryJSON(MarshalJSON(q));
  ASSERT_TRUE(qb.has_value()) << qb.error().what();
  EXPECT_EQ(*qb, q);
}

TEST(ResultJSON, RejectsBadValues) {
  // A value of the wrong JSON type gives "parse string", while a string that is not valid hex
  // ("0G", or "ABC" with its odd length) names the key. 4294967296 is 2^32: cut to 32 bits it
  // would become 0, the success code, so it must be refused. The last two fail before a field is
  // read, one as a non-object and one as broken text.
  struct Case {
    const char* text;
    const char* errPrefix;
  } cases[] = {
      {R"({"data":5})", "parse string"},
      {R"({"data":null})", "parse string"},
      {R"({"data":["0A"]})", "parse string"},
      {R"({"log":1})", "parse string"},
      {R"({"data":"0G"})", "parse \"data\""},
      {R"({"data":"ABC"})", "parse \"data\""},
      {R"({"code":"OK"})", "parse \"code\""},
      {R"({"code":4294967296})", "parse \"code\""},
      {R"([1])", "parse result"},
      {R"({"code":)", "parse result"},
  };
  for (const auto& c : cases) {
    auto r = UnmarshalResultJSON(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(r.error().what().rfind(c.errPrefix, 0), 0u) << c.text << " -> " << r.error().what();
  }
  auto q = UnmarshalResultQueryJSON(R"({"proof":true})");
  ASSERT_FALSE(q.has_value());
  EXPECT_EQ(q.error().what().rfind("parse string", 0), 0u);
  // An index of -1 is valid, as the round trip above shows, so the failure comes from the negative
  // height.
  EXPECT_FALSE(UnmarshalResultQueryJSON(R"({"index":-1,"height":-1})").has_value());
}

}  // namespace
}  // namespace types
