// The body of a carry message as a carrier reads it.
#include "sorvane/app/extras/carry_body.h"

#include <gtest/gtest.h>

#include "sorvane/core/base64.h"

namespace sorvane {
namespace {

// Exactly 16 lower-case hex digits, the only destination form the refusals below leave acceptable.
constexpr const char* kDst = "0123456789abcdef";

// Builds a body by hand so a case can put any raw JSON in x; d and p are spliced in as quoted
// strings without escaping.
std::string body(std::string_view d, std::string_view x, std::string_view p) {
  return std::string(R"({"d":")") + std::string(d) + R"(","x":)" + std::string(x) + R"(,"p":")" + std::string(p) +
         R"("})";
}

TEST(CarryBody, ReadsWhatTheProducerWrites) {
  const Bytes packet(2048, 0x5a);
  const std::string text = carry_body_text(kDst, 1'700'000'000'000, packet);
  // 47 characters reach the opening quote of p: 1 for the brace, 8 for "d" with its quotes, 17 for
  // the comma, "x" and colon plus 13 digits, and 5 for ,"p":", so members come out in the order d,
  // x, p.
  EXPECT_EQ(text.substr(0, 47), R"({"d":"0123456789abcdef","x":1700000000000,"p":")");
  auto read = read_carry_body(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->d, kDst);
  EXPECT_EQ(read->x, 1'700'000'000'000);
  EXPECT_EQ(read->packet, packet);
}

TEST(CarryBody, RefusesWhatACarrierMustNotHold) {
  const std::string ok_p = base64_encode(Bytes(10, 1));
  const std::string big_p = base64_encode(Bytes(2049, 1));
  struct Case {
    std::string text;
    const char* why;
  };
  // Each case breaks one rule; 2049 bytes is one past the 2048 the first test reads back, and p
  // must use the standard padded base64 alphabet.
  const Case cases[] = {
      {body("0123456789ABCDEF", "1", ok_p), "upper-case destination"},
      {body("0123456789abcde", "1", ok_p), "15 digits"},
      {body("0123456789abcdef0", "1", ok_p), "17 digits"},
      {body("0123456789abcdeg", "1", ok_p), "not hex"},
      {body(kDst, "1", big_p), "2049 bytes"},
      {body(kDst, "1", "AAA"), "unpadded base64"},
      {body(kDst, "1", "AA-_"), "url-safe alphabet"},
      {R"({"d":12,"x":1,"p":""})", "a number for d"},
      {R"(["0123456789abcdef"])", "no object"},
      {"not json", "no JSON"},
      {"", "empty"},
  };
  for (const Case& c : cases) EXPECT_FALSE(read_carry_body(c.text)) << c.why;
}

TEST(CarryBody, AnExpiryThatIsNoSigned64BitIntegerReadsAsZero) {
  const std::string p = base64_encode(Bytes(3, 7));
  struct Case {
    const char* x;
    std::int64_t want;
  };
  // Only a JSON integer within int64 is kept; a fraction, an exponent form, a quoted number, null
  // and 2^63, one past INT64_MAX, all become 0 while the body itself is still accepted.
  const Case cases[] = {
      {"1700000000000", 1'700'000'000'000},
      {"-5", -5},
      {"1.5", 0},
      {"1e3", 0},
      {"\"5\"", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
      {"null", 0},
  };
  for (const Case& c : cases) {
    auto read = read_carry_body(body(kDst, c.x, p));
    ASSERT_TRUE(read) << c.x;
    EXPECT_EQ(read->x, c.want) << c.x;
  }
  auto absent = read_carry_body(R"({"d":"0123456789abcdef","p":"AAAA"})");
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->x, 0);
  auto no_packet = read_carry_body(R"({"d":"0123456789abcdef"})");
  // A body with only d is still read, with expiry 0 and no packet bytes.
  ASSERT_TRUE(no_packet) << "an absent packet is the empty one";
  EXPECT_TRUE(no_packet->packet.empty());
}

TEST(CarryBody, TheIdIsThePacketDigestsFirst24HexDigits) {
  // SHA-256("abc") = ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad
  EXPECT_EQ(carry_id(as_bytes("abc")), "ba7816bf8f01cfea414140de");
}

TEST(CarryBody, ClampKeepsTheValueWithinItsBounds) {
  EXPECT_EQ(clamp_ms(5, 10, 20), 10);
  EXPECT_EQ(clamp_ms(15, 10, 20), 15);
  EXPECT_EQ(clamp_ms(INT64_MAX, 10, 20), 20);
  // With equal bounds every value, even INT64_MIN, comes out as that bound.
  EXPECT_EQ(clamp_ms(INT64_MIN, 10, 10), 10);
}

}  // namespace
}  // namespace sorvane
