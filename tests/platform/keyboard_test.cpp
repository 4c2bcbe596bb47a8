#include "platform/keyboard.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/host_keys.hpp"
#include "platform/process_end.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;

using Entry = KeyAssignments::Entry;

Entry entry_of(std::string_view bytes) {
  Entry entry{};
  std::copy(bytes.begin(), bytes.end(), entry.begin());
  return entry;
}

// ---------------------------------------------------------------------------------------
// Key assignments

struct DefaultCase {
  int key_number;
  std::string produced;
};

TEST(KeyAssignments, DefaultsForEveryKey) {
  const KeyAssignments assignments;
  for (const DefaultCase& c :
       {DefaultCase{21, ""}, DefaultCase{22, ""}, DefaultCase{23, ""}, DefaultCase{24, "\x7f"},
        DefaultCase{25, "\x0b"}, DefaultCase{26, "\x08"}, DefaultCase{27, "\x0c"}, DefaultCase{28, "\x0a"}}) {
    SCOPED_TRACE(c.key_number);
    Entry entry;
    entry.fill(0xEE);
    ASSERT_TRUE(assignments.get(c.key_number, entry));
    EXPECT_EQ(entry, entry_of(c.produced));
    EXPECT_EQ(assignments.produced(static_cast<EditKey>(c.key_number)), c.produced);
  }
}

TEST(KeyAssignments, KeyNumbersOutsideTheTableAreRefusedAndTouchNothing) {
  KeyAssignments assignments;
  const KeyAssignments before = assignments;
  Entry entry;
  entry.fill(0xEE);
  for (int key_number : {0, 20, 29, -1}) {
    EXPECT_FALSE(assignments.get(key_number, entry));
    EXPECT_FALSE(assignments.set(key_number, entry_of("x")));
  }
  Entry untouched;
  untouched.fill(0xEE);
  EXPECT_EQ(entry, untouched);
  EXPECT_EQ(assignments, before);
}

TEST(KeyAssignments, SetKeepsEntriesZeroTerminated) {
  KeyAssignments assignments;
  Entry out;
  // Bytes after the terminator are not part of the string.
  Entry with_tail = entry_of("ab");
  with_tail[5] = 'z';
  ASSERT_TRUE(assignments.set(21, with_tail));
  ASSERT_TRUE(assignments.get(21, out));
  EXPECT_EQ(out, entry_of("ab"));
  // Sixteen non-zero bytes: the last gives way to the terminator.
  Entry full;
  full.fill('q');
  ASSERT_TRUE(assignments.set(22, full));
  ASSERT_TRUE(assignments.get(22, out));
  EXPECT_EQ(out, entry_of(std::string(15, 'q')));
  EXPECT_EQ(assignments.produced(EditKey::roll_down), std::string(15, 'q'));
}

// ---------------------------------------------------------------------------------------
// Scripted keyboard

// Records what the hooks saw, in order.
struct Recorder {
  std::vector<std::string> events;

  KeyboardHooks hooks() {
    KeyboardHooks h;
    h.snapshot = [this] { events.push_back("snap"); };
    h.medium = [this](MediumAction action, char drive) {
      static constexpr const char* kNames[] = {"swap", "eject", "protect", "unprotect"};
      events.push_back(std::string(kNames[static_cast<int>(action)]) + " " + drive);
    };
    h.bell = [this] { events.push_back("bell"); };
    h.machine_key = [this] { events.push_back("f11"); };
    return h;
  }
};

Keyboard scripted(std::string_view script, KeyboardHooks hooks = {}) {
  return Keyboard(parse_key_script(script), std::move(hooks));
}

ProcessEnd end_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const ProcessEnd& end) {
    return end;
  }
  ADD_FAILURE() << "the program did not end";
  return {};
}

TEST(ScriptedKeyboard, LoopThatEmptiesTheBufferLeavesTheNextPromptsKey) {
  Keyboard keyboard = scripted("あb");
  // The program empties the buffer before every prompt, then waits for the prompt's key.
  auto empty_the_buffer = [&] {
    int taken = 0;
    while (keyboard.poll()) ++taken;
    return taken;
  };
  EXPECT_EQ(empty_the_buffer(), 0);
  EXPECT_EQ(keyboard.read(), 0x82);
  EXPECT_EQ(empty_the_buffer(), 1);  // the trail byte of the key already typed
  EXPECT_EQ(keyboard.read(), 'b');
}

