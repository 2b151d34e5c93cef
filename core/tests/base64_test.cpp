#include <gtest/gtest.h>

#include "sorvane/core/base64.h"

#include <random>
#include <string>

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

// The decoder in its plainest form, six bits at a time: the rules written once more.
std::optional<Bytes> reference_decode(std::string_view text, const Base64Rules& rules) {
  const std::string alphabet = std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") +
                               (rules.alphabet == Base64Alphabet::Standard ? "+/" : "-_");
  std::size_t pads = 0;
  while (pads < text.size() && pads < 3 && text[text.size() - 1 - pads] == '=') ++pads;
  std::string_view data = text.substr(0, text.size() - pads);
  if (data.size() % 4 == 1) return std::nullopt;
  const std::size_t canonical = data.size() % 4 == 0 ? 0 : 4 - data.size() % 4;
  if (rules.padding == Base64Padding::Required && pads != canonical) return std::nullopt;
  if (rules.padding == Base64Padding::Optional && pads != 0 && pads != canonical) return std::nullopt;
  if (rules.padding == Base64Padding::Forbidden && pads != 0) return std::nullopt;
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : data) {
    auto at = alphabet.find(c);
    if (at == std::string::npos) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  if (bits > 0 && acc != 0 && !rules.allow_nonzero_trailing_bits) return std::nullopt;
  return out;
}

// Random texts of every length near the group boundaries, mostly from the
// alphabet with padding, stray "=", the other alphabet's characters and
// foreign bytes mixed in, under every rule set: the decoder answers as the
// plain one does, byte for byte.
TEST(Base64, DecoderAgreesWithPlainReading) {
  std::mt19937_64 rng(7);
  const std::string pool = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/-_=";
  std::size_t accepted = 0, refused = 0;
  for (int round = 0; round < 20'000; ++round) {
    std::string text(rng() % 23, 'A');
    for (char& c : text) {
      const auto pick = rng() % 100;
      c = pick < 90 ? pool[rng() % 62] : pick < 97 ? pool[62 + rng() % 5] : static_cast<char>(rng() % 256);
    }
    // Canonical padding half the time, so that the bytes are often decoded.
    if (rng() % 2) text.append((4 - text.size() % 4) % 4, '=');
    for (auto alphabet : {Base64Alphabet::Standard, Base64Alphabet::UrlSafe}) {
      for (auto padding : {Base64Padding::Required, Base64Padding::Optional, Base64Padding::Forbidden}) {
        for (bool loose : {false, true}) {
          const Base64Rules rules{alphabet, padding, loose};
          auto want = reference_decode(text, rules);
          ASSERT_EQ(base64_decode(text, rules), want) << text;
          ++(want ? accepted : refused);
        }
      }
    }
  }
  EXPECT_GT(accepted, 10'000u);
  EXPECT_GT(refused, 10'000u);
}

// Every length up to a few groups, both alphabets, with and without padding:
// the text decodes back to the bytes and has the length the padding rule gives.
TEST(Base64, EncodingRoundTripsAtEveryLength) {
  std::mt19937_64 rng(11);
  for (std::size_t n = 0; n < 70; ++n) {
    Bytes bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    for (auto alphabet : {Base64Alphabet::Standard, Base64Alphabet::UrlSafe}) {
      for (bool pad : {true, false}) {
        const std::string text = base64_encode(bytes, alphabet, pad);
        EXPECT_EQ(text.size(), pad ? (n + 2) / 3 * 4 : (n * 4 + 2) / 3) << n;
        const Base64Rules rules{alphabet, pad ? Base64Padding::Required : Base64Padding::Forbidden, false};
        EXPECT_EQ(base64_decode(text, rules), bytes) << n;
        EXPECT_EQ(reference_decode(text, rules), bytes) << n;
      }
    }
  }
}

}  // namespace
}  // namespace sorvane
