// A unified diff of two texts, in the form `diff -u` prints (three lines of context, hunks
// "@@ -start,count +start,count @@", "\ No newline at end of file" after a last line without
// a line end), for showing a person how a text file would change.
#pragma once

#include <string>
#include <string_view>

namespace platform {

constexpr int kDiffContextLines = 3;
// Texts longer than this (in lines) are not compared line by line; unified_diff says so.
constexpr std::size_t kMaxDiffLines = 5000;

// Lines end at LF. Empty when the texts are equal.
std::string unified_diff(std::string_view before, std::string_view after, std::string_view before_label,
                         std::string_view after_label);

}  // namespace platform