TEST(ScriptedKeyboard, SecondEmptyPollInARowTypesTheNextKey) {
  Keyboard keyboard = scripted("xy");
  EXPECT_EQ(keyboard.poll(), std::nullopt);
  EXPECT_EQ(keyboard.poll(), 'x');
  EXPECT_EQ(keyboard.poll(), std::nullopt);
  EXPECT_TRUE(keyboard.check());  // the second look typed 'y' and left it there
  EXPECT_EQ(keyboard.poll(), 'y');
}

TEST(ScriptedKeyboard, FullWidthKeyIsLeadThenTrail) {
  Keyboard keyboard = scripted("あ");
  EXPECT_EQ(keyboard.read(), 0x82);
  EXPECT_EQ(keyboard.poll(), 0xA0);
}

TEST(ScriptedKeyboard, ActionsRunOnceTheKeyBeforeThemWasTaken) {
  Recorder recorder;
  Keyboard keyboard = scripted("{Snap}あ{Snap}{Swap b}x{Eject A}", recorder.hooks());
  EXPECT_FALSE(keyboard.ctrl_c_held() || keyboard.stop_held());
  EXPECT_TRUE(recorder.events.empty());  // the key matrix is no read: it carries out nothing
  EXPECT_EQ(keyboard.read(), 0x82);
  EXPECT_EQ(recorder.events, std::vector<std::string>{"snap"});  // at the start of the script
  EXPECT_EQ(keyboard.poll(), 0xA0);  // the key is not taken until its trail byte is
  EXPECT_EQ(recorder.events, std::vector<std::string>{"snap"});
  EXPECT_EQ(keyboard.poll(), std::nullopt);  // the program handled the key and looks again
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"snap", "snap", "swap B"}));
  EXPECT_EQ(keyboard.read(), 'x');
  EXPECT_EQ(recorder.events.size(), 3u);
  end_of([&] { keyboard.read(); });
  EXPECT_EQ(recorder.events.back(), "eject A");
}

TEST(ScriptedKeyboard, ExhaustedScriptEndsAWaitingProgram) {
  {
    Keyboard keyboard = scripted("a");
    EXPECT_EQ(keyboard.read(), 'a');
    const ProcessEnd end = end_of([&] { keyboard.read(); });
    EXPECT_EQ(end.status, kKeyScriptExhaustedStatus);
    EXPECT_EQ(end.host_message, "key script exhausted");
  }
  {
    Keyboard keyboard = scripted("");
    EXPECT_EQ(keyboard.poll(), std::nullopt);  // one empty poll is not waiting
    EXPECT_EQ(end_of([&] { keyboard.poll(); }).status, kKeyScriptExhaustedStatus);
  }
}

TEST(ScriptedKeyboard, MatrixSeesCtrlCAndStopWhileNextWithoutTypingThem) {
  Recorder recorder;
  Keyboard keyboard = scripted("a{CtrlC}{Stop}{Snap}{Stop}b", recorder.hooks());
  EXPECT_FALSE(keyboard.ctrl_c_held());
  EXPECT_EQ(keyboard.read(), 'a');
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(keyboard.ctrl_c_held());
  EXPECT_FALSE(keyboard.stop_held());
  EXPECT_EQ(keyboard.read(), kCtrlCByte);  // typed like a key
  EXPECT_FALSE(keyboard.ctrl_c_held());
  EXPECT_TRUE(keyboard.stop_held());
  EXPECT_EQ(keyboard.poll(), std::nullopt);
  EXPECT_TRUE(keyboard.stop_held());
  EXPECT_EQ(keyboard.poll(), std::nullopt);  // the second empty poll types STOP: no byte
  EXPECT_FALSE(keyboard.stop_held());        // the snapshot is next, and nothing is held
  EXPECT_TRUE(recorder.events.empty());
  // The read carries out the snapshot, types the second STOP and goes on waiting for 'b'.
  EXPECT_EQ(keyboard.read(), 'b');
  EXPECT_EQ(recorder.events, std::vector<std::string>{"snap"});
  EXPECT_FALSE(keyboard.stop_held());
}

