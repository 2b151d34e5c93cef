// The group commands through the command handler on real applications: the
// admin's changes, the refusals, leaving, and concurrent changes of one
// group. Node A runs the commands; the others' ids are known to A as peers
// rows with their real keys, so A's cards list them and what A sends for
// them (at once or queued) can be opened with their keys.
#include "sorvane/app/commands/group_bodies.h"

#include <atomic>
#include <future>
#include <regex>

#include <gtest/gtest.h>

#include "command_shell.h"
#include "messenger_test_util.h"
#include "sorvane/app/messenger/group_card.h"
#include "sorvane/app/messenger/groups.h"
#include "sorvane/app/store/store.h"
#include "sorvane/testing/app_mesh.h"
#include "sorvane/testing/sealed_payloads.h"

namespace sorvane {
namespace {

using namespace app_test;
using Strings = std::vector<std::string>;

// Drives the group commands through a CommandShell on node A and checks A's store, the system
// lines A writes, the UI change count, and what A sends or queues for each node. SetUp gives A
// peers rows with B's, C's and D's real keys, so cards sent to them can be read with their ids.
// Most tests seed a group straight into A's store, call one command, then compare the stored
// group, the display row (the peers row keyed by the group id), the lines and the outbox. The last
// tests run changes concurrently and between three live applications. A, B, C and D are node
// indexes.
constexpr std::size_t A = 0, B = 1, C = 2, D = 3;
// The group id seed uses by default.
const std::string kG = "g:0123456789abcdef";
// The emoji a group gets when the given one is empty or blank.
const std::string kPeople = "\U0001F465";

class GroupCommands : public ::testing::Test {
 protected:
  // Only A is driven through the shell. B, C and D serve as known peers whose outboxes and queues
  // are inspected.
  AppMesh mesh{4, no_background_tasks()};
  // The colour byte create_group draws.
  std::shared_ptr<std::atomic<std::uint8_t>> colour_byte = std::make_shared<std::atomic<std::uint8_t>>(0);
  // Members are initialised in declaration order, so colour_byte must be declared before shell.
  // bodies() captures it, and a later declaration would capture a null pointer.
  CommandShell shell{mesh.messenger(A), bodies()};

  CommandBodies bodies() {
    CommandBodies b = default_command_bodies();
    // Fills every random byte with the stored value, so the colour create_group picks can be
    // chosen by the test.
    b.create_group = create_group_with([byte = colour_byte](std::span<std::uint8_t> out) {
      for (auto& x : out) x = byte->load();
    });
    return b;
  }

  void SetUp() override {
    // create and add keep only known people, so A must know B, C and D before any test runs.
    know(B, "Ann");
    know(C, "Bob");
    know(D, "Cy");
  }

