#pragma once

#include <qpdf/InputSource.hh>

#include <array>
#include <string>

namespace kavlen::pdf {

// A file for qpdf to parse, read through a cache of one block. qpdf seeks before nearly every
// read; on a stdio file each of those costs a system call or two, thousands of them for the cross
// reference table of a long document. Here a seek only moves an offset, and reads within the
// block are copies. Takes the open descriptor, which it closes (also when it throws); the file is
// read as long as it was when opened.
class FileSource : public InputSource {
public:
  // Throws Error with the system's reason, also for a folder.
  FileSource(int descriptor, std::string name);
  ~FileSource() override;
  FileSource(const FileSource &) = delete;
  FileSource &operator=(const FileSource &) = delete;

  qpdf_offset_t findAndSkipNextEOL() override;
  std::string const &getName() const override { return name_; }
  qpdf_offset_t size() const { return size_; }
  qpdf_offset_t tell() override { return position_; }
  void seek(qpdf_offset_t offset, int whence) override;
  void rewind() override { position_ = 0; }
  size_t read(char *out, size_t length) override;
  void unreadCh(char) override;

private:
  static constexpr qpdf_offset_t block_size = 64 * 1024;
  // Reads from the file at offset, failing loudly; fewer bytes only at its end.
  size_t read_at(char *out, size_t length, qpdf_offset_t offset);
  // Makes the block the one that holds offset `at`; false when the file ends before it.
  bool hold(qpdf_offset_t at);

  int descriptor_;
  std::string name_;
  qpdf_offset_t size_ = 0; // when opened
  qpdf_offset_t position_ = 0;
  qpdf_offset_t block_start_ = 0; // the block's offset in the file; empty before the first read
  size_t block_length_ = 0;
  std::array<char, block_size> block_{};
};

} // namespace kavlen::pdf
