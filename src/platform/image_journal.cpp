#include "platform/image_journal.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/signal_chain.hpp"

namespace platform {
namespace {

// The commit copies the kept-aside bytes to the image through a buffer this large.
constexpr std::size_t kCopyBufferBytes = 1 << 20;
// Appended bytes after which the host is asked to start writing the journal to its disk, so
// that the commit's fdatasync waits for the last ones only.
constexpr std::uint64_t kWritebackStartBytes = 1 << 20;
// A recovery reads the journal through a buffer this large.
constexpr std::size_t kScanBufferBytes = 1 << 20;

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87u;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Fu;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9u;

constexpr std::uint64_t rotate_left(std::uint64_t v, int bits) { return v << bits | v >> (64 - bits); }

// A little-endian word, in one load where the host is little-endian.
std::uint64_t load64(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

std::uint32_t load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void store64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void store32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Positioned transfers that retry until done; async-signal-safe.
bool write_all(int fd, std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) noexcept {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, std::uint64_t offset, std::uint8_t* bytes, std::size_t size) noexcept {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // the journal is shorter than its index says
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The pieces one after the other from offset, in as few host calls as the host allows.
bool write_pieces_all(int fd, std::uint64_t offset, std::span<const std::span<const std::uint8_t>> pieces) {
  std::array<struct ::iovec, IOV_MAX> vectors{};
  std::size_t next = 0;  // the first piece not yet wholly written
  std::size_t into = 0;  // bytes of pieces[next] written already
  std::uint64_t done = 0;
  for (;;) {
    while (next < pieces.size() && pieces[next].size() == into) ++next, into = 0;
    if (next == pieces.size()) return true;
    std::size_t count = 0;
    for (std::size_t i = next; i < pieces.size() && count < vectors.size(); ++i, ++count) {
      const std::size_t skip = i == next ? into : 0;
      vectors[count].iov_base = const_cast<std::uint8_t*>(pieces[i].data() + skip);
      vectors[count].iov_len = pieces[i].size() - skip;
    }
    const ssize_t n =
        ::pwritev(fd, vectors.data(), static_cast<int>(count), static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::uint64_t>(n);
    // Step over what the host took: whole pieces, then part of one.
    auto left = static_cast<std::size_t>(n);
    while (next < pieces.size() && left >= pieces[next].size() - into) {
      left -= pieces[next].size() - into;
      ++next;
      into = 0;
    }
    into += left;
  }
}

// The vectors one after the other from offset, retrying until done; the vectors are used up.
// Async-signal-safe.
bool write_vectors_all(int fd, std::uint64_t offset, struct ::iovec* vectors, std::size_t count) noexcept {
  while (count > 0) {
    const ssize_t n = ::pwritev(fd, vectors, static_cast<int>(count), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    offset += static_cast<std::uint64_t>(n);
    // Step over what the host took: whole vectors, then part of one.
    auto left = static_cast<std::size_t>(n);
    while (count > 0 && left >= vectors->iov_len) {
      left -= vectors->iov_len;
      ++vectors;
      --count;
    }
    if (count > 0) {
      vectors->iov_base = static_cast<std::uint8_t*>(vectors->iov_base) + left;
      vectors->iov_len -= left;
    }
  }
  return true;
}

// Copies the pieces, one after the other, out in parts of any size.
class PieceReader {
 public:
  explicit PieceReader(std::span<const std::span<const std::uint8_t>> pieces) : pieces_(pieces) {}
  void copy_to(std::uint8_t* out, std::size_t bytes) {
    while (bytes > 0) {
      while (pieces_[next_].size() == into_) ++next_, into_ = 0;
      const std::size_t step = std::min(bytes, pieces_[next_].size() - into_);
      out = std::copy_n(pieces_[next_].data() + into_, step, out);
      into_ += step;
      bytes -= step;
    }
  }

 private:
  std::span<const std::span<const std::uint8_t>> pieces_;
  std::size_t next_ = 0;
  std::size_t into_ = 0;
};

// A buffer flush sends at most this many records in one host call.
constexpr std::size_t kFlushRecordsPerCall = IOV_MAX / 4;

// Asks the host to start writing bytes from .. end of the file to its disk once they are
// kWritebackStartBytes or more, and moves from on: a later fdatasync then waits for the last
// ones only. Only a request: nothing waits here, and a host that refuses does it all at the
// fdatasync. Async-signal-safe.
void start_writeback(int fd, std::uint64_t end, std::uint64_t& from) noexcept {
  if (end < from + kWritebackStartBytes) return;
  ::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(end - from), SYNC_FILE_RANGE_WRITE);
  from = end;
}

// Makes the directory's entries durable; async-signal-safe.
bool sync_directory(const char* directory) noexcept {
  const int fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return synced;
}

std::string host_reason(int error) { return std::strerror(error); }

// --- The registry of open journals, and the signals that commit them. ---

constexpr std::array<int, 3> kCommitSignals = {SIGINT, SIGTERM, SIGHUP};

ImageJournal* g_journals = nullptr;  // the first open journal
// Nonzero while the main program changes a journal or the registry; a signal then waits.
volatile std::sig_atomic_t g_busy = 0;
volatile std::sig_atomic_t g_deferred_signal = 0;
SignalChain<kCommitSignals.size()> g_chain(kCommitSignals);

extern "C" void commit_and_end(int signal_number) {
  const int saved_errno = errno;
  if (!commit_journals_on_signal(signal_number)) {
    errno = saved_errno;
    return;
  }
  // The handler that was there before (the terminal's, which puts the terminal back) has its
  // turn; then the signal's default action ends the process.
  if (g_chain.installed(signal_number))
    if (const SignalHandler previous = g_chain.previous(signal_number)) previous(signal_number);
  std::signal(signal_number, SIG_DFL);
  errno = saved_errno;
  std::raise(signal_number);
}

void install_commit_handlers() { g_chain.install(commit_and_end); }

// A handler put over this one since (the terminal's) puts this one back itself later, and this
// one then only passes the signal on.
void release_commit_handlers() { g_chain.release_where_still(commit_and_end); }

// While one lives, a commit signal waits; it is raised again when the last one goes.
class BusySection {
 public:
  BusySection() {
    g_busy = g_busy + 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  ~BusySection() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_busy = g_busy - 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (g_busy == 0 && g_deferred_signal != 0) {
      const int signal_number = g_deferred_signal;
      g_deferred_signal = 0;
      std::raise(signal_number);
    }
  }
  BusySection(const BusySection&) = delete;
  BusySection& operator=(const BusySection&) = delete;
};

// --- Reading a journal at an open. ---

// Reads a journal from its start, feeding every byte taken to the checksum.
class JournalScanner {
 public:
  JournalScanner(int fd, std::uint64_t size) : fd_(fd), size_(size), buffer_(kScanBufferBytes) {}

  std::uint64_t position() const { return position_; }
  std::uint64_t left() const { return size_ - position_; }
  const JournalChecksum& checksum() const { return checksum_; }
  bool failed() const { return failed_; }

  // The next bytes into out; false at the end of the file or on a host error.
  bool take(std::span<std::uint8_t> out) { return pass(out.size(), out.data()); }
  bool skip(std::uint64_t bytes) { return pass(bytes, nullptr); }

 private:
  bool pass(std::uint64_t bytes, std::uint8_t* out) {
    if (bytes > left()) return false;
    while (bytes > 0) {
      if (buffered_at_ == buffered_) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), left()));
        if (!read_all(fd_, position_, buffer_.data(), want)) return failed_ = true, false;
        buffered_ = want;
        buffered_at_ = 0;
      }
      const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, buffered_ - buffered_at_));
      const std::span<const std::uint8_t> piece(buffer_.data() + buffered_at_, step);
      checksum_.add(piece);
      if (out) out = std::copy(piece.begin(), piece.end(), out);
      buffered_at_ += step;
      position_ += step;
      bytes -= step;
    }
    return true;
  }

  int fd_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::size_t buffered_ = 0;
  std::size_t buffered_at_ = 0;
  JournalChecksum checksum_;
  bool failed_ = false;
};

