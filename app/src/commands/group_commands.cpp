/*
 * Implements the group commands: create, add, remove, rename and leave. A change to an existing
 * group runs under a per-id async lock from m.group_changes and re-reads the stored group. It goes
 * ahead only for the admin of an active group, saves with the version from next_version, and then
 * adds the announcement and the system line. Each database lock is taken in a short scope, so none
 * is held across a co_await. A new group gets its colour from one random byte.
 */
#include "sorvane/app/commands/group_bodies.h"

#include <algorithm>
#include <optional>
#include <span>

#include "sorvane/app/log_names.h"
#include "sorvane/app/messenger/group_card.h"
#include "sorvane/app/messenger/groups.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/log.h"

namespace sorvane {

namespace {

bool contains(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// First occurrences only, at most a group's worth.
std::vector<std::string> member_list(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids)
    if (!contains(out, id)) out.push_back(id);
  if (out.size() > kGroupMemberLimit) out.resize(kGroupMemberLimit);
  return out;
}

std::string group_name(std::string_view name) {
  std::string clipped = clip_chars(trim_unicode(name), kGroupNameChars);
  // A name that is empty after trimming and clipping falls back to the default.
  return clipped.empty() ? std::string(kDefaultGroupName) : clipped;
}

std::string group_emoji(std::string emoji) { return emoji.empty() ? std::string(kDefaultGroupEmoji) : emoji; }

void log_unsaved(std::string_view group, const Result<void>& saved) {
  if (!saved) logger(kAppLog)->warn("could not save group {}: {}", group, saved.error());
}

// The member lists before and after a change.
struct MemberChange {
  std::vector<std::string> before;
  std::vector<std::string> after;
};

// A change the admin of an active group makes to its member list: the new
// list from the stored one, saved with the next version while the group's
// key is held. None when refused.
template <class NewMembers>
Task<std::optional<MemberChange>> change_members(Messenger& m, std::string id, NewMembers new_members) {
  // The hold lives until the coroutine ends, so reading, versioning and saving happen without
  // another change to the same group in between.
  KeyedAsyncLock::Hold hold = co_await m.group_changes.lock(id);
  const std::string own = own_id_text(m);
  std::optional<Group> group;
  std::optional<Peer> display;
  {
    auto db = db_lock(m);
    group = get_group(*db, id);
  }
  // Refused when the group is missing, when another member is the admin, or when the group is
  // inactive.
  if (!group || group->admin != own || !group->active) co_return std::nullopt;
  {
    auto db = db_lock(m);
    // The peer row stored under the group's id supplies the name, emoji and colour that are saved
    // again unchanged.
    display = get_peer(*db, id);
  }
  std::optional<std::int64_t> ver = next_version(group->ver);
  // An empty next version also refuses the change.
  if (!display || !ver) co_return std::nullopt;
  // before is the stored list. after is cleaned by member_list, so duplicates and entries past the
  // limit are dropped.
  MemberChange change{group->members, member_list(new_members(group->members))};
  {
    auto db = db_lock(m);
    // A failed save is only logged; the change is still returned and announced by the caller.
    log_unsaved(id, save_group_now(m, *db, id, display->name, display->emoji, display->color, group->admin,
                                   change.after, *ver, true));
  }
  co_return change;
}

Task<Reply> create_group(std::shared_ptr<Messenger> mp, RandomFill random, std::string name, std::string emoji,
                         std::vector<std::string> requested) {
  Messenger& m = *mp;
  const std::string own = own_id_text(m);
  // The "g:" prefix marks a group id, and the filter below uses it to keep groups out of member
  // lists.
  const std::string id = "g:" + new_message_id().substr(0, 16);
  std::uint8_t byte = 0;
  random(std::span<std::uint8_t>(&byte, 1));

  // The creator is put first, so the cut at the member limit can never drop them.
  std::vector<std::string> members{own};
  for (const auto& peer : requested) {
    if (contains(members, peer)) continue;
    std::optional<Peer> row;
    {
      auto db = db_lock(m);
      row = get_peer(*db, peer);
    }
    // Unknown peers, blocked peers and group ids are skipped silently.
    if (!row || row->blocked || peer.starts_with("g:")) continue;
    members.push_back(peer);
  }
  if (members.size() > kGroupMemberLimit) members.resize(kGroupMemberLimit);

  {
    auto db = db_lock(m);
    log_unsaved(id, save_group_now(m, *db, id, group_name(name), group_emoji(std::move(emoji)), group_color(byte),
                                   own, members, 1, true));
  }
  add_system_line(m, id, "You created the group");
  m.ui->changed();
  co_await announce_group(m, id, {}, std::nullopt);
  // The reply is the new id as a JSON string.
  co_return Reply::json(json_dump(OrderedJson(id)));
}

}  // namespace

// If the table held 8 colours, byte 13 would pick index 13 % 8 = 5.
std::int64_t group_color(std::uint8_t byte) { return kGroupColors[byte % kGroupColors.size()]; }

// Lets the random source be supplied from outside; create_group_command uses os_random_fill.
TaskBody<std::string, std::string, std::vector<std::string>> create_group_with(RandomFill random) {
  return [random = std::move(random)](std::shared_ptr<Messenger> m, std::string name, std::string emoji,
                                      std::vector<std::string> members) {
    return create_group(std::move(m), random, std::move(name), std::move(emoji), std::move(members));
  };
}

Task<Reply> create_group_command(std::shared_ptr<Messenger> m, std::string name, std::string emoji,
                                 std::vector<std::string> members) {
  return create_group(std::move(m), os_random_fill, std::move(name), std::move(emoji), std::move(members));
}

Task<Reply> add_to_group_command(std::shared_ptr<Messenger> mp, std::string id, std::vector<std::string> people) {
  Messenger& m = *mp;
  std::optional<Group> group;
  {
    auto db = db_lock(m);
    group = get_group(*db, id);
  }
  // An unknown group gives a null reply with nothing changed.
  if (!group) co_return Reply::null();
  const std::vector<std::string> candidates = add_to_group_picks(m, group->members, people);
  if (candidates.empty()) co_return Reply::null();

  // Candidates go after the current members, so when member_list cuts at the limit, the last
  // candidates are dropped first.
  auto with_candidates = [&candidates](const std::vector<std::string>& members) {
    std::vector<std::string> list = members;
    list.insert(list.end(), candidates.begin(), candidates.end());
    return list;
  };
  std::optional<MemberChange> change = co_await change_members(m, id, with_candidates);
  if (change) {
    co_await announce_group(m, id, {}, std::nullopt);
    // A candidate cut off at the member limit was not added.
    std::vector<std::string> added;
    for (const auto& member : change->after)
      if (!contains(change->before, member)) added.push_back(member);
    // A full group lets nobody in; no line then says that someone was added.
    if (!added.empty()) {
      std::string names;
      // Names are joined with ", ", for example "You added Ana, Bo".
      for (std::size_t i = 0; i < added.size(); ++i) names += (i ? ", " : "") + display_name(m, added[i]);
      add_system_line(m, id, "You added " + names);
    }
  }
  m.ui->changed();
  co_return Reply::null();
}

Task<Reply> remove_from_group_command(std::shared_ptr<Messenger> mp, std::string id, std::string member) {
  Messenger& m = *mp;
  // The name is looked up before the removal.
  const std::string name = display_name(m, member);
  // Every occurrence of the member is removed, not only the first.
  auto without_member = [&member](const std::vector<std::string>& members) {
    std::vector<std::string> list;
    for (const auto& kept : members)
      if (kept != member) list.push_back(kept);
    return list;
  };
  std::optional<MemberChange> change = co_await change_members(m, id, without_member);
  if (change) {
    std::vector<std::string> removed{member};
    co_await announce_group(m, id, std::move(removed), std::nullopt);
    add_system_line(m, id, "You removed " + name);
  }
  // The UI is notified even when the change was refused.
  m.ui->changed();
  co_return Reply::null();
}

Task<Reply> rename_group_command(std::shared_ptr<Messenger> mp, std::string id, std::string name,
                                 std::string emoji) {
  Messenger& m = *mp;
  {
    KeyedAsyncLock::Hold hold = co_await m.group_changes.lock(id);
    std::optional<Group> group;
    {
      auto db = db_lock(m);
      group = get_group(*db, id);
    }
    // The same refusal rules as in change_members apply.
    if (!group || group->admin != own_id_text(m) || !group->active) co_return Reply::null();
    std::int64_t color = 0;
    {
      auto db = db_lock(m);
      // A missing peer row leaves the colour at 0 instead of refusing the rename, unlike
      // change_members.
      if (auto display = get_peer(*db, id)) color = display->color;
    }
    std::optional<std::int64_t> ver = next_version(group->ver);
    if (!ver) co_return Reply::null();
    auto db = db_lock(m);
    // The emoji is clipped before the default is applied, so an emoji that clips to empty becomes
    // the default.
    log_unsaved(id, save_group_now(m, *db, id, group_name(name), group_emoji(clip_chars(emoji, kGroupEmojiChars)),
                                   color, group->admin, group->members, *ver, true));
  }
  add_system_line(m, id, "You renamed the group");
  m.ui->changed();
  co_await announce_group(m, id, {}, std::nullopt);
  co_return Reply::null();
}

Task<Reply> leave_group_command(std::shared_ptr<Messenger> m, std::string id) {
  // All the leaving work is done by leave_group; the reply is always null.
  co_await leave_group(*m, std::move(id));
  co_return Reply::null();
}

}  // namespace sorvane
