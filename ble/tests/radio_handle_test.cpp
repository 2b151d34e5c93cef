// The application's side of the radio's command channel: a send handed over
// and its answer taken later.
#include <gtest/gtest.h>

#include "sorvane/ble/radio.h"

namespace sorvane {
namespace {

BleCommand::Send take_send(Receiver<BleCommand>& commands) {
  std::optional<BleCommand> command;
  EXPECT_EQ(commands.try_receive(command), RecvStatus::Value);
  if (!command) return {};
  auto* send = std::get_if<BleCommand::Send>(&command->value);
  EXPECT_NE(send, nullptr);
  return send ? std::move(*send) : BleCommand::Send{};
}

// Each payload is with the radio as soon as ble_send returns, in the order
// sent, before any is answered; each answer comes on its own channel, and a
// command dropped unanswered, or sent to a radio that has gone, closes it.
TEST(BleSend, PayloadsGoAtOnceInOrderAndEachAnswerComesOnItsChannel) {
  auto [handle, commands] = make_channel<BleCommand>();
  Receiver<SendAnswer> first = ble_send(handle, Bytes{1}, 7, true);
  Receiver<SendAnswer> second = ble_send(handle, Bytes{2}, 8, false);
  std::optional<SendAnswer> answer;
  EXPECT_EQ(first.try_receive(answer), RecvStatus::Empty);

  BleCommand::Send one = take_send(commands);
  EXPECT_EQ(one.payload, Bytes{1});
  EXPECT_EQ(one.destination, 7u);
  EXPECT_TRUE(one.flood);
  BleCommand::Send two = take_send(commands);
  EXPECT_EQ(two.payload, Bytes{2});
  EXPECT_EQ(two.destination, 8u);
  EXPECT_FALSE(two.flood);

  ASSERT_TRUE(one.reply.send(SendAnswer::TooLong));
  ASSERT_EQ(first.try_receive(answer), RecvStatus::Value);
  EXPECT_EQ(answer, SendAnswer::TooLong);
  two.reply.reset();
  answer.reset();
  EXPECT_EQ(second.try_receive(answer), RecvStatus::Closed);

  commands.close();
  Receiver<SendAnswer> third = ble_send(handle, Bytes{3}, 9, true);
  EXPECT_EQ(third.try_receive(answer), RecvStatus::Closed);
}

}  // namespace
}  // namespace sorvane
