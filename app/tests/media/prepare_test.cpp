// Turning a picked path into the item that is stored and sent.
#include "sorvane/app/media/prepare.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <webp/decode.h>

#include <filesystem>
#include <string>

#include "sorvane/core/base64.h"
#include "sorvane/core/transfer.h"
#include "sorvane/testing/files.h"
#include "sorvane/testing/photos.h"
#include "sorvane/testing/temp_dir.h"

namespace sorvane {
namespace {

namespace fs = std::filesystem;

// The one message for a missing path, a folder, or a path import_photo cannot read.
const std::string kCouldNotRead = "Could not read that file";

// A file of this length whose bytes are all holes: no disk space, all zeros.
void sparse_file(const fs::path& p, off_t length) {
  // ftruncate extends the new empty file without writing anything, so even the 4 MiB case costs no
  // disk space and reads back as zeros.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, length), 0);
  ::close(fd);
}

// True only for exactly length characters, all lowercase hex digits.
bool is_lower_hex_id(const std::string& s, std::size_t length) {
  return s.size() == length && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Each test gets its own temporary folder, so file names can repeat across tests.
class PreparePicked : public ::testing::Test {
 protected:
  TempDir dir{"sorvane-prepare"};
};

TEST(PrepareTexts, Sentences) {
  EXPECT_EQ(default_file_name(), "file");
  EXPECT_EQ(file_too_big_text(), "Files can be up to 4 MB over Bluetooth");
  EXPECT_EQ(photo_format_error(), "That photo format isn't supported. Send it as a file instead.");
}

// Limits are counted in UTF-16 units, at most 120. A character beyond the BMP counts two and is
// never split, so 119 'a' plus a smile keeps only the 119. Trimming happens before the cut, which
// is why a space at the cut survives. Bidirectional controls are removed before trimming, so a
// leading control does not shield the spaces after it. With an extension, the stem is shortened so
// 116 + ".txt" makes 120.
TEST(ClipFileName, TrimmedAndCutByUtf16Units) {
  const std::string smile = "\U0001F600";  // two UTF-16 units
  std::string seventy_smiles, sixty_smiles;
  for (int i = 0; i < 70; ++i) seventy_smiles += smile;
  for (int i = 0; i < 60; ++i) sixty_smiles += smile;
  struct Case {
    const char* what;
    std::string in, out;
  };
  const Case cases[] = {
      {"130 ASCII characters", std::string(130, 'a'), std::string(120, 'a')},
      {"70 beyond the BMP", seventy_smiles, sixty_smiles},
      {"a character that would pass 120", std::string(119, 'a') + smile, std::string(119, 'a')},
      {"a space at the cut stays", std::string(119, 'a') + " b", std::string(119, 'a') + " "},
      {"white space at both ends", " \t report.pdf\u3000", "report.pdf"},
      {"only spaces", "    ", ""},
      {"bytes that are not UTF-8", "a\xff.txt", "a\xEF\xBF\xBD.txt"},
      {"a long name keeps its extension", std::string(229, 'a') + ".txt", std::string(116, 'a') + ".txt"},
      {"bidirectional controls go", "invoice\u202Efdp.exe", "invoicefdp.exe"},
      {"a control before the spaces", "\u202E  notes.txt", "notes.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(clip_file_name(c.in), c.out) << c.what;
}

// Two calls with equal input must still differ in fid, which is 20 lowercase hex characters. n is
// the chunk count: 8193 bytes need 2 chunks of 8192.
TEST(NewOutgoingMeta, DigestCountAndFreshId) {
  const Bytes bytes(8193, 1);
  Meta a = new_outgoing_meta(bytes, "a.bin", "application/octet-stream", 3, 4, "dGh1bWI=");
  Meta b = new_outgoing_meta(bytes, "a.bin", "application/octet-stream", 3, 4, "dGh1bWI=");
  EXPECT_TRUE(is_lower_hex_id(a.fid, 20)) << a.fid;
  EXPECT_NE(a.fid, b.fid);
  EXPECT_EQ(a.sha, sha256_hex(bytes));
  EXPECT_EQ(a.size, 8193);
  EXPECT_EQ(a.n, 2u);
  EXPECT_EQ(a.w, 3);
  EXPECT_EQ(a.h, 4);
  EXPECT_EQ(a.thumb, "dGh1bWI=");
  EXPECT_EQ(a.dur, 0);
  EXPECT_EQ(a.wave, "");
}

TEST_F(PreparePicked, FileSizesAndChunkCounts) {
  struct Case {
    off_t length;
    std::uint32_t n;
  };
  // Even an empty file counts as one chunk. 8192 bytes fill one chunk and one more byte needs a
  // second; 4,194,304 bytes give 512.
  for (auto c : {Case{0, 1}, Case{1, 1}, Case{8192, 1}, Case{8193, 2}, Case{4'194'304, 512}}) {
    SCOPED_TRACE(c.length);
    const fs::path p = dir / ("f" + std::to_string(c.length) + ".dat");
    sparse_file(p, c.length);
    auto item = read_picked_file(p, false);
    ASSERT_TRUE(item) << item.error();
    EXPECT_EQ(item.value().kind, "file");
    EXPECT_EQ(item.value().meta.size, c.length);
    EXPECT_EQ(item.value().meta.n, c.n);
    EXPECT_EQ(item.value().bytes.size(), static_cast<std::size_t>(c.length));
    EXPECT_EQ(item.value().meta.sha, sha256_hex(item.value().bytes));
    EXPECT_EQ(item.value().meta.w, 0);
    EXPECT_EQ(item.value().meta.thumb, "");
  }
  // The empty file's digest is checked against a fixed value as well as against sha256_hex.
  auto empty = read_picked_file(dir / "f0.dat", false);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.value().meta.sha, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// 4,194,305 is one byte over the limit, and the size must be refused before the file is opened.
// The inotify watch records every open of the path.
TEST_F(PreparePicked, TooLargeFileIsNeverOpened) {
  const fs::path p = dir / "big.dat";
  sparse_file(p, 4'194'305);
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, p.c_str(), IN_OPEN), 0);

  auto item = read_picked_file(p, false);
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error(), "Files can be up to 4 MB over Bluetooth");

  // The watch works: opening the file ourselves is seen, and it is the only open.
  ::close(::open(p.c_str(), O_RDONLY));
  // The buffer is aligned so the bytes can be read as inotify_event records.
  alignas(inotify_event) char buf[4096];
  const ssize_t got = ::read(watch, buf, sizeof buf);
  ::close(watch);
  ASSERT_GT(got, 0);
  std::size_t events = 0;
  // Each event takes its fixed header plus len bytes of name, so the loop steps by both. One event
  // means only the test's own open happened.
  for (ssize_t at = 0; at < got; ++events) at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(buf + at)->len;
  EXPECT_EQ(events, 1u);
}

// The sent name is trimmed, and a blank one becomes "file". The MIME type follows the extension
// regardless of case, and an unknown or missing extension gives application/octet-stream. 125 'n'
// + ".md" is cut to 117 + ".md", which is 120 units.
TEST_F(PreparePicked, NamesAndTypesOfFiles) {
  struct Case {
    std::string name;
    std::string sent_as;
    std::string mime;
  };
  const Case cases[] = {
      {"notes.TXT", "notes.TXT", "text/plain"},
      {"archive.tar.gz", "archive.tar.gz", "application/gzip"},
      {"README", "README", "application/octet-stream"},
      {"  spaced out.pdf  ", "spaced out.pdf", "application/pdf"},
      {"   ", "file", "application/octet-stream"},
      {std::string(125, 'n') + ".md", std::string(117, 'n') + ".md", "text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / c.name, std::string_view("contents"));
    auto item = read_picked_file(dir / c.name, false);
    ASSERT_TRUE(item) << item.error();
    EXPECT_EQ(item.value().meta.name, c.sent_as);
    EXPECT_EQ(item.value().meta.mime, c.mime);
  }
}

// As a photo, the file is re-encoded: the name and type become photo.webp and image/webp, and
// size, digest and chunk count describe the WebP bytes rather than the PNG. 300 x 200 is under the
// limit and keeps its size.
TEST_F(PreparePicked, PhotosBecomeWebP) {
  write_file(dir / "holiday.png", make_png({.width = 300, .height = 200}));
  auto item = read_picked_file(dir / "holiday.png", true);
  ASSERT_TRUE(item) << item.error();
  const Meta& m = item.value().meta;
  EXPECT_EQ(item.value().kind, "image");
  EXPECT_EQ(m.name, "photo.webp");
  EXPECT_EQ(m.mime, "image/webp");
  EXPECT_TRUE(is_lower_hex_id(m.fid, 20)) << m.fid;
  EXPECT_EQ(m.size, static_cast<std::int64_t>(item.value().bytes.size()));
  EXPECT_EQ(m.sha, sha256_hex(item.value().bytes));
  EXPECT_EQ(m.n, chunk_count(m.size));
  EXPECT_EQ(m.w, 300);
  EXPECT_EQ(m.h, 200);
  EXPECT_FALSE(m.thumb.empty());
  int w = 0, h = 0;
  ASSERT_TRUE(WebPGetInfo(item.value().bytes.data(), item.value().bytes.size(), &w, &h));
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200);
}

// As a photo, unsupported or unrecognised content is refused with the format message, even when
// the name looks like a JPEG. The same path sent as a file goes through byte for byte.
TEST_F(PreparePicked, UnsupportedPhotosGoThroughAsFiles) {
  const std::string refused = "That photo format isn't supported. Send it as a file instead.";
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"anim.gif", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13)},
      {"scan.bmp", std::string("BM\x3a\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00", 14)},
      {"img.heic", std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1", 20)},
      {"notes.txt", "just some words"},
      {"fake.jpg", "just some words, named like a JPEG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / c.name, std::string_view(c.bytes));
    auto photo = read_picked_file(dir / c.name, true);
    ASSERT_FALSE(photo);
    EXPECT_EQ(photo.error(), refused);
    auto file = read_picked_file(dir / c.name, false);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file.value().kind, "file");
    EXPECT_EQ(file.value().bytes, Bytes(c.bytes.begin(), c.bytes.end()));
  }
}

// Missing paths give the same message whether or not a photo is asked for.
TEST_F(PreparePicked, UnreadablePaths) {
  for (bool photo : {true, false}) {
    auto missing = read_picked_file(dir / "no such file.jpg", photo);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), kCouldNotRead) << photo;
  }
  fs::create_directory(dir / "folder");
  auto folder = read_picked_file(dir / "folder", false);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), kCouldNotRead);
  auto missing = import_photo(dir / "nothing.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kCouldNotRead);
}

}  // namespace
}  // namespace sorvane
