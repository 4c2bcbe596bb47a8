// The text screen as text: the JSON snapshot lines of the screen dump, and the plain text
// that ends a run whose standard output is not a terminal.
//
// Both read full-width characters once for their two cells and trim each row's trailing
// blanks (0x20 and 0x00 cells).
// - snapshot_json: {"width":80,"height":H,"cursor":{"x":X,"y":Y,"visible":B},
//   "text":[H strings],"attr":[H strings]} with no spaces; H is the screen's row count,
//   coordinates are 0-based cells. Text rows are what the memory holds, in UTF-8 (cells whose
//   shown bit is clear still give their characters; the attribute rows tell); other control
//   bytes appear as themselves, JSON-escaped. Attribute rows are 160 upper-case hexadecimal
//   digits, one byte per cell.
// - plain_text: the text area as a person sees it: control bytes and cells not shown become
//   blanks; rows end with "\n"; trailing empty rows are dropped (an empty screen gives "").
//   The function-key line is left out: its labels are the machine's, not the program's text,
//   and would keep every run's output padded down to the last row.
#pragma once

#include <string>

#include "platform/text_screen.hpp"

namespace platform {

std::string snapshot_json(const TextScreen& screen);
std::string plain_text(const TextScreen& screen);

}  // namespace platform
