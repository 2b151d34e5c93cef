// Writes the seeds of the official-badge fuzz targets and the TEST ONLY root
// they chain to:
//   official_fuzz_seeds <source dir>/fuzz
// Each run makes a new root and throws its private half away with the
// process, so the seeds and fuzz/official_test_root.h are replaced together.
#include <cstdio>
#include <filesystem>
#include <string>

#include "sorvane/testing/official_kit.h"
#include "sorvane/testing/files.h"

namespace {

using namespace sorvane;
using namespace sorvane::testing_support;
namespace fs = std::filesystem;

// Fills every byte of the account key, and is written into the header so fuzz targets rebuild the
// same account the seeds name.
constexpr std::uint8_t kAccountByte = 0x42;

// Writes one seed to fuzz/corpus/<target>/<name>, creating the directory when it does not exist.
void seed(const fs::path& fuzz, const char* target, const char* name, const std::string& bytes) {
  fs::path dir = fuzz / "corpus" / target;
  fs::create_directories(dir);
  write_file(dir / name, bytes);
}

// Emits a header holding the root's public key as b64 text, the kit's fixed time and the account
// byte, with helpers that turn the key into a TrustAnchors map keyed by key_id.
std::string header(const IssuerKit& kit) {
  std::string out;
  out += "#pragma once\n";
  out += "// TEST ONLY. The root the committed official-badge fuzz seeds chain to, the\n";
  out += "// time they are current at and the account their credentials name. Written\n";
  out += "// with the seeds by official_fuzz_seeds, which threw the private half away.\n";
  out += "// Handed to the functions as trust anchors; never a root of the program.\n";
  out += "#include <cstdint>\n#include <string_view>\n\n";
  out += "#include \"sorvane/base64.h\"\n#include \"sorvane/core/official.h\"\n\n";
  out += "namespace sorvane::fuzzing {\n\n";
  out += "inline constexpr std::string_view kTestOnlyRoot =\n    \"" + b64(kit.root.spki()) + "\";\n";
  out += "inline constexpr std::int64_t kTestOnlyNow = " + std::to_string(IssuerKit::kNow) + ";\n";
  out += "inline constexpr std::uint8_t kTestOnlyAccountByte = " + std::to_string(kAccountByte) + ";\n\n";
  out += "inline Key32 test_only_account() {\n  Key32 k;\n  k.fill(kTestOnlyAccountByte);\n  return k;\n}\n\n";
  out += "inline const TrustAnchors& test_only_roots() {\n";
  // A function-local static, so the key is decoded on the first call and the same map is returned
  // afterwards.
  out += "  static const TrustAnchors roots = [] {\n";
  out += "    Bytes key = *base64_decode(kTestOnlyRoot, {Base64Alphabet::UrlSafe, Base64Padding::Optional, false});\n";
  out += "    return TrustAnchors{{key_id(key), key}};\n  }();\n  return roots;\n}\n\n";
  out += "}  // namespace sorvane::fuzzing\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument, the fuzz directory, is required; anything else prints usage and exits
  // with 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <source dir>/fuzz\n", argv[0]);
    return 2;
  }
  const fs::path fuzz(argv[1]);
  // A fresh kit means a fresh root whose private half is never saved, so every seed signed under
  // it must be written in this same run as the header.
  IssuerKit kit;
  Key32 account;
  account.fill(kAccountByte);

  // Builds one chain of each shape: a first-level issuer, a delegating issuer and a second-level
  // issuer beneath it.
  auto first = kit.first_level({{"name", "Harbour Office"}});
  auto delegating = kit.delegating({}), second = IssuerKit::second_level(delegating);
  std::string bundle = IssuerKit::bundle(first, account, {{"gender", "f"}});
  std::string nested = IssuerKit::bundle(second, account, {{"role", ""}});
  // The root list includes an empty piece, and the issuer list uses a "+"-signed version, so the
  // seeds reach the lenient parsing paths.
  std::string root_list = kit.root_list("3", "a, b,,iss-9");
  std::string issuer_list = IssuerKit::issuer_list(second, "+5", "cred-1");
  std::string cred_token = IssuerKit::credential_token(first, account);

  // parse_token: the first byte's low bit chooses the list tag.
  const std::string cred_tag(1, '\0'), list_tag(1, '\1');
  seed(fuzz, "fuzz_parse_token", "credential", cred_tag + cred_token);
  seed(fuzz, "fuzz_parse_token", "certificate", cred_tag + first.chain);
  seed(fuzz, "fuzz_parse_token", "list", list_tag + root_list);
  // Hand-built token with padded base64 halves and an entry whose value holds a second "=".
  seed(fuzz, "fuzz_parse_token", "padded",
       cred_tag + base64_encode(as_bytes("sorvane-cred/1\na=b=c"), Base64Alphabet::UrlSafe) + "." +
           base64_encode(first.key.sign(std::string_view("sorvane-cred/1\na=b=c")), Base64Alphabet::UrlSafe));

  // verify_issuer_chain: the first byte's low bit sets check_time.
  seed(fuzz, "fuzz_verify_issuer_chain", "first_level", "\x01" + first.chain);
  seed(fuzz, "fuzz_verify_issuer_chain", "delegating", "\x01" + delegating.chain);
  // The zero prefix leaves check_time off for the second-level chain.
  seed(fuzz, "fuzz_verify_issuer_chain", "second_level", std::string(1, '\0') + second.chain);

  seed(fuzz, "fuzz_verify_credential", "one_level", bundle);
  seed(fuzz, "fuzz_verify_credential", "two_levels", nested);
  seed(fuzz, "fuzz_verify_credential", "revoked", IssuerKit::bundle(first, account, {}, "revoked-1"));

  seed(fuzz, "fuzz_verify_crl", "root", root_list);
  seed(fuzz, "fuzz_verify_crl", "issuer", IssuerKit::issuer_list(first, "2", "x"));
  seed(fuzz, "fuzz_verify_crl", "second_level", issuer_list);

  // Written after all seeds, so the header names the root that signed them.
  write_file(fuzz / "official_test_root.h", header(kit));
  std::printf("seeds and official_test_root.h written under %s\n", fuzz.c_str());
  return 0;
}
