#pragma once
// Erasing everything: the user's data and identity on this computer go, and
// the program starts again like a new installation (new identity and peer id,
// no contacts, chats, groups, games, board posts or badges, every setting at
// its default).
//
// Runs to its end on the calling thread, one part at a time, each under its
// own lock only; every failure on the way is ignored and the next step runs.
// The database file and the data folder stay; the rows are deleted with
// SQLite's secure delete and the write-ahead log is emptied, so the erased
// rows are not left readable on the disk. Its last step asks the platform to
// restart the program; nothing of this instance is expected to outlive that.
#include "sorvane/app/messenger/messenger.h"

namespace sorvane {

void wipe(Messenger& m);

}  // namespace sorvane
