#include "protect/reveal.hpp"

#include "codec/position_order.hpp"
#include "codec/stego.hpp"
#include "core/error.hpp"
#include "core/workers.hpp"
#include "pdf/reader.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace kavlen::protect {

namespace {

// Throws Cancelled once the flag is set.
void check_cancel(const std::atomic<bool> *cancel) {
  if (cancel && cancel->load(std::memory_order_relaxed))
    throw Cancelled();
}

// The secret of one image, at n_bits or, with 0, the first depth that gives one.
Revealed reveal_image(Image page, const codec::ShuffleDraws &draws, int n_bits,
                      pdf::ImageLocation where, KeepPage keep, const std::atomic<bool> *cancel) {
  Revealed revealed{{}, {}, n_bits, std::move(where)};
  std::optional<codec::KeyedChannels> channels;
  if (keep == KeepPage::yes) {
    revealed.page = std::move(page);
    channels.emplace(revealed.page, draws);
  } else {
    channels.emplace(std::move(page), draws);
  }
  const int first = n_bits ? n_bits : 1, last = n_bits ? n_bits : 4;
  for (int depth = first; depth <= last; ++depth) {
    check_cancel(cancel);
    try {
      revealed.secret = channels->decode(depth);
      revealed.n_bits = depth;
      return revealed;
    } catch (const codec::WrongKey &failure) {
      if (depth < last)
        continue;
      // The channels are in the key's order already: the other depths cost little to try.
      for (int other = 1; n_bits && other <= 4; ++other)
        if (other != n_bits && channels->holds_secret(other))
          throw SecretAtOtherDepth(failure, other);
      throw;
    } catch (const Error &) {
      if (depth < last)
        continue;
      throw;
    }
  }
  return revealed;
}

// The key's draws for one size of image, made on another core. One table at a time: draws for
// another size stop and let go of those held before they start, and so does the end of a reveal.
class KeyDraws {
public:
  KeyDraws(std::string_view key, const std::atomic<bool> *cancel) : key_(key), cancel_(cancel) {}
  ~KeyDraws() { let_go(); }
  KeyDraws(const KeyDraws &) = delete;
  KeyDraws &operator=(const KeyDraws &) = delete;

  // The draws for n values: those held when they are for n, else new ones being made.
  const codec::ShuffleDraws &for_values(std::uint64_t n) {
    if (!draws_ || draws_->values() != n) {
      let_go();
      draws_ = std::make_unique<codec::ShuffleDraws>(key_, n);
      draws_->stop_when(cancel_);
      if (draws_->size() > 0) // none without a key
        making_ = start_beside([draws = draws_.get()] { draws->make(); });
    }
    return *draws_;
  }

private:
  void let_go() {
    if (draws_)
      draws_->stop();
    making_ = {};
    draws_.reset();
  }

  std::string_view key_;
  const std::atomic<bool> *cancel_;
  std::unique_ptr<codec::ShuffleDraws> draws_;
  std::jthread making_;
};

} // namespace

Revealed reveal(pdf::Document &document, const std::string &name, std::string_view key,
                const RevealSettings &settings) {
  check_cancel(settings.cancel);
  document.stop_when(settings.cancel);
  // Named one by one: lambdas cannot capture the names of a structured binding in clang 14.
  const int n_bits = settings.n_bits;
  const bool search = settings.search;
  const KeepPage keep = settings.keep;
  const std::atomic<bool> *cancel = settings.cancel;
  if (n_bits != 0)
    codec::check_bit_depth(n_bits);
  // Checked before any image is tried: a search would otherwise pass over the fault.
  codec::check_key(key);
  std::optional<Revealed> found;
  std::size_t tried = 0, unreadable = 0;
  std::string first_unreadable; // why the first image that could not be decoded failed
  // Kept for the next image of the same size.
  KeyDraws draws(key, cancel);
  const auto try_image = [&](const pdf::DocumentImage &image,
                             const std::function<Image()> &decode) {
    ++tried;
    check_cancel(cancel);
    // The draws depend only on the image's size: for the size it declares, once its data is
    // known to be able to hold that many pixels, they are made while the image is decoded.
    const std::uint64_t declared = std::uint64_t(image.width) * std::uint64_t(image.height);
    if (!key.empty() && declared > 0)
      draws.for_values(declared * 3);
    std::optional<Image> page;
    try {
      page.emplace(decode());
    } catch (const Error &error) {
      check_cancel(cancel); // what failed may be the key's draws, stopped by the cancel
      // A search passes over what cannot be decoded, and says so if nothing is found.
      if (!search)
        throw;
      if (unreadable++ == 0)
        first_unreadable = error.what();
      return false;
    }
    try {
      const std::uint64_t n = page->pixel_count() * 3;
      found =
          reveal_image(std::move(*page), draws.for_values(n), n_bits, image.where, keep, cancel);
    } catch (const SecretAtOtherDepth &) {
      if (!search)
        throw;
    } catch (const codec::WrongKey &) {
      check_cancel(cancel);
      // A search passes over what does not give a secret; otherwise the first image decides,
      // and for one stored lossy the likely cause is said.
      if (!search && image.lossy)
        throw codec::WrongKey("the page image is stored as JPEG, which destroys hidden data");
      if (!search)
        throw;
    } catch (const Error &) {
      check_cancel(cancel);
      if (!search)
        throw;
    }
    return found.has_value() || !search;
  };
  document.visit_images(search ? pdf::Walk::everything : pdf::Walk::own_else_forms, try_image);
  check_cancel(cancel);
  if (found)
    return std::move(*found);
  if (tried == 0)
    throw Error("'" + name + "' holds no image to read a secret from");
  if (unreadable == tried)
    throw Error(
        first_unreadable +
        (tried > 1 ? " (none of the " + std::to_string(tried) + " images can be read)" : ""));
  const std::string unread = unreadable == 0
                                 ? ""
                                 : "; " + std::to_string(unreadable) +
                                       " could not be read, the first: " + first_unreadable;
  throw codec::WrongKey("none of the " + std::to_string(tried) + " images of '" + name +
                        "' holds a secret for this key and bit depth" + unread);
}

Revealed reveal(const std::string &pdf_path, const std::string &name, std::string_view key,
                const RevealSettings &settings) {
  check_cancel(settings.cancel);
  pdf::Document document(pdf_path, name);
  return reveal(document, name, key, settings);
}

} // namespace kavlen::protect
