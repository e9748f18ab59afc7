#include "pdf/file_source.hpp"

#include "core/error.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace kavlen::pdf {

FileSource::FileSource(int descriptor, std::string name)
    : descriptor_(descriptor), name_(std::move(name)) {
  struct stat status {};
  if (::fstat(descriptor_, &status) != 0 || S_ISDIR(status.st_mode)) {
    const int error = S_ISDIR(status.st_mode) ? EISDIR : errno;
    ::close(descriptor_);
    throw std::runtime_error(system_reason(error));
  }
  size_ = status.st_size;
}

FileSource::~FileSource() { ::close(descriptor_); }

size_t FileSource::read_at(char *out, size_t length, qpdf_offset_t offset) {
  size_t done = 0;
  while (done < length) {
    const ssize_t got =
        ::pread(descriptor_, out + done, length - done, off_t(offset) + off_t(done));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      throw std::runtime_error(system_reason(errno));
    if (got == 0)
      break;
    done += size_t(got);
  }
  return done;
}

void FileSource::seek(qpdf_offset_t offset, int whence) {
  qpdf_offset_t base = 0;
  if (whence == SEEK_CUR) {
    base = position_;
  } else if (whence == SEEK_END) {
    base = size_;
  }
  if (base + offset < 0)
    throw std::runtime_error("seek before the start of " + name_);
  position_ = base + offset;
}

size_t FileSource::read(char *out, size_t length) {
  last_offset = position_;
  length = size_t(std::clamp<qpdf_offset_t>(size_ - position_, 0, qpdf_offset_t(length)));
  size_t done = 0;
  // Long reads (stream data) go to the file directly; short ones through the block, which is
  // aligned so that reads just before the last one (a search backwards) find it too.
  if (length >= size_t(block_size)) {
    done = read_at(out, length, position_);
  } else {
    while (done < length) {
      const qpdf_offset_t at = position_ + qpdf_offset_t(done);
      if (at < block_start_ || at >= block_start_ + qpdf_offset_t(block_length_)) {
        const qpdf_offset_t start = at / block_size * block_size;
        const size_t got =
            read_at(block_.data(), size_t(std::min(block_size, size_ - start)), start);
        if (start + qpdf_offset_t(got) <= at)
          break; // the file ends sooner than it did when it was opened
        block_start_ = start;
        block_length_ = got;
      }
      const size_t from = size_t(at - block_start_);
      const size_t count = std::min(length - done, block_length_ - from);
      std::memcpy(out + done, block_.data() + from, count);
      done += count;
    }
  }
  position_ += qpdf_offset_t(done);
  return done;
}

void FileSource::unreadCh(char) {
  if (position_ > 0)
    --position_;
}

qpdf_offset_t FileSource::findAndSkipNextEOL() {
  // As qpdf's own file source does: the offset of the next end of line, or of the end of the
  // file, and the position after the run of line-end characters there.
  char piece[4096];
  for (;;) {
    const qpdf_offset_t start = position_;
    const size_t length = read(piece, sizeof piece);
    if (length == 0)
      return position_;
    const char *end =
        std::find_if(piece, piece + length, [](char c) { return c == '\r' || c == '\n'; });
    if (end == piece + length)
      continue;
    const qpdf_offset_t found = start + (end - piece);
    position_ = found + 1;
    char next = 0;
    while (read(&next, 1) == 1) {
      if (next != '\r' && next != '\n') {
        unreadCh(next);
        break;
      }
    }
    return found;
  }
}

} // namespace kavlen::pdf
