#include "pdf/xmp.hpp"

#include "core/error.hpp"
#include "core/utf8.hpp"

namespace kavlen::pdf {

namespace {

// The text escaped for XML, without the characters XML has no place for (the control characters
// but tab, line feed and carriage return; U+FFFE, U+FFFF).
std::string escaped(const std::string &text) {
  if (const auto offset = invalid_utf8_offset(text))
    throw Error("cannot make the document's XMP metadata: a text is not valid UTF-8 (bad byte at "
                "offset " +
                std::to_string(*offset) + ")");
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t c = next_character(text, at);
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\r': out += "&#13;"; break; // a reader would take it for a line feed
    default:
      if (xml_allows(c))
        out.append(text, start, at - start);
      break;
    }
  }
  return out;
}

} // namespace

std::string xmp_packet(const XmpFacts &facts) {
  std::string rdf = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                    "  <rdf:Description rdf:about=\"\"\n"
                    "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
                    "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                    "    xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"";
  if (facts.no_data_mining)
    rdf += "\n    xmlns:tdm=\"http://www.w3.org/ns/tdmrep/\"\n"
           "    xmlns:plus=\"http://ns.useplus.org/ldf/xmp/1.0/\"";
  rdf += ">\n"
         "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
         escaped(facts.title) +
         "</rdf:li></rdf:Alt></dc:title>\n"
         "   <dc:creator><rdf:Seq><rdf:li>" +
         escaped(facts.creator) +
         "</rdf:li></rdf:Seq></dc:creator>\n"
         "   <xmp:CreateDate>" +
         escaped(facts.create_date) +
         "</xmp:CreateDate>\n"
         "   <pdf:Producer>" +
         escaped(facts.producer) + "</pdf:Producer>\n";
  if (facts.no_data_mining)
    rdf += "   <tdm:reservation>1</tdm:reservation>\n"
           "   <plus:DataMining>http://ns.useplus.org/ldf/vocab/DMI-PROHIBITED</plus:DataMining>\n";
  rdf += "  </rdf:Description>\n"
         " </rdf:RDF>\n"
         "</x:xmpmeta>\n";
  // The packet wrapper with its byte order mark, and room to edit the packet in place.
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n" + rdf +
         std::string(20, ' ') + "\n<?xpacket end=\"w\"?>";
}

} // namespace kavlen::pdf