struct ScannedRecord {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t journal_at = 0;
};

// The write records of a complete journal, in order; nullopt for an incomplete one. A host
// error reading it sets read_failed.
std::optional<std::vector<ScannedRecord>> scan_journal(int fd, std::uint64_t size, bool& read_failed) {
  JournalScanner scan(fd, size);
  std::array<std::uint8_t, kJournalMagic.size()> magic{};
  std::vector<ScannedRecord> records;
  auto incomplete = [&]() -> std::optional<std::vector<ScannedRecord>> {
    read_failed = scan.failed();
    return std::nullopt;
  };
  if (!scan.take(magic) || magic != kJournalMagic) return incomplete();
  for (;;) {
    const JournalChecksum before = scan.checksum();
    const std::uint64_t record_at = scan.position();
    std::array<std::uint8_t, kCommitRecordBytes - 1> fields{};
    std::array<std::uint8_t, 1> kind{};
    if (!scan.take(kind)) return incomplete();
    if (kind[0] == kCommitRecord) {
      if (!scan.take(fields) || scan.left() != 0) return incomplete();
      if (load64(fields.data()) != record_at || load64(fields.data() + 8) != before.value())
        return incomplete();
      return records;
    }
    if (kind[0] != kWriteRecord) return incomplete();
    std::array<std::uint8_t, kWriteRecordHeaderBytes - 1> header{};
    if (!scan.take(header)) return incomplete();
    const std::uint64_t offset = load64(header.data());
    const std::uint64_t length = load32(header.data() + 8);
    const std::uint64_t journal_at = scan.position();
    if (length == 0 || length > kMaxRecordBytes || !scan.skip(length)) return incomplete();
    records.push_back({offset, length, journal_at});
  }
}

}  // namespace