  std::string id(std::size_t i) const { return mesh.id_text(i); }
  Strings ids(const std::vector<std::size_t>& nodes) const {
    Strings out;
    for (auto n : nodes) out.push_back(id(n));
    return out;
  }
  // A peers row in A's store for node i, with its keys.
  void know(std::size_t i, const std::string& name) {
    const OwnKeys& keys = mesh[i].own_identity;
    // Asserts true, so each peer row must be new to A's store.
    ASSERT_TRUE(add_peer_if_new(*db_lock(mesh[A]), id(i), name, "e", 0, keys.pub(), keys.spki(), 1));
  }
  // A peers row without keys.
  void know_id(const std::string& peer, const std::string& name = "Someone else") {
    ASSERT_TRUE(add_peer_if_new(*db_lock(mesh[A]), peer, name, "e", 0, {}, {}, 1));
  }
  // Writes the group row and its display row (name Hikers, emoji h, colour -16777216) straight
  // into A's store. Several tests expect these values to survive a command.
  void seed(Strings members, std::string admin, std::int64_t ver, bool active = true,
            const std::string& g = kG) {
    ASSERT_TRUE(save_group(*db_lock(mesh[A]), g, "Hikers", "h", -16777216, admin, members, ver, active));
  }
  // Deletes only the display row, the peers row whose id is the group id, and leaves the group row
  // in place.
  void drop_display() { db_lock(mesh[A])->exec_or_throw(("DELETE FROM peers WHERE id='" + kG + "'").c_str()); }
  std::optional<Group> group(const std::string& g = kG) { return get_group(*db_lock(mesh[A]), g); }
  std::optional<Peer> display(const std::string& g = kG) { return get_peer(*db_lock(mesh[A]), g); }
  // Only system lines A wrote itself with status 11 in the group's conversation. These are the
  // lines the commands add.
  Strings lines(const std::string& g = kG) {
    auto db = db_lock(mesh[A]);
    Stmt s = db->prepare("SELECT body FROM messages WHERE convo=?1 AND kind='sys' AND sender=?2 AND mine=1 "
                         "AND status=11 ORDER BY rowid");
    EXPECT_TRUE(s && s.bind_text(1, g) && s.bind_text(2, id(A)));
    Strings out;
    while (s.step() == Stmt::Step::Row) out.emplace_back(s.column_text(0));
    return out;
  }
  // A running count of change notifications in A's UI. Tests compare differences taken before and
  // after a call.
  int changes() { return mesh.ui(A).changes(); }
  // The kinds of what A gave send_json for node i, in order.
  Strings kinds_to(std::size_t i) {
    Strings out;
    // The k field of each message: "gu" is a card and "gl" is a leave.
    for (const auto& o : outbox(mesh, A, i)) out.push_back(o.value("k", ""));
    return out;
  }
  std::vector<OrderedJson> sent(std::size_t i, const std::string& kind) {
    std::vector<OrderedJson> out;
    for (auto& o : outbox(mesh, A, i))
      if (o.value("k", "") == kind) out.push_back(std::move(o));
    return out;
  }
  // The card A last sent node i, as i reads it.
  std::optional<GroupCard> card_to(std::size_t i) {
    auto cards = sent(i, "gu");
    if (cards.empty()) return std::nullopt;
    // Reads the card with node i's id as the own id, as node i itself would.
    return read_group_card(cards.back().value("b", ""), id(i));
  }
  static Strings card_members(const GroupCard& card) {
    Strings out;
    for (const auto& m : card.members) out.push_back(m.id);
    return out;
  }
  // Everything waiting in A's send queue, for anyone.
  std::size_t queued_total() {
    // Holds A's live state while it sums the per-peer queues.
    auto live = live_lock(mesh[A]);
    std::size_t n = 0;
    for (const auto& [peer, queue] : live->send_queue) n += queue.size();
    return n;
  }
  std::size_t queued_for(const std::string& peer) {
    auto live = live_lock(mesh[A]);
    auto it = live->send_queue.find(peer);
    return it == live->send_queue.end() ? 0 : it->second.size();
  }

  CommandOutcome call(const std::string& name, const OrderedJson& args) { return shell.call(name, args.dump()); }
  std::string create(const std::string& name, const std::string& emoji, const Strings& members) {
    auto [ok, text] = call("create_group", {{"name", name}, {"emoji", emoji}, {"members", members}});
    EXPECT_TRUE(ok) << text;
    auto value = OrderedJson::parse(text);
    // create_group answers with the new group id as a JSON string. Anything else yields "".
    return value.is_string() ? value.get<std::string>() : "";
  }
};

// ---------------------------------------------------------------- create_group

TEST_F(GroupCommands, CreateColoursAGroupByItsRandomByte) {
  // Expected colour per random byte. The rows repeat with period six: byte 6 gets byte 0's colour,
  // and 255, which is 42*6+3, gets byte 3's.
  const std::pair<std::uint8_t, std::int64_t> rows[] = {
      {0, -16743684}, {1, -8626945}, {2, -16729964}, {3, -34215},
      {4, -1555565},  {5, -16734010}, {6, -16743684}, {255, -34215},
  };
  for (const auto& [byte, argb] : rows) {
    EXPECT_EQ(group_color(byte), argb) << int(byte);
    colour_byte->store(byte);
    const std::string g = create("C", "c", {});
    auto row = display(g);
    ASSERT_TRUE(row) << int(byte);
    EXPECT_EQ(row->color, argb) << int(byte);
  }
  // Seen as unsigned, each colour has an alpha byte of FF.
  EXPECT_EQ(static_cast<std::uint32_t>(group_color(0)), 0xFF0082FCu);
  EXPECT_EQ(static_cast<std::uint32_t>(group_color(5)), 0xFF00A8C6u);
}

TEST_F(GroupCommands, CreateKeepsKnownUnblockedPeopleOnceWithTheOwnIdFirst) {
  const std::string other_group = "g:00000000000000aa";
  // Another group exists in A's store, so passing its id as a member can be shown to be refused.
  seed({id(A)}, id(A), 1, true, other_group);
  // D is known but blocked, so create must leave D out.
  ASSERT_TRUE(set_peer_flag(*db_lock(mesh[A]), id(D), PeerFlag::Blocked, 1));
  const int before = changes();

  // The list holds the own id, B twice, an unknown id, blocked D, another group's id and C.
  const std::string g = create("Hikers", "h", {id(A), id(B), id(B), "00000000000000ff", id(D), other_group, id(C)});
  EXPECT_TRUE(std::regex_match(g, std::regex("g:[0-9a-f]{16}"))) << g;

  auto stored = group(g);
  ASSERT_TRUE(stored);
  // The own id comes first, then B and C once each in the given order, at version 1.
  EXPECT_EQ(*stored, (Group{g, id(A), ids({A, B, C}), 1, true}));
  auto row = display(g);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->name, "Hikers");
  EXPECT_EQ(row->emoji, "h");
  EXPECT_EQ(lines(g), Strings{"You created the group"});
  EXPECT_GT(changes(), before);

