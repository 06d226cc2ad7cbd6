#pragma once
// Names of received files and their place in the output folder.

#include <optional>
#include <string>
#include <string_view>

namespace nubix::store {

// The final element of a path: trailing "/" dropped, then everything up to
// and including the last "/".
std::string finalElement(std::string_view path);

// Whether `name` holds a control character (C0, DEL, or C1 written as
// UTF-8): such a character would reach log lines and terminals as it is (a
// line feed forges a log line, an escape sequence drives the terminal).
bool HasControlCharacter(std::string_view name);

// The name under which a file announced by a peer is stored, or nothing when
// the name must not be used: empty, ".", "..", still holding a separator,
// holding a control character (NUL included), any spelling of the marker
// file's name (see utils::IsMarkerName), or beginning with "." (the output
// folder is often a home folder, where such names are configuration). The
// first refusal of each such hidden name is logged, with the reason.
std::optional<std::string> receivableName(std::string_view announced);

// The output folder joined with the name, cleaned ("" and "." give the name).
std::string pathInOutputFolder(const std::string& outDir, const std::string& name);

}  // namespace nubix::store
