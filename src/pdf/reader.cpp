#include "pdf/reader.hpp"

#include "core/error.hpp"
#include "core/file.hpp"
#include "core/workers.hpp"
#include "pdf/file_source.hpp"
#include "pdf/image_stream.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <set>
#include <string_view>
#include <utility>

#include <fcntl.h>

namespace kavlen::pdf {
namespace {

Error read_error(const std::string &path, const std::string &reason) {
  return Error("cannot read PDF '" + path + "': " + reason);
}

// How far into a file its header may start.
constexpr std::size_t header_room = 1024;

// Nested forms deeper than this are not entered: real documents nest a few levels at most.
constexpr int deepest_form = 8;

QPDFObjectHandle xobjects_of(QPDFObjectHandle resources) {
  return resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
}

bool has_subtype(QPDFObjectHandle object, const char *subtype) {
  return object.isStream() && object.getDict().getKey("/Subtype").isNameAndEquals(subtype);
}

// What a walk of the pages and forms has met, so that its work grows no faster than the
// document: each page tree node and each form is entered once, and so are resources that many
// pages or forms share (one indirect dictionary, or one inherited from a page tree node). The
// entries read are counted too: a document naming more objects than it has bytes, which only the
// compression of an object stream could hide, is refused.
class Walked {
public:
  explicit Walked(std::uint64_t document_bytes) : most_steps_(document_bytes + (1 << 16)) {}