  // The card goes to every member but the own user, once each; to nobody else.
  for (std::size_t i : {B, C}) {
    EXPECT_EQ(kinds_to(i), Strings{"gu"}) << i;
    auto card = card_to(i);
    ASSERT_TRUE(card) << i;
    EXPECT_EQ("g:" + card->g, g);
    EXPECT_EQ(card->admin, id(A));
    EXPECT_EQ(card->ver, 1);
    EXPECT_EQ(card_members(*card), ids({A, B, C}));
  }
  // Blocked D receives nothing, and nothing is queued under the other group's id.
  EXPECT_EQ(kinds_to(D), Strings{});
  EXPECT_EQ(queued_for(other_group), 0u);
}

TEST_F(GroupCommands, CreateTakesTheOwnUserAndTheFirst31) {
  Strings people;
  for (int i = 0; i < 40; ++i) {
    // Sixteen hex digits plus the terminating NUL.
    char peer[17];
    std::snprintf(peer, sizeof peer, "%016x", 0x100 + i);
    // Known without keys, which is still enough to be taken as a member.
    know_id(peer);
    people.push_back(peer);
  }
  const std::string g = create("Many", "m", people);
  Strings want{id(A)};
  // The own user plus the first 31 given makes 32. The remaining nine are dropped.
  want.insert(want.end(), people.begin(), people.begin() + 31);
  EXPECT_EQ(group(g)->members, want);
}

TEST_F(GroupCommands, CreateNamesAndEmoji) {
  const std::string fifty(50, 'n');
  const std::string ten_emoji = "🦊🦊🦊🦊🦊🦊🦊🦊🦊🦊";
  // Whitespace-only names, including an ideographic space, become "Group", and an empty emoji
  // becomes kPeople. Names are trimmed, even of a newline, and cut to 40 characters, counting é as
  // one character, so the cut never splits it. The emoji keeps its spaces.
  struct Case {
    std::string name, emoji, want_name, want_emoji;
  } cases[] = {
      {" \t\u3000 ", "", "Group", kPeople},
      {fifty, ten_emoji, std::string(40, 'n'), ten_emoji},
      {"  Café crew\n", " x ", "Café crew", " x "},
      {std::string(39, 'a') + "éé", "e", std::string(39, 'a') + "é", "e"},
  };
  for (const auto& c : cases) {
    const std::string g = create(c.name, c.emoji, {});
    auto row = display(g);
    ASSERT_TRUE(row) << c.name;
    EXPECT_EQ(row->name, c.want_name) << c.name;
    EXPECT_EQ(row->emoji, c.want_emoji) << c.name;
  }
}

TEST_F(GroupCommands, CreateWithNobodyQualifyingIsAGroupOfOneAnnouncedToNobody) {
  // Only an unknown id and the own id are given, so the group has just A and there is no one to
  // send a card to.
  const std::string g = create("Solo", "s", {"00000000000000ff", id(A)});
  EXPECT_EQ(*group(g), (Group{g, id(A), ids({A}), 1, true}));
  EXPECT_EQ(lines(g), Strings{"You created the group"});
  EXPECT_EQ(queued_total(), 0u);
  for (std::size_t i : {B, C, D}) EXPECT_EQ(kinds_to(i), Strings{});
}

TEST_F(GroupCommands, ArgumentsAreCheckedBeforeAnythingChanges) {
  // Seeded so the unchanged group can be checked after every rejection.
  seed(ids({A, B}), id(A), 1);
  // Bad or missing arguments are rejected with exact messages before any command body runs.
  EXPECT_EQ(call("leave_group", OrderedJson::object()), rejected("command leave_group missing required key id"));
  EXPECT_EQ(call("add_to_group", {{"id", kG}, {"people", OrderedJson::array({id(C), 5})}}),
            rejected("invalid args `people` for command `add_to_group`: invalid type: integer `5`, expected a string"));
  EXPECT_EQ(call("rename_group", {{"id", kG}, {"name", "N"}}), rejected("command rename_group missing required key emoji"));
  EXPECT_EQ(call("remove_from_group", {{"id", kG}, {"member", nullptr}}),
            rejected("invalid args `member` for command `remove_from_group`: invalid type: null, expected a string"));
  EXPECT_EQ(*group(), (Group{kG, id(A), ids({A, B}), 1, true}));
  EXPECT_EQ(lines(), Strings{});
}

// ---------------------------------------------------------------- add_to_group

TEST_F(GroupCommands, AddAppendsThePeopleRaisesTheVersionAndTellsEveryMember) {
  // D is already a member. B is given twice, then an unknown id, then C. The result appends B then
  // C, and the version goes from 3 to 4.
  seed(ids({A, D}), id(A), 3);
  EXPECT_EQ(call("add_to_group", {{"id", kG}, {"people", Strings{id(B), id(D), "00000000000000ff", id(C), id(B)}}}),
            answered("null"));
  EXPECT_EQ(*group(), (Group{kG, id(A), ids({A, D, B, C}), 4, true}));
  // The line names the added people by their peers-row names, in the order they were added.
  EXPECT_EQ(lines(), Strings{"You added Ann, Bob"});
  for (std::size_t i : {B, C, D}) {
    EXPECT_EQ(kinds_to(i), Strings{"gu"}) << i;
    auto card = card_to(i);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->ver, 4);
    EXPECT_EQ(card_members(*card), ids({A, D, B, C}));
    EXPECT_EQ(card->name, "Hikers");
  }
  // Adding touches only the member list and version, not the display colour.
  EXPECT_EQ(display()->color, -16777216) << "the display row is kept";
}

