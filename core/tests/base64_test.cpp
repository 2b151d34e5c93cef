#include <gtest/gtest.h>

#include "sorvane/core/base64.h"

namespace sorvane {
namespace {

TEST(Base64, Rfc4648Vectors) {
  struct Case { const char* plain; const char* text; };
  for (auto c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                 Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"}}) {
    EXPECT_EQ(base64_encode(as_bytes(c.plain)), c.text);
    EXPECT_EQ(base64_decode(c.text), to_bytes(c.plain)) << c.text;
  }
}

TEST(Base64, AlphabetsDiffer) {
  Bytes b = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64_encode(b), "+/+/");
  EXPECT_EQ(base64_encode(b, Base64Alphabet::UrlSafe), "-_-_");
  EXPECT_EQ(base64_encode(Bytes{0xfb}, Base64Alphabet::UrlSafe, false), "-w");
  EXPECT_EQ(base64_decode("-_-_", {Base64Alphabet::UrlSafe}), b);
  EXPECT_FALSE(base64_decode("-_-_"));
  EXPECT_FALSE(base64_decode("+/+/", {Base64Alphabet::UrlSafe}));
}

TEST(Base64, StrictDecoding) {
  using P = Base64Padding;
  struct Case { const char* text; Base64Rules rules; bool ok; };
  const Base64Rules standard{};
  const Base64Rules optional{Base64Alphabet::Standard, P::Optional};
  const Base64Rules forbidden{Base64Alphabet::Standard, P::Forbidden};
  const Base64Rules lenient_bits{Base64Alphabet::Standard, P::Required, true};
  for (auto c : {
           Case{"Zg==", standard, true},
           Case{"Zg", standard, false},         // missing padding
           Case{"Zg=", standard, false},        // short padding
           Case{"Zg===", standard, false},      // extra padding
           Case{"Zm9v====", standard, false},   // padding where none belongs
           Case{"Zm9v=", standard, false},
           Case{"Zh==", standard, false},       // non-zero unused bits
           Case{"Zh==", lenient_bits, true},
           Case{"Zm9=", standard, false},       // non-zero unused bits, one pad
           Case{"Zg== ", standard, false},      // trailing space
           Case{" Zg==", standard, false},
           Case{"Zm9v\nYmFy", standard, false}, // line break
           Case{"Z===", standard, false},       // a single character encodes nothing
           Case{"Z", optional, false},
           Case{"Zg", optional, true},
           Case{"Zg==", optional, true},
           Case{"Zg=", optional, false},
           Case{"Zg", forbidden, true},
           Case{"Zg==", forbidden, false},
           Case{"Z=g=", standard, false},       // padding in the middle
           Case{"Zm9v-", standard, false},
           Case{"Zm9v_", standard, false},
           Case{"====", standard, false},
           Case{"", optional, true},
       }) {
    EXPECT_EQ(base64_decode(c.text, c.rules).has_value(), c.ok) << '"' << c.text << '"';
  }
}

TEST(Base64, EveryLengthRoundTrips) {
  Bytes b;
  for (int n = 0; n < 70; ++n) {
    for (auto alphabet : {Base64Alphabet::Standard, Base64Alphabet::UrlSafe}) {
      for (bool pad : {true, false}) {
        std::string text = base64_encode(b, alphabet, pad);
        Base64Rules rules{alphabet, pad ? Base64Padding::Required : Base64Padding::Forbidden};
        EXPECT_EQ(base64_decode(text, rules), b);
      }
    }
    b.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
}

}  // namespace
}  // namespace sorvane
