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
// The newest writes wait in a buffer of kJournalBufferBytes before they go to the journal file:
// a write that lies wholly over bytes still in the buffer replaces them there, and a write that
// does not fit has the buffer written out first. The buffer goes out as write records in image
// order, one record for each run of neighbouring ranges; that keeps the meaning of the
// records, as every byte written since the buffer last went out has its newest value in it and
// in one record only, after every record already in the file. A write longer than the buffer
// goes to the file at once, after the buffer. A kill -9 loses what is only in the buffer, as
// it loses an incomplete journal: the image stays as at the last commit.
//
// Memory stays bounded by the buffer and the number of ranges written: the object keeps an
// index of where each range of the image is, in the journal file or in the buffer. Reads merge
// those ranges over the image's own bytes.
//
// The commit, in this order: the buffer and then the commit record are written, the journal made durable
// (fdatasync) and its directory entry too (fsync of the directory); each final range is copied
// once to the image (inside the host where it can, one copy for each run of ranges that are
// neighbours both in the image and in the journal); the image is made durable; the journal is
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
// The buffer of the newest writes, before they go to the journal file.
constexpr std::size_t kJournalBufferBytes = 1 << 20;
static_assert(kJournalBufferBytes <= kMaxRecordBytes, "the buffer goes out in records");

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
  // The journal of the image whose host file is image_fd (which outlives this object), with a
  // buffer of buffer_bytes (at most kMaxRecordBytes) for the newest writes.
  ImageJournal(const std::filesystem::path& image, int image_fd,
               std::size_t buffer_bytes = kJournalBufferBytes);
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
    std::uint64_t journal_at = 0;  // where its bytes start in the journal, or in buffer_
    bool buffered = false;         // its bytes are in buffer_, not yet in the journal file
  };
  enum class Failure : std::uint8_t { none, journal, image };

  bool start_journal();
  bool append_record(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> pieces,
                     std::uint64_t length);
  void keep(std::uint64_t start, std::uint64_t end, Range bytes_at);
  // Puts a write that lies wholly over buffered ranges into the buffer in their place; false
  // (and nothing changed) for any other.
  bool rewrite_in_buffer(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> pieces,
                         std::uint64_t length);
  // Writes the buffer to the journal file (see the top of this file); false on a host error
  // (errno), the index and append_at_ as before and the file perhaps longer. merge_index joins
  // the index's ranges that become neighbours in the file, which frees memory: never in a
  // signal handler. Async-signal-safe otherwise.
  bool flush_buffer(bool merge_index) noexcept;
  // Calls on_record(start, length) for each record the buffer goes out as, each followed by
  // on_range(start, range) for each range it holds, in image order.
  template <typename OnRecord, typename OnRange>
  void for_each_buffered_record(OnRecord on_record, OnRange on_range);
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
  std::size_t buffer_bytes_;
  std::vector<std::uint8_t> buffer_;  // the newest writes, allocated with the journal file
  std::size_t buffered_bytes_ = 0;    // used of buffer_; bytes written over again stay used
  std::uint64_t writeback_from_ = 0;  // the journal's bytes from here on are not yet asked to go to disk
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
