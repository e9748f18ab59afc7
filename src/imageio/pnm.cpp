/*
 * Parses the text header at the start of a PNM file, giving up with no result at the first field
 * that has no digits.
 */
#include "imageio/pnm.hpp"

#include <cctype>

namespace kavlen::imageio {

std::optional<PnmHeader> pnm_header(std::span<const std::uint8_t> head) {
  if (head.size() < 2 || head[0] != 'P' || head[1] < '1' || head[1] > '6')
    return std::nullopt;
  const bool bitmap = head[1] == '1' || head[1] == '4';
  std::size_t at = 2;
  long fields[3] = {0, 0, 1}; // a bitmap's samples are 0 or 1
  // A bitmap reads two fields and leaves the third at 1: "P4 16 8" gives 16, 8 and 1.
  for (long &field : std::span(fields, bitmap ? 2 : 3)) {
    field = 0;
    while (at < head.size() && (std::isspace(head[at]) || head[at] == '#'))
      if (head[at++] == '#')
        while (at < head.size() && head[at] != '\n')
          ++at;
    const std::size_t start = at;
    while (at < head.size() && std::isdigit(head[at]) && at - start < 9)
      field = field * 10 + (head[at++] - '0');
    if (at == start)
      return std::nullopt;
  }
  return PnmHeader{fields[0], fields[1], fields[2]};
}

} // namespace kavlen::imageio
