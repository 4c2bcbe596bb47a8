// A program's texts as one table: each row names its id and holds its text in UTF-8, readable
// where it is written; the machine's console takes Shift-JIS, so the whole table is converted
// once, at first use, and every later look-up returns the converted bytes.
//
// The rows are a constexpr array of MessageRow<Id> that lists consecutive ids in order, from
// the first row's id on (an enum that ends in count_ must be listed up to its last value):
//
//   constexpr platform::MessageRow<Msg> kRows[] = {{Msg::hello, "こんにちは"}, ...};
//   using Messages = platform::MessageTable<kRows>;
//   Messages::sjis(Msg::hello)
//
// A table out of that order does not compile. A text without a Shift-JIS form is a fault of
// the table: the first look-up throws std::logic_error naming it.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/sjis.hpp"

namespace platform {

template <typename Id>
struct MessageRow {
  Id id;
  std::string_view utf8;
};

// The position of an id counted from first; for an enum, the distance between the values.
template <typename Id>
constexpr std::ptrdiff_t id_distance(Id first, Id id) {
  return static_cast<std::ptrdiff_t>(id) - static_cast<std::ptrdiff_t>(first);
}

// True when rows list consecutive ids from the first row's on and, for an enum with count_,
// every value up to count_.
template <typename Id, std::size_t N>
constexpr bool rows_in_order(const MessageRow<Id> (&rows)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    if (id_distance(rows[0].id, rows[i].id) != static_cast<std::ptrdiff_t>(i)) return false;
  if constexpr (requires { Id::count_; })
    return id_distance(rows[0].id, Id::count_) == static_cast<std::ptrdiff_t>(N);
  return true;
}

template <const auto& kRows>
class MessageTable {
 public:
  using Row = std::remove_cvref_t<decltype(kRows[0])>;
  using Id = decltype(Row::id);
  static constexpr std::size_t kSize = std::size(kRows);

  static_assert(kSize > 0, "a message table has rows");
  static_assert(rows_in_order(kRows), "the rows must list every id once, in the order of the ids");

  static constexpr bool contains(Id id) {
    const std::ptrdiff_t at = id_distance(kRows[0].id, id);
    return at >= 0 && at < static_cast<std::ptrdiff_t>(kSize);
  }

  // The text as the table holds it. Throws std::out_of_range for an id the table lacks.
  static constexpr std::string_view utf8(Id id) { return kRows[index(id)].utf8; }

  // The Shift-JIS bytes of the text. Throws std::out_of_range for an id the table lacks.
  static const std::string& sjis(Id id) {
    static const std::array<std::string, kSize> converted = convert();
    return converted[index(id)];
  }

 private:
  static constexpr std::size_t index(Id id) {
    if (!contains(id)) throw std::out_of_range("message id outside its table");
    return static_cast<std::size_t>(id_distance(kRows[0].id, id));
  }

  static std::array<std::string, kSize> convert() {
    std::array<std::string, kSize> out;
    for (std::size_t i = 0; i < kSize; ++i) {
      auto converted = sjis::from_utf8(kRows[i].utf8);
      if (!converted)
        throw std::logic_error("message without a Shift-JIS form: " + std::string(kRows[i].utf8));
      out[i] = std::move(*converted);
    }
    return out;
  }
};

}  // namespace platform
