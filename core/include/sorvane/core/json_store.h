#pragma once
// Whole-file stores: a new content is written to a temporary file beside the
// store, flushed to the disk and renamed over the store, and the folder is
// flushed too, so after a crash or power loss the store holds either its old
// or its new content, never a truncated one. A leftover temporary file is never
// read; the next save of its store overwrites it.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace sorvane {

// The store path with the extension of its file name replaced by "json.tmp"
// (a point that begins the file name starts no extension): "state.json" gives
// "state.json.tmp", ".transfers.json" gives ".transfers.json.tmp". Touches no disk.
std::filesystem::path json_tmp_path(const std::filesystem::path& store);

// Replaces `target` whole with `bytes` through `tmp`: create or truncate, write
// all, fsync, rename over the target, fsync the folder. True when the target
// now holds exactly these bytes. On failure the temporary file is deleted and
// the target keeps its previous content; nothing is logged.
// The temporary file is made afresh with exactly `private_mode` (0600 when not
// given: what the program keeps is its user's alone), not widened by the umask
// and not inherited from a leftover, so the target is never readable by others,
// not even for a moment.
[[nodiscard]] bool replace_file(const std::filesystem::path& target, const std::filesystem::path& tmp, std::string_view bytes,
                  std::optional<mode_t> private_mode = std::nullopt);

// The checked save: true when the store now holds exactly these bytes; false
// after one warning "could not save {path}" on the caller's logger
// `log_target`, with the store unchanged and no temporary file left.
[[nodiscard]] bool save_json_file(const std::filesystem::path& store, std::string_view bytes, const char* log_target);

// Makes `folder` and any missing parent with mode 0700 (never widened by the
// umask) and narrows `folder` itself to 0700 when it already stood wider, so
// a folder of the program is never open to others. True when it now exists.
bool make_private_folder(const std::filesystem::path& folder, std::error_code& ec);

// The quiet save, for a store whose last good content may stand when a save
// fails: the same replacement, every failure ignored and nothing logged.
void save_json_plain(const std::filesystem::path& store, std::string_view bytes);

}  // namespace sorvane
