#include "platform/keyboard.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/host_keys.hpp"
#include "platform/process_end.hpp"
#include "platform/unique_fd.hpp"

namespace platform {
namespace {

constexpr std::uint8_t kUpDefault = 0x0B;
constexpr std::uint8_t kDownDefault = 0x0A;
constexpr std::uint8_t kLeftDefault = 0x08;
constexpr std::uint8_t kRightDefault = 0x0C;
constexpr std::uint8_t kDelDefault = 0x7F;

// Bytes taken from the terminal per read call.
constexpr std::size_t kReadChunkBytes = 256;

constexpr std::string_view kScriptExhausted = "key script exhausted";
constexpr std::string_view kInputEnded = "keyboard input ended";
// How often a blocking read that waits for a key looks whether the screen needs drawing
// again (the terminal was resized).
constexpr std::chrono::milliseconds kRedrawCheckInterval{100};

constexpr int kInputEndedStatus = kKeyScriptExhaustedStatus;

std::size_t entry_index(EditKey key) {
  return static_cast<std::size_t>(key) - KeyAssignments::kFirstKeyNumber;
}

bool valid_key_number(int key_number) {
  return key_number >= KeyAssignments::kFirstKeyNumber && key_number <= KeyAssignments::kLastKeyNumber;
}

template <typename Hook, typename... Args>
void call(const Hook& hook, Args&&... args) {
  if (hook) hook(std::forward<Args>(args)...);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Key assignments

KeyAssignments::KeyAssignments() {
  entries_[entry_index(EditKey::up)][0] = kUpDefault;
  entries_[entry_index(EditKey::down)][0] = kDownDefault;
  entries_[entry_index(EditKey::left)][0] = kLeftDefault;
  entries_[entry_index(EditKey::right)][0] = kRightDefault;
  entries_[entry_index(EditKey::del)][0] = kDelDefault;
}

bool KeyAssignments::get(int key_number, std::span<std::uint8_t, kEntryBytes> out) const {
  if (!valid_key_number(key_number)) return false;
  std::ranges::copy(entries_[static_cast<std::size_t>(key_number - kFirstKeyNumber)], out.begin());
  return true;
}

bool KeyAssignments::set(int key_number, std::span<const std::uint8_t, kEntryBytes> in) {
  if (!valid_key_number(key_number)) return false;
  Entry& entry = entries_[static_cast<std::size_t>(key_number - kFirstKeyNumber)];
  entry.fill(0);
  for (std::size_t i = 0; i + 1 < kEntryBytes && in[i] != 0; ++i) entry[i] = in[i];
  return true;
}

std::string_view KeyAssignments::produced(EditKey key) const {
  const Entry& entry = entries_[entry_index(key)];
  const auto end = std::ranges::find(entry, std::uint8_t{0});
  return {reinterpret_cast<const char*>(entry.data()), static_cast<std::size_t>(end - entry.begin())};
}

// ---------------------------------------------------------------------------------------
// The input thread

class Keyboard::Reader {
 public:
  Reader(Keyboard& keyboard, int fd)
      : keyboard_(keyboard), fd_(fd), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_.get() < 0) throw std::system_error(errno, std::generic_category(), "keyboard: eventfd");
    thread_ = std::thread([this] { run(); });
  }

  ~Reader() {
    const std::uint64_t one = 1;
    // Writing 1 to an eventfd fails only when the counter would overflow, which one write
    // cannot make happen; without the wake-up the join below would never return.
    if (::write(wake_.get(), &one, sizeof one) != static_cast<ssize_t>(sizeof one)) std::terminate();
    thread_.join();
  }

  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

 private:
  using Clock = std::chrono::steady_clock;

  void run() {
    HostKeyDecoder decoder;
    Clock::time_point last_byte{};
    std::array<char, kReadChunkBytes> chunk{};
    for (;;) {
      std::array<pollfd, 2> fds = {{{fd_, POLLIN, 0}, {wake_.get(), POLLIN, 0}}};
      const int ready = ::poll(fds.data(), fds.size(), timeout_ms(decoder, last_byte));
      if (ready < 0) {
        if (errno == EINTR) continue;
        end(decoder, error_message("poll", errno));
        return;
      }
      if (fds[1].revents != 0) return;
      const auto now = Clock::now();
      if ((fds[0].revents & POLLNVAL) != 0) {
        end(decoder, std::string(kInputEnded) + ": the descriptor is not open");
        return;
      }
      if (fds[0].revents != 0) {
        const ssize_t got = ::read(fd_, chunk.data(), chunk.size());
        if (got > 0) {
          last_byte = now;
          deliver(decoder.feed(std::string_view(chunk.data(), static_cast<std::size_t>(got))), now);
        } else if (got == 0) {
          end(decoder, std::string(kInputEnded));
          return;
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
          end(decoder, error_message("read", errno));
          return;
        }
      }
      if (decoder.pending() && now - last_byte >= HostKeyDecoder::kLoneEscapeTimeout) {
        deliver(decoder.expire(), now);
      }
      release_held_keys(now);
    }
  }