TEST_F(GroupCommands, AddNamesOnlyThoseTheMemberLimitLetIn) {
  Strings members{id(A)};
  for (int i = 0; i < 30; ++i) {
    char peer[17];
    std::snprintf(peer, sizeof peer, "%016x", 0x100 + i);
    members.push_back(peer);
  }
  // 31 members, so of B and C only B fits under 32.
  seed(members, id(A), 1);
  call("add_to_group", {{"id", kG}, {"people", Strings{id(B), id(C)}}});
  members.push_back(id(B));
  EXPECT_EQ(group()->members, members) << "cut to 32";
  EXPECT_EQ(lines(), Strings{"You added Ann"});

  // Nobody fits: the change is still made (a new version, a card), but no
  // line claims that anyone was added.
  call("add_to_group", {{"id", kG}, {"people", Strings{id(D)}}});
  // The second add admitted no one, yet it still took version 3 and sent each member a second
  // card.
  EXPECT_EQ(group()->ver, 3);
  EXPECT_EQ(group()->members, members);
  EXPECT_EQ(sent(B, "gu").size(), 2u);
  EXPECT_EQ(lines(), Strings{"You added Ann"});
}

TEST_F(GroupCommands, AddThatIsRefusedOrHasNobodyToAdd) {
  struct Case {
    std::string what;
    std::string admin;
    bool active;
    Strings people;
    bool changed;  // whether "changed" is still called
  } cases[] = {
      {"everyone is a member already", id(A), true, ids({B, A, B}), false},
      {"nobody known and unblocked", id(A), true, {"00000000000000ff"}, false},
      {"not the admin", id(B), true, ids({C}), true},
      {"inactive", id(A), false, ids({C}), true},
  };
  // The first two cases change nothing and send no notice. A non-admin or inactive copy also stays
  // unchanged but still notifies the UI once.
  for (const auto& c : cases) {
    seed(ids({A, B}), c.admin, 5, c.active);
    const int before = changes();
    EXPECT_EQ(call("add_to_group", {{"id", kG}, {"people", c.people}}), answered("null")) << c.what;
    EXPECT_EQ(*group(), (Group{kG, c.admin, ids({A, B}), 5, c.active})) << c.what;
    EXPECT_EQ(changes() - before, c.changed ? 1 : 0) << c.what;
  }
  const int before = changes();
  // For an unknown group there is neither a change nor a notification.
  EXPECT_EQ(call("add_to_group", {{"id", "g:00000000000000ab"}, {"people", ids({C})}}), answered("null"));
  EXPECT_EQ(changes(), before) << "no such group";
  EXPECT_EQ(lines(), Strings{});
  EXPECT_EQ(queued_total(), 0u);
}

