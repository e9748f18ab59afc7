#include "fuzz/entries.hpp"

#include "codec/position_order.hpp"
#include "codec/sha.hpp"
#include "codec/stego.hpp"
#include "compress/huffman_only.hpp"
#include "compress/libdeflate.hpp"
#include "core/convert.hpp"
#include "core/error.hpp"
#include "imageio/bmp.hpp"
#include "imageio/load.hpp"
#include "imageio/load_reduced.hpp"
#include "mark/mark.hpp"
#include "pdf/reader.hpp"
#include "protect/protect.hpp"
#include "protect/reveal.hpp"
#include "support/fixtures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include <zlib.h>

namespace kavlen::fuzz {

namespace {

// One file per process for the reader, which takes a path; rewritten for every input.
class TempFile {
public:
  const std::string &write(std::span<const std::uint8_t> bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    if (!out.flush())
      throw std::runtime_error("cannot write " + path_);
    return path_;
  }

private:
  fixtures::TempDir folder_;
  std::string path_ = folder_.file("input.pdf");
};

void expect(bool holds, const std::string &what) {
  if (!holds)
    throw std::logic_error(what);
}

// Takes bytes off the front of the input; past its end every byte is 0.
class Input {
public:
  explicit Input(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint8_t byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
  std::span<const std::uint8_t> take(std::size_t count) {
    const std::size_t n = std::min(count, bytes_.size() - at_);
    const auto taken = bytes_.subspan(at_, n);
    at_ += n;
    return taken;
  }
  std::span<const std::uint8_t> rest() { return take(bytes_.size() - at_); }

private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

constexpr std::array all_modes = {Mode::L, Mode::LA,  Mode::RGB,  Mode::RGBA,
                                  Mode::P, Mode::One, Mode::CMYK, Mode::I16};

// An image whose bytes repeat `fill` (zeros when it is empty); bilevel pixels are 0 or 255.
Image image_from(int width, int height, Mode mode, std::span<const std::uint8_t> fill) {
  Image image(width, height, mode);
  auto pixels = image.pixels();
  if (!fill.empty())
    for (std::size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = fill[i % fill.size()];
  if (mode == Mode::One)
    for (auto &value : pixels)
      value = value >= 128 ? 255 : 0;
  return image;
}

std::uint64_t read_be32(const std::uint8_t *bytes) {
  return std::uint64_t(bytes[0]) << 24 | std::uint64_t(bytes[1]) << 16 |
         std::uint64_t(bytes[2]) << 8 | bytes[3];
}

// The payload stream is taken from the input, its digest made to match whatever the header
// claims, and its bits written into the low bits of an RGB cover in the key's order. Extraction
// must give back exactly the claimed pixels when the header is usable, else fail with Error.
void planted_payload(int width, int height, int n_bits, const std::string &key, Input &input) {
  const std::size_t positions = std::size_t(width) * height * 3;
  const std::size_t available = (positions * n_bits + 7) / 8;
  std::vector<std::uint8_t> stream(available, 0);
  const auto given = input.rest();
  std::copy_n(given.begin(), std::min(given.size(), available), stream.begin());
  if (const std::size_t spare = available * 8 - positions * n_bits)
    stream.back() &= std::uint8_t(0xff << spare); // bits that no channel byte carries read as 0

  bool usable = false;
  std::size_t end = available;
  if (available >= 9) {
    const std::uint64_t height_claim = read_be32(&stream[0]), width_claim = read_be32(&stream[4]);
    const std::uint64_t channels = stream[8];
    const std::uint64_t room = available > 41 ? available - 41 : 0;
    const bool complete = channels == 0 || height_claim * width_claim <= room / channels;
    if (complete)
      end = std::min<std::uint64_t>(available, 41 + height_claim * width_claim * channels);
    usable = complete && end >= 41 && (channels == 1 || channels == 3) && height_claim > 0 &&
             width_claim > 0;
    const std::size_t pixels_from = std::min<std::size_t>(end, 41);
    const auto digest = codec::sha256(std::span(stream).subspan(pixels_from, end - pixels_from));
    std::copy_n(digest.begin(), std::min<std::size_t>(end, 41) - std::min<std::size_t>(end, 9),
                stream.begin() + 9);
  }

  std::vector<std::uint32_t> order;
  try {
    order = codec::position_order(key, positions);
  } catch (const Error &) {
    return; // a key that is not UTF-8: decode_stego refuses it the same way
  }
  Image image(width, height, Mode::RGB);
  auto channels = image.pixels();
  for (std::size_t t = 0; t < positions; ++t) {
    int group = 0;
    for (int b = 0; b < n_bits; ++b) {
      const std::size_t bit = t * n_bits + b;
      group = group << 1 | (stream[bit / 8] >> (7 - bit % 8) & 1);
    }
    channels[order[t]] = std::uint8_t((t * 37 & 0xff << n_bits) | group);
  }

  Image secret;
  try {
    secret = codec::decode_stego(image, key, n_bits);
  } catch (const Error &) {
    expect(!usable, "a usable planted payload was refused");
    return;
  }
  expect(usable, "an unusable planted payload was accepted");
  expect(std::uint64_t(secret.height()) == read_be32(&stream[0]) &&
             std::uint64_t(secret.width()) == read_be32(&stream[4]) &&
             secret.mode() == (stream[8] == 1 ? Mode::L : Mode::RGB),
         "the hidden image has another size or mode than its header");
  expect(std::equal(secret.pixels().begin(), secret.pixels().end(), stream.begin() + 41,
                    stream.begin() + std::ptrdiff_t(end)),
         "the hidden image's pixels differ from the payload");
}

// encode_stego then decode_stego with the same key and depth: the secret comes back exactly
// (grey stays grey, anything else as RGB) and the cover keeps its upper bits.
void round_trip(int width, int height, Mode cover_mode, int n_bits, const std::string &key,
                Input &input) {
  const int secret_width = 1 + input.byte() % 8, secret_height = 1 + input.byte() % 8;
  const Mode mode = all_modes[input.byte() % all_modes.size()];
  const Image secret =
      image_from(secret_width, secret_height, mode,
                 input.take(std::size_t(secret_width) * secret_height * bytes_per_pixel(mode)));
  const Image cover = image_from(width, height, cover_mode, input.rest());
  Image stego;
  try {
    stego = codec::encode_stego(cover, secret, key, n_bits);
  } catch (const Error &) {
    return; // too large, or a key that is not UTF-8
  }
  const Image cover_rgb = convert(cover, Mode::RGB);
  expect(stego.width() == cover.width() && stego.height() == cover.height() &&
             stego.mode() == Mode::RGB,
         "the stego image has another size or mode than the cover");
  const std::uint8_t keep = std::uint8_t(0xff << n_bits);
  for (std::size_t i = 0; i < stego.pixels().size(); ++i)
    expect((stego.pixels()[i] & keep) == (cover_rgb.pixels()[i] & keep),
           "embedding changed a cover bit above the bit depth");
  const Image back = codec::decode_stego(stego, key, n_bits);
  expect(back == (mode == Mode::L ? secret : convert(secret, Mode::RGB)),
         "the secret did not come back as embedded");
}

} // namespace

void pdf_reader(std::span<const std::uint8_t> bytes) {
  static const TempFile file;
  const std::string &path = file.write(bytes);
  try {
    for (const Image &image : pdf::extract_images_from_pdf(path))
      expect(!image.empty(), "the reader returned an empty image");
  } catch (const Error &) {
  }
}

void load_image(std::span<const std::uint8_t> bytes) {
  try {
    const imageio::ImageFile file = imageio::load_image(bytes, "the fuzz input");
    expect(!file.image.empty(), "an empty image was loaded");
    expect(!file.format.empty(), "an image was loaded without a format name");
    // A few bytes of JPEG or GIF may rightly declare hundreds of MB of pixels; a copy of those
    // would only bring the fuzzer nearer its memory limit.
    if (file.image.pixel_count() <= (1u << 22))
      convert(file.image, Mode::RGB);
  } catch (const Error &) {
  }
}

void mark_detector(std::span<const std::uint8_t> bytes) {
  try {
    const imageio::ImageFile file = imageio::load_image(bytes, "the fuzz input");
    const mark::Detection found = mark::detect(file.image, "k");
    expect(found.false_alarm >= 0 && found.false_alarm <= 1, "a false alarm outside 0 to 1");
    expect(found.found == (found.false_alarm < mark::found_below),
           "found does not follow the false alarm");
    expect(found.found || !found.id, "a number read without a mark");
    expect(std::isfinite(found.scale) && std::isfinite(found.offset_x) &&
               std::isfinite(found.offset_y),
           "a scale or offset that is not a number");
  } catch (const Error &) {
  }
}

// Byte 0: bits 0-1 the bit depth - 1, bits 2-3 the form (0 and 1 raw pixels, 2 a planted
// payload, 3 a round trip: the secret's width, height and mode from the next three bytes, then its
// pixels, then the cover's), bits 4-6 the image's mode. Bytes 1 and 2: width and height - 1
// (up to 48). Byte 3: the key's length (up to 31), then the key, then the rest for the form.
void decode_stego(std::span<const std::uint8_t> bytes) {
  Input input(bytes);
  const std::uint8_t control = input.byte();
  const int n_bits = 1 + (control & 3);
  const int form = control >> 2 & 3;
  const Mode mode = all_modes[control >> 4 & 7];
  const int width = 1 + input.byte() % 48, height = 1 + input.byte() % 48;
  const auto key_bytes = input.take(input.byte() % 32);
  const std::string key(key_bytes.begin(), key_bytes.end());

  if (form == 2)
    return planted_payload(width, height, n_bits, key, input);
  if (form == 3)
    return round_trip(width, height, mode, n_bits, key, input);
  const Image image = image_from(width, height, mode, input.rest());
  try {
    const Image secret = codec::decode_stego(image, key, n_bits);
    expect(secret.mode() == Mode::L || secret.mode() == Mode::RGB,
           "the hidden image is neither grey nor RGB");
  } catch (const Error &) {
  }
}

void bmp_decoder(std::span<const std::uint8_t> bytes) {
  try {
    const imageio::BmpHeader header = imageio::bmp_header(bytes, "the fuzz input");
    const Image image = imageio::decode_bmp(bytes, "the fuzz input");
    expect(image.width() == header.width && image.height() == header.height &&
               image.mode() == header.mode,
           "the decoded bitmap differs from what its header said");
  } catch (const Error &) {
  }
}

void load_cover(std::span<const std::uint8_t> bytes) {
  static const TempFile file;
  const std::string &path = file.write(bytes);
  try {
    std::pair<int, int> asked;
    const Image page = imageio::load_cover(path, [&](int width, int height) {
      asked = {std::max(1, width / 3), std::max(1, height / 3)};
      return std::optional(asked);
    });
    expect(page.mode() == Mode::RGB, "a page is not RGB");
    expect(std::pair(page.width(), page.height()) == asked,
           "a page is not of the size it was reduced to");
  } catch (const Error &) {
  }
}

void reveal_search(std::span<const std::uint8_t> bytes) {
  const std::string name = "the fuzz input";
  try {
    pdf::Document document(std::vector(bytes.begin(), bytes.end()), name);
    const protect::Revealed found =
        protect::reveal(document, name, "", {.n_bits = 0, .search = true});
    expect(found.n_bits >= 1 && found.n_bits <= 4, "a secret was found at no bit depth");
    expect(!found.where.objects.empty(), "a secret was found nowhere");
  } catch (const Error &) {
  }
}

namespace {

// The sides an image may declare: ordinary ones, sizes far above any data the input gives, and
// nonsense.
constexpr std::array<long long, 12> declared_sides = {1,    2,     3,     16,         100, 640,
                                                      4096, 13000, 65535, 2147483647, 0,   -1};

// The sides of a small cover come first: at most 100 x 100 pixels, whose order for a key is made
// in a moment.
constexpr std::size_t small_sides = 5;

// The most bytes of samples an image of the built documents holds: larger declared sizes get
// short data, as do the documents this target is for.
constexpr std::size_t most_sample_bytes = std::size_t(1) << 20;

// A page of 16 x 12 pixels with a secret for the key at depth 1, made once for each key.
const std::string &secret_page(const std::string &key) {
  const auto made = [](const std::string &for_key) {
    return fixtures::pdf_image(codec::encode_stego(fixtures::noise_image(16, 12, Mode::RGB, 1),
                                                   fixtures::noise_image(2, 2, Mode::L, 2), for_key,
                                                   1));
  };
  static const std::string keyed = made("k"), plain = made("");
  return key.empty() ? plain : keyed;
}

// `size` zero bytes, deflated, made once for each size: the sides, colours and depths above give
// a few thousand at most, and deflating a MiB for every image took 6% of pdf_structure's time.
const std::string &deflated_zeros(std::size_t size) {
  static std::unordered_map<std::size_t, std::string> made;
  auto found = made.find(size);
  if (found == made.end())
    found = made.emplace(size, fixtures::zlib(std::string(size, '\0'), 9)).first;
  return found->second;
}

// An image XObject from five bytes: width, height, how its data is stored, its colour and depth,
// and a length. With a key, its sides are those of a small cover.
std::string built_image(Input &input, const std::string &key) {
  const std::size_t sides = key.empty() ? declared_sides.size() : small_sides;
  const long long width = declared_sides[input.byte() % sides];
  const long long height = declared_sides[input.byte() % sides];
  const int kind = input.byte() % 6, colour = input.byte(), length = input.byte();
  if (kind == 5)
    return secret_page(key);
  const char *spaces[] = {"/DeviceRGB", "/DeviceGray", "/DeviceCMYK"};
  const int components[] = {3, 1, 4}, depths[] = {8, 1, 16};
  const int space = colour % 3, depth = depths[colour / 3 % 3];
  const bool predicted = colour & 0x10;
  const auto row_bytes = std::uint64_t((std::max(0LL, width) * components[space] * depth + 7) / 8 +
                                       (predicted ? 1 : 0));
  const auto sample_bytes =
      std::min<std::uint64_t>(row_bytes * std::uint64_t(std::max(0LL, height)), most_sample_bytes);
  std::string entries = "/Subtype /Image /Width " + std::to_string(width) + " /Height " +
                        std::to_string(height) + " /ColorSpace " + spaces[space] +
                        " /BitsPerComponent " + std::to_string(depth);
  std::string data;
  if (kind == 3) { // stored as it is
    data.assign(sample_bytes, '\0');
  } else if (kind == 2) { // noise of a length a large image could inflate from
    std::uint32_t next = std::uint32_t(length) * 2654435761U;
    for (std::size_t i = 0; i < std::size_t(length) * 256 + 1;
         ++i, next = next * 1103515245 + 12345)
      data += char(next >> 24);
  } else {
    data = deflated_zeros(sample_bytes);
    if (kind == 1) // truncated
      data.resize(data.size() * std::size_t(length) / 256);
  }
  if (kind != 3)
    entries += " /Filter /FlateDecode";
  if (predicted)
    entries += " /DecodeParms << /Predictor 15 /Colors " + std::to_string(components[space]) +
               " /BitsPerComponent " + std::to_string(depth) + " /Columns " +
               std::to_string(std::max(1LL, width)) + " >>";
  return fixtures::pdf_stream(entries, data);
}

struct BuiltDocument {
  std::vector<std::uint8_t> bytes;
  std::size_t images = 0;
};

// A count from one byte: mostly small, now and then up to about `most`.
std::size_t built_count(Input &input, std::size_t most) {
  const std::uint8_t byte = input.byte();
  return byte < 192 ? byte % 16 : std::size_t(byte - 191) * most / 64;
}

// See pdf_structure in entries.hpp for what the bytes choose.
BuiltDocument built_document(Input &input, const std::string &key) {
  const std::size_t pages = 1 + built_count(input, 400);
  const std::size_t fan_out = 2 + input.byte() % 63;
  // Each page's own resources, one shared dictionary, resources inherited from the root (a
  // dictionary within it), or each page's own resources naming one shared XObject dictionary.
  const int sharing = input.byte() % 4;
  const std::size_t forms = built_count(input, 800);
  const std::size_t hub = std::min(forms ? forms - 1 : 0, built_count(input, 800));
  const std::size_t links = input.byte() % 4;
  const std::uint8_t naming = input.byte();
  const std::size_t images = 1 + input.byte() % 4;

  // 1 the catalog, 2 the root of the page tree, 3 and 4 shared resources and XObjects, then the
  // images, the forms, and the pages and nodes below the root.
  std::vector<std::string> objects(4);
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  const auto ref = [](std::size_t number) { return " " + std::to_string(number) + " 0 R"; };
  const std::size_t first_image = 5, first_form = first_image + images;
  for (std::size_t i = 0; i < images; ++i)
    objects.push_back(built_image(input, key));
  for (std::size_t i = 0; i < forms; ++i) {
    std::string named;
    for (std::size_t t = 0; t < (i == 0 ? hub : links); ++t)
      named += " /F" + std::to_string(t) +
               ref(first_form + (i == 0 ? 1 + t : (i * 7 + t * 13 + 1) % forms));
    if (naming & 4)
      named += " /Im0" + ref(first_image + i % images);
    objects.push_back(fixtures::pdf_form(named));
  }
  const auto page_xobjects = [&](std::size_t page) {
    std::string named;
    if ((naming & 1) && forms)
      named += " /Fm0" + ref(first_form);
    if (naming & 2)
      named += " /Im0" + ref(first_image + page % images);
    return "<<" + named + " >>";
  };
  objects[2] = "<< /XObject 4 0 R >>";
  objects[3] = page_xobjects(0);
  const char *page_resources[] = {"", " /Resources 3 0 R", "", " /Resources << /XObject 4 0 R >>"};

  // Nodes of up to fan_out kids, pages numbered in tree order.
  std::size_t next_page = 0;
  const std::function<void(std::size_t, std::size_t, std::size_t)> node = [&](std::size_t slot,
                                                                              std::size_t parent,
                                                                              std::size_t count) {
    std::string kids;
    const std::size_t share = (count + fan_out - 1) / fan_out;
    for (std::size_t left = count; left > 0;) {
      const std::size_t here = count <= fan_out ? 1 : std::min(share, left);
      left -= here;
      objects.emplace_back();
      const std::size_t kid = objects.size();
      kids += ref(kid);
      if (count <= fan_out) {
        const std::size_t page = next_page++;
        objects[kid - 1] = "<< /Type /Page /Parent" + ref(slot) + " /MediaBox [0 0 1 1]" +
                           (sharing == 0 ? " /Resources << /XObject " + page_xobjects(page) + " >>"
                                         : std::string(page_resources[sharing])) +
                           " >>";
      } else {
        node(kid, slot, here);
      }
    }
    objects[slot - 1] =
        "<< /Type /Pages" + (parent ? " /Parent" + ref(parent) : "") +
        (slot == 2 && sharing == 2 ? " /Resources << /XObject " + page_xobjects(0) + " >>" : "") +
        " /Kids [" + kids + " ] /Count " + std::to_string(count) + " >>";
  };
  node(2, 0, pages);
  return {fixtures::bytes_of(fixtures::pdf_document(objects)), images};
}

// Neither a walk nor a reveal of a built document reaches the budget of steps: each of its
// namings takes bytes of its own.
void expect_within_budget(const Error &error) {
  expect(std::string_view(error.what()).find("name more than") == std::string_view::npos,
         std::string("a built document was refused for its size: ") + error.what());
}

// The data that deflate_round_trip compresses. Byte 0 at 0: the rest as it is. Otherwise the rest
// is runs: each pair of bytes (value, n) gives value n × byte 0 times, up to 256 KiB in all, so
// that a short input can fill many blocks with counts of any shape.
std::vector<std::uint8_t> deflate_data(Input &input) {
  const std::size_t scale = input.byte();
  const auto rest = input.rest();
  if (scale == 0)
    return {rest.begin(), rest.end()};
  constexpr std::size_t most = std::size_t(1) << 18;
  std::vector<std::uint8_t> data;
  for (std::size_t at = 0; at + 2 <= rest.size() && data.size() < most; at += 2)
    data.resize(data.size() + std::min(rest[at + 1] * scale, most - data.size()), rest[at]);
  return data;
}

} // namespace

void deflate_round_trip(std::span<const std::uint8_t> bytes) {
  Input input(bytes);
  const auto data = deflate_data(input);
  const auto compressed = compress::zlib_huffman_only(data);
  // A block is coded only when that is smaller than storing it, which takes at most 6 bytes
  // besides its own; then the zlib header, a byte of padding and the check value.
  const std::size_t blocks = std::max<std::size_t>(1, (data.size() + 16383) / 16384);
  expect(compressed.size() <= data.size() + 6 * blocks + 2 + 1 + 4,
         "the stream is larger than the data stored");

  std::vector<std::uint8_t> by_zlib(data.size() + 1);
  uLongf produced = uLongf(by_zlib.size());
  uLong used = uLong(compressed.size());
  expect(uncompress2(by_zlib.data(), &produced, compressed.data(), &used) == Z_OK &&
             produced == data.size() && used == compressed.size() &&
             std::equal(data.begin(), data.end(), by_zlib.begin()),
         "zlib does not give back the data");
  std::vector<std::uint8_t> by_libdeflate(data.size());
  expect(compress::inflate_zlib(compressed, by_libdeflate) && by_libdeflate == data,
         "libdeflate does not give back the data");
}

void pdf_structure(std::span<const std::uint8_t> bytes) {
  Input input(bytes);
  const std::uint8_t control = input.byte();
  const bool search = control & 1;
  const std::string key = control & 2 ? "k" : "";
  BuiltDocument built = built_document(input, key);
  const std::string name = "the fuzz input";
  std::optional<pdf::Document> document;
  try {
    document.emplace(std::move(built.bytes), name);
  } catch (const Error &error) {
    expect_within_budget(error);
    return;
  }
  try {
    std::size_t offered = 0;
    document->visit_images(
        pdf::Walk::everything, [&](const pdf::DocumentImage &image, const auto &decode) {
          expect(++offered <= built.images, "a search offered an image twice");
          try {
            const Image pixels = decode();
            expect(image.width == 0 ||
                       (pixels.width() == image.width && pixels.height() == image.height),
                   "an image decoded to another size than it was given with");
          } catch (const Error &) {
          }
          return false;
        });
  } catch (const Error &error) {
    expect_within_budget(error);
  }
  try {
    protect::reveal(*document, name, key, {.n_bits = 1, .search = search});
  } catch (const Error &error) {
    expect_within_budget(error);
  }
}

std::span<const Target> targets() {
  static const Target list[] = {
      {"pdf_reader", pdf_reader},       {"load_image", load_image},
      {"bmp_decoder", bmp_decoder},     {"load_cover", load_cover},
      {"reveal_search", reveal_search}, {"decode_stego", decode_stego},
      {"pdf_structure", pdf_structure}, {"deflate_round_trip", deflate_round_trip},
      {"mark_detector", mark_detector}};
  return list;
}

} // namespace kavlen::fuzz
