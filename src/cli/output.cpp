/*
 * Collects output in a fixed buffer and writes it to the descriptor when the buffer is full or
 * flushed, remembering the first error. finish() must be called at the end: destroying the stream
 * writes nothing.
 */
#include "cli/output.hpp"

#include "core/file.hpp"

#include <cstdint>
#include <span>

namespace kavlen::cli {

CheckedStream::Buffer::Buffer(int descriptor) : descriptor_(descriptor) {
  setp(held_.data(), held_.data() + held_.size());
}

bool CheckedStream::Buffer::drain() {
  const std::span bytes(reinterpret_cast<const std::uint8_t *>(pbase()),
                        std::size_t(pptr() - pbase()));
  // The buffer is emptied even after an error, so later output still finds room and is dropped.
  setp(held_.data(), held_.data() + held_.size());
  if (!error_ && !bytes.empty())
    error_ = write_all(descriptor_, bytes);
  return error_ == 0;
}

CheckedStream::Buffer::int_type CheckedStream::Buffer::overflow(int_type c) {
  if (!drain())
    return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof()))
    sputc(traits_type::to_char_type(c));
  return traits_type::not_eof(c);
}

int CheckedStream::Buffer::sync() { return drain() ? 0 : -1; }

CheckedStream::CheckedStream(int descriptor) : std::ostream(&buffer_), buffer_(descriptor) {}

int CheckedStream::finish() {
  flush();
  return buffer_.error();
}

} // namespace kavlen::cli
