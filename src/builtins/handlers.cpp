#include "builtins/handlers.hpp"

#include <string>

#include "frame/program.hpp"
#include "platform/process_end.hpp"

namespace builtins {
namespace {

constexpr int kHostErrorStatus = 2;

// The rows whose group has no handlers yet end the run as a fault of the host, never with a
// result a script could take for success.
[[noreturn]] void not_built_yet(Call& call) {
  const std::string_view name = kBuiltinNames[call.number()].name;
  std::string shown;
  if (!name.empty() && name.front() == '\x7f')
    shown = "\\x7f" + std::string(name.substr(1));
  else
    shown = std::string(name);
  platform::end_process(kHostErrorStatus, "torva: built-in " + shown + " is not built yet");
}

struct HandlerRow {
  std::string_view name;
  Handler handler;
};

// In the order of the built-in table; the name of each row ties it to its row there.
constexpr auto kHandlerTable = std::to_array<HandlerRow>({
    {"version", not_built_yet},  // 0
    {"osver", not_built_yet},  // 1
    {"volumeid", not_built_yet},  // 2
    {"chkdate", not_built_yet},  // 3
    {"filedate", not_built_yet},  // 4
    {"filetime", not_built_yet},  // 5
    {"filesize", not_built_yet},  // 6
    {"maxdrive", not_built_yet},  // 7
    {"disksize", not_built_yet},  // 8
    {"diskfree", not_built_yet},  // 9
    {"clstsize", not_built_yet},  // 10
    {"exist", not_built_yet},  // 11
    {"isfile", not_built_yet},  // 12
    {"isdir", not_built_yet},  // 13
    {"qesyorn", not_built_yet},  // 14
    {"qesari", not_built_yet},  // 15
    {"qesdrive", not_built_yet},  // 16
    {"qespath", not_built_yet},  // 17
    {"qessel", not_built_yet},  // 18
    {"sensekey", handle_sensekey},  // 19
    {"getkey", handle_getkey},  // 20
    {"clrkey", handle_clrkey},  // 21
    {"wait", handle_wait},  // 22
    {"cls", handle_cls},  // 23
    {"locate", handle_locate},  // 24
    {"print", handle_print},  // 25
    {"clrline", handle_clrline},  // 26
    {"decstr", handle_decstr},  // 27
    {"hexstr", handle_hexstr},  // 28
    {"drvname", not_built_yet},  // 29
    {"copy", not_built_yet},  // 30
    {"append", not_built_yet},  // 31
    {"mkdir", not_built_yet},  // 32
    {"rmdir", not_built_yet},  // 33
    {"chdir", not_built_yet},  // 34
    {"chdrive", not_built_yet},  // 35
    {"delete", not_built_yet},  // 36
    {"create", not_built_yet},  // 37
    {"open", not_built_yet},  // 38
    {"close", not_built_yet},  // 39
    {"chgatr", not_built_yet},  // 40
    {"rename", not_built_yet},  // 41
    {"seek", not_built_yet},  // 42
    {"forward", not_built_yet},  // 43
    {"backward", not_built_yet},  // 44
    {"insline", not_built_yet},  // 45
    {"addline", not_built_yet},  // 46
    {"delline", not_built_yet},  // 47
    {"getline", not_built_yet},  // 48
    {"call", not_built_yet},  // 49
    {"exit", handle_exit},  // 50
    {"cpuname", not_built_yet},  // 51
    {"isdrive", not_built_yet},  // 52
    {"\x7f" "tardrv", not_built_yet},  // 53
    {"\x7f" "strcut", handle_strcut},  // 54
    {"\x7f" "start", not_built_yet},  // 55
    {"\x7f" "writecheck", not_built_yet},  // 56
    {"\x7f" "maxmem", not_built_yet},  // 57
    {"\x7f" "heapmin", not_built_yet},  // 58
    {"\x7f" "heapchk", not_built_yet},  // 59
});

static_assert(kHandlerTable.size() == kBuiltinCount);
constexpr bool rows_match_the_table() {
  for (int i = 0; i < kBuiltinCount; ++i)
    if (kHandlerTable[i].name != kBuiltinNames[i].name) return false;
  return true;
}
static_assert(rows_match_the_table(), "one handler row per built-in, in table order");

}  // namespace

void Call::set_result(std::string_view text) { result_.reset(vm::make_string(program_, text)); }

std::int32_t int_arg(Call& call, std::size_t index) { return vm::int_arg(call.cells(), call.argument(index)); }

std::int16_t short_arg(Call& call, std::size_t index) { return vm::short_arg(call.cells(), call.argument(index)); }

char* string_arg(Call& call, std::size_t index) { return vm::string_arg(call.cells(), call.argument(index)); }

void set_status(Call& call, int status) {
  call.cells().status() = status;
  if (status == kStatusOk) return;
  if (call.result().kind == vm::ValueKind::string)
    call.set_result(std::string_view());
  else
    call.set_result(-1);
}

Handler handler_of(int number) { return kHandlerTable[static_cast<std::size_t>(number)].handler; }

}  // namespace builtins
