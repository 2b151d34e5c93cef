/*
 * Checks the file-name helpers for received media. is_risky_name judges only the last extension,
 * without regard to ASCII case, and flags names with no usable extension. mime_for_name maps that
 * extension to a type, with application/octet-stream for anything unknown. safe_file_name makes a
 * name usable on disk, and clip_file_name_units bounds it in UTF-16 units while keeping a short
 * extension. without_format_characters drops invisible format characters, and is_media_kind
 * accepts only exact words.
 */
#include "sorvane/core/media_names.h"

#include <gtest/gtest.h>

#include <string>

#include "sorvane/core/json_read.h"

namespace sorvane {
namespace {

TEST(MediaNames, RiskyNames) {
  struct Case { const char* name; bool risky; };
  // Only the last extension counts, so "a.tar.js" is risky and "e.exe.txt" is not. An empty name,
  // a name with no dot and a trailing dot count as risky, but ".bashrc" does not. Matching ignores
  // case for ASCII letters only, so the last case, which holds non-ASCII bytes, does not match.
  for (auto c : {Case{"setup.exe", true}, Case{"Setup.EXE", true}, Case{"a.tar.js", true}, Case{"run.ps1", true},
                 Case{"x.appimage", true}, Case{"notes.", true}, Case{"README", true}, Case{"", true},
                 Case{".bashrc", false}, Case{"a.desktop", true}, Case{"b.WorkFlow", true}, Case{"c.psm1", true},
                 Case{"photo.jpg", false}, Case{"a.tar.gz", false}, Case{"b.py3", false}, Case{"c.js5", false},
                 Case{"d.x", false}, Case{"e.exe.txt", false}, Case{"f.\xC3\x89XE", false}}) {
    EXPECT_EQ(is_risky_name(c.name), c.risky) << c.name;
  }
}

TEST(MediaNames, MimeTypes) {
  struct Case { const char* name; const char* mime; };
  for (auto c : {Case{"Report.PDF", "application/pdf"}, Case{"a.tar.gz", "application/gzip"},
                 Case{"notes.md", "text/plain"}, Case{"notes.TXT", "text/plain"}, Case{"voice.opus", "audio/ogg"},
                 Case{"x.jpeg", "image/jpeg"}, Case{"s.svg", "image/svg+xml"}, Case{"p.pptx",
                 "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
                 Case{"a.apk", "application/vnd.android.package-archive"}, Case{"notes.", "application/octet-stream"},
                 Case{"README", "application/octet-stream"}, Case{"x.exe", "application/octet-stream"}}) {
    // "x.exe" gets no specific type, the same as names without an extension.
    EXPECT_STREQ(mime_for_name(c.name), c.mime) << c.name;
  }
}

TEST(MediaNames, SafeFileNames) {
  struct Case { std::string name, safe; };
  for (const auto& c : {
           // Reserved device names are judged on the part before the first dot, so "nul.tar.gz",
           // "Com1", "COM0" and "lptx" are prefixed with "file_", but "COM10" and "console" are
           // not. Leading and trailing spaces and dots are trimmed, a name left empty becomes
           // "file", and bytes that are not UTF-8 become U+FFFD.
           Case{"report.pdf", "report.pdf"},
           Case{"a<b>:c?.txt", "a_b__c_.txt"},
           Case{" ..hidden.txt. . ", "hidden.txt"},
           Case{"....", "file"},
           Case{"", "file"},
           Case{"   ", "file"},
           Case{"con.txt", "file_con.txt"},
           Case{"Com1", "file_Com1"},
           Case{"COM0", "file_COM0"},
           Case{"lptx.doc", "file_lptx.doc"},
           Case{"nul.tar.gz", "file_nul.tar.gz"},
           Case{"COM10.txt", "COM10.txt"},
           Case{"console", "console"},
           Case{"a\tb\nc.txt", "a_b_c.txt"},
           Case{"a\"*/\\|b", "a_____b"},
           Case{"\x7F" "x\xC2\x85" "y\xC2\xA0z", "_x_y\xC2\xA0z"},  // DEL and C1 controls; NBSP stays
           Case{"\xE3\x80\x80\xE6\x97\xA5\xE6\x9C\xAC.txt\xE2\x80\x83", "\xE6\x97\xA5\xE6\x9C\xAC.txt"},
           Case{"..con", "file_con"},          // the stem is judged after the dots go
           Case{"a.b. .", "a.b"},
           Case{"x\xFF.txt", "x\xEF\xBF\xBD.txt"},
           Case{"name\n", "name_"},            // replaced before trimming, so it stays
       }) {
    EXPECT_EQ(safe_file_name(c.name), c.safe) << c.name;
  }
}

TEST(MediaNames, InvisibleFormatCharactersGo) {
  struct Case { std::string text, kept; };
  for (const auto& c : {
           // The right-to-left override is removed, so the name shows its real ".exe" ending.
           Case{"invoice\u202Efdp.exe", "invoicefdp.exe"},  // would draw as "invoiceexe.pdf"
           Case{"\u200E\u200Fa\u202A\u202B\u202C\u202D\u202Eb\u2066\u2067\u2068\u2069c\u061C", "abc"},
           Case{"a\u200Bb\u00ADc\u2060d\uFEFFe\u2062f", "abcdef"},  // zero-width space, soft hyphen, joiners
           Case{"x\U000E0041\U000E007Fy\u206Az", "xyz"},           // tag characters, deprecated controls
           Case{"\u0645\u200C\u06CC", "\u0645\u200C\u06CC"},    // the non-joiner shapes Persian
           Case{"\U0001F468\u200D\U0001F469", "\U0001F468\u200D\U0001F469"},  // the joiner shapes emoji
           Case{"caf\u00E9 \u05D0.txt", "caf\u00E9 \u05D0.txt"},
           Case{"a\xFF\u202E", "a\xEF\xBF\xBD"},
       }) {
    EXPECT_EQ(without_format_characters(c.text), c.kept) << c.text;
  }
  EXPECT_EQ(safe_file_name("invoice\u202Efdp.exe"), "invoicefdp.exe");
  EXPECT_EQ(safe_file_name("\u202E\u2066 .exe"), "exe");  // the dot a control hid is still a leading dot
  // Once the hidden control is gone, the real extension is seen and the name is flagged.
  EXPECT_TRUE(is_risky_name(safe_file_name("invoice\u202Efdp.exe")));
}

TEST(MediaNames, ALongNameKeepsItsExtension) {
  const std::string smile = "\U0001F600";  // two UTF-16 units
  std::string smiles;
  for (int i = 0; i < 70; ++i) smiles += smile;
  struct Case {
    const char* what;
    std::string name, clipped;
  };
  // With a limit of 120, ".txt" (4 units) is kept and the stem is cut to 116. 70 smileys are 140
  // units, so with ".pdf" the stem keeps 116 units, which is 58 smileys. ".tar.gz" keeps only
  // ".gz", leaving 117 for the stem. A leading dot or a 130-character extension is not treated as
  // a type, so the whole name is cut to 120.
  const Case cases[] = {
      {"within the limit", std::string(116, 'a') + ".txt", std::string(116, 'a') + ".txt"},
      {"the stem is cut", std::string(229, 'a') + ".txt", std::string(116, 'a') + ".txt"},
      {"no extension", std::string(130, 'a'), std::string(120, 'a')},
      {"a leading dot is no extension", "." + std::string(130, 'a'), "." + std::string(119, 'a')},
      {"an extension too long to be a type", "a." + std::string(130, 'b'), "a." + std::string(118, 'b')},
      {"the cut never splits a character", smiles + ".pdf", [&] {
         std::string s;
         for (int i = 0; i < 58; ++i) s += smile;
         return s + ".pdf";
       }()},
      {"only the last extension", std::string(200, 'a') + ".tar.gz", std::string(117, 'a') + ".gz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clip_file_name_units(c.name, 120), c.clipped) << c.what;
    // Whatever the case, the result fits the limit in UTF-16 units.
    EXPECT_LE(utf16_length(clip_file_name_units(c.name, 120)), 120u) << c.what;
  }
  // A clipped name still maps to the type of its extension.
  EXPECT_STREQ(mime_for_name(clip_file_name_units(std::string(229, 'a') + ".txt", 120)), "text/plain");
}

TEST(MediaNames, MediaKinds) {
  for (const char* k : {"file", "image", "voice"}) EXPECT_TRUE(is_media_kind(k)) << k;
  // Case, plurals and other words are refused: only the exact lowercase words are kinds.
  for (const char* k : {"File", "photo", "text", "deleted", "", "images"}) EXPECT_FALSE(is_media_kind(k)) << k;
}

}  // namespace
}  // namespace sorvane
