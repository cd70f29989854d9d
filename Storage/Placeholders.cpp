/*
 * Rewrites "?" markers to "$1", "$2" and so on, and reports how many parameters a statement
 * expects. WalkCode steps through the SQL and calls back only for characters that are code,
 * skipping quoted text and comments. NumberPlaceholders walks once to see which marker style is
 * used and, only when "?" markers must be numbered, a second time to build the new text.
 */
#include "Storage/Placeholders.h"

#include <algorithm>
#include <cctype>
#include <functional>

namespace Corvel3D {

namespace {

bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Length of a dollar-quote tag ("$$" or "$tag$") starting at i, or 0.
size_t DollarTagLength(std::string_view sql, size_t i) {
  // For "$fn$" the scan stops at the second dollar, index 3, and gives 4; "$$" gives 2. Without a
  // closing dollar the result is 0 and the character counts as code.
  size_t end = i + 1;
  if (end < sql.size() && std::isdigit(static_cast<unsigned char>(sql[end])))
    return 0;  // a "$1" marker
  while (end < sql.size() && IsIdentifierChar(sql[end]))
    ++end;
  return end < sql.size() && sql[end] == '$' ? end - i + 1 : 0;
}

// Calls onCode(position) for every character outside literals and comments.
void WalkCode(std::string_view sql, const std::function<void(size_t)>& onCode) {
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    const char next = i + 1 < sql.size() ? sql[i + 1] : '\0';
    if (c == '\'' || c == '"') {
      // 'it''s' and "a""b": a doubled quote stays inside. E'..' strings also escape with '\'.
      const bool bBackslash = c == '\'' && i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e');
      // An unclosed quote runs to the end of the text, so nothing after it is taken for a marker.
      for (++i; i < sql.size(); ++i) {
        if (bBackslash && sql[i] == '\\') {
          ++i;
          continue;
        }
        if (sql[i] == c) {
          if (i + 1 < sql.size() && sql[i + 1] == c) {
            ++i;
            continue;
          }
          break;
        }
      }
      ++i;
    } else if (c == '-' && next == '-') {
      while (i < sql.size() && sql[i] != '\n')
        ++i;
    } else if (c == '/' && next == '*') {
      // Block comments nest in PostgreSQL.
      int depth = 0;
      while (i < sql.size()) {
        if (sql[i] == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
          ++depth;
          i += 2;
        } else if (sql[i] == '*' && i + 1 < sql.size() && sql[i + 1] == '/') {
          i += 2;
          if (--depth == 0)
            break;
        } else {
          ++i;
        }
      }
    } else if (const size_t tag = c == '$' && (i == 0 || !IsIdentifierChar(sql[i - 1])) ? DollarTagLength(sql, i) : 0) {
      // Only the same tag closes the text: in "$a$ ? $b$ ? $a$" both question marks are skipped.
      const std::string_view quote = sql.substr(i, tag);
      const size_t close = sql.find(quote, i + tag);
      i = close == std::string_view::npos ? sql.size() : close + tag;
    } else {
      onCode(i);
      ++i;
    }
  }
}

}  // namespace

std::string NumberPlaceholders(std::string_view sql, int* pHighest) {
  int highest = 0;
  int questions = 0;
  WalkCode(sql, [&](size_t i) {
    // A dollar directly after an identifier character belongs to the name, as in col$1, and is no
    // marker.
    if (sql[i] == '$' && (i == 0 || !IsIdentifierChar(sql[i - 1])) && i + 1 < sql.size() &&
        std::isdigit(static_cast<unsigned char>(sql[i + 1]))) {
      int number = 0;
      // Stopping at 100000 keeps the number within an int however many digits follow.
      for (size_t j = i + 1; j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j])) && number < 100000; ++j)
        number = number * 10 + (sql[j] - '0');
      highest = std::max(highest, number);
    } else if (sql[i] == '?') {
      ++questions;
    }
  });
  // With "$2 ... $1 ... $2" this is 2, the highest number and not the count of markers; with "?"
  // each marker counts.
  if (pHighest)
    *pHighest = highest != 0 ? highest : questions;
  if (highest != 0 || questions == 0)
    return std::string(sql);
  std::string out;
  out.reserve(sql.size() + 8);
  size_t copied = 0;
  int number = 0;
  WalkCode(sql, [&](size_t i) {
    if (sql[i] != '?')
      return;
    // Copies the stretch since the last marker, so "a = ? AND b = ?" becomes "a = $1 AND b = $2".
    out.append(sql.substr(copied, i - copied));
    out += '$';
    out += std::to_string(++number);
    copied = i + 1;
  });
  out.append(sql.substr(copied));
  return out;
}

}  // namespace Corvel3D
