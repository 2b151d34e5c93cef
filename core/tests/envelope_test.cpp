#include <gtest/gtest.h>

#include "sorvane/core/base64.h"
#include "sorvane/core/envelope.h"
#include "sorvane/testing/identities.h"

namespace sorvane {
namespace {

class Envelopes : public ::testing::Test {
 protected:
  OwnKeys sam = seeded_keys(1), rae = seeded_keys(2), tom = seeded_keys(3);
  Identity sam_id = identity_of(sam), rae_id = identity_of(rae), tom_id = identity_of(tom);

  OrderedJson sealed_json(ByteView plaintext) const {
    return *parse_json_object(*seal_json(sam, rae_id, plaintext));
  }
  // Opened from the tree, and from the members of its text where they read
  // as views: both give the same answer.
  std::optional<Bytes> rae_opens(const OrderedJson& e) const {
    auto opened = open_json(rae, sam_id, e);
    const std::string text = json_dump(e);
    if (auto members = plain_string_members(text)) {
      EXPECT_EQ(open_json(rae, sam_id, envelope_fields(*members)), opened) << text;
    }
    return opened;
  }
};

TEST_F(Envelopes, JsonRoundTripBothWays) {
  for (std::string text : {std::string(), std::string("hello"), std::string(5000, 'z')}) {
    EXPECT_EQ(open_json(rae, sam_id, *parse_json_object(*seal_json(sam, rae_id, as_bytes(text)))), to_bytes(text));
    EXPECT_EQ(open_json(sam, rae_id, *parse_json_object(*seal_json(rae, sam_id, as_bytes(text)))), to_bytes(text));
  }
}

TEST_F(Envelopes, SealedJsonSizeIsTheLengthOfTheSealedText) {
  // Every remainder of the base64 groups, and lengths around the receivers' limit.
  for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 12'241u, 12'242u, 12'243u, 12'244u})
    EXPECT_EQ(sealed_json_size(n), seal_json(sam, rae_id, Bytes(n, 0x41))->size()) << n;
}

TEST_F(Envelopes, JsonShape) {
  std::string text = *seal_json(sam, rae_id, as_bytes("hi"));
  OrderedJson e = *parse_json_object(text);
  std::vector<std::string> keys;
  for (auto& [k, v] : e.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"t", "f", "o", "e", "i", "c"}));
  EXPECT_EQ(text, json_dump(e));  // compact
  EXPECT_EQ(e["f"], peer_id_text(sam.id()));
  EXPECT_EQ(e["o"], peer_id_text(rae.id()));
  EXPECT_EQ(e["e"].get<std::string>().size(), 44u);
  EXPECT_EQ(e["i"].get<std::string>().size(), 16u);
  EXPECT_EQ(base64_decode(e["c"].get<std::string>())->size(), 2 + kGcmTagLen);
}

TEST_F(Envelopes, FreshEphemeralKeyAndNonceEachTime) {
  OrderedJson a = sealed_json(as_bytes("same")), b = sealed_json(as_bytes("same"));
  EXPECT_NE(a["e"], b["e"]);
  EXPECT_NE(a["i"], b["i"]);
  EXPECT_NE(a["c"], b["c"]);
}

TEST_F(Envelopes, TamperingWithAnyJsonFieldFails) {
  const OrderedJson good = sealed_json(as_bytes("payload"));
  ASSERT_TRUE(rae_opens(good));
  auto with = [&](const char* key, OrderedJson value) {
    OrderedJson e = good;
    e[key] = std::move(value);
    return e;
  };
  auto without = [&](const char* key) {
    OrderedJson e = good;
    e.erase(key);
    return e;
  };
  // One bit of a base64 field's decoded bytes.
  auto flipped = [&](const char* key, std::size_t index) {
    Bytes b = *base64_decode(good[key].get<std::string>());
    b[index] ^= 1;
    return with(key, base64_encode(b));
  };
  auto resized = [&](const char* key, std::size_t size) {
    Bytes b = *base64_decode(good[key].get<std::string>());
    b.resize(size);
    return with(key, base64_encode(b));
  };
  std::string upper_f = peer_id_text(sam.id());
  for (auto& ch : upper_f) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_NE(upper_f, peer_id_text(sam.id()));
  std::string f_one_off = peer_id_text(sam.id() ^ 1);
  std::size_t c_len = base64_decode(good["c"].get<std::string>())->size();

  struct Case { const char* what; OrderedJson envelope; };
  for (const auto& c : {
           Case{"not an object", OrderedJson::array()},
           Case{"t upper case", with("t", "X")},
           Case{"t two letters", with("t", "xx")},
           Case{"t missing", without("t")},
           Case{"f upper case", with("f", upper_f)},
           Case{"f one bit off", with("f", f_one_off)},
           Case{"f a number", with("f", sam.id())},
           Case{"f missing", without("f")},
           Case{"o another id", with("o", peer_id_text(tom.id()))},
           Case{"o missing", without("o")},
           Case{"e one bit", flipped("e", 0)},
           Case{"e 31 bytes", resized("e", 31)},
           Case{"e 33 bytes", resized("e", 33)},
           Case{"e unpadded", with("e", good["e"].get<std::string>().substr(0, 43))},
           Case{"i one bit", flipped("i", 11)},
           Case{"i 11 bytes", resized("i", 11)},
           Case{"c first byte", flipped("c", 0)},
           Case{"c tag byte", flipped("c", c_len - 1)},
           Case{"c 15 bytes", resized("c", 15)},
           Case{"c missing", without("c")},
           Case{"c URL-safe", with("c", std::string(good["c"].get<std::string>()).replace(0, 1, "-"))},
       }) {
    EXPECT_FALSE(rae_opens(c.envelope)) << c.what;
  }
  // Extra keys do not matter: the envelope is read, never re-serialised.
  EXPECT_TRUE(rae_opens(with("z", 1)));
}