  // Until the next thing that happens without input: a lone ESC is decided, or a held key
  // is let go. -1: nothing to wait for but input.
  int timeout_ms(const HostKeyDecoder& decoder, Clock::time_point last_byte) const {
    std::optional<Clock::time_point> next;
    auto consider = [&next](Clock::time_point at) { next = next ? std::min(*next, at) : at; };
    if (decoder.pending()) consider(last_byte + HostKeyDecoder::kLoneEscapeTimeout);
    if (ctrl_c_release_) consider(*ctrl_c_release_);
    if (stop_release_) consider(*stop_release_);
    if (!next) return -1;
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(remaining.count(), 0));
  }

  void deliver(const std::vector<KeyPress>& keys, Clock::time_point now) {
    if (keys.empty()) return;
    {
      // One lock for the whole chunk: keys that came together enter the buffer together.
      std::lock_guard lock(keyboard_.mutex_);
      type_all_locked(keys, now);
    }
    keyboard_.key_typed_.notify_all();
  }

  void type_all_locked(const std::vector<KeyPress>& keys, Clock::time_point now) {
    for (const KeyPress& key : keys) {
      if (key.kind == KeyKind::ctrl_c) {
        keyboard_.ctrl_c_held_.store(true, std::memory_order_relaxed);
        ctrl_c_release_ = now + kHeldKeyTime;
      } else if (key.kind == KeyKind::stop) {
        keyboard_.stop_held_.store(true, std::memory_order_relaxed);
        stop_release_ = now + kHeldKeyTime;
      }
      keyboard_.type_locked(key);
    }
  }

  void release_held_keys(Clock::time_point now) {
    if (ctrl_c_release_ && now >= *ctrl_c_release_) {
      keyboard_.ctrl_c_held_.store(false, std::memory_order_relaxed);
      ctrl_c_release_.reset();
    }
    if (stop_release_ && now >= *stop_release_) {
      keyboard_.stop_held_.store(false, std::memory_order_relaxed);
      stop_release_.reset();
    }
  }

  // The last keys and the end of input become visible together, so that a program which
  // has read the last key and then waits is ended rather than left waiting.
  void end(HostKeyDecoder& decoder, std::string message) {
    {
      std::lock_guard lock(keyboard_.mutex_);
      type_all_locked(decoder.expire(), Clock::now());
      keyboard_.input_ended_ = true;
      keyboard_.end_message_ = std::move(message);
    }
    keyboard_.key_typed_.notify_all();
  }

  static std::string error_message(std::string_view call, int error) {
    return std::string(kInputEnded) + ": " + std::string(call) + ": " +
           std::error_code(error, std::generic_category()).message();
  }

  Keyboard& keyboard_;
  const int fd_;
  UniqueFd wake_;
  // Input thread only: when a held key is let go.
  std::optional<Clock::time_point> ctrl_c_release_;
  std::optional<Clock::time_point> stop_release_;
  std::thread thread_;  // last: started once everything it uses exists
};

// ---------------------------------------------------------------------------------------
// The keyboard

Keyboard::Keyboard(std::vector<ScriptItem> script, KeyboardHooks hooks)
    : hooks_(std::move(hooks)), scripted_(true), script_(std::move(script)) {
  show_next_scripted_in_matrix();
}

Keyboard::Keyboard(TerminalInput terminal, KeyboardHooks hooks)
    : hooks_(std::move(hooks)), scripted_(false), terminal_fd_(terminal.fd) {
  reader_ = std::make_unique<Reader>(*this, terminal_fd_);
}

Keyboard::~Keyboard() { reader_.reset(); }

std::optional<std::uint8_t> Keyboard::poll() { return look(true); }

bool Keyboard::check() { return look(false).has_value(); }

std::optional<std::uint8_t> Keyboard::look(bool take) {
  call(hooks_.present, false);
  carry_out_due();
  {
    std::lock_guard lock(mutex_);
    if (auto byte = next_byte_locked(take)) {
      empty_polls_ = 0;
      return byte;
    }
  }
  if (typing_stopped_) return std::nullopt;
  if (empty_polls_ < kEmptyPollsToWait) ++empty_polls_;
  if (empty_polls_ < kEmptyPollsToWait) return std::nullopt;
  // The program polls in a loop: it is waiting for a key.
  if (scripted_) {
    type_next_scripted();
    std::lock_guard lock(mutex_);
    auto byte = next_byte_locked(take);
    // A poll that found the key it typed ends the row: the next empty poll is a first one.
    if (byte) empty_polls_ = 0;
    return byte;
  }
  {
    std::lock_guard lock(mutex_);
    if (!input_ended_) return std::nullopt;
  }
  end_of_input();
}