TEST(ScriptedKeyboard, KeysProduceTheAssignmentInForceWhenTyped) {
  Keyboard keyboard = scripted("{Up}{Up}{Ins}{Del}{RollUp}z");
  EXPECT_EQ(keyboard.read(), 0x0B);
  // The installer puts its own table in while the script runs.
  ASSERT_TRUE(keyboard.set_assignment(25, entry_of("\x1b[A")));
  ASSERT_TRUE(keyboard.set_assignment(21, entry_of("\x1a")));
  EXPECT_EQ(keyboard.read(), 0x1B);
  EXPECT_EQ(keyboard.poll(), '[');
  EXPECT_EQ(keyboard.poll(), 'A');
  // INS produces nothing at all: the next byte is DEL's.
  EXPECT_EQ(keyboard.read(), 0x7F);
  EXPECT_EQ(keyboard.read(), 0x1A);
  EXPECT_EQ(keyboard.read(), 'z');
  Entry out;
  EXPECT_TRUE(keyboard.get_assignment(25, out));
  EXPECT_EQ(out, entry_of("\x1b[A"));
}

TEST(ScriptedKeyboard, PresentIsToldWhetherTheProgramWaits) {
  std::vector<bool> presented;
  KeyboardHooks hooks;
  hooks.present = [&](bool waiting) { presented.push_back(waiting); };
  Keyboard keyboard = scripted("ab", std::move(hooks));
  EXPECT_EQ(keyboard.read(), 'a');
  EXPECT_EQ(keyboard.poll(), std::nullopt);
  EXPECT_EQ(presented, (std::vector<bool>{true, false}));
}

TEST(ScriptedKeyboard, FlushEmptiesTheBuffer) {
  Keyboard keyboard = scripted("あb");
  EXPECT_EQ(keyboard.read(), 0x82);
  keyboard.flush();
  EXPECT_EQ(keyboard.read(), 'b');
}

// ---------------------------------------------------------------------------------------
// Keyboard reading a host descriptor

