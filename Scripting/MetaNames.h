#pragma once

// The names meta.xml knows, for warnings about the ones it does not: a misspelled element or
// attribute is otherwise ignored without a word.

#include <span>
#include <string_view>

namespace Corvel3D {
class CElementChunk;
}

// The values of a script's language attribute.
std::span<const std::string_view> GetScriptLanguageNames();

// Warns about every element of the meta file and every attribute of a known element that
// the resource does not read, naming the nearest known name.
void WarnAboutUnknownMetaNames(const Corvel3D::CElementChunk& root, std::string_view resourceName);

// Warns that a script's language is none of the known ones, listing them.
void WarnAboutUnknownLanguage(std::string_view language, std::string_view source, std::string_view resourceName);
