#pragma once
// Turning a picked path into the item the media component stores and sends:
// a photo re-encoded as WebP with its thumbnail, or a file byte for byte, each
// with its file metadata. The job reads the picked file and nothing else,
// writes nothing and holds no lock; it blocks, so it runs on the blocking
// pool. Its failures are three sentences, shown to the user as they stand:
// the two below and "Could not read that file".
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "sorvane/app/media/photo.h"
#include "sorvane/core/meta.h"
#include "sorvane/core/result.h"

namespace sorvane {

// Reading stops one byte past the largest item, so a file that grew while it
// was read is still caught.
inline constexpr std::size_t kReadBound = static_cast<std::size_t>(kMaxFileSize) + 1;
// UTF-16 units of a sent file's name.
inline constexpr std::size_t kMaxFileNameUnits = 120;

std::string default_file_name();   // "file"
std::string file_too_big_text();   // "Files can be up to 4 MB over Bluetooth"
std::string photo_format_error();  // "That photo format isn't supported. Send it as a file instead."

struct PreparedItem {
  std::string kind;  // "image" for a photo, "file" for a file
  Meta meta;
  Bytes bytes;  // what is stored and sent: the photo's WebP, the file's own bytes
};

// A photo (photo set) or a file; fails with one of the sentences above.
Result<PreparedItem> read_picked_file(const std::filesystem::path& path, bool photo);

// The picked photo re-encoded; fails with "Could not read that file" when it
// cannot be opened, and with the photo-format sentence for anything after
// that (a file larger than the decode budget among them: it could not be
// decoded within it).
Result<PreparedPhoto> import_photo(const std::filesystem::path& path);

// The metadata of an outgoing item: a new fid, the bytes' size, SHA-256 and
// chunk count, and the rest as given (dur 0, wave empty).
Meta new_outgoing_meta(ByteView bytes, std::string name, std::string mime, std::uint32_t width,
                       std::uint32_t height, std::string thumb);

// A sent file's name from the last component of its path (any bytes, read as
// UTF-8 with U+FFFD for what is not): without invisible format characters,
// trimmed of white space at both ends and cut to 120 UTF-16 units without
// splitting a character, the stem cut so the extension stays. May be empty.
std::string clip_file_name(std::string_view component);

}  // namespace sorvane
