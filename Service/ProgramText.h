// Identifiers come from another process (the compositing service, or a scenario file): where
// quorvel-service and the demo game turn one into a file name or a line of output, it goes through
// these two rules, so that no identifier can climb out of a folder, name a device, hide a file,
// overwrite another camera's file or rewrite the terminal's lines.
#pragma once

#include <string>

namespace QuorvelProgramText
{
// A file name (no folder) for an identifier, safe on Linux and Windows alike:
// - An identifier of lowercase letters, digits, '_', '-' and inner '.', at most MaxKeptLength
//   bytes, is its own name: plain names stay readable.
// - Any other identifier (empty, too long, with other bytes, capitals, a leading '-', a name
//   Windows keeps for a device, or one that ends the way the next rule's names end) keeps its
//   letters, digits, '_' and '-', each other byte becoming '_', cut to MaxKeptLength bytes, and
//   gets "-" and 16 hexadecimal digits of a hash of the whole identifier.
// So two different identifiers never share a name, even where file names ignore case.
std::string FileNameFor(const std::string& Identifier);

// An identifier as a line of output shows it: as it is when it is plain printable text; in single
// quotes when it is empty or holds spaces or quotes; control characters and bytes that are not
// UTF-8 as \xNN; text beyond MaxShownLength bytes cut, with the whole length said.
std::string Shown(const std::string& Identifier);

constexpr size_t MaxKeptLength = 64;
constexpr size_t MaxShownLength = 96;
} // namespace QuorvelProgramText