std::uint8_t Keyboard::read() {
  empty_polls_ = 0;
  carry_out_due();
  {
    std::lock_guard lock(mutex_);
    if (auto byte = next_byte_locked(true)) return *byte;
  }
  call(hooks_.present, true);
  if (scripted_) {
    for (;;) {
      type_next_scripted();
      std::lock_guard lock(mutex_);
      if (auto byte = next_byte_locked(true)) return *byte;
      // The key produced nothing ({Stop}, or a key assigned nothing): still waiting.
    }
  }
  for (;;) {
    bool woken = false;
    {
      std::unique_lock lock(mutex_);
      if (!reader_ && !input_ended_ && buffer_.empty()) {
        throw std::logic_error("keyboard: a blocking read while the terminal is suspended");
      }
      // Waking now and then lets the screen be drawn again after the terminal was resized.
      woken = key_typed_.wait_for(lock, kRedrawCheckInterval, [this] {
        return !buffer_.empty() || input_ended_ || machine_keys_pending_ > 0;
      });
      if (woken) {
        if (auto byte = next_byte_locked(true)) return *byte;
        if (machine_keys_pending_ == 0) break;  // input ended
      }
    }
    if (woken) carry_out_due();
    call(hooks_.present, true);
  }
  end_of_input();
}

void Keyboard::flush() {
  std::lock_guard lock(mutex_);
  buffer_.clear();
}

std::optional<std::uint8_t> Keyboard::next_byte_locked(bool take) {
  if (buffer_.empty()) return std::nullopt;
  TypedKey& key = buffer_.front();
  const auto byte = static_cast<std::uint8_t>(key.bytes[key.taken]);
  if (!take) return byte;
  if (++key.taken == key.bytes.size()) {
    // A script shows the matrix from its next item; the terminal's CTRL+C is let go here.
    if (key.ctrl_c && !scripted_) ctrl_c_held_.store(false, std::memory_order_relaxed);
    // CTRL+C was recorded when it was typed.
    if (recorder_ && !recording_paused_ && key.key.kind != KeyKind::ctrl_c) recorder_->key(key.key);
    buffer_.pop_front();
  }
  return byte;
}

bool Keyboard::type_locked(const KeyPress& key) {
  // The key matrix shows these at once, before the program takes any byte.
  if (recorder_ && !recording_paused_ && (key.kind == KeyKind::ctrl_c || key.kind == KeyKind::stop))
    recorder_->key(key);
  std::string bytes;
  switch (key.kind) {
    case KeyKind::character:
      bytes = key.bytes;
      break;
    case KeyKind::edit:
      bytes = assignments_.produced(key.edit);
      break;
    case KeyKind::ctrl_c:
      bytes.assign(1, static_cast<char>(kCtrlCByte));
      break;
    case KeyKind::stop:
      break;
    case KeyKind::machine_menu:
      ++machine_keys_pending_;
      break;
  }
  if (bytes.empty()) return true;
  if (buffer_.size() >= kTypeAheadKeys) {
    bell_pending_ = true;
    return false;
  }
  buffer_.push_back(TypedKey{std::move(bytes), 0, key.kind == KeyKind::ctrl_c, key});
  return true;
}

void Keyboard::carry_out_due() {
  bool ring = false;
  int machine_keys = 0;
  bool buffer_empty = false;
  {
    std::lock_guard lock(mutex_);
    ring = std::exchange(bell_pending_, false);
    machine_keys = std::exchange(machine_keys_pending_, 0);
    buffer_empty = buffer_.empty();
  }
  if (ring) call(hooks_.bell);
  for (; machine_keys > 0; --machine_keys) call(hooks_.machine_key);
  if (!scripted_ || !buffer_empty) return;
  // Each item is passed before its hook runs, so a hook that reads the keyboard, or ends the
  // program, never sees it again.
  while (next_item_ < script_.size() && script_[next_item_].kind != ScriptItem::Kind::key) {
    const ScriptItem& item = script_[next_item_++];
    show_next_scripted_in_matrix();
    {
      std::lock_guard lock(mutex_);
      if (recorder_ && !recording_paused_) {
        if (item.kind == ScriptItem::Kind::snap)
          recorder_->snap();
        else
          recorder_->medium(item.medium, item.drive);
      }
    }
    if (item.kind == ScriptItem::Kind::snap) {
      call(hooks_.snapshot);
    } else {
      call(hooks_.medium, item.medium, item.drive);
    }
  }
}