// --- JournalChecksum ---

void JournalChecksum::add_block(const std::uint8_t* block) {
  for (std::size_t lane = 0; lane < lanes_.size(); ++lane) {
    lanes_[lane] += load64(block + lane * 8) * kPrime2;
    lanes_[lane] = rotate_left(lanes_[lane], 31) * kPrime1;
  }
}

void JournalChecksum::add(std::span<const std::uint8_t> bytes) {
  total_bytes_ += bytes.size();
  std::size_t at = 0;
  if (carried_ > 0) {
    const std::size_t step = std::min(bytes.size(), kBlockBytes - carried_);
    std::copy_n(bytes.data(), step, carry_.data() + carried_);
    carried_ += step;
    at = step;
    if (carried_ < kBlockBytes) return;
    add_block(carry_.data());
    carried_ = 0;
  }
  for (; bytes.size() - at >= kBlockBytes; at += kBlockBytes) add_block(bytes.data() + at);
  std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), carry_.data());
  carried_ = bytes.size() - at;
}

std::uint64_t JournalChecksum::value() const {
  JournalChecksum last = *this;
  if (last.carried_ > 0) {
    std::fill(last.carry_.begin() + static_cast<std::ptrdiff_t>(last.carried_), last.carry_.end(), 0);
    last.add_block(last.carry_.data());
  }
  std::uint64_t h = rotate_left(last.lanes_[0], 1) + rotate_left(last.lanes_[1], 7) +
                    rotate_left(last.lanes_[2], 12) + rotate_left(last.lanes_[3], 18);
  h ^= total_bytes_ * kPrime3;
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  h *= kPrime3;
  h ^= h >> 32;
  return h;
}

std::filesystem::path journal_path_for(const std::filesystem::path& image) {
  return image.parent_path() / ("." + image.filename().string() + ".journal");
}

