#pragma once
// What every feature module (media, games, board, badges, extras) offers the
// rest of the application: its actions of the front end's "ext" command and
// its section of the snapshot the window renders.
//
// Each module has a holder in the application state: its state behind a lock
// of its own (see guarded.h for the order) and an interface whose operations
// the rest of the application calls. Until a module is built its interface is the base class,
// whose operations do nothing and whose snapshot section is empty; building
// the module means deriving from it and handing the derived object to the
// set-up (Features in features.h). Nothing else changes shape.
#include <string>

#include "sorvane/core/json_read.h"
#include "sorvane/core/result.h"
#include "sorvane/core/task.h"

namespace sorvane {

struct Messenger;

// The answer of an ext action: a JSON value for the window, or the one
// sentence of a failure the window shows.
using ExtAnswer = Result<OrderedJson>;

class FeatureModule {
 public:
  virtual ~FeatureModule() = default;
  // One action of the module with the argument object the front end sent.
  // Default: the failure "unknown action <name>".
  virtual Task<ExtAnswer> action(Messenger& m, std::string name, OrderedJson args);
  // The module's member of the snapshot's "ext" object. It takes the
  // module's own lock at most (and, through it, the store lock).
  virtual OrderedJson snapshot(Messenger& m) = 0;
};

}  // namespace sorvane