void Keyboard::type_next_scripted() {
  carry_out_due();
  if (next_item_ >= script_.size()) end_process(kKeyScriptExhaustedStatus, std::string(kScriptExhausted));
  const KeyPress& key = script_[next_item_++].key;
  show_next_scripted_in_matrix();
  std::lock_guard lock(mutex_);
  type_locked(key);
}

void Keyboard::show_next_scripted_in_matrix() {
  const bool key_next = next_item_ < script_.size() && script_[next_item_].kind == ScriptItem::Kind::key;
  const KeyKind next = key_next ? script_[next_item_].key.kind : KeyKind::character;
  ctrl_c_held_.store(key_next && next == KeyKind::ctrl_c, std::memory_order_relaxed);
  stop_held_.store(key_next && next == KeyKind::stop, std::memory_order_relaxed);
}

void Keyboard::end_of_input() {
  std::string message;
  {
    std::lock_guard lock(mutex_);
    message = end_message_;
  }
  end_process(kInputEndedStatus, std::move(message));
}

bool Keyboard::get_assignment(int key_number,
                              std::span<std::uint8_t, KeyAssignments::kEntryBytes> out) const {
  std::lock_guard lock(mutex_);
  return assignments_.get(key_number, out);
}

bool Keyboard::set_assignment(int key_number, std::span<const std::uint8_t, KeyAssignments::kEntryBytes> in) {
  std::lock_guard lock(mutex_);
  return assignments_.set(key_number, in);
}

KeyAssignments Keyboard::assignments() const {
  std::lock_guard lock(mutex_);
  return assignments_;
}

void Keyboard::set_assignments(const KeyAssignments& assignments) {
  std::lock_guard lock(mutex_);
  assignments_ = assignments;
}

void Keyboard::record_to(std::unique_ptr<KeyRecorder> recorder) {
  std::lock_guard lock(mutex_);
  recorder_ = std::move(recorder);
}

void Keyboard::pause_recording(bool paused) {
  std::lock_guard lock(mutex_);
  recording_paused_ = paused;
}

void Keyboard::record_medium(MediumAction action, char drive_letter) {
  std::lock_guard lock(mutex_);
  if (recorder_) recorder_->medium(action, drive_letter);
}

std::string Keyboard::recording_error() const {
  std::lock_guard lock(mutex_);
  return recorder_ ? recorder_->error() : std::string();
}

void Keyboard::suspend() {
  if (scripted_) return;
  reader_.reset();
  ctrl_c_held_.store(false, std::memory_order_relaxed);
  stop_held_.store(false, std::memory_order_relaxed);
}

void Keyboard::resume() {
  if (scripted_ || reader_) return;
  {
    std::lock_guard lock(mutex_);
    if (input_ended_) return;
  }
  reader_ = std::make_unique<Reader>(*this, terminal_fd_);
}

KeyboardState Keyboard::state() const {
  KeyboardState state;
  state.script.assign(script_.begin() + static_cast<std::ptrdiff_t>(next_item_), script_.end());
  state.empty_polls = empty_polls_;
  std::lock_guard lock(mutex_);
  for (const TypedKey& key : buffer_) state.typed.push_back({key.bytes, key.taken, key.ctrl_c});
  state.machine_keys_pending = machine_keys_pending_;
  state.bell_pending = bell_pending_;
  return state;
}

void Keyboard::adopt_state(KeyboardState state) {
  if (!scripted_ && !state.script.empty())
    throw std::invalid_argument("keyboard: a key script handed to a keyboard that reads the terminal");
  if (state.typed.size() > kTypeAheadKeys)
    throw std::invalid_argument("keyboard: more typed keys than the buffer holds");
  for (const auto& key : state.typed) {
    if (key.taken >= key.bytes.size()) throw std::invalid_argument("keyboard: a typed key with no byte left");
  }
  if (state.empty_polls < 0 || state.empty_polls > kEmptyPollsToWait || state.machine_keys_pending < 0)
    throw std::invalid_argument("keyboard: a count out of its range");

  script_ = std::move(state.script);
  next_item_ = 0;
  empty_polls_ = state.empty_polls;
  if (scripted_) show_next_scripted_in_matrix();
  std::lock_guard lock(mutex_);
  buffer_.clear();
  for (auto& key : state.typed) buffer_.push_back(TypedKey{std::move(key.bytes), key.taken, key.ctrl_c});
  machine_keys_pending_ = state.machine_keys_pending;
  bell_pending_ = state.bell_pending;
}

}  // namespace platform
