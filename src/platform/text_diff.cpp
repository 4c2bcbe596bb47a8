#include "platform/text_diff.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace platform {
namespace {

struct Line {
  std::string_view text;  // without its line end
  bool ended = true;      // false: the last line of a text that does not end with LF
  bool operator==(const Line&) const = default;
};

std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back({text, false});
      break;
    }
    lines.push_back({text.substr(0, end), true});
    text.remove_prefix(end + 1);
  }
  return lines;
}

enum class Op : std::uint8_t { same, remove, add };

// The shortest edit script by the longest common subsequence; within each run of changes the
// removed lines come before the added ones, as diff prints them.
std::vector<Op> edit_script(const std::vector<Line>& a, const std::vector<Line>& b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::uint32_t> common((n + 1) * (m + 1), 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return common[i * (m + 1) + j]; };
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
  std::vector<Op> ops;
  std::size_t i = 0, j = 0;
  std::size_t removes = 0, adds = 0;
  auto flush = [&] {
    ops.insert(ops.end(), removes, Op::remove);
    ops.insert(ops.end(), adds, Op::add);
    removes = adds = 0;
  };
  while (i < n || j < m) {
    if (i < n && j < m && a[i] == b[j]) {
      flush();
      ops.push_back(Op::same);
      ++i, ++j;
    } else if (j == m || (i < n && at(i + 1, j) >= at(i, j + 1))) {
      ++removes, ++i;
    } else {
      ++adds, ++j;
    }
  }
  flush();
  return ops;
}

std::string range(std::size_t start, std::size_t count) {
  // An empty range names the line before it, as diff does.
  if (count == 0) return std::to_string(start) + ",0";
  if (count == 1) return std::to_string(start + 1);
  return std::to_string(start + 1) + "," + std::to_string(count);
}

void put_line(std::string& out, char mark, const Line& line) {
  out += mark;
  out += line.text;
  out += '\n';
  if (!line.ended) out += "\\ No newline at end of file\n";
}

}  // namespace

std::string unified_diff(std::string_view before, std::string_view after, std::string_view before_label,
                         std::string_view after_label) {
  if (before == after) return {};
  const auto a = split_lines(before);
  const auto b = split_lines(after);
  std::string out = "--- " + std::string(before_label) + "\n+++ " + std::string(after_label) + "\n";
  if (a.size() > kMaxDiffLines || b.size() > kMaxDiffLines) {
    out += "(more than " + std::to_string(kMaxDiffLines) + " lines: not compared line by line)\n";
    return out;
  }
  const auto ops = edit_script(a, b);
  // Position of each op in a and b.
  std::vector<std::size_t> in_a(ops.size() + 1), in_b(ops.size() + 1);
  for (std::size_t k = 0; k < ops.size(); ++k) {
    in_a[k + 1] = in_a[k] + (ops[k] != Op::add);
    in_b[k + 1] = in_b[k] + (ops[k] != Op::remove);
  }
  const auto context = static_cast<std::size_t>(kDiffContextLines);
  std::size_t k = 0;
  while (k < ops.size()) {
    if (ops[k] == Op::same) {
      ++k;
      continue;
    }
    // A hunk: from context lines before this change to context lines after the last change
    // that lies within 2 × context unchanged lines of the one before it.
    const std::size_t first = k >= context ? k - context : 0;
    std::size_t last_change = k;
    for (std::size_t scan = k; scan < ops.size(); ++scan) {
      if (ops[scan] != Op::same) {
        last_change = scan;
      } else if (scan - last_change > 2 * context) {
        break;
      }
    }
    const std::size_t end = std::min(ops.size(), last_change + 1 + context);
    out += "@@ -" + range(in_a[first], in_a[end] - in_a[first]) + " +" +
           range(in_b[first], in_b[end] - in_b[first]) + " @@\n";
    for (std::size_t h = first; h < end; ++h) {
      switch (ops[h]) {
        case Op::same:
          put_line(out, ' ', a[in_a[h]]);
          break;
        case Op::remove:
          put_line(out, '-', a[in_a[h]]);
          break;
        case Op::add:
          put_line(out, '+', b[in_b[h]]);
          break;
      }
    }
    k = end;
  }
  return out;
}

}  // namespace platform
