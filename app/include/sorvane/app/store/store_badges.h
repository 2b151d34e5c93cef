#pragma once
// The table "officials": peers that proved a badge, with the bundle they
// proved. Every statement ignores its errors (a failing read gives no rows);
// the caller holds the store lock.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sorvane/app/store/store_db.h"

namespace sorvane {

void create_officials_table(Db& db);
// (peer, bundle) of every row, in stored order.
std::vector<std::pair<std::string, std::string>> official_rows(Db& db);
void delete_official(Db& db, std::string_view peer);

}  // namespace sorvane
