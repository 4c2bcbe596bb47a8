// The question built-ins: yes or no, abort-retry-ignore, a drive letter, a free text and a
// numbered choice. Each opens a one-line input field at the cursor (the script writes the
// question itself) and returns only with a valid answer; an argument out of range is refused
// before anything is shown.
#pragma once

#include <string_view>

namespace builtins {

class Call;

constexpr int kMaxDriveNumber = 26;
constexpr int kMaxPathWidth = 64;
constexpr int kMaxChoice = 100;

void handle_qesyorn(Call& call);
void handle_qesari(Call& call);
void handle_qesdrive(Call& call);
void handle_qespath(Call& call);
void handle_qessel(Call& call);

// The choice typed into a qessel field: leading blanks, then signs, then digits; anything else
// (a blank after a sign or a digit among them) gives 0.
int read_choice(std::string_view field);

}  // namespace builtins