namespace {

// Applies each record in order, so that a later one wins where it overlaps an earlier one, and
// makes the image durable; the reason when the host fails.
std::optional<std::string> replay_records(int journal_fd, int image_fd,
                                          const std::vector<ScannedRecord>& records,
                                          const std::string& both) {
  std::vector<std::uint8_t> buffer(kCopyBufferBytes);
  for (const auto& record : records) {
    for (std::uint64_t done = 0; done < record.length;) {
      const auto step =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), record.length - done));
      if (!read_all(journal_fd, record.journal_at + done, buffer.data(), step))
        return "cannot read the " + both + ": " + host_reason(errno);
      if (!write_all(image_fd, record.offset + done, buffer.data(), step))
        return "cannot replay the " + both + ": " + host_reason(errno);
      done += step;
    }
  }
  if (::fdatasync(image_fd) != 0) return "cannot replay the " + both + ": " + host_reason(errno);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> recover_journal(const std::filesystem::path& image, int image_fd,
                                           bool image_writable) {
  const std::filesystem::path journal = journal_path_for(image);
  const std::string both = "journal " + journal.string() + " of " + image.string();
  UniqueFd fd(::open(journal.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    return "cannot read the " + both + ": " + host_reason(errno);
  }
  struct ::stat st {};
  if (::fstat(fd.get(), &st) != 0) return "cannot read the " + both + ": " + host_reason(errno);
  bool read_failed = false;
  const auto records = scan_journal(fd.get(), static_cast<std::uint64_t>(st.st_size), read_failed);
  if (read_failed) return "cannot read the " + both + ": " + host_reason(errno);
  if (records) {
    if (!image_writable) return "the " + both + " holds writes, and the image cannot be written";
    if (auto failure = replay_records(fd.get(), image_fd, *records, both)) return failure;
  }
  const std::string directory = journal.parent_path().empty() ? "." : journal.parent_path().string();
  if (::unlink(journal.c_str()) != 0 || !sync_directory(directory.c_str()))
    return "cannot remove the " + both + ": " + host_reason(errno);
  return std::nullopt;
}

// --- ImageJournal ---

ImageJournal::ImageJournal(const std::filesystem::path& image, int image_fd, std::size_t buffer_bytes)
    : journal_path_(journal_path_for(image).string()),
      directory_path_(image.parent_path().empty() ? "." : image.parent_path().string()),
      image_fd_(image_fd),
      buffer_bytes_(std::min<std::size_t>(buffer_bytes, kMaxRecordBytes)) {
  link_into_registry();
}

ImageJournal::~ImageJournal() { unlink_from_registry(); }

void ImageJournal::link_into_registry() {
  BusySection busy;
  if (!g_journals) install_commit_handlers();
  next_ = g_journals;
  if (next_) next_->previous_ = this;
  g_journals = this;
}

void ImageJournal::unlink_from_registry() {
  BusySection busy;
  if (previous_)
    previous_->next_ = next_;
  else
    g_journals = next_;
  if (next_) next_->previous_ = previous_;
  if (!g_journals) release_commit_handlers();
}

std::uint64_t ImageJournal::end_bytes() const { return ranges_.empty() ? 0 : ranges_.rbegin()->second.end; }

bool ImageJournal::start_journal() {
  journal_fd_ = UniqueFd(::open(journal_path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!journal_fd_) return false;
  if (!write_all(journal_fd_.get(), 0, kJournalMagic.data(), kJournalMagic.size())) return false;
  checksum_ = JournalChecksum();
  checksum_.add(kJournalMagic);
  append_at_ = kJournalMagic.size();
  writeback_from_ = 0;
  if (copy_buffer_.empty()) copy_buffer_.resize(kCopyBufferBytes);
  if (buffer_.empty()) buffer_.resize(buffer_bytes_);
  buffered_bytes_ = 0;
  return true;
}

bool ImageJournal::append(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> pieces) {
  if (broken_) return false;
  std::uint64_t length = 0;
  for (const auto& piece : pieces) length += piece.size();
  if (length == 0) return true;
  BusySection busy;
  if (!journal_fd_ && !start_journal()) {
    journal_fd_ = UniqueFd();
    return false;
  }
  if (rewrite_in_buffer(offset, pieces, length)) return true;
  if (buffered_bytes_ + length > buffer_.size() && !flush_buffer(true)) {
    // What the failed flush left is cut off; the buffer still holds every write.
    if (::ftruncate(journal_fd_.get(), static_cast<off_t>(append_at_)) != 0) broken_ = true;
    return false;
  }
  if (length <= buffer_.size()) {
    PieceReader(pieces).copy_to(buffer_.data() + buffered_bytes_, static_cast<std::size_t>(length));
    keep(offset, offset + length, Range{0, buffered_bytes_, true});
    buffered_bytes_ += static_cast<std::size_t>(length);
    pending_ = true;
    return true;
  }
  // A write longer than the buffer goes to the file at once; one longer than a record holds
  // goes as several records.
  std::size_t next = 0;
  std::size_t into = 0;
  while (length > 0) {
    std::vector<std::span<const std::uint8_t>> part;
    std::uint64_t part_bytes = 0;
    while (next < pieces.size() && part_bytes < kMaxRecordBytes) {
      const auto take = static_cast<std::size_t>(
          std::min<std::uint64_t>(pieces[next].size() - into, kMaxRecordBytes - part_bytes));
      part.push_back(pieces[next].subspan(into, take));
      part_bytes += take;
      into += take;
      if (into == pieces[next].size()) ++next, into = 0;
    }
    if (!append_record(offset, part, part_bytes)) {
      // What the failed record left is cut off, so that the journal ends with a whole record.
      if (::ftruncate(journal_fd_.get(), static_cast<off_t>(append_at_)) != 0) broken_ = true;
      return false;
    }
    offset += part_bytes;
    length -= part_bytes;
  }
  return true;
}

bool ImageJournal::append_record(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> pieces,
                                 std::uint64_t length) {
  std::array<std::uint8_t, kWriteRecordHeaderBytes> header{};
  header[0] = kWriteRecord;
  store64(header.data() + 1, offset);
  store32(header.data() + 9, static_cast<std::uint32_t>(length));
  std::vector<std::span<const std::uint8_t>> all{header};
  all.insert(all.end(), pieces.begin(), pieces.end());
  if (!write_pieces_all(journal_fd_.get(), append_at_, all)) return false;
  for (const auto& piece : all) checksum_.add(piece);
  const std::uint64_t data_at = append_at_ + header.size();
  append_at_ = data_at + length;
  keep(offset, offset + length, Range{0, data_at, false});
  pending_ = true;
  start_writeback(journal_fd_.get(), append_at_, writeback_from_);
  return true;
}

void ImageJournal::keep(std::uint64_t start, std::uint64_t end, Range bytes_at) {
  // What is left of an older range from `from` on, its bytes where they were.
  auto rest_of = [](std::uint64_t key, const Range& range, std::uint64_t from) {
    Range rest = range;
    rest.journal_at += from - key;
    return rest;
  };
  auto it = ranges_.lower_bound(start);
  if (it != ranges_.begin()) {
    auto before = std::prev(it);
    Range& range = before->second;
    if (range.end > start) {
      // The range before reaches into the new one: it keeps what lies before (and after) it.
      if (range.end > end) ranges_.emplace(end, rest_of(before->first, range, end));
      range.end = start;
    }
  }
  while (it != ranges_.end() && it->first < end) {
    if (it->second.end > end) {
      const Range rest = rest_of(it->first, it->second, end);
      ranges_.erase(it);
      ranges_.emplace(end, rest);
      break;
    }
    it = ranges_.erase(it);
  }
  bytes_at.end = end;
  ranges_.emplace(start, bytes_at);
}

bool ImageJournal::rewrite_in_buffer(std::uint64_t offset,
                                     std::span<const std::span<const std::uint8_t>> pieces,
                                     std::uint64_t length) {
  const std::uint64_t end = offset + length;
  auto first = ranges_.upper_bound(offset);
  if (first == ranges_.begin()) return false;
  --first;
  // Every byte must lie in a buffered range, the ranges one after the other.
  std::uint64_t reached = offset;
  for (auto it = first; reached < end; ++it) {
    if (it == ranges_.end() || it->first > reached || it->second.end <= reached || !it->second.buffered)
      return false;
    reached = it->second.end;
  }
  PieceReader reader(pieces);
  for (auto it = first; it != ranges_.end() && it->first < end; ++it) {
    const std::uint64_t from = std::max(it->first, offset);
    const std::uint64_t to = std::min(it->second.end, end);
    reader.copy_to(buffer_.data() + it->second.journal_at + (from - it->first),
                   static_cast<std::size_t>(to - from));
  }
  return true;
}

template <typename OnRecord, typename OnRange>
void ImageJournal::for_each_buffered_record(OnRecord on_record, OnRange on_range) {
  for (auto it = ranges_.begin(); it != ranges_.end();) {
    if (!it->second.buffered) {
      ++it;
      continue;
    }
    // A record holds the run of buffered ranges that are neighbours in the image.
    auto last = it;
    while (std::next(last) != ranges_.end() && std::next(last)->first == last->second.end &&
           std::next(last)->second.buffered)
      ++last;
    const auto after = std::next(last);
    on_record(it->first, last->second.end - it->first);
    for (; it != after; ++it) on_range(it->first, it->second);
  }
}

bool ImageJournal::flush_buffer(bool merge_index) noexcept {
  if (buffered_bytes_ == 0) return true;
  const int journal = journal_fd_.get();
  std::array<std::array<std::uint8_t, kWriteRecordHeaderBytes>, kFlushRecordsPerCall> headers{};
  std::array<struct ::iovec, IOV_MAX> vectors{};
  std::size_t header_count = 0;
  std::size_t vector_count = 0;
  std::uint64_t written_to = append_at_;  // the end of what the calls so far wrote
  std::uint64_t queued_to = append_at_;   // the end of what the vectors hold
  JournalChecksum checksum = checksum_;
  bool failed = false;
  auto send = [&] {
    if (!failed && !write_vectors_all(journal, written_to, vectors.data(), vector_count)) failed = true;
    written_to = queued_to;
    header_count = vector_count = 0;
  };
  auto queue = [&](const std::uint8_t* bytes, std::size_t size) {
    if (vector_count == vectors.size()) send();
    vectors[vector_count].iov_base = const_cast<std::uint8_t*>(bytes);
    vectors[vector_count].iov_len = size;
    ++vector_count;
    queued_to += size;
    checksum.add({bytes, size});
  };
  for_each_buffered_record(
      [&](std::uint64_t start, std::uint64_t length) {
        // A header goes out in the call that filled its place in headers.
        if (header_count == headers.size() || vector_count == vectors.size()) send();
        auto& header = headers[header_count++];
        header[0] = kWriteRecord;
        store64(header.data() + 1, start);
        store32(header.data() + 9, static_cast<std::uint32_t>(length));
        queue(header.data(), header.size());
      },
      [&](std::uint64_t start, const Range& range) {
        queue(buffer_.data() + range.journal_at, static_cast<std::size_t>(range.end - start));
      });
  send();
  if (failed) return false;
  // Every buffered range now lies in the file, where the walk above put it.
  std::uint64_t data_at = append_at_;
  for_each_buffered_record([&](std::uint64_t, std::uint64_t) { data_at += kWriteRecordHeaderBytes; },
                           [&](std::uint64_t start, Range& range) {
                             range.buffered = false;
                             range.journal_at = data_at;
                             data_at += range.end - start;
                           });
  if (merge_index) {
    // Neighbours in the image and in the journal are one range.
    for (auto it = ranges_.begin(); it != ranges_.end();) {
      const auto next = std::next(it);
      if (next != ranges_.end() && next->first == it->second.end && !it->second.buffered &&
          !next->second.buffered &&
          next->second.journal_at == it->second.journal_at + (next->first - it->first)) {
        it->second.end = next->second.end;
        ranges_.erase(next);
      } else {
        it = next;
      }
    }
  }
  checksum_ = checksum;
  append_at_ = written_to;
  buffered_bytes_ = 0;
  start_writeback(journal, append_at_, writeback_from_);
  return true;
}

bool ImageJournal::covers(std::uint64_t offset, std::uint64_t length) const {
  const std::uint64_t end = offset + length;
  auto it = ranges_.upper_bound(offset);
  if (it == ranges_.begin()) return length == 0;
  --it;
  // Ranges never overlap; each must start where the one before ends.
  for (std::uint64_t reached = offset; it != ranges_.end() && it->first <= reached; ++it) {
    reached = std::max(reached, it->second.end);
    if (reached >= end) return true;
  }
  return length == 0;
}

bool ImageJournal::overlay(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (ranges_.empty() || out.empty()) return true;
  const std::uint64_t end = offset + out.size();
  auto it = ranges_.upper_bound(offset);
  if (it != ranges_.begin()) --it;
  for (; it != ranges_.end() && it->first < end; ++it) {
    const std::uint64_t from = std::max(it->first, offset);
    const std::uint64_t to = std::min(it->second.end, end);
    if (from >= to) continue;
    const std::uint64_t at = it->second.journal_at + (from - it->first);
    const auto size = static_cast<std::size_t>(to - from);
    if (it->second.buffered)
      std::copy_n(buffer_.data() + at, size, out.data() + (from - offset));
    else if (!read_all(journal_fd_.get(), at, out.data() + (from - offset), size))
      return false;
  }
  return true;
}

ImageJournal::Failure ImageJournal::apply() noexcept {
  const int journal = journal_fd_.get();
  if (!flush_buffer(false)) {
    error_ = errno;
    return Failure::journal;
  }
  std::array<std::uint8_t, kCommitRecordBytes> record{};
  record[0] = kCommitRecord;
  store64(record.data() + 1, append_at_);
  store64(record.data() + 9, checksum_.value());
  if (!write_all(journal, append_at_, record.data(), record.size()) || ::fdatasync(journal) != 0 ||
      !sync_directory(directory_path_.c_str())) {
    error_ = errno;
    return Failure::journal;
  }
  if (!copy_ranges()) {
    error_ = errno;
    return Failure::image;
  }
  // The removal is not waited for: a journal that comes back after a power cut holds what the
  // image holds already, and the next commit's own wait on the directory makes it durable
  // before the image is touched again.
  if (::fdatasync(image_fd_) != 0 || ::unlink(journal_path_.c_str()) != 0) {
    error_ = errno;
    return Failure::image;
  }
  return Failure::none;
}

bool ImageJournal::copy_ranges() noexcept {
  const int journal = journal_fd_.get();
  // The host copies inside itself where it can; each range once, in image order.
  std::uint64_t writeback_from = 0;
  bool in_host = true;
  for (auto it = ranges_.begin(); in_host && it != ranges_.end();) {
    // One copy for each run of ranges that are neighbours in the image and in the journal.
    const std::uint64_t start = it->first;
    const std::uint64_t journal_at = it->second.journal_at;
    std::uint64_t end = it->second.end;
    for (++it; it != ranges_.end() && it->first == end && it->second.journal_at == journal_at + (end - start);
         ++it)
      end = it->second.end;
    auto from = static_cast<off_t>(journal_at);
    auto to = static_cast<off_t>(start);
    for (std::uint64_t left = end - start; left > 0;) {
      const ssize_t n = ::copy_file_range(journal, &from, image_fd_, &to, static_cast<std::size_t>(left), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        in_host = false;
        break;
      }
      if (n <= 0) return false;
      left -= static_cast<std::uint64_t>(n);
    }
    start_writeback(image_fd_, end, writeback_from);
  }
  if (in_host) return true;
  // Through the buffer: neighbouring ranges go to the image in one write as far as it holds them.
  std::uint64_t run_start = 0;
  std::size_t run_bytes = 0;
  auto write_run = [&]() {
    const bool written = run_bytes == 0 || write_all(image_fd_, run_start, copy_buffer_.data(), run_bytes);
    if (written) start_writeback(image_fd_, run_start + run_bytes, writeback_from);
    run_bytes = 0;
    return written;
  };
  for (const auto& [start, range] : ranges_) {
    for (std::uint64_t at = start; at < range.end;) {
      if (run_bytes > 0 && (run_start + run_bytes != at || run_bytes == copy_buffer_.size()) && !write_run())
        return false;
      if (run_bytes == 0) run_start = at;
      const auto step =
          static_cast<std::size_t>(std::min<std::uint64_t>(range.end - at, copy_buffer_.size() - run_bytes));
      if (!read_all(journal, range.journal_at + (at - start), copy_buffer_.data() + run_bytes, step))
        return false;
      run_bytes += step;
      at += step;
    }
  }
  return write_run();
}
std::optional<std::string> ImageJournal::commit() {
  if (!pending_) return std::nullopt;
  if (broken_) return "an earlier commit of its journal " + journal_path_ + " failed";
  BusySection busy;
  // The buffer goes out here, where the index may be merged; the signal's commit does without.
  const Failure failure = flush_buffer(true) ? apply() : (error_ = errno, Failure::journal);
  if (failure == Failure::none) {
    pending_ = false;
    ranges_.clear();
    journal_fd_ = UniqueFd();
    return std::nullopt;
  }
  // A commit record that did not become durable is cut off again: the journal is incomplete,
  // and the image has not been touched.
  if (failure == Failure::journal && ::ftruncate(journal_fd_.get(), static_cast<off_t>(append_at_)) == 0)
    return "cannot commit its journal " + journal_path_ + ": " + host_reason(error_);
  broken_ = true;
  return "cannot commit its journal " + journal_path_ + " (the next open replays it): " + host_reason(error_);
}

void ImageJournal::commit_from_signal() noexcept {
  if (!pending_ || broken_) return;
  // The process ends after this: a failure leaves the journal for the next open, to replay
  // when it is complete and to discard when not.
  if (apply() == Failure::none) pending_ = false;
}

bool commit_journals_on_signal(int signal_number) noexcept {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (g_busy != 0) {
    g_deferred_signal = signal_number;
    return false;
  }
  for (ImageJournal* journal = g_journals; journal; journal = journal->next_in_registry())
    journal->commit_from_signal();
  return true;
}

}  // namespace platform
