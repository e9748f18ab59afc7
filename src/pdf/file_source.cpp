#include "pdf/file_source.hpp"

#include "core/error.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace kavlen::pdf {

FileSource::FileSource(int descriptor, std::string name)
    : descriptor_(descriptor), name_(std::move(name)) {
  struct stat status {};
  if (::fstat(descriptor_, &status) != 0 || S_ISDIR(status.st_mode)) {
    const int error = S_ISDIR(status.st_mode) ? EISDIR : errno;
    ::close(descriptor_);
    throw Error(system_reason(error));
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
      throw Error(system_reason(errno));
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
    throw Error("seek before the start of " + name_);
  position_ = base + offset;
}

bool FileSource::hold(qpdf_offset_t at) {
  if (at >= block_start_ && at < block_start_ + qpdf_offset_t(block_length_))
    return true;
  if (at >= size_)
    return false;
  // Aligned, so that reads just before the last one (a search backwards) find it too.
  const qpdf_offset_t start = at / block_size * block_size;
  const size_t got = read_at(block_.data(), size_t(std::min(block_size, size_ - start)), start);
  block_start_ = start;
  block_length_ = got;
  return start + qpdf_offset_t(got) > at; // else the file ends sooner than when it was opened
}

size_t FileSource::read(char *out, size_t length) {
  last_offset = position_;
  length = size_t(std::clamp<qpdf_offset_t>(size_ - position_, 0, qpdf_offset_t(length)));
  size_t done = 0;
  // Long reads (stream data) go to the file directly; short ones through the block.
  if (length >= size_t(block_size)) {
    done = read_at(out, length, position_);
  } else {
    while (done < length && hold(position_ + qpdf_offset_t(done))) {
      const size_t from = size_t(position_ + qpdf_offset_t(done) - block_start_);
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
  // file, and the position after the run of line-end characters there. The search stays in the
  // block while it can: reading on past its end for every line of a cross-reference table that
  // ends near it read the two blocks in turn, hundreds of times in a long document.
  for (;;) {
    last_offset = position_;
    if (!hold(position_))
      return position_;
    const char *from = block_.data() + (position_ - block_start_);
    const char *stop = block_.data() + block_length_;
    const char *end = std::find_if(from, stop, [](char c) { return c == '\r' || c == '\n'; });
    position_ = block_start_ + (end - block_.data());
    if (end == stop)
      continue;
    const qpdf_offset_t found = position_;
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
