// Drives the built kavlen-cli as a user would: arguments in, exit status, output and files out.
#include "core/image_io.hpp"
#include "core/png.hpp"
#include "pdf/pdf.hpp"
#include "support/test_support.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace kavlen {
namespace {

using test::noise_image;
namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string output; // stdout and stderr together
};

std::string quote(const std::string &word) {
  std::string quoted = "'";
  for (char c : word)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

Outcome cli(const std::vector<std::string> &args, const std::string &folder) {
  std::string command = "cd " + quote(folder) + " && " + quote(KAVLEN_CLI);
  for (const auto &arg : args)
    command += " " + quote(arg);
  command += " 2>&1";
  Outcome outcome{-1, ""};
  FILE *pipe = popen(command.c_str(), "r");
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
    outcome.output.append(buffer.data(), n);
  const int status = pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

class Cli : public ::testing::Test {
protected:
  Outcome run(const std::vector<std::string> &args) { return cli(args, dir.path().string()); }
  std::string image(const std::string &name, const Image &pixels) {
    save_png(pixels, dir.file(name));
    return name;
  }
  test::TempDir dir;
};

TEST_F(Cli, embed_and_extract_round_trip_exactly) {
  const Image secret = noise_image(9, 7, Mode::RGB, 5);
  image("cover.png", noise_image(40, 30, Mode::RGB));
  image("secret.png", secret);
  for (int bits = 1; bits <= 4; ++bits) {
    const std::string depth = std::to_string(bits);
    Outcome embedded = run(
        {"embed", "-o", "stego.png", "--key", "a key", "--bits", depth, "cover.png", "secret.png"});
    ASSERT_EQ(embedded.status, 0) << embedded.output;
    Outcome extracted =
        run({"extract", "-o", "out.png", "--key", "a key", "--bits", depth, "stego.png"});
    ASSERT_EQ(extracted.status, 0) << extracted.output;
    EXPECT_EQ(load_image(dir.file("out.png")).image, secret) << "bits " << bits;
  }
  Outcome wrong = run({"extract", "-o", "out.png", "--key", "other", "stego.png", "--bits", "4"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.output.find("Wrong key, bit depth, or corrupted data"), std::string::npos);
}

TEST_F(Cli, protect_and_reveal_across_depths_and_keys) {
  image("a.png", noise_image(64, 48, Mode::RGB, 1));
  image("b.png", noise_image(32, 24, Mode::RGB, 2));
  image("secret.png", noise_image(50, 50, Mode::RGB, 3));
  image("mark.png", noise_image(20, 10, Mode::RGBA, 4));
  std::ofstream(dir.file("key.txt"), std::ios::binary) << "line key\n";
  struct Case {
    std::vector<std::string> key;
    std::string bits;
    bool gray;
  };
  const Case cases[] = {{{}, "1", true},
                        {{"--key", " spaced "}, "2", false},
                        {{"--key-file", "key.txt"}, "3", true},
                        {{"--key", "k"}, "4", false}};
  for (const Case &c : cases) {
    std::vector<std::string> args = {
        "protect",  "-o",     "doc",    "--secret", "secret.png", "--watermark", "mark.png",
        "--anchor", "center", "--bits", c.bits,     "--verify",   "a.png",       "b.png"};
    args.insert(args.end(), c.key.begin(), c.key.end());
    if (!c.gray)
      args.push_back("--no-gray");
    Outcome made = run(args);
    ASSERT_EQ(made.status, 0) << made.output;
    std::vector<std::string> reveal = {"reveal", "-o", "s.png", "--bits", "auto", "doc.pdf"};
    reveal.insert(reveal.end(), c.key.begin(), c.key.end());
    Outcome revealed = run(reveal);
    ASSERT_EQ(revealed.status, 0) << revealed.output;
    EXPECT_NE(revealed.output.find("bit depth " + c.bits), std::string::npos);
    const Image secret = load_image(dir.file("s.png")).image;
    EXPECT_EQ(secret.mode(), c.gray ? Mode::L : Mode::RGB);
    EXPECT_EQ(secret.width(), secret.height());
  }
  EXPECT_EQ(pdf::extract_images_from_pdf(dir.file("doc.pdf")).size(), 2u);
  Outcome wrong = run({"reveal", "-o", "s.png", "--key", "K", "--bits", "4", "doc.pdf"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.output.find("Wrong key, bit depth, or corrupted data"), std::string::npos);
}

TEST_F(Cli, info_and_capacity) {
  image("photo.png", Image(800, 600, Mode::RGB));
  Outcome info = run({"info", "photo.png"});
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.output, "Format: PNG\nMode: RGB\nSize: 800 \u00d7 600\nDPI: N/A\n");

  image("secret.png", Image(1000, 1000, Mode::RGB));
  Outcome capacity = run({"capacity", "--bits", "1", "--secret", "secret.png", "photo.png"});
  EXPECT_EQ(capacity.status, 0) << capacity.output;
  // 800 x 600 x 3 bits = 180,000 bytes, minus the 41-byte header; the grey fit is 424 x 424.
  EXPECT_NE(capacity.output.find("179959 B"), std::string::npos) << capacity.output;
  EXPECT_NE(capacity.output.find("424 \u00d7 424 grey"), std::string::npos) << capacity.output;
}

TEST_F(Cli, usage_mistakes_exit_2_and_failures_exit_1) {
  image("cover.png", noise_image(40, 30, Mode::RGB));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *words;
  };
  const Case cases[] = {
      {{}, 2, "Usage: kavlen-cli COMMAND"},
      {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
      {{"embed", "-o", "x.jpg", "cover.png", "cover.png"}, 2, "must end in .png"},
      {{"embed", "-o", "x.png", "cover.png"}, 2, "expected COVER and SECRET"},
      {{"embed", "-o", "x.png", "--bits", "5", "cover.png", "cover.png"}, 2, "from 1 to 4"},
      {{"embed", "-o", "x.png", "--gray", "cover.png", "cover.png"}, 2, "--fit"},
      {{"protect", "-o", "d.pdf", "--anchor", "middle", "--watermark", "cover.png"},
       2,
       "unknown anchor 'middle'"},
      {{"reveal", "-o", "s.png", "missing.pdf"}, 1, "missing.pdf"},
      {{"info", "missing.png"}, 1, "kavlen-cli: cannot read image 'missing.png'"},
      {{"protect", "-o", "no/such/folder/d.pdf", "cover.png"}, 1, "no/such/folder"},
      {{"embed", "-o", "x.png", "--key", "k", "--key-file", "f", "cover.png", "cover.png"},
       2,
       "not both"},
  };
  for (const Case &c : cases) {
    const Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, c.status) << outcome.output;
    EXPECT_NE(outcome.output.find(c.words), std::string::npos) << outcome.output;
  }
  EXPECT_FALSE(fs::exists(dir.file("x.png")));
  EXPECT_EQ(run({"--version"}).output, "kavlen-cli 0.1.0\n");
  EXPECT_EQ(run({"protect", "--help"}).status, 0);
}

} // namespace
} // namespace kavlen
