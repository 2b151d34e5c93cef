/*
 * Thin wrappers that post commands to the radio task through its command channel. ble_send pairs a
 * Send with a one-shot reply channel. The request functions await that reply. The remaining calls
 * fire and forget.
 */
#include "sorvane/ble/radio.h"

namespace sorvane {

boost::asio::awaitable<SendAnswer> ble_request_answer(const BleHandle& handle, Bytes payload,
                                                      std::uint64_t destination, bool flood) {
  auto reply = ble_send(handle, std::move(payload), destination, flood);
  // If no answer arrives, the request counts as NotSent.
  auto answer = co_await next_of(reply);
  co_return answer.value_or(SendAnswer::NotSent);
}

boost::asio::awaitable<bool> ble_request(const BleHandle& handle, Bytes payload, std::uint64_t destination,
                                         bool flood) {
  // True only for Sent; NotSent and TooLong both give false.
  co_return co_await ble_request_answer(handle, std::move(payload), destination, flood) == SendAnswer::Sent;
}

Receiver<SendAnswer> ble_send(const BleHandle& handle, Bytes payload, std::uint64_t destination, bool flood) {
  auto [reply_tx, reply_rx] = make_channel<SendAnswer>();
  // A command the closed channel refuses goes, and its reply sender with it.
  (void)handle.send(BleCommand{BleCommand::Send{std::move(payload), destination, flood, std::move(reply_tx)}});
  return std::move(reply_rx);
}

void set_card_command(const BleHandle& handle, std::string card, std::uint16_t card_version, bool ghost) {
  // The outcome of posting is ignored here, so a closed channel drops the command silently.
  handle.send(BleCommand{BleCommand::SetCard{std::move(card), card_version, ghost}});
}

void known_peers_command(const BleHandle& handle, std::vector<std::uint64_t> ids, bool whole) {
  handle.send(BleCommand{BleCommand::KnownPeers{std::move(ids), whole}});
}

void live_rssi_command(const BleHandle& handle, bool on) {
  handle.send(BleCommand{BleCommand::LiveRssi{on}});
}

}  // namespace sorvane
