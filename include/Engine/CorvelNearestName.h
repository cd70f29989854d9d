#pragma once

// "Did you mean ...?" for names typed by people: settings, meta.xml elements and attributes,
// languages.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Corvel3D {

// Edits (insertions, deletions, substitutions, swaps of neighbours) between a and b,
// ignoring ASCII letter case.
std::size_t NameDistance(std::string_view a, std::string_view b);

// The candidate a misspelling of name most likely meant: the nearest one, when it is one edit
// away (names up to four characters) or two (longer names). Empty when none is that close or
// name itself is a candidate.
std::optional<std::string> FindNearestName(std::string_view name, std::span<const std::string_view> candidates);

// ", did you mean "NAME"?" for the nearest candidate, or an empty text.
std::string DidYouMean(std::string_view name, std::span<const std::string_view> candidates);

}  // namespace Corvel3D
