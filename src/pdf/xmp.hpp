#pragma once

#include <string>

namespace kavlen::pdf {

// What a document's XMP metadata says.
struct XmpFacts {
  std::string title;       // dc:title
  std::string creator;     // dc:creator
  std::string create_date; // xmp:CreateDate, ISO 8601 with the time and its offset
  std::string producer;    // pdf:Producer
  // Reserves text and data mining: the W3C TDM Reservation Protocol's tdm:reservation 1 and the
  // PLUS plus:DataMining "prohibited" value.
  bool no_data_mining = false;
};

// An XMP packet of the facts, for a document's metadata stream. The texts are escaped for XML, and
// characters XML cannot carry are left out. Throws Error for a text that is not valid UTF-8.
std::string xmp_packet(const XmpFacts &facts);

} // namespace kavlen::pdf
