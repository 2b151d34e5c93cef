/*
 * Runs three long-lived coroutines for a Messenger: a BLE event consumer, a periodic tick and a
 * slower periodic sweep. Each is spawned on its own strand with its own cancellation signal, and
 * their end is counted in the Shared block. stop() posts a terminal cancellation onto every strand
 * and then waits, up to a limit, for the count to reach zero. The destructor calls stop(). The
 * completion handlers and the posted emits hold the Shared block, so it outlives the
 * BackgroundTasks object.
 */
#include "sorvane/app/tasks/background.h"

#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "sorvane/app/messenger/messaging.h"

namespace sorvane {

namespace asio = boost::asio;

// The first pass runs at once, and later deadlines come from the schedule, not from when a pass
// ended: with a 1000 ms period and short passes, they run at 0, 1000 and 2000 ms. Cancellation is
// checked before each sleep.
Task<void> run_every(std::shared_ptr<Timebase> time, Millis period, std::function<Task<void>()> pass) {
  Instant next = time->now();
  for (;;) {
    co_await throw_if_cancelled();
    co_await sleep_until(*time, next);
    co_await pass();
    next += period;
  }
}

Task<void> ble_event_task(std::shared_ptr<Messenger> m, BleEvents events) {
  for (;;) {
    auto event = co_await next_of(events);
    // An empty result from next_of ends the task. Each event is fully handled before the next one
    // is read.
    if (!event) co_return;
    co_await m->features.messaging->handle_ble_event(*m, std::move(*event));
  }
}

// The pass is a named object, not a temporary of the co_await expression:
// g++ 12 destroys a closure temporary there twice (here it would release the
// state once too often).
Task<void> tick_task(std::shared_ptr<Messenger> m) {
  std::function<Task<void>()> pass = [m]() { return tick_pass(*m); };
  Task<void> ticks = run_every(m->time, kTickPeriod, std::move(pass));
  co_await std::move(ticks);
}

Task<void> sweep_task(std::shared_ptr<Messenger> m) {
  std::function<Task<void>()> pass = [m]() { return sweep_pass(*m); };
  Task<void> sweeps = run_every(m->time, kSweepPeriod, std::move(pass));
  co_await std::move(sweeps);
}

bool drop_stale_typing(Messenger& m, std::int64_t now) {
  auto live = live_lock(m);
  // Returns whether anything was removed, so callers refresh the UI only on a change.
  return std::erase_if(live->typing_seen, [now](const auto& e) { return now - e.second >= kTypingLifetime; }) > 0;
}

Task<void> tick_pass(Messenger& m) {
  // The sweep alone would leave "typing…" up for up to half a minute after
  // the other person stopped.
  if (drop_stale_typing(m, now_ms(m))) m.ui->changed();
  co_await m.features.messaging->tick(m);
  tell_radio_people_kept(m);
  (void)release_memory_after_prune();
}

Task<void> sweep_pass(Messenger& m) {
  const std::int64_t now = now_ms(m);
  std::int64_t expired = 0;
  {
    auto db = db_lock(m);
    // A failed delete leaves expired at 0, so the UI is not refreshed.
    if (auto gone = delete_expired_messages(*db, now)) expired = gone.value();
  }
  if (expired > 0) m.ui->changed();

  std::vector<std::string> peers;
  if (drop_stale_typing(m, now)) m.ui->changed();
  {
    auto live = live_lock(m);
    // The ids are copied and the lock is released before any co_await, so no lock is held while
    // the coroutine is suspended.
    for (const auto& [id, peer] : live->reachable) peers.push_back(id);
  }

  Messaging& messaging = *m.features.messaging;
  // Group cards and group messages go to every peer before any direct message is resent.
  for (const auto& peer : peers) {
    co_await messaging.resend_group_cards(m, peer, false);
    co_await messaging.resend_group_messages(m, peer, false);
  }
  for (const auto& peer : peers) {
    std::vector<Message> unsent;
    std::int64_t timer = 0;
    {
      auto db = db_lock(m);
      unsent = unsent_messages(*db, peer);
      // A peer with no stored row resends with timer 0.
      if (auto row = get_peer(*db, peer)) timer = row->timer;
    }
    for (auto& message : unsent) {
      bool due = false;
      {
        auto live = live_lock(m);
        const Instant mono = m.time->now();
        auto it = live->sent_at.find(message.id);
        // A message is due if it has no send time, or if at least kResendAfter has passed since it
        // was sent. The mono >= check skips a recorded time that is later than now.
        due = it == live->sent_at.end() || (mono >= it->second && mono - it->second >= kResendAfter);
      }
      if (due) co_await messaging.transmit_message(m, peer, std::move(message), timer);
    }
  }
}

// ---- the task set

struct BackgroundTasks::Shared {
  struct Slot {
    explicit Slot(const asio::any_io_executor& ex) : strand(asio::make_strand(ex)) {}
    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal signal;
  };
  std::mutex mu;
  std::condition_variable ended;
  // running counts spawned tasks that have not ended, and stopped keeps stop() from emitting
  // twice.
  int running = 0;
  bool stopped = false;
  std::vector<std::unique_ptr<Slot>> slots;
};

BackgroundTasks::BackgroundTasks(const std::shared_ptr<Messenger>& m, BleEvents events,
                                 const asio::any_io_executor& ex)
    : shared_(std::make_shared<Shared>()) {
  auto spawn = [&](std::string name, Task<void> task) {
    auto slot = std::make_unique<Shared::Slot>(ex);
    Shared::Slot* s = slot.get();
    {
      std::lock_guard lock(shared_->mu);
      // The slot is registered and counted before co_spawn, so a task that ends at once cannot
      // decrement before it is counted. The unique_ptr keeps s valid when the vector grows.
      shared_->slots.push_back(std::move(slot));
      ++shared_->running;
    }
    // Like spawn_logged, the end is logged; the slot lets stop() cancel it.
    asio::co_spawn(s->strand, std::move(task),
                   asio::bind_cancellation_slot(s->signal.slot(), [shared = shared_, name](std::exception_ptr e) {
                     log_task_end(name, e);
                     std::lock_guard lock(shared->mu);
                     --shared->running;
                     shared->ended.notify_all();
                   }));
  };
  spawn("ble_event_task", ble_event_task(m, std::move(events)));
  spawn("tick_task", tick_task(m));
  spawn("sweep_task", sweep_task(m));
}

BackgroundTasks::~BackgroundTasks() { stop(); }

bool BackgroundTasks::stop(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mu);
  if (!shared_->stopped) {
    shared_->stopped = true;
    // A signal is emitted on its task's strand, never beside the task.
    for (auto& slot : shared_->slots) {
      Shared::Slot* s = slot.get();
      // keep holds the Shared block, and with it the slot, until the posted emit runs.
      asio::post(s->strand, [s, keep = shared_] { s->signal.emit(asio::cancellation_type::terminal); });
    }
  }
  // Returns false if tasks are still running when the limit runs out. A later call only waits
  // again.
  return shared_->ended.wait_for(lock, limit, [&] { return shared_->running == 0; });
}

}  // namespace sorvane
