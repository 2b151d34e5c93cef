#pragma once
// The media module's actions of the window's "ext" command: sending a photo,
// a file or a poll, and opening, naming and saving a media file.
//
//   send_photo, send_file  {convo, path, reply_to}   null
//   send_poll              {convo, q, o}             null
//   open                   {fid}                     null
//   name                   {fid}                     the name to save it under
//   save                   {fid, path}               null
//
// Each failure answers one sentence for the user. The store, media and live
// locks are taken one at a time for one step; none is held while a picked
// file is read (on the blocking pool) or while anything is sent.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/app/messenger/chat_rules.h"
#include "sorvane/app/messenger/feature.h"
#include "sorvane/core/json_read.h"
#include "sorvane/core/task.h"

namespace sorvane {

struct Messenger;

// The longest name of an opened copy, in bytes (the limit of most file systems).
inline constexpr std::size_t kOpenCopyNameBytes = 255;

// Whether photos and files may be posted to this conversation: nothing, or
// the sentence why not (Here, an unknown chat, a group the user left).
std::optional<std::string> check_media_target(Messenger& m, std::string_view convo);

// A poll's question and options as sent: trimmed, clipped, empty and repeated
// options dropped, at most six kept; none when fewer than two options or no
// question remain. Pure.
struct PollText {
  std::string q;
  std::vector<std::string> o;
};
std::optional<PollText> read_poll(std::string_view q, const std::vector<std::string>& options);
// The stored body: {"q":...,"o":[...]} written compactly.
std::string poll_body(const PollText& poll);

// A file:// URI of an absolute path, every byte outside the unreserved set
// and "/" percent-encoded. Pure.
std::string file_uri(const std::string& path);
// The longest start of a UTF-8 text that fits in `bytes` bytes without
// splitting a character. Pure.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes);

// A file name cut to at most `bytes` bytes on a character boundary, its
// extension (from the last ".") kept when it is at most half of that. Pure.
std::string fit_file_name(std::string_view name, std::size_t bytes);

// One action of the media module.
Task<ExtAnswer> media_action(Messenger& m, std::string name, OrderedJson args);

}  // namespace sorvane
