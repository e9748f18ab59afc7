#include "pdf/pdf.hpp"

#include "core/error.hpp"
#include "core/workers.hpp"
#include "pdf/file_source.hpp"
#include "pdf/image_stream.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <set>
#include <string_view>

#include <fcntl.h>

namespace kavlen::pdf {
namespace {

Error read_error(const std::string &path, const std::string &reason) {
  return Error("cannot read PDF '" + path + "': " + reason);
}

// Nested forms deeper than this are not entered: real documents nest a few levels at most.
constexpr int deepest_form = 8;

QPDFObjectHandle xobjects_of(QPDFObjectHandle resources) {
  return resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
}

bool has_subtype(QPDFObjectHandle object, const char *subtype) {
  return object.isStream() && object.getDict().getKey("/Subtype").isNameAndEquals(subtype);
}

// The image XObjects that resources name, in name order.
void list_images(const QPDFObjectHandle &resources, const std::string &where,
                 std::vector<ImageStream> &out) {
  auto xobjects = xobjects_of(resources);
  if (!xobjects.isDictionary())
    return;
  for (auto &[name, object] : xobjects.getDictAsMap())
    if (has_subtype(object, "/Image"))
      out.emplace_back(where + " image " + name, object);
}

// The images inside the forms that resources name: forms in name order, nested ones depth first.
void list_form_images(const QPDFObjectHandle &resources, const std::string &where, int depth,
                      std::set<QPDFObjGen> &forms, std::vector<ImageStream> &out) {
  auto xobjects = xobjects_of(resources);
  if (!xobjects.isDictionary() || depth > deepest_form)
    return;
  for (auto &[name, object] : xobjects.getDictAsMap()) {
    if (!has_subtype(object, "/Form") || !forms.insert(object.getObjGen()).second)
      continue;
    const auto form_resources = object.getDict().getKey("/Resources");
    const std::string inside = where + " form " + name;
    list_images(form_resources, inside, out);
    list_form_images(form_resources, inside, depth + 1, forms, out);
  }
}

// Walks the page tree depth first, in the order viewers number the pages, calling visit for each
// page until it returns true. Only the nodes on the way are read, so the first page of a long
// document costs no more than that of a short one. A node met again (a loop) is passed over.
void walk_pages(QPDF &pdf, const std::function<bool(const QPDFObjectHandle &page)> &visit) {
  std::set<QPDFObjGen> seen;
  std::vector<std::pair<QPDFObjectHandle, int>> path; // tree nodes and their next kid
  auto root = pdf.getRoot().getKey("/Pages");
  if (!root.isDictionary())
    return;
  path.emplace_back(root, 0);
  seen.insert(root.getObjGen());
  while (!path.empty()) {
    auto &[node, next] = path.back();
    auto kids = node.getKey("/Kids");
    if (!kids.isArray()) {
      const auto page = node;
      path.pop_back();
      if (visit(page))
        return;
      continue;
    }
    if (next >= kids.getArrayNItems()) {
      path.pop_back();
      continue;
    }
    auto kid = kids.getArrayItem(next++);
    if (kid.isDictionary() && (!kid.isIndirect() || seen.insert(kid.getObjGen()).second))
      path.emplace_back(kid, 0);
  }
}

std::vector<ImageStream> page_images(const QPDFObjectHandle &page, int number, Walk walk) {
  const auto resources = QPDFPageObjectHelper(page).getAttribute("/Resources", false);
  const std::string where = "page " + std::to_string(number);
  std::vector<ImageStream> images;
  list_images(resources, where, images);
  if (walk == Walk::everything || images.empty()) {
    std::set<QPDFObjGen> forms;
    list_form_images(resources, where, 1, forms, images);
  }
  return images;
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
      throw Error(image.where() + ": the pages name the same images over and over, more than " +
                  std::to_string(max_image_pixels) + " pixels of repeats");
  }
}

std::vector<Image> read_images(QPDF &pdf) {
  std::vector<ImageStream> pending;
  int page_number = 0;
  for (auto &page : pdf.getAllPages()) {
    const auto resources = QPDFPageObjectHelper(page).getAttribute("/Resources", false);
    list_images(resources, "page " + std::to_string(++page_number), pending);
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
  } catch (const std::exception &error) {
    throw read_error(path, error.what());
  }
}

} // namespace

bool has_pdf_header(std::string_view head) {
  return head.substr(0, 1024).find("%PDF-") != std::string_view::npos;
}

struct Document::State {
  std::string path;
  bool has_header = false;
  QPDF pdf;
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
  if (source->size() == 0)
    throw read_error(name, "the file is empty");
  char head[1024];
  const std::size_t head_size = source->read(head, sizeof head);
  source->rewind();
  state_->has_header = has_pdf_header(std::string_view(head, head_size));
  state_->pdf.setSuppressWarnings(true);
  with_read_errors(name, state_->has_header, [&] { state_->pdf.processInputSource(source); });
}

Document::~Document() = default;

void Document::visit_images(
    Walk walk,
    const std::function<bool(const DocumentImage &image, const std::function<Image()> &decode)>
        &visit) {
  const auto read = [&](auto body) { with_read_errors(state_->path, state_->has_header, body); };
  std::set<QPDFObjGen> tried;
  std::exception_ptr from_visitor; // passed on as it is, after the walk
  int number = 0;
  read([&] {
    walk_pages(state_->pdf, [&](const QPDFObjectHandle &page) {
      for (ImageStream &image : page_images(page, ++number, walk)) {
        if (walk == Walk::everything && !tried.insert(image.stream().getObjGen()).second)
          continue;
        const auto decode = [&] {
          Image pixels;
          read([&] { pixels = image.decode(); });
          return pixels;
        };
        const auto [width, height] = image.declared_size();
        try {
          if (visit({image.where(), image.lossy(), width, height}, decode))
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
                   [&] { images = read_images(document.state_->pdf); });
  return images;
}

} // namespace kavlen::pdf
