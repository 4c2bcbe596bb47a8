#include "builtins/handlers.hpp"

#include <string>

#include "builtins/copy_builtins.hpp"
#include "builtins/edit_buffer.hpp"
#include "builtins/file_builtins.hpp"
#include "builtins/question_builtins.hpp"
#include "builtins/system_builtins.hpp"
#include "frame/runtime.hpp"

namespace builtins {
namespace {

struct HandlerRow {
  std::string_view name;
  Handler handler;
};

// In the order of the built-in table; the name of each row ties it to its row there.
constexpr auto kHandlerTable = std::to_array<HandlerRow>({
    {"version", handle_version},    // 0
    {"osver", handle_osver},        // 1
    {"volumeid", handle_volumeid},  // 2
    {"chkdate", handle_chkdate},    // 3
    {"filedate", handle_filedate},  // 4
    {"filetime", handle_filetime},  // 5
    {"filesize", handle_filesize},  // 6
    {"maxdrive", handle_maxdrive},  // 7
    {"disksize", handle_disksize},  // 8
    {"diskfree", handle_diskfree},  // 9
    {"clstsize", handle_clstsize},  // 10
    {"exist", handle_exist},        // 11
    {"isfile", handle_isfile},      // 12
    {"isdir", handle_isdir},        // 13
    {"qesyorn", handle_qesyorn},    // 14
    {"qesari", handle_qesari},      // 15
    {"qesdrive", handle_qesdrive},  // 16
    {"qespath", handle_qespath},    // 17
    {"qessel", handle_qessel},      // 18
    {"sensekey", handle_sensekey},  // 19
    {"getkey", handle_getkey},      // 20
    {"clrkey", handle_clrkey},      // 21
    {"wait", handle_wait},          // 22
    {"cls", handle_cls},            // 23
    {"locate", handle_locate},      // 24
    {"print", handle_print},        // 25
    {"clrline", handle_clrline},    // 26
    {"decstr", handle_decstr},      // 27
    {"hexstr", handle_hexstr},      // 28
    {"drvname", handle_drvname},    // 29
    {"copy", handle_copy},          // 30
    {"append", handle_append},      // 31
    {"mkdir", handle_mkdir},        // 32
    {"rmdir", handle_rmdir},        // 33
    {"chdir", handle_chdir},        // 34
    {"chdrive", handle_chdrive},    // 35
    {"delete", handle_delete},      // 36
    {"create", handle_create},      // 37
    {"open", handle_open},          // 38
    {"close", handle_close},        // 39
    {"chgatr", handle_chgatr},      // 40
    {"rename", handle_rename},      // 41
    {"seek", handle_seek},          // 42
    {"forward", handle_forward},    // 43
    {"backward", handle_backward},  // 44
    {"insline", handle_insline},    // 45
    {"addline", handle_addline},    // 46
    {"delline", handle_delline},    // 47
    {"getline", handle_getline},    // 48
    {"call", handle_call},          // 49
    {"exit", handle_exit},          // 50
    {"cpuname", handle_cpuname},    // 51
    {"isdrive", handle_isdrive},    // 52
    {"\x7f"
     "tardrv",
     handle_tardrv},  // 53
    {"\x7f"
     "strcut",
     handle_strcut},  // 54
    {"\x7f"
     "start",
     handle_start},  // 55
    {"\x7f"
     "writecheck",
     handle_writecheck},  // 56
    {"\x7f"
     "maxmem",
     handle_maxmem},  // 57
    {"\x7f"
     "heapmin",
     handle_heapmin},  // 58
    {"\x7f"
     "heapchk",
     handle_heapchk},  // 59
});

static_assert(kHandlerTable.size() == kBuiltinCount);
constexpr bool rows_match_the_table() {
  for (int i = 0; i < kBuiltinCount; ++i)
    if (kHandlerTable[i].name != kBuiltinNames[i].name) return false;
  return true;
}
static_assert(rows_match_the_table(), "one handler row per built-in, in table order");

}  // namespace

void Call::set_result(std::string_view text) { result_.reset(vm::make_string(runtime_, text)); }

std::int32_t int_arg(Call& call, std::size_t index) {
  return vm::int_arg(call.cells(), call.argument(index));
}

std::int16_t short_arg(Call& call, std::size_t index) {
  return vm::short_arg(call.cells(), call.argument(index));
}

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