// The texts of one envelope, read member by member as views where they can
// be, open exactly as their full reading does: a repeated key counts with its
// last value, and a text that cannot be read as views is read in full.
TEST_F(Envelopes, TextsReadAsViewsOpenAsTheirFullReading) {
  const std::string good = *seal_json(sam, rae_id, as_bytes("payload"));
  const std::string tail = good.substr(good.find(",\"f\""));  // all but t
  struct Case { const char* what; std::string text; bool views; bool opens; };
  for (const auto& c : {
           Case{"as sealed", good, true, true},
           Case{"t repeated, the last one x", R"({"t":"y")" + tail.substr(0, tail.size() - 1) + R"(,"t":"x"})", true, true},
           Case{"t repeated, the last one y", R"({"t":"x")" + tail.substr(0, tail.size() - 1) + R"(,"t":"y"})", true, false},
           Case{"t escaped", R"({"t":"\u0078")" + tail, false, true},
           Case{"t escaped wrongly", R"({"t":"\u0079")" + tail, false, false},
           Case{"a number beside", R"({"n":1,"t":"x")" + tail, false, true},
           Case{"white space between", " {\"t\" : \"x\"\n" + tail + " ", true, true},
       }) {
    auto members = plain_string_members(c.text);
    EXPECT_EQ(members.has_value(), c.views) << c.what;
    auto tree = parse_json_object(c.text);
    ASSERT_TRUE(tree) << c.what;
    EXPECT_EQ(open_json(rae, sam_id, *tree).has_value(), c.opens) << c.what;
    if (members) {
      EXPECT_EQ(open_json(rae, sam_id, envelope_fields(*members)).has_value(), c.opens) << c.what;
    }
  }
}

TEST_F(Envelopes, ThirdPartyIdentityFails) {
  OrderedJson e = sealed_json(as_bytes("for rae"));
  // Rae opening with Tom's identity: f names Sam, so refused before any agreement...
  EXPECT_FALSE(open_json(rae, tom_id, e));
  // ...and with f edited to Tom the key no longer matches.
  e["f"] = peer_id_text(tom.id());
  EXPECT_FALSE(open_json(rae, tom_id, e));
  // Tom cannot open it even when o is edited to him.
  OrderedJson to_tom = sealed_json(as_bytes("for rae"));
  to_tom["o"] = peer_id_text(tom.id());
  EXPECT_FALSE(open_json(tom, sam_id, to_tom));

  Bytes b = *seal_binary(sam, rae_id, as_bytes("chunk"));
  EXPECT_FALSE(open_binary(rae, tom_id, b));
  Bytes edited = b;
  std::copy_n(Bytes([&] { Bytes id; put_u64(id, tom.id()); return id; }()).begin(), 8, edited.begin() + 1);
  EXPECT_FALSE(open_binary(rae, tom_id, edited));
  EXPECT_FALSE(open_binary(tom, sam_id, b));
}

TEST_F(Envelopes, JsonFieldLimits) {
  // c of exactly 24,576 base64 characters: 18,416 bytes of plaintext open.
  OrderedJson at = sealed_json(Bytes(kMaxJsonPlaintext, 'a'));
  EXPECT_EQ(at["c"].get<std::string>().size(), kMaxEnvelopeField);
  EXPECT_EQ(rae_opens(at), Bytes(kMaxJsonPlaintext, 'a'));
  // One more byte seals (the sender must keep to the limit) but never opens.
  OrderedJson past = sealed_json(Bytes(kMaxJsonPlaintext + 1, 'a'));
  EXPECT_GT(past["c"].get<std::string>().size(), kMaxEnvelopeField);
  EXPECT_FALSE(rae_opens(past));
}

TEST_F(Envelopes, BinaryRoundTripAndLayout) {
  Bytes b = *seal_binary(sam, rae_id, as_bytes("chunk"));
  ASSERT_EQ(b.size(), kMinBinaryEnvelope + 5);
  EXPECT_EQ(b[0], 'y');
  EXPECT_EQ(get_u64(b.data() + 1), sam.id());
  EXPECT_EQ(get_u64(b.data() + 9), rae.id());
  EXPECT_EQ(open_binary(rae, sam_id, b), to_bytes("chunk"));
  EXPECT_EQ(open_binary(sam, rae_id, *seal_binary(rae, sam_id, as_bytes("back"))), to_bytes("back"));
  for (std::size_t i = 0; i < b.size(); ++i) {
    Bytes bad = b;
    bad[i] ^= 0x10;
    EXPECT_FALSE(open_binary(rae, sam_id, bad)) << "byte " << i;
  }
}

