// The `data` of a browser daemon reply as it is read. Kept whole while
// keeping it stays within its cost bound, as a peer's value always is; past
// the bound, an object keeps only the members some operation reads, and the
// others are still read (their syntax and nesting checked as anywhere else)
// but not kept. Safe from any thread; a read touches only what it is given.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "support/record_reader.hpp"

namespace talvoren::browser {

// The members of a reply's data that the client's operations read.
namespace data_member {
inline constexpr std::string_view kUrl = "url";
inline constexpr std::string_view kTitle = "title";
inline constexpr std::string_view kSnapshot = "snapshot";
inline constexpr std::string_view kScreenshot = "screenshot";
inline constexpr std::string_view kTabs = "tabs";
}  // namespace data_member
inline constexpr std::array<std::string_view, 5> kDataMembersRead = {
    data_member::kUrl, data_member::kTitle, data_member::kSnapshot, data_member::kScreenshot,
    data_member::kTabs};

// Where a reply's data goes: null means absent. Fails the read with the text
// of `support::json::into(place, budget)` when what would be kept costs more
// than the budget: the whole value when it is no object, else the members
// that are read. `budget` must outlive the read.
support::json::Target into_reply_data(std::optional<nlohmann::json>& place,
                                      support::json::JsonBudget& budget);

}  // namespace talvoren::browser
