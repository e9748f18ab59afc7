#pragma once

#include "codec/stego.hpp"
#include "core/error.hpp"
#include "core/image.hpp"
#include "pdf/location.hpp"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavlen::pdf {
class Document;
}

namespace kavlen::protect {

struct Revealed {
  Image page;     // the image the secret came from; empty with KeepPage::no
  Image secret;   // L or RGB
  int n_bits = 0; // the depth that matched
  pdf::ImageLocation where;
};

// Whether a reveal hands back the page image. A caller that wants the secret alone saves a copy
// of the page: its pixels are then put in the key's order where they are.
enum class KeepPage { yes, no };

// The error of a cancelled protect or reveal: "cancelled".
class Cancelled : public Error {
public:
  Cancelled() : Error("cancelled") {}
};

// The codec's failure at the bit depth asked for, when another depth of the same image gives a
// secret with the same key.
class SecretAtOtherDepth : public codec::WrongKey {
public:
  SecretAtOtherDepth(const codec::WrongKey &failure, int found_n_bits)
      : codec::WrongKey(failure), n_bits(found_n_bits) {}
  int n_bits; // the depth that gives the secret
};

// How a reveal goes, beside the document and the key.
struct RevealSettings {
  int n_bits = 1;      // 0 tries 1 to 4
  bool search = false; // every image in order, forms included, until one gives the secret
  KeepPage keep = KeepPage::yes;
  // Looked at between the stages and all through the key's order: once it is set, the reveal
  // stops and throws Cancelled.
  const std::atomic<bool> *cancel = nullptr;
};

// Reads the secret from the first image of the document at pdf_path, named `name` in messages
// (a copy of standard input, say); with search, from the first image of the document, in order
// and including those inside forms, that gives one. n_bits 0 tries the depths 1 to 4 and keeps
// the first whose digest matches. Throws Error, and codec::WrongKey when no image gives a secret:
// with the likely cause added when the image is stored lossy, and as SecretAtOtherDepth when
// another depth of that image holds a secret for the key.
Revealed reveal(const std::string &pdf_path, const std::string &name, std::string_view key,
                const RevealSettings &settings);

// The same, from a document open already (one held in memory, say).
Revealed reveal(pdf::Document &document, const std::string &name, std::string_view key,
                const RevealSettings &settings);

} // namespace kavlen::protect