TEST_F(Envelopes, BinarySizeLimits) {
  Bytes empty = *seal_binary(sam, rae_id, {});
  ASSERT_EQ(empty.size(), kMinBinaryEnvelope);
  EXPECT_EQ(open_binary(rae, sam_id, empty), Bytes{});
  EXPECT_FALSE(open_binary(rae, sam_id, ByteView(empty).first(kMinBinaryEnvelope - 1)));

  Bytes largest = *seal_binary(sam, rae_id, Bytes(kMaxBinaryPlaintext, 7));
  ASSERT_EQ(largest.size(), kMaxBinaryEnvelope);
  EXPECT_EQ(open_binary(rae, sam_id, largest), Bytes(kMaxBinaryPlaintext, 7));
  Bytes too_large = *seal_binary(sam, rae_id, Bytes(kMaxBinaryPlaintext + 1, 7));
  ASSERT_EQ(too_large.size(), kMaxBinaryEnvelope + 1);
  EXPECT_FALSE(open_binary(rae, sam_id, too_large));
}

TEST_F(Envelopes, SmallOrderKeysMeanNotSentAndNotOpened) {
  Identity broken = rae_id;
  broken.pub = Key32{};  // X25519 with it gives all zeros
  EXPECT_FALSE(seal_json(sam, broken, as_bytes("x")));
  EXPECT_FALSE(seal_binary(sam, broken, as_bytes("x")));
  // An envelope whose ephemeral key has small order opens to nothing.
  OrderedJson e = sealed_json(as_bytes("x"));
  e["e"] = base64_encode(Key32{});
  EXPECT_FALSE(rae_opens(e));
  Bytes b = *seal_binary(sam, rae_id, as_bytes("x"));
  std::fill(b.begin() + 17, b.begin() + 49, 0);
  EXPECT_FALSE(open_binary(rae, sam_id, b));
  // A sender identity with a small-order key opens nothing either.
  Identity broken_sender = sam_id;
  broken_sender.pub = Key32{};
  EXPECT_FALSE(open_json(rae, broken_sender, sealed_json(as_bytes("x"))));
}

TEST_F(Envelopes, StaticAgreementKeptOnBothSidesAndInterchangeable) {
  ASSERT_TRUE(rae_opens(sealed_json(as_bytes("first"))));
  EXPECT_TRUE(sam.kept_agreements().holds(rae.pub()));
  EXPECT_TRUE(rae.kept_agreements().holds(sam.pub()));
  EXPECT_FALSE(sam.kept_agreements().holds(tom.pub()));
  // Key sets built again from the same secrets keep nothing yet: what one side
  // kept and the other computed afresh must agree, in both forms.
  const OwnKeys rae_again = *OwnKeys::from_secrets(rae.x25519_secret(), rae.p256_scalar());
  ASSERT_EQ(rae_again.kept_agreements().size(), 0u);
  EXPECT_EQ(open_json(rae_again, sam_id, sealed_json(as_bytes("second"))), to_bytes("second"));
  EXPECT_EQ(open_binary(rae_again, sam_id, *seal_binary(sam, rae_id, as_bytes("third"))), to_bytes("third"));
  EXPECT_EQ(open_binary(sam, rae_id, *seal_binary(rae_again, sam_id, as_bytes("back"))), to_bytes("back"));
  // After forgetting, everything is computed again and still opens.
  sam.forget_agreements();
  EXPECT_EQ(sam.kept_agreements().size(), 0u);
  EXPECT_EQ(rae_opens(sealed_json(as_bytes("fourth"))), to_bytes("fourth"));
  // A small-order key is refused every time and never kept.
  Identity broken = rae_id;
  broken.pub = Key32{};
  EXPECT_FALSE(seal_json(sam, broken, as_bytes("x")));
  EXPECT_FALSE(seal_json(sam, broken, as_bytes("x")));
  EXPECT_FALSE(sam.kept_agreements().holds(Key32{}));
}

TEST(MessageKey, MatchesHkdfSha256) {
  Key32 a{}, b{}, e{};
  for (int i = 0; i < 32; ++i) {
    a[i] = static_cast<std::uint8_t>(i);
    b[i] = static_cast<std::uint8_t>(32 + i);
    e[i] = 0xee;
  }
  // HKDF-SHA256 (RFC 5869): salt = e, ikm = a || b, info = "sorvane-kx0000000000000001|00000000000000ff".
  Secret32 key = derive_message_key(Secret32(a), Secret32(b), e, "0000000000000001", "00000000000000ff");
  EXPECT_EQ(to_hex(key.view()), "439d4b8e0b6e089a22291ce113395c3397bf90d6eff609de0d836af6105172b7");
  EXPECT_EQ(concat_bytes(as_bytes("ab"), as_bytes("c")), to_bytes("abc"));
}

}  // namespace
}  // namespace sorvane
