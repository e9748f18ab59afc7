#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kavlen::fuzz {

// Each entry takes arbitrary bytes and returns normally when the code under test accepted them
// or refused them with kavlen::Error. Anything else is a fault: a crash, a sanitizer report, or
// another exception escaping (the entries throw std::logic_error when a result is wrong).

// The bytes as a PDF file given to pdf::extract_images_from_pdf.
void pdf_reader(std::span<const std::uint8_t> bytes);

// The bytes as an image file given to load_image, and the image (when small) converted to RGB.
void load_image(std::span<const std::uint8_t> bytes);

// The bytes as a BMP given to the bitmap decoder: the header alone must tell what decoding gives.
void bmp_decoder(std::span<const std::uint8_t> bytes);

// The bytes as an image file made ready as a page: upright, over white, reduced to a third of
// its size on a streamed path (with JPEG shrink-on-load), as protect makes its covers.
void load_cover(std::span<const std::uint8_t> bytes);

// The bytes as a PDF held in memory, searched for a secret as `reveal --search` does: every
// image, those inside forms too, at every bit depth.
void reveal_search(std::span<const std::uint8_t> bytes);

// A small image, key and bit depth made from the bytes, given to codec::decode_stego: raw
// pixels, a planted payload whose digest matches, or an encode_stego round trip (see the .cpp).
void decode_stego(std::span<const std::uint8_t> bytes);

// A document built from the bytes and held in memory, read as a search and as reveal reads it:
// the shape of its page tree (up to 400 pages), whether pages share their resources or inherit
// them, forms naming forms (up to 800, one of them naming up to all the others), and up to four
// images declaring sizes far above their data, with truncated streams and noise.
// Byte 0 bit 0: whether reveal searches; bit 1: whether it uses the key "k", and then every image
// declares at most 100 x 100 pixels, so that the key's order is quick to make (without a key,
// reveal reads the pixels in their own order). Then, one byte each: pages, kids per node, how
// pages hold resources, forms, the forms the first form names, those each other names, what pages
// and forms name, images; five bytes per image (see built_image in the .cpp). No walk of these
// documents may run out of its budget, and a search offers each image once.
void pdf_structure(std::span<const std::uint8_t> bytes);

// Data made from the bytes (as they are, or as runs of bytes: see the .cpp) deflated by
// zlib_huffman_only: zlib and libdeflate must both inflate the stream to exactly that data, and
// it may be no larger than the data stored.
void deflate_round_trip(std::span<const std::uint8_t> bytes);

// The bytes as an image file looked at for the robust mark of a key, as trace does: whatever the
// picture, the false-alarm bound lies in 0 to 1, "found" means a bound below 10^-8, and a
// number comes only with a mark found.
void mark_detector(std::span<const std::uint8_t> bytes);

struct Target {
  std::string_view name;
  void (*entry)(std::span<const std::uint8_t>);
};

// The entries above by name: "pdf_reader", "load_image", "bmp_decoder", "load_cover",
// "reveal_search", "decode_stego", "pdf_structure", "deflate_round_trip", "mark_detector".
std::span<const Target> targets();

// Valid inputs for the named target, made in code: where the fuzzer starts from.
std::vector<std::vector<std::uint8_t>> seeds(std::string_view target);

} // namespace kavlen::fuzz