  // Counts one entry read (a page tree kid or a named XObject).
  void step() {
    if (++steps_ > most_steps_)
      throw Error("its pages and forms name more than " + std::to_string(most_steps_) +
                  " objects, more than a file of its size holds");
  }
  // Whether an object is met for the first time; a direct one always is, as it lies within the
  // one that names it.
  bool first_time(const QPDFObjectHandle &object) {
    return !object.isIndirect() || met_.insert(object.getObjGen()).second;
  }
  // The XObject dictionary of resources met for the first time, or null.
  QPDFObjectHandle new_xobjects(QPDFObjectHandle resources) {
    if (!resources.isDictionary() || !first_time(resources))
      return QPDFObjectHandle::newNull();
    auto xobjects = resources.getKey("/XObject");
    return xobjects.isDictionary() && first_time(xobjects) ? xobjects : QPDFObjectHandle::newNull();
  }

private:
  std::uint64_t steps_ = 0;
  std::uint64_t most_steps_;
  std::set<QPDFObjGen> met_;
};

using Forms = std::vector<std::pair<std::string, QPDFObjectHandle>>; // with their names

// The place of the object named `name` in the resources at `where`.
ImageLocation inside(ImageLocation where, const std::string &name) {
  where.objects.push_back(name);
  return where;
}

// Adds the images that an XObject dictionary at `where` names to out, in name order, and gives
// the forms it names.
Forms list_images(QPDFObjectHandle xobjects, const ImageLocation &where, Walked &walked,
                  std::vector<ImageStream> &out) {
  Forms forms;
  if (!xobjects.isDictionary())
    return forms;
  for (auto &[name, object] : xobjects.getDictAsMap()) {
    walked.step();
    if (has_subtype(object, "/Image"))
      out.emplace_back(inside(where, name), object);
    else if (has_subtype(object, "/Form"))
      forms.emplace_back(name, object);
  }
  return forms;
}

// Adds the images inside forms to out: forms in name order, nested ones depth first, each form
// once in a walk.
void list_form_images(const Forms &forms, const ImageLocation &where, int depth, Walked &walked,
                      std::vector<ImageStream> &out) {
  if (depth > deepest_form)
    return;
  for (const auto &[name, named] : forms) {
    QPDFObjectHandle form = named; // qpdf's accessors are not const
    if (!walked.first_time(form))
      continue;
    const ImageLocation in_form = inside(where, name);
    const Forms nested =
        list_images(walked.new_xobjects(form.getDict().getKey("/Resources")), in_form, walked, out);
    list_form_images(nested, in_form, depth + 1, walked, out);
  }
}

// Resources as the pages below a page tree node inherit them.
struct Inherited {
  QPDFObjectHandle resources;
  bool looked_at = false;
};

// A page tree node on the way to a page: the next kid to visit, and the resources its pages
// inherit unless they have their own.
struct TreeNode {
  QPDFObjectHandle node;
  int next = 0;
  std::shared_ptr<Inherited> inherited;
};

// Walks the page tree depth first, in the order viewers number the pages, calling visit with each
// page's XObject dictionary, or null when its resources were looked at before, until it returns
// true. Only the nodes on the way are read, so the first page of a long document costs no more
// than that of a short one. A node met again (a loop) is passed over.
void walk_pages(QPDF &pdf, Walked &walked,
                const std::function<bool(const QPDFObjectHandle &xobjects)> &visit) {
  std::vector<TreeNode> path;
  auto root = pdf.getRoot().getKey("/Pages");
  if (!root.isDictionary() || !walked.first_time(root))
    return;
  const auto inherited = [](QPDFObjectHandle node, const TreeNode *parent) {
    auto own = node.getKey("/Resources");
    return parent && own.isNull() ? parent->inherited : std::make_shared<Inherited>(Inherited{own});
  };
  path.push_back({root, 0, inherited(root, nullptr)});
  while (!path.empty()) {
    auto &[node, next, resources] = path.back();
    auto kids = node.getKey("/Kids");
    if (!kids.isArray()) {
      const auto page = resources;
      path.pop_back();
      const bool fresh = !std::exchange(page->looked_at, true);
      if (visit(fresh ? walked.new_xobjects(page->resources) : QPDFObjectHandle::newNull()))
        return;
      continue;
    }
    if (next >= kids.getArrayNItems()) {
      path.pop_back();
      continue;
    }
    walked.step();
    auto kid = kids.getArrayItem(next++);
    if (kid.isDictionary() && walked.first_time(kid))
      path.push_back({kid, 0, inherited(kid, &path.back())});
  }
}

// Every naming of an image gives an image of its own, also where many pages name the same one:
// a small file could ask for more memory than any machine has. Such repeats may add at most the
// pixels of one image of the largest size; this is checked before anything is decoded.
void check_repeats(const std::vector<ImageStream> &images) {
  std::set<QPDFObjGen> seen;
  std::uint64_t repeated = 0;
  for (const auto &image : images) {
    if (seen.insert(image.stream().getObjGen()).second)
      continue;
    repeated += image.declared_pixels();
    if (repeated > max_image_pixels)
      throw Error(location_text(image.where()) +
                  ": the pages name the same images over and over, more than " +
                  std::to_string(max_image_pixels) + " pixels of repeats");
  }
}

std::vector<Image> read_images(QPDF &pdf, std::uint64_t document_bytes) {
  std::vector<ImageStream> pending;
  Walked walked(document_bytes); // counts the steps only: every naming gives an image
  int page_number = 0;
  for (auto &page : pdf.getAllPages()) {
    const auto resources = QPDFPageObjectHelper(page).getAttribute("/Resources", false);
    list_images(xobjects_of(resources), {++page_number, {}}, walked, pending);
  }
  check_repeats(pending);
  for (auto &image : pending)
    image.prepare();
  for_each_index(pending.size(), [&](std::size_t i) { pending[i].decode_direct(); });
  std::vector<Image> images;
  images.reserve(pending.size());
  for (auto &image : pending)
    images.push_back(image.take());
  return images;
}

// Runs body on an opened document, wording qpdf's failures for the path.
template <typename Body>
void with_read_errors(const std::string &path, bool has_header, Body body) {
  try {
    body();
  } catch (const QPDFExc &error) {
    if (error.getErrorCode() == qpdf_e_password)
      throw read_error(path, "the document is protected by a password");
    throw read_error(path, has_header ? error.getMessageDetail() : "not a PDF file");
  } catch (const std::bad_alloc &) {
    throw read_error(path, "not enough memory to read it");
  } catch (const std::exception &error) {
    throw read_error(path, error.what());
  }
}

} // namespace

bool has_pdf_header(std::string_view head) {
  return head.substr(0, header_room).find("%PDF-") != std::string_view::npos;
}

bool file_has_pdf_header(const std::string &path, const std::string &what) {
  const auto start = read_file(path, what, header_room);
  return has_pdf_header(
      std::string_view(reinterpret_cast<const char *>(start.data()), start.size()));
}

struct Document::State {
  std::string path; // as messages name the document
  const std::atomic<bool> *stop = nullptr;
  std::vector<std::uint8_t> bytes; // the document, when it is read from memory
  Buffer view;                     // of bytes, for qpdf
  std::uint64_t size = 0;          // in bytes
  bool has_header = false;
  QPDF pdf;

