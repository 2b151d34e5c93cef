#pragma once
// The file transfer engine: a file goes out in chunks of 8,192 bytes, each
// sealed for one receiver, with at most six chunks of one (file, peer) pair in
// flight. The engine owns no thread and does no networking: every operation
// changes the records of a TransferStore and files in the media folder, and
// returns the actions its caller must carry out, in order, once it has let go
// of the media lock. Times are milliseconds passed in by the caller.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "sorvane/core/bytes.h"
#include "sorvane/core/meta.h"

namespace sorvane {

// The chunk size (kChunkSize) and the largest file (kMaxFileSize) come with the metadata record.
inline constexpr std::size_t kChunkBytes = static_cast<std::size_t>(kChunkSize);
inline constexpr std::uint32_t kMaxChunks = 512;
inline constexpr std::uint32_t kMaxChunkIndex = 511;
inline constexpr std::size_t kSendWindow = 6;
// A transfer silent for longer than this (8,001 ms or more) has its file message sent again.
inline constexpr std::uint64_t kResendDelayMs = 8000;
inline constexpr std::size_t kMinFidLen = 8;
inline constexpr std::size_t kMaxFidLen = 32;
// A chunk payload: length byte, fid, 4-byte index, data.
inline constexpr std::size_t kMinChunkPayload = 1 + kMinFidLen + 4;
inline constexpr std::size_t kMaxChunkPayload = 1 + kMaxFidLen + 4 + kChunkBytes;

inline constexpr const char* kBytesDoNotMatch = "bytes do not match their metadata";

// 8 to 32 characters, each 0-9 or a-z. Every fid that turns into a file name passes this first.
bool is_fid(std::string_view fid);
// max(1, ceil(size / 8192)); 0 for a negative size.
std::uint32_t chunk_count(std::int64_t size);
// The outgoing key: fid, "|", and the peer id as 16 lower-case hexadecimal digits.
std::string format_id_text(std::string_view fid, std::uint64_t peer);

// ---------------------------------------------------------------- records

// One own file on its way to one peer, until that peer answers "fd".
struct Out {
  std::string fid;
  std::uint64_t peer = 0;
  std::set<std::uint32_t> acked;
  std::set<std::uint32_t> in_flight;  // not saved
  std::uint64_t last = 0;             // last start, acknowledgement or resend
  std::uint32_t n = 0;
  std::uint32_t cursor = 0;  // not saved
};

// One file being fetched into its partial file.
struct In {
  std::string fid;
  std::string sha;
  std::uint64_t peer = 0;
  std::int64_t size = 0;
  std::set<std::uint32_t> got;
  std::uint64_t last = 0;
  std::uint32_t n = 0;
};

// The first accepted file message of a fid.
struct Announced {
  std::uint64_t from = 0;
  std::string convo;
  Meta meta;
};

struct State {
  std::map<std::string, Out> outgoing;  // by format_id_text
  std::map<std::string, In> incoming;   // by fid
  std::map<std::string, Announced> announced;
  std::set<std::string> mine;
};

struct TransferStore {
  std::filesystem::path dir;  // the media folder
  State state;
  bool dirty = false;
};

// ---------------------------------------------------------------- the state file

inline constexpr const char* kTransfersFile = ".transfers.json";
// Where a state file that cannot be read is kept (replacing an older copy).
inline constexpr const char* kTransfersDamagedFile = ".transfers.json.damaged";

// The compact JSON text of the state file.
std::string transfers_json(const State& state);
// None when the text is not a complete state file: every record is then lost.
std::optional<State> parse_transfers_json(std::string_view text);
// Reads <dir>/.transfers.json; a missing, unreadable or invalid file gives an
// empty state. Clean. A file that exists but cannot be read or parsed is moved
// to .transfers.json.damaged before anything can overwrite it, with a warning
// (logger sorvane_desktop::media).
TransferStore load_transfers(const std::filesystem::path& dir);
// Writes the state file through its temporary file; clears dirty on success.
std::error_code save_transfers(TransferStore& store);
// Removes the fid's files and records and leaves its gone marker; a malformed fid does nothing.
void forget_transfer(TransferStore& store, std::string_view fid);
// Deletes every file of the media folder (sub-folders stay) and empties the state; clean after.
void clear_media_dir(TransferStore& store);
// Drops transfers, records and files whose message id is not in keep; gone markers
// stay for 7 days after they were written.
void prune_transfers(TransferStore& store, const std::set<std::string>& keep, std::uint64_t now);

// ---------------------------------------------------------------- chunks and actions

struct ChunkPayload {
  std::string fid;
  std::uint32_t index = 0;
  Bytes data;
};

std::optional<ChunkPayload> parse_chunk(ByteView bytes);
// The fid a chunk payload names, read in place; none for anything parse_chunk refuses at its head.
std::optional<std::string_view> chunk_fid(ByteView bytes);
// The caller guarantees a well-formed fid, an index up to 511 and at most 8,192 bytes.
Bytes encode_chunk(std::string_view fid, std::uint32_t index, ByteView data);

// The actions, in a namespace of their own: their short names would clash with other engines'.
namespace transfer {
// Seal as a binary envelope for the peer and hand it to the link layer, no flooding.
struct SendChunk {
  Bytes payload;
  std::uint64_t peer = 0;
  bool operator==(const SendChunk&) const = default;
};
// Send the own file message with id fid to the peer again.
struct ResendFile {
  std::string fid;
  std::uint64_t peer = 0;
  bool operator==(const ResendFile&) const = default;
};
// Send "fa" with r = fid and i = index.
struct SendAck {
  std::string fid;
  std::uint64_t peer = 0;
  std::uint32_t index = 0;
  bool operator==(const SendAck&) const = default;
};
// Send "fd" with r = fid.
struct SendDone {
  std::string fid;
  std::uint64_t peer = 0;
  bool operator==(const SendDone&) const = default;
};
// The file arrived and matched its digest; peer is the sender.
struct Completed {
  std::string fid;
  std::uint64_t peer = 0;
  bool operator==(const Completed&) const = default;
};
// The received file did not match (or could not be checked); peer is the sender.
struct Failed {
  std::string fid;
  std::uint64_t peer = 0;
  bool operator==(const Failed&) const = default;
};
// The receiver answered "fd"; peer is the receiver.
struct Delivered {
  std::string fid;
  std::uint64_t peer = 0;
  bool operator==(const Delivered&) const = default;
};
}  // namespace transfer

using TransferAction = std::variant<transfer::SendChunk, transfer::ResendFile, transfer::SendAck,
                                    transfer::SendDone, transfer::Completed, transfer::Failed,
                                    transfer::Delivered>;
using TransferActions = std::vector<TransferAction>;

// ---------------------------------------------------------------- sender side

struct TransferError {
  enum class Kind { InvalidInput, Io };
  Kind kind = Kind::Io;
  std::error_code code;  // the operating system's error for Io
  std::string text;      // shown to the user
};

// Checks the bytes against their metadata and writes the finished file. None: stored.
std::optional<TransferError> store_file(TransferStore& store, const Meta& meta, ByteView bytes);
// After the file message went to the peer: creates or restarts the transfer and fills its window.
TransferActions start_outgoing(TransferStore& store, std::string_view fid, std::uint64_t peer, std::uint32_t n,
                               std::uint64_t now);
// Fills the send window of one outgoing transfer.
TransferActions read_chunk(TransferStore& store, const std::string& key);
TransferActions handle_file_ask(TransferStore& store, std::uint64_t peer, std::string_view fid, std::int64_t index,
                                std::uint64_t now);
TransferActions handle_file_done(TransferStore& store, std::uint64_t peer, std::string_view fid);
// The periodic check: a transfer to a reachable peer silent for more than 8,000 ms gets ResendFile.
TransferActions resend_due(TransferStore& store, const std::set<std::uint64_t>& reachable, std::uint64_t now);

// ---------------------------------------------------------------- receiver side

// None: drop the file message. A list (perhaps empty): keep it and run the actions.
std::optional<TransferActions> register_incoming_file(TransferStore& store, std::uint64_t sender,
                                                      std::string_view convo, const Meta& meta, std::uint64_t now);
TransferActions accept_chunk(TransferStore& store, std::uint64_t sender, ByteView plaintext, std::uint64_t now);
// Checks the partial file of a fully received fid and gives Completed or Failed.
TransferAction finish_incoming(TransferStore& store, const std::string& fid);
// Writes the data at index * 8192 of an open file descriptor.
std::error_code write_chunk_at(int fd, std::uint32_t index, ByteView data);

// ---------------------------------------------------------------- queries

bool media_file_ready(const std::filesystem::path& dir, std::string_view fid);
bool media_file_gone(const std::filesystem::path& dir, std::string_view fid);
// Fid to a fraction 0..1; a file sent to several peers shows its slowest open transfer.
std::map<std::string, float> transfer_progress(const TransferStore& store);

}  // namespace sorvane
