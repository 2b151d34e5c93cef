#pragma once
// The queries of delivery on contact: the last_seen write of a reachable
// peer and the own media a peer has not yet taken. Plain functions over the
// one connection; the caller holds the store lock (see store.h).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/app/store/store_db.h"
#include "sorvane/core/result.h"

namespace sorvane {

// Sets the peer's last_seen; a peer without a row changes nothing.
Result<void> write_last_seen(Db& db, std::string_view id, std::int64_t now);

// Ids of the own image, file and voice rows of the conversation below
// delivered, oldest first. Unlike the list readers, a statement that cannot
// be prepared gives no ids (nothing is delivered this time), and a row whose
// id cannot be read is skipped.
std::vector<std::string> undelivered_media_ids(Db& db, std::string_view convo);

}  // namespace sorvane