  // Parses the document that source reads, of `source_size` bytes.
  void open(const std::shared_ptr<InputSource> &source, std::uint64_t source_size) {
    size = source_size;
    if (size == 0)
      throw read_error(path, "the file is empty");
    char head[header_room];
    const std::size_t head_size = source->read(head, sizeof head);
    source->rewind();
    has_header = has_pdf_header(std::string_view(head, head_size));
    pdf.setSuppressWarnings(true);
    with_read_errors(path, has_header, [&] { pdf.processInputSource(source); });
  }
};

Document::Document(const std::string &path) : Document(path, path) {}

Document::Document(const std::string &path, const std::string &name)
    : state_(std::make_unique<State>()) {
  state_->path = name;
  if (path.empty())
    throw read_error(name, "no file name given");
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0)
    throw read_error(name, system_reason(errno));
  std::shared_ptr<FileSource> source;
  try {
    source = std::make_shared<FileSource>(descriptor, name);
  } catch (const std::exception &error) {
    throw read_error(name, error.what());
  }
  state_->open(source, std::uint64_t(source->size()));
}

Document::Document(std::vector<std::uint8_t> bytes, const std::string &name)
    : state_(std::make_unique<State>()) {
  state_->path = name;
  state_->bytes = std::move(bytes);
  // qpdf reads the bytes where they are, for as long as the state keeps them.
  state_->view = Buffer(state_->bytes.data(), state_->bytes.size());
  state_->open(std::make_shared<BufferInputSource>(name, &state_->view), state_->bytes.size());
}

Document::~Document() = default;

void Document::stop_when(const std::atomic<bool> *flag) { state_->stop = flag; }

void Document::visit_images(
    Walk walk,
    const std::function<bool(const DocumentImage &image, const std::function<Image()> &decode)>
        &visit) {
  const auto read = [&](auto body) { with_read_errors(state_->path, state_->has_header, body); };
  Walked walked(state_->size);
  std::set<QPDFObjGen> tried;
  std::exception_ptr from_visitor; // passed on as it is, after the walk
  int number = 0;
  read([&] {
    walk_pages(state_->pdf, walked, [&](const QPDFObjectHandle &xobjects) {
      const ImageLocation where{++number, {}};
      std::vector<ImageStream> images;
      const Forms forms = list_images(xobjects, where, walked, images);
      if (walk == Walk::everything || images.empty())
        list_form_images(forms, where, 1, walked, images);
      for (ImageStream &image : images) {
        if (walk == Walk::everything && !tried.insert(image.stream().getObjGen()).second)
          continue;
        // Prepared first, so that the size given is one the image's data can hold; a failure is
        // the decoder's to report.
        std::exception_ptr unprepared;
        try {
          image.prepare();
        } catch (...) {
          unprepared = std::current_exception();
        }
        const auto decode = [&] {
          Image pixels;
          read([&] {
            if (unprepared)
              std::rethrow_exception(unprepared);
            image.decode_direct(state_->stop);
            pixels = image.take();
          });
          return pixels;
        };
        const auto [width, height] = unprepared ? std::pair(0, 0) : image.prepared_size();
        try {
          if (visit({image.where(), image.lossy(), width, height, unprepared ? 8 : image.bits()},
                    decode))
            return true;
        } catch (...) {
          from_visitor = std::current_exception();
          return true;
        }
      }
      return false;
    });
  });
  if (from_visitor)
    std::rethrow_exception(from_visitor);
}

std::vector<Image> extract_images_from_pdf(const std::string &path) {
  Document document(path);
  std::vector<Image> images;
  with_read_errors(path, document.state_->has_header,
                   [&] { images = read_images(document.state_->pdf, document.state_->size); });
  return images;
}

} // namespace kavlen::pdf