// ---------------------------------------------------------------- remove_from_group

TEST_F(GroupCommands, RemoveTellsTheRemainingMembersAndTheRemovedOne) {
  seed(ids({A, B, C, D}), id(A), 2);
  // The group had version 2 and four members.
  EXPECT_EQ(call("remove_from_group", {{"id", kG}, {"member", id(C)}}), answered("null"));
  EXPECT_EQ(*group(), (Group{kG, id(A), ids({A, B, D}), 3, true}));
  EXPECT_EQ(lines(), Strings{"You removed Bob"});
  for (std::size_t i : {B, C, D}) {
    EXPECT_EQ(kinds_to(i), Strings{"gu"}) << i;
    // C's card also lists the members without C, which is how C learns of the removal.
    EXPECT_EQ(card_members(*card_to(i)), ids({A, B, D})) << i;
  }
}

TEST_F(GroupCommands, RemovingSomeoneWhoIsNoMemberStillRaisesTheVersion) {
  seed(ids({A, B}), id(A), 2);
  const std::string stranger = "00000000000000ff";
  // The stranger has no node in the mesh, so its card waits in A's send queue.
  call("remove_from_group", {{"id", kG}, {"member", stranger}});
  EXPECT_EQ(*group(), (Group{kG, id(A), ids({A, B}), 3, true}));
  EXPECT_EQ(lines(), Strings{"You removed someone"});
  EXPECT_EQ(kinds_to(B), Strings{"gu"});
  EXPECT_EQ(queued_for(stranger), 1u) << "the card goes to that id too";
}

TEST_F(GroupCommands, RemoveThatIsRefused) {
  struct Case {
    std::string what;
    std::string admin;
    bool active;
    bool display;
  } cases[] = {
      {"not the admin", id(B), true, true},
      {"inactive", id(A), false, true},
      {"no display row", id(A), true, false},
  };
  // Each refusal leaves the group alone but still notifies the UI once. A missing display row also
  // refuses the removal.
  for (const auto& c : cases) {
    seed(ids({A, B, C}), c.admin, 5, c.active);
    if (!c.display) drop_display();
    const int before = changes();
    EXPECT_EQ(call("remove_from_group", {{"id", kG}, {"member", id(C)}}), answered("null")) << c.what;
    EXPECT_EQ(*group(), (Group{kG, c.admin, ids({A, B, C}), 5, c.active})) << c.what;
    EXPECT_EQ(changes() - before, 1) << c.what;
  }
  const int before = changes();
  call("remove_from_group", {{"id", "g:00000000000000ab"}, {"member", id(C)}});
  // Even an unknown group notifies once, unlike add.
  EXPECT_EQ(changes() - before, 1) << "no such group: changed all the same";
  EXPECT_EQ(lines(), Strings{});
  EXPECT_EQ(queued_total(), 0u);
}

// ---------------------------------------------------------------- rename_group

TEST_F(GroupCommands, RenameKeepsTheColourAndClipsTheEmoji) {
  seed(ids({A, B}), id(A), 1);
  const int before = changes();
  // The name is trimmed, and the ten emoji given are cut to eight.
  EXPECT_EQ(call("rename_group", {{"id", kG}, {"name", "  Climbers  "}, {"emoji", "🧗🧗🧗🧗🧗🧗🧗🧗🧗🧗"}}),
            answered("null"));
  auto row = display();
  EXPECT_EQ(row->name, "Climbers");
  EXPECT_EQ(row->emoji, "🧗🧗🧗🧗🧗🧗🧗🧗");
  // The colour comes from the existing display row and the version goes from 1 to 2.
  EXPECT_EQ(row->color, -16777216);
  EXPECT_EQ(*group(), (Group{kG, id(A), ids({A, B}), 2, true}));
  EXPECT_EQ(lines(), Strings{"You renamed the group"});
  EXPECT_EQ(changes() - before, 1);
  auto card = card_to(B);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->name, "Climbers");
  EXPECT_EQ(card->ver, 2);

  // A blank name and an empty emoji fall back to "Group" and kPeople.
  call("rename_group", {{"id", kG}, {"name", " "}, {"emoji", ""}});
  EXPECT_EQ(display()->name, "Group");
  EXPECT_EQ(display()->emoji, kPeople);
}

