#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kavlen {

// The bytes of the file at path, at most `limit` of them (the start of the file when it is
// longer). Throws Error "cannot read <what>: <system reason>", e.g. for a missing file or a
// folder.
std::vector<std::uint8_t> read_file(const std::string &path, const std::string &what,
                                    std::size_t limit = std::numeric_limits<std::size_t>::max());

// Whether the two paths name the same existing file (the same device and inode), also through
// symbolic or hard links.
bool same_file(const std::string &a, const std::string &b);

} // namespace kavlen
