/*
 * Deletes one message row by id. A prepare, bind or step failure is reported as an error carrying
 * the connection's message.
 */
#include "sorvane/app/store/store_actions.h"

#include "store_internal.h"

namespace sorvane {

Result<void> delete_message(Db& db, std::string_view id) {
  Stmt stmt = db.prepare("DELETE FROM messages WHERE id=?1");
  return store_detail::finish_write(db, stmt, stmt && stmt.bind_text(1, id));
}

}  // namespace sorvane