TEST_F(GroupCommands, RenameWithoutADisplayRowCreatesItWithColourZero) {
  seed(ids({A, B}), id(A), 4);
  // With the display row gone, rename recreates it with colour 0 and marks it accepted.
  drop_display();
  call("rename_group", {{"id", kG}, {"name", "Back"}, {"emoji", "b"}});
  auto row = display();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->name, "Back");
  EXPECT_EQ(row->color, 0);
  EXPECT_TRUE(row->accepted);
  EXPECT_EQ(group()->ver, 5);
}

TEST_F(GroupCommands, RenameByANonAdminOrOfAnInactiveGroupDoesNothingAtAll) {
  // Unlike remove, a refused rename sends no notification, line or card.
  for (auto [admin, active] : {std::pair{id(B), true}, std::pair{id(A), false}}) {
    seed(ids({A, B}), admin, 5, active);
    const int before = changes();
    EXPECT_EQ(call("rename_group", {{"id", kG}, {"name", "New"}, {"emoji", "n"}}), answered("null"));
    EXPECT_EQ(display()->name, "Hikers");
    EXPECT_EQ(group()->ver, 5);
    EXPECT_EQ(changes(), before);
  }
  EXPECT_EQ(lines(), Strings{});
  EXPECT_EQ(queued_total(), 0u);
}

// ---------------------------------------------------------------- leave_group

TEST_F(GroupCommands, AnAdminWhoLeavesHandsOverAndSendsNoLeave) {
  // A is the admin and leaves. B, the next listed member, becomes admin, the version goes from 6
  // to 7, and A keeps an inactive copy. The remaining members get only a card.
  seed(ids({A, B, C}), id(A), 6);
  EXPECT_EQ(call("leave_group", {{"id", kG}}), answered("null"));
  EXPECT_EQ(*group(), (Group{kG, id(B), ids({B, C}), 7, false}));
  for (std::size_t i : {B, C}) {
    EXPECT_EQ(kinds_to(i), Strings{"gu"}) << i;
    auto card = card_to(i);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->admin, id(B));
    EXPECT_EQ(card->ver, 7);
    EXPECT_EQ(card_members(*card), ids({B, C}));
  }
  EXPECT_EQ(lines(), Strings{"You left the group"});
}

TEST_F(GroupCommands, AMemberWhoLeavesTellsEachRemainingMember) {
  // The id has a doubled prefix. The leave body carries it with only one "g:" stripped.
  const std::string g = "g:g:0123456789abcdef";
  // B is the admin here and A is an ordinary member.
  seed(ids({B, A, C, D}), id(B), 6, true, g);
  EXPECT_EQ(call("leave_group", {{"id", g}}), answered("null"));
  // A is dropped and its copy made inactive. The version stays 6, since only an admin raises it.
  EXPECT_EQ(*group(g), (Group{g, id(B), ids({B, C, D}), 6, false}));
  for (std::size_t i : {B, C, D}) {
    auto leaves = sent(i, "gl");
    ASSERT_EQ(leaves.size(), 1u) << i;
    EXPECT_EQ(leaves[0].value("b", ""), "0123456789abcdef");
    EXPECT_EQ(kinds_to(i), Strings{"gl"}) << i;
  }
  EXPECT_EQ(lines(g), Strings{"You left the group"});

  // Again, on the inactive copy: the members still listed are told again.
  call("leave_group", {{"id", g}});
  // Each member still listed receives a second leave, and the version is untouched.
  for (std::size_t i : {B, C, D}) EXPECT_EQ(kinds_to(i), (Strings{"gl", "gl"})) << i;
  EXPECT_EQ(lines(g), (Strings{"You left the group", "You left the group"}));
  EXPECT_EQ(group(g)->ver, 6);
}

