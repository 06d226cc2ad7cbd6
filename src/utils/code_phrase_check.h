#pragma once
// Hints at a mistyped code phrase. A phrase is always used exactly as typed
// (the room is the digest of what was typed); these only tell a person what
// looks wrong in it. Off a terminal they name no part of the phrase, which is
// a secret and must not reach a log.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nubix::utils {

// For a phrase of the generated form (four digits, then one or more words of
// ASCII letters, joined by single hyphens): the positions, from 1, of the
// words that are not in the base word list, compared without regard to case.
// Empty for a phrase of any other form.
std::vector<std::size_t> UnknownWordPositions(std::string_view phrase);

// The lines to show for `phrase`: its unknown words (on a terminal each with
// the nearest words of the list; otherwise only their positions), then a line
// when it has capitals. Empty when nothing looks wrong.
std::vector<std::string> PhraseHints(std::string_view phrase, bool terminal);

}  // namespace nubix::utils