class Pipe {
 public:
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    read_fd_ = fds[0];
    write_fd_ = fds[1];
  }
  ~Pipe() {
    ::close(read_fd_);
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int read_fd() const { return read_fd_; }
  // One write: the keyboard takes it in one piece.
  void send(std::string_view bytes) const {
    ASSERT_EQ(::write(write_fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void close_write() {
    if (write_fd_ >= 0) ::close(write_fd_);
    write_fd_ = -1;
  }

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

// Waits (a bounded time) for something the input thread does.
bool eventually(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(TerminalKeyboard, DecodedKeysEnterTheBuffer) {
  Pipe pipe;
  Keyboard keyboard(TerminalInput{pipe.read_fd()});
  pipe.send("a\x1b[3~あ\r");
  EXPECT_EQ(keyboard.read(), 'a');
  EXPECT_EQ(keyboard.poll(), 0x7F);
  EXPECT_EQ(keyboard.poll(), 0x82);
  EXPECT_EQ(keyboard.poll(), 0xA0);
  EXPECT_EQ(keyboard.poll(), 0x0D);
  EXPECT_EQ(keyboard.poll(), std::nullopt);
  EXPECT_EQ(keyboard.poll(), std::nullopt);  // no end of input: polling goes on
}

TEST(TerminalKeyboard, LoneEscapeArrivesAfterItsTimeout) {
  Pipe pipe;
  Keyboard keyboard(TerminalInput{pipe.read_fd()});
  const auto start = std::chrono::steady_clock::now();
  pipe.send("\x1b");
  EXPECT_EQ(keyboard.read(), 0x1B);
  EXPECT_GE(std::chrono::steady_clock::now() - start, HostKeyDecoder::kLoneEscapeTimeout);
}

TEST(TerminalKeyboard, FullBufferDropsKeysAndRingsTheBell) {
  Pipe pipe;
  Recorder recorder;
  Keyboard keyboard(TerminalInput{pipe.read_fd()}, recorder.hooks());
  const std::string typed = "abcdefghijklmnopqrst";
  pipe.send(typed);
  std::string got(1, static_cast<char>(keyboard.read()));
  while (auto byte = keyboard.poll()) got += static_cast<char>(*byte);
  EXPECT_EQ(got, typed.substr(0, Keyboard::kTypeAheadKeys));
  EXPECT_EQ(recorder.events, std::vector<std::string>{"bell"});
}

TEST(TerminalKeyboard, KeyProducesTheAssignmentWhenPressed) {
  Pipe pipe;
  Keyboard keyboard(TerminalInput{pipe.read_fd()});
  pipe.send("\x1b[A");
  ASSERT_TRUE(eventually([&] { return keyboard.check(); }));
  ASSERT_TRUE(keyboard.set_assignment(25, entry_of("\x1e")));
  EXPECT_EQ(keyboard.read(), 0x0B);  // pressed before the change
  pipe.send("\x1b[A\x1b[2~x");
  EXPECT_EQ(keyboard.read(), 0x1E);
  EXPECT_EQ(keyboard.read(), 'x');  // INS produced nothing
}

TEST(TerminalKeyboard, CtrlCIsHeldUntilTakenOrLetGo) {
  Pipe pipe;
  Keyboard keyboard(TerminalInput{pipe.read_fd()});
  pipe.send("\x03");
  ASSERT_TRUE(eventually([&] { return keyboard.ctrl_c_held(); }));
  EXPECT_EQ(keyboard.read(), kCtrlCByte);
  EXPECT_FALSE(keyboard.ctrl_c_held());

  const auto pressed = std::chrono::steady_clock::now();
  pipe.send("\x03");
  ASSERT_TRUE(eventually([&] { return keyboard.ctrl_c_held(); }));
  ASSERT_TRUE(eventually([&] { return !keyboard.ctrl_c_held(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - pressed, Keyboard::kHeldKeyTime);
  EXPECT_EQ(keyboard.read(), kCtrlCByte);  // the key itself stays typed
}

TEST(TerminalKeyboard, StopIsHeldWithoutAByte) {
  Pipe pipe;
  Keyboard keyboard(TerminalInput{pipe.read_fd()});
  pipe.send("\x1b[24~");
  ASSERT_TRUE(eventually([&] { return keyboard.stop_held(); }));
  EXPECT_FALSE(keyboard.check());
  ASSERT_TRUE(eventually([&] { return !keyboard.stop_held(); }));
}

TEST(TerminalKeyboard, F11GoesToTheMachineDuringAWait) {
  Pipe pipe;
  KeyboardHooks hooks;
  int menus = 0;
  // The menu's own key comes while the program is waiting in the read.
  hooks.machine_key = [&] {
    ++menus;
    pipe.send("m");
  };
  Keyboard keyboard(TerminalInput{pipe.read_fd()}, std::move(hooks));
  pipe.send("\x1b[23~");
  EXPECT_EQ(keyboard.read(), 'm');
  EXPECT_EQ(menus, 1);
}

TEST(TerminalKeyboard, SuspendLeavesTheInputToTheChild) {
  Pipe pipe;
  Keyboard keyboard(TerminalInput{pipe.read_fd()});
  pipe.send("ab");
  EXPECT_EQ(keyboard.read(), 'a');
  keyboard.suspend();
  EXPECT_EQ(keyboard.poll(), 'b');  // type-ahead survives
  EXPECT_THROW(keyboard.read(), std::logic_error);

  pipe.send("c");
  char child_read = 0;
  ASSERT_EQ(::read(pipe.read_fd(), &child_read, 1), 1);  // the child gets it, not the keyboard
  EXPECT_EQ(child_read, 'c');

  keyboard.resume();
  pipe.send("d");
  EXPECT_EQ(keyboard.read(), 'd');
}

TEST(TerminalKeyboard, EndOfInputEndsAWaitingProgramAfterTheTypedKeys) {
  for (const bool by_read : {true, false}) {
    SCOPED_TRACE(by_read ? "read" : "poll");
    Pipe pipe;
    Keyboard keyboard(TerminalInput{pipe.read_fd()});
    pipe.send("xy\x1b");
    pipe.close_write();
    EXPECT_EQ(keyboard.read(), 'x');
    EXPECT_EQ(keyboard.read(), 'y');
    EXPECT_EQ(keyboard.read(), 0x1B);  // a pending ESC is decided by the end of input
    const ProcessEnd end = end_of([&] {
      if (by_read) keyboard.read();
      EXPECT_EQ(keyboard.poll(), std::nullopt);
      keyboard.poll();
    });
    EXPECT_EQ(end.status, 124);
    EXPECT_EQ(end.host_message, "keyboard input ended");
    keyboard.resume();  // nothing left to read: no thread starts
  }
}

}  // namespace
}  // namespace platform
