#pragma once
// The fixed author of the board fuzz targets. An input may ask to be signed
// by it, so that mutated records get past the signature to the later checks.
#include <cstdint>
#include <string>
#include <string_view>

#include "sorvane/core/base64.h"
#include "sorvane/core/board.h"
#include "sorvane/core/crypto.h"
#include "sorvane/core/identity.h"

namespace sorvane::fuzzing {

inline constexpr std::int64_t kBoardNow = 1'700'000'000'000;

struct BoardAuthor {
  P256PrivateKey key;
  Bytes x;
  std::string id;

  std::string sign(std::string_view text) const { return base64_encode(*key.sign(as_bytes(text))); }
};

inline const BoardAuthor& board_author() {
  static const BoardAuthor author = [] {
    Secret32 d;
    Bytes x(32);
    for (int i = 0; i < 32; ++i) {
      d[i] = static_cast<std::uint8_t>(0x40 + i);
      x[i] = static_cast<std::uint8_t>(0x90 + i);
    }
    P256PrivateKey key = *P256PrivateKey::from_scalar(d);
    std::string id = peer_id_text(peer_id_of(ByteView(x), key.spki()));
    return BoardAuthor{key, x, id};
  }();
  return author;
}

}  // namespace sorvane::fuzzing