TEST_F(GroupCommands, TheLastMemberLeavesAnEmptyInactiveCopy) {
  // A is the only member, so leaving empties the list and there is no one to send anything to.
  seed(ids({A}), id(A), 3);
  call("leave_group", {{"id", kG}});
  EXPECT_EQ(*group(), (Group{kG, id(A), {}, 3, false}));
  EXPECT_EQ(queued_total(), 0u);
  EXPECT_EQ(lines(), Strings{"You left the group"});

  const int before = changes();
  // Leaving an unknown group gives no notification either.
  call("leave_group", {{"id", "g:00000000000000ab"}});
  EXPECT_EQ(changes(), before) << "no such group: nothing at all";
}

// ---------------------------------------------------------------- concurrency

// An add, a removal and a rename of one group at the same time, round after
// round: each change starts from the others' saves, so none is lost and each
// raises the version by one.
TEST_F(GroupCommands, ConcurrentChangesOfOneGroupAreAllKept) {
  seed(ids({A}), id(A), 1);
  constexpr int kRounds = 40;
  std::string previous;
  for (int round = 0; round < kRounds; ++round) {
    char peer[17];
    // A fresh known peer each round, to be added now and removed the next round.
    std::snprintf(peer, sizeof peer, "%016x", 0x200 + round);
    know_id(peer);
    const std::string name = "Round " + std::to_string(round);
    // The lambdas capture peer, name and previous by reference. This holds only because all three
    // get() calls join before those locals change.
    auto add = std::async(std::launch::async, [&] {
      return call("add_to_group", {{"id", kG}, {"people", Strings{peer}}});
    });
    auto rename = std::async(std::launch::async, [&] {
      return call("rename_group", {{"id", kG}, {"name", name}, {"emoji", "r"}});
    });
    auto remove = std::async(std::launch::async, [&] {
      // In round 0 previous is empty. Removing a non-member still counts as a change, so every
      // round adds exactly three to the version.
      return call("remove_from_group", {{"id", kG}, {"member", previous}});
    });
    EXPECT_EQ(add.get(), answered("null"));
    EXPECT_EQ(rename.get(), answered("null"));
    EXPECT_EQ(remove.get(), answered("null"));
    auto stored = group();
    ASSERT_TRUE(stored);
    // Three raises per round on top of the seeded 1. A lost update would show as a smaller
    // version.
    ASSERT_EQ(stored->ver, 1 + 3 * (round + 1)) << "round " << round;
    // This round's add and the removal of last round's peer leave just A and the newest peer.
    ASSERT_EQ(stored->members, (Strings{id(A), peer})) << "round " << round;
    ASSERT_EQ(display()->name, name) << "round " << round;
    previous = peer;
  }
}

// ---------------------------------------------------------------- between applications

TEST(GroupCommandsBetweenApplications, TheMembersTakeInTheGroupAndALeave) {
  // A full mesh whose nodes are named, linked and met, so cards and leaves actually travel between
  // the applications.
  AppMesh mesh(3);
  ASSERT_TRUE(name_link_and_meet(mesh, {{A, "Ann"}, {B, "Ben"}, {C, "Cy"}}));
  CommandShell ann(mesh.messenger(A));
  CommandShell ben(mesh.messenger(B));

  auto [ok, text] = ann.call("create_group", OrderedJson{{"name", "Walk"}, {"emoji", "w"},
                                                         {"members", Strings{mesh.id_text(B), mesh.id_text(C)}}}
                                                 .dump());
  ASSERT_TRUE(ok) << text;
  const std::string g = OrderedJson::parse(text).get<std::string>();
  const Strings all{mesh.id_text(A), mesh.id_text(B), mesh.id_text(C)};
  for (std::size_t i : {B, C}) {
    // Polls until the card has reached the node and its copy lists all three members as active.
    ASSERT_TRUE(mesh.eventually([&] {
      auto stored = get_group(*db_lock(mesh[i]), g);
      return stored && stored->members == all && stored->active;
    })) << i;
    EXPECT_EQ(get_peer(*db_lock(mesh[i]), g)->name, "Walk");
  }

  EXPECT_EQ(ben.call("leave_group", OrderedJson{{"id", g}}.dump()), answered("null"));
  const Strings left{mesh.id_text(A), mesh.id_text(C)};
  // The leave reaches A and C, and each drops Ben from its copy.
  for (std::size_t i : {A, C})
    EXPECT_TRUE(mesh.eventually([&] { return get_group(*db_lock(mesh[i]), g)->members == left; })) << i;
  // Ben's own copy stays but is marked inactive.
  EXPECT_FALSE(get_group(*db_lock(mesh[B]), g)->active);
}

}  // namespace
}  // namespace sorvane
