#include "pdf/file_source.hpp"

#include "support/test_support.hpp"

#include <qpdf/FileInputSource.hh>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <fcntl.h>

namespace kavlen::pdf {
namespace {

constexpr qpdf_offset_t block = 64 * 1024;

// Text lines of every kind of ending around the end of the first block, then a long line to the
// end of the file, which has no line end.
std::string lines_across_a_block() {
  std::string text(std::size_t(block) - 3000, 'a');
  text += '\n';
  const char *endings[] = {"\n", "\r\n", "\r", "\n\n\r\n", "\r\r"};
  for (int i = 0; text.size() < std::size_t(block) + 3000; ++i)
    text += std::to_string(1000000000 + i) + " 00000 n" + endings[i % 5];
  text += std::string(5000, 'z');
  return text;
}

// How many reads this process has made of files, pipes and the like so far; reading the count
// itself takes some.
long read_calls() {
  std::ifstream io("/proc/self/io");
  std::string name;
  long value = 0;
  while (io >> name >> value)
    if (name == "syscr:")
      return value;
  return -1;
}

// Failures reach the reader as the project's one error type, with the system's reason.
TEST(file_source, fails_with_the_reason) {
  test::TempDir dir;
  EXPECT_ERROR(FileSource(::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC), "folder"),
               "Is a directory");
  std::ofstream(dir.file("short.pdf")) << "%PDF-1.7\n";
  FileSource source(::open(dir.file("short.pdf").c_str(), O_RDONLY | O_CLOEXEC), "short.pdf");
  EXPECT_ERROR(source.seek(-1, SEEK_SET), "seek before the start of short.pdf");
}

TEST(file_source, finds_line_ends_as_qpdfs_own_source_does) {
  test::TempDir dir;
  const std::string path = dir.file("lines.txt");
  const std::string text = lines_across_a_block();
  std::ofstream(path, std::ios::binary) << text;

  FileSource ours(::open(path.c_str(), O_RDONLY | O_CLOEXEC), path);
  FileInputSource theirs(path.c_str());
  const auto size = qpdf_offset_t(text.size());
  for (qpdf_offset_t start = 0; start <= size; start += start < block - 3100 ? 997 : 3) {
    ours.seek(start, SEEK_SET);
    theirs.seek(start, SEEK_SET);
    ASSERT_EQ(ours.findAndSkipNextEOL(), theirs.findAndSkipNextEOL()) << "from " << start;
    ASSERT_EQ(ours.tell(), theirs.tell()) << "from " << start;
    char a[40] = {}, b[40] = {};
    ASSERT_EQ(ours.read(a, sizeof a), theirs.read(b, sizeof b)) << "from " << start;
    ASSERT_EQ(std::string(a, sizeof a), std::string(b, sizeof b)) << "from " << start;
  }
}

TEST(file_source, reads_each_block_once_for_lines_that_end_near_it) {
  test::TempDir dir;
  const std::string path = dir.file("lines.txt");
  std::ofstream(path, std::ios::binary) << lines_across_a_block();

  FileSource source(::open(path.c_str(), O_RDONLY | O_CLOEXEC), path);
  source.seek(block - 3100, SEEK_SET);
  const long before = read_calls();
  const long counting = read_calls() - before;
  ASSERT_GE(before, 0);
  while (source.tell() < block + 3000)
    source.findAndSkipNextEOL();
  EXPECT_EQ(read_calls() - before - 2 * counting, 2); // the two blocks, each once
}

} // namespace
} // namespace kavlen::pdf
