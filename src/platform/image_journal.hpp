// The writes to an image file kept aside until a commit point, in a journal file beside the
// image, so that a crash, a kill -9 or a power cut at any moment leaves the image as it was at
// the last commit or (once the journal is replayed at the next open) as at the next one.
//
// The journal of "DIR/NAME" is "DIR/.NAME.journal". Its format, all little-endian:
//   header        8 bytes  kJournalMagic
//   write record  1 byte   kWriteRecord
//                 u64      offset in the image file
//                 u32      length
//                 length bytes, what the image holds there from the commit on
//   ...           further write records; a later one wins where it overlaps an earlier one
//   commit record 1 byte   kCommitRecord
//                 u64      bytes before the commit record (where it starts)
//                 u64      JournalChecksum of those bytes
// and nothing after it. A journal is complete when a commit record ends it whose position and
// checksum hold; anything else (a run killed before its commit, a torn or cut file) is
// incomplete and is discarded unread.
//
// Memory stays bounded by the number of ranges written: the bytes are in the journal file, the
// object keeps only an index of where each range of the image is in it. Reads merge those
// ranges over the image's own bytes.
//
// The commit, in this order: the commit record is written, the journal made durable
// (fdatasync) and its directory entry too (fsync of the directory); each final range is copied
// once to the image (inside the host where it can); the image is made durable; the journal is
// removed. The removal is not waited for: a journal that comes back after a power cut holds
// what the image holds already, and the next commit waits on the directory (which makes the
// removal durable) before it touches the image. Writes to the journal and to the image are
// sent on to the host's disk as they go, so that the waits find little left to do. A journal
// found complete at an open is applied again (every range holds its final bytes, so applying
// twice changes nothing) and removed.
//
// Caught termination signals (SIGINT, SIGTERM, SIGHUP) commit every open journal before the
// process ends: the commit itself uses only system calls on what the index holds already, so it
// runs in the signal handler, and a signal that arrives while a journal is being changed waits
// until the change is complete (see commit_journals_on_signal).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/unique_fd.hpp"

namespace platform {

constexpr std::array<std::uint8_t, 8> kJournalMagic = {'T', 'V', 'J', 'R', 'N', 'L', '0', '1'};
constexpr std::uint8_t kWriteRecord = 'W';
constexpr std::uint8_t kCommitRecord = 'C';
constexpr std::size_t kWriteRecordHeaderBytes = 1 + 8 + 4;
constexpr std::size_t kCommitRecordBytes = 1 + 8 + 8;
// The longest write record a journal may hold; a longer write is kept as several.
constexpr std::uint32_t kMaxRecordBytes = 1u << 30;

// A 64-bit checksum of a byte stream fed in pieces of any size: four lanes of 8-byte words,
// so that it keeps up with the writes it covers.
class JournalChecksum {
 public:
  void add(std::span<const std::uint8_t> bytes);
  std::uint64_t value() const;

 private:
  static constexpr std::size_t kBlockBytes = 32;
  void add_block(const std::uint8_t* block);

  std::array<std::uint64_t, 4> lanes_{0x243F6A8885A308D3u, 0x13198A2E03707344u, 0xA4093822299F31D0u,
                                      0x082EFA98EC4E6C89u};
  std::array<std::uint8_t, kBlockBytes> carry_{};
  std::size_t carried_ = 0;
  std::uint64_t total_bytes_ = 0;
};

// "DIR/.NAME.journal" for "DIR/NAME".
std::filesystem::path journal_path_for(const std::filesystem::path& image);

// Replays a complete journal found beside the image (then removes it) or removes an incomplete
// one; the reason, naming both files, when that cannot be done. The caller holds the image's
// lock and keeps nothing aside for it. A complete journal for an image that cannot be written
// is refused and left in place.
std::optional<std::string> recover_journal(const std::filesystem::path& image, int image_fd,
                                           bool image_writable);

class ImageJournal {
 public:
  // The journal of the image whose host file is image_fd (which outlives this object).
  ImageJournal(const std::filesystem::path& image, int image_fd);
  ~ImageJournal();
  ImageJournal(const ImageJournal&) = delete;
  ImageJournal& operator=(const ImageJournal&) = delete;

  // True while writes are kept aside that no commit has applied.
  bool pending() const { return pending_; }
  // The end of the highest range kept aside; 0 when none is.
  std::uint64_t end_bytes() const;

  // Keeps the pieces, one after the other from offset, aside. False on a host error (the
  // journal then holds what it held before) and after a commit that failed.
  bool append(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> pieces);
  // True when writes kept aside cover every byte of offset .. offset + length.
  bool covers(std::uint64_t offset, std::uint64_t length) const;
  // Puts the kept-aside bytes of offset .. offset + out.size() over out. False on a host error.
  bool overlay(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // Applies the kept-aside writes to the image (the commit above); the reason when the host
  // failed. After a failure the journal takes no more writes: either nothing reached the image
  // and the journal is cut back to its last write (an incomplete one), or the journal is
  // complete and the next open replays it.
  std::optional<std::string> commit();

  // The commit of a signal handler: system calls on the state as it is, no allocation.
  void commit_from_signal() noexcept;
  ImageJournal* next_in_registry() const { return next_; }

 private:
  struct Range {
    std::uint64_t end = 0;         // the range is [key, end) of the image
    std::uint64_t journal_at = 0;  // where its bytes start in the journal
  };
  enum class Failure : std::uint8_t { none, journal, image };

  bool start_journal();
  bool append_record(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> pieces,
                     std::uint64_t length);
  void keep(std::uint64_t start, std::uint64_t end, std::uint64_t journal_at);
  // The commit's system calls; where it failed, and the host's errno in error_.
  Failure apply() noexcept;
  // Copies each range once from the journal to the image; false on a host error (errno).
  bool copy_ranges() noexcept;
  void link_into_registry();
  void unlink_from_registry();

  std::string journal_path_;  // kept as text: the signal handler passes it to the host
  std::string directory_path_;
  int image_fd_;
  UniqueFd journal_fd_;
  std::uint64_t append_at_ = 0;  // the end of the last complete record
  JournalChecksum checksum_;     // of the journal's bytes before append_at_
  std::map<std::uint64_t, Range> ranges_;
  std::vector<std::uint8_t> copy_buffer_;  // the commit's, allocated with the journal file
  std::uint64_t writeback_from_ = 0;       // the journal's bytes from here on are not yet asked to go to disk
  volatile bool pending_ = false;
  bool broken_ = false;  // a commit failed: no more writes
  int error_ = 0;
  // The registry of open journals that the signal handler walks.
  ImageJournal* previous_ = nullptr;
  ImageJournal* next_ = nullptr;
};

// Commits every open journal, for the handler of signal_number (SIGINT, SIGTERM, SIGHUP): true
// when done, false when a journal is being changed right now: the signal is then raised again
// as soon as the change is complete, and the handler should return at once. Async-signal-safe.
bool commit_journals_on_signal(int signal_number) noexcept;

}  // namespace platform
