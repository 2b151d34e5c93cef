#pragma once
// Rules for the names that travel with files, and for the message kinds that
// carry one. Received names decide what the system's default application is
// handed and what a copy on disk is called, so they are judged here once, as
// text, before any of them reaches the file system. Pure; any thread.
#include <string>
#include <string_view>

namespace sorvane {

// True when a file of this name must not be handed to the default application
// directly: no extension, an empty one (a name ending in "."), or one of the
// extensions of programs, scripts, installers and shortcuts. Only the text
// after the last "." counts, lower-cased in ASCII.
bool is_risky_name(std::string_view name);

// The MIME type of a file sent under this name, by its extension (the text
// after the last ".", lower-cased in ASCII); "application/octet-stream" for
// any extension not listed and for a name without one.
const char* mime_for_name(std::string_view name);

// The text without the invisible format characters that can change how the
// text around them is drawn or hide what it says: the bidirectional marks,
// embeddings, overrides and isolates (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069), the zero-width space, the soft hyphen, the word
// joiner and invisible operators, the deprecated format controls, the byte
// order mark, interlinear annotation marks and tag characters. The zero-width
// joiner and non-joiner stay: scripts and emoji need them to shape, and they
// cannot move text. A file named "invoice<U+202E>fdp.exe" would otherwise be
// drawn as "invoiceexe.pdf". Ill-formed UTF-8 reads as U+FFFD.
std::string without_format_characters(std::string_view text);

// The file name cut to at most `limit` UTF-16 units, as `clip_utf16` does,
// except that the extension (from the last ".", when the name has a stem and
// the extension is at most 16 units) is kept and the stem is cut instead, so
// a long "....txt" still says what it holds.
std::string clip_file_name_units(std::string_view name, std::size_t limit);

// A name that is valid and harmless as a file name on every desktop system:
// invisible format characters go (`without_format_characters`), control characters and " * / : < > ? \ | become "_", white space at both
// ends, leading dots and trailing dots and spaces go, a Windows device name
// (CON, PRN, AUX, NUL, COMx, LPTx as the part before the first ".") gets the
// prefix "file_". Never empty: nothing left gives "file". Ill-formed UTF-8
// reads as U+FFFD.
std::string safe_file_name(std::string_view name);

// "file", "image" and "voice", exactly.
bool is_media_kind(std::string_view kind);

}  // namespace sorvane
