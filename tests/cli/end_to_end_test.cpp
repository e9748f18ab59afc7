// Drives the built kavlen-cli as a user would: arguments in, exit status, output and files out.
#include "core/image_io.hpp"
#include "core/png.hpp"
#include "pdf/pdf.hpp"
#include "support/test_support.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kavlen {
namespace {

using test::noise_image;
namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string output; // stdout and stderr together, unless kept apart
  std::string errors = {};
};

std::string quote(const std::string &word) {
  std::string quoted = "'";
  for (char c : word)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Extra settings of a run: environment variables, a file for standard input, and whether
// standard error is kept apart from standard output (then `output` holds standard output only and
// `errors` standard error).
struct RunWith {
  std::vector<std::pair<std::string, std::string>> environment = {};
  std::string input = "/dev/null";
  bool separate_errors = false;
};

Outcome cli(const std::vector<std::string> &args, const std::string &folder,
            const RunWith &with = {}) {
  std::string command = "cd " + quote(folder) + " && ";
  for (const auto &[name, value] : with.environment)
    command += name + "=" + quote(value) + " ";
  command += quote(KAVLEN_CLI);
  for (const auto &arg : args)
    command += " " + quote(arg);
  command += " < " + quote(with.input) + (with.separate_errors ? " 2>errors.txt" : " 2>&1");
  Outcome outcome{-1, ""};
  FILE *pipe = popen(command.c_str(), "r");
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
    outcome.output.append(buffer.data(), n);
  const int status = pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (with.separate_errors) {
    std::ifstream errors(folder + "/errors.txt", std::ios::binary);
    outcome.errors.assign(std::istreambuf_iterator<char>(errors), {});
    fs::remove(folder + "/errors.txt");
  }
  return outcome;
}

class Cli : public ::testing::Test {
protected:
  Outcome run(const std::vector<std::string> &args, const RunWith &with = {}) {
    return cli(args, dir.path().string(), with);
  }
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
  const Case cases[] = {{{"--no-key"}, "1", true},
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

TEST_F(Cli, stealth_with_a_fill_limit_says_what_it_did) {
  image("a.png", fixtures::photo_image(64, 48));
  image("secret.png", fixtures::photo_image(60, 40, 3));
  const Outcome capacity =
      run({"capacity", "--bits", "2", "--fill", "25", "--secret", "secret.png", "a.png"});
  EXPECT_NE(capacity.output.find("28 × 18 grey, 23.7 %"), std::string::npos) << capacity.output;
  const Outcome made = run({"protect", "-o", "doc", "--secret", "secret.png", "--key", "k",
                            "--bits", "2", "--fill", "25", "--stealth", "--verify", "a.png"});
  ASSERT_EQ(made.status, 0) << made.output;
  EXPECT_NE(made.output.find("stored as 28 × 18 L (auto-fit, grey, "), std::string::npos)
      << made.output;
  EXPECT_NE(made.output.find("; stealth embedding, 23.7 % of capacity"), std::string::npos)
      << made.output;
  const Outcome revealed = run({"reveal", "-o", "s.png", "--key", "k", "--bits", "2", "doc.pdf"});
  EXPECT_EQ(revealed.status, 0) << revealed.output;
  image("small.png", fixtures::photo_image(20, 15, 4));
  const Outcome embedded = run(
      {"embed", "-o", "e.png", "--key", "k", "--stealth", "--exact-secret", "a.png", "small.png"});
  EXPECT_NE(embedded.output.find("stored as it is; stealth embedding"), std::string::npos)
      << embedded.output;
  EXPECT_EQ(run({"extract", "-o", "x.png", "--key", "k", "e.png"}).status, 0);
  EXPECT_EQ(load_image(dir.file("x.png")).image, load_image(dir.file("small.png")).image);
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
      {{"reveal", "-o", "s.png", "--no-key", "missing.pdf"}, 1, "missing.pdf"},
      {{"info", "missing.png"}, 1, "kavlen-cli: cannot read image 'missing.png'"},
      {{"protect", "-o", "no/such/folder/d.pdf", "cover.png"}, 1, "no/such/folder"},
      {{"protect", "-o", "folder/", "cover.png"}, 2, "names no file"},
      {{"protect", "-o", "", "cover.png"}, 2, "the output file is missing"},
      {{"embed", "-o", "x.png", "--key", "k", "--key-file", "f", "cover.png", "cover.png"},
       2,
       "not both"},
      {{"embed", "-o", "x.png", "--exact-secret", "cover.png", "cover.png"}, 2, "--stealth"},
      {{"embed", "-o", "x.png", "--fill", "50", "cover.png", "cover.png"}, 2, "fit on"},
      {{"protect", "-o", "d.pdf", "--fill", "50", "--no-auto-fit", "cover.png"}, 2, "fit on"},
      {{"capacity", "--fill", "0", "cover.png"}, 2, "from 1 to 100"},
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

// The key comes from the option, a file, standard input or the environment, byte for byte; a
// run with no key and no terminal to ask on is a usage mistake.
TEST_F(Cli, keys_from_every_source_open_the_same_document) {
  image("cover.png", noise_image(60, 40, Mode::RGB, 1));
  image("secret.png", noise_image(8, 8, Mode::L, 2));
  std::ofstream(dir.file("key.txt"), std::ios::binary) << "pass phrase\n";
  const RunWith from_environment{{{"KAVLEN_KEY", "pass phrase\n"}}};
  ASSERT_EQ(
      run({"protect", "-o", "doc", "--secret", "secret.png", "cover.png"}, from_environment).status,
      0);
  struct Source {
    std::vector<std::string> args;
    RunWith with;
  };
  const Source sources[] = {{{"--key-file", "key.txt"}, {}},
                            {{"--key-file", "-"}, {{}, dir.file("key.txt")}},
                            {{}, from_environment},
                            {{"--key", "pass phrase\n"}, {}}};
  for (const Source &source : sources) {
    std::vector<std::string> args = {"reveal", "-o", "s.png", "doc.pdf"};
    args.insert(args.end(), source.args.begin(), source.args.end());
    const Outcome outcome = run(args, source.with);
    EXPECT_EQ(outcome.status, 0) << outcome.output;
  }
  // Without the newline the key is another one.
  EXPECT_EQ(run({"reveal", "-o", "s.png", "--key", "pass phrase", "doc.pdf"}).status, 1);

  const Outcome keyless = run({"reveal", "-o", "s.png", "doc.pdf"});
  EXPECT_EQ(keyless.status, 2);
  EXPECT_NE(keyless.output.find("no key given"), std::string::npos) << keyless.output;
  const Outcome both = run({"reveal", "-o", "s.png", "--no-key", "--key", "k", "doc.pdf"});
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.output.find("--no-key says there is no key"), std::string::npos);

  const Outcome open =
      run({"protect", "-o", "open", "--no-key", "--secret", "secret.png", "cover.png"},
          {{}, "/dev/null", true});
  EXPECT_EQ(open.status, 0);
  EXPECT_EQ(open.errors, "kavlen-cli: warning: without a key anyone can read the hidden image\n");
  // Without a secret there is nothing to hide and no key to ask for.
  EXPECT_EQ(run({"protect", "-o", "plain", "cover.png"}).status, 0);
}

// Runs the CLI on a pseudo-terminal, answering each prompt with the next line; returns the exit
// status and everything the terminal showed.
Outcome on_terminal(const std::vector<std::string> &args, const std::string &folder,
                    const std::vector<std::string> &answers) {
  test::Command command(KAVLEN_CLI, args);
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    if (chdir(folder.c_str()) != 0)
      _exit(127);
    command.exec();
  }
  Outcome outcome{-1, ""};
  std::size_t answered = 0;
  char buffer[256];
  // A run that stops answering is ended: a prompt left waiting must fail the test, not hang it.
  pollfd ready{terminal, POLLIN, 0};
  for (ssize_t n; poll(&ready, 1, 20000) > 0 && (n = read(terminal, buffer, sizeof buffer)) > 0;) {
    outcome.output.append(buffer, std::size_t(n));
    // A prompt ends in ": " with nothing after it yet.
    if (answered < answers.size() && outcome.output.ends_with(": ")) {
      const std::string line = answers[answered++] + "\n";
      (void)!write(terminal, line.data(), line.size());
    }
  }
  close(terminal);
  kill(child, SIGKILL); // gone already unless it hung
  int status = 0;
  waitpid(child, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

TEST_F(Cli, a_terminal_is_asked_for_the_key_without_echo) {
  image("cover.png", noise_image(60, 40, Mode::RGB, 1));
  image("secret.png", noise_image(8, 8, Mode::L, 2));
  const std::string folder = dir.path().string();
  const Outcome made = on_terminal({"protect", "-o", "doc", "--secret", "secret.png", "cover.png"},
                                   folder, {"typed key", "typed key"});
  EXPECT_EQ(made.status, 0) << made.output;
  EXPECT_NE(made.output.find("Key: "), std::string::npos);
  EXPECT_NE(made.output.find("Repeat key: "), std::string::npos);
  EXPECT_EQ(made.output.find("typed key"), std::string::npos) << "the key was echoed";
  EXPECT_EQ(run({"reveal", "-o", "s.png", "--key", "typed key", "doc.pdf"}).status, 0);

  const Outcome asked = on_terminal({"reveal", "-o", "s.png", "doc.pdf"}, folder, {"typed key"});
  EXPECT_EQ(asked.status, 0) << asked.output;
  EXPECT_EQ(asked.output.find("Repeat key"), std::string::npos);

  const Outcome differ = on_terminal(
      {"protect", "-o", "other", "--secret", "secret.png", "cover.png"}, folder, {"one", "two"});
  EXPECT_EQ(differ.status, 1);
  EXPECT_NE(differ.output.find("the two keys typed differ"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.file("other.pdf")));
  // A document is not written to a terminal.
  const Outcome shown = on_terminal({"protect", "-o", "-", "cover.png"}, folder, {});
  EXPECT_EQ(shown.status, 2);
  EXPECT_NE(shown.output.find("standard output is a terminal"), std::string::npos);
}

TEST_F(Cli, documents_and_images_flow_through_pipes) {
  const Image secret = noise_image(7, 5, Mode::L, 3);
  image("cover.png", noise_image(60, 40, Mode::RGB, 1));
  image("secret.png", secret);
  const RunWith keyed{{{"KAVLEN_KEY", "k"}}, "/dev/null", true};
  const Outcome document =
      run({"protect", "-o", "-", "--secret", "secret.png", "cover.png"}, keyed);
  ASSERT_EQ(document.status, 0) << document.errors;
  EXPECT_TRUE(document.output.starts_with("%PDF-"));
  EXPECT_NE(document.errors.find("standard output created: 1 page(s)"), std::string::npos);
  std::ofstream(dir.file("piped.pdf"), std::ios::binary) << document.output;

  const Outcome png =
      run({"reveal", "-o", "-", "-"}, {keyed.environment, dir.file("piped.pdf"), true});
  ASSERT_EQ(png.status, 0) << png.errors;
  EXPECT_EQ(load_image(fixtures::bytes_of(png.output), "piped").image, secret);

  ASSERT_EQ(run({"embed", "-o", "stego.png", "--no-key", "cover.png", "secret.png"}).status, 0);
  const Outcome extracted =
      run({"extract", "--no-key", "-o", "-", "-"}, {{}, dir.file("stego.png"), true});
  ASSERT_EQ(extracted.status, 0) << extracted.errors;
  EXPECT_EQ(load_image(fixtures::bytes_of(extracted.output), "piped").image, secret);

  const Outcome info = run({"info", "-"}, {{}, dir.file("cover.png")});
  EXPECT_EQ(info.output, "Format: PNG\nMode: RGB\nSize: 60 \u00d7 40\nDPI: N/A\n");
}

TEST_F(Cli, json_documents_carry_the_facts_of_the_text) {
  image("photo.png", Image(800, 600, Mode::RGB));
  image("secret.png", noise_image(1000, 1000, Mode::RGB));
  const auto info = nlohmann::json::parse(run({"info", "--json", "photo.png"}).output);
  EXPECT_EQ(info["images"][0]["format"], "PNG");
  EXPECT_EQ(info["images"][0]["width"], 800);
  EXPECT_TRUE(info["images"][0]["dpi"].is_null());

  const auto capacity = nlohmann::json::parse(
      run({"capacity", "--json", "--bits", "1", "--secret", "secret.png", "photo.png"}).output);
  const auto &cover = capacity["covers"][0];
  EXPECT_EQ(cover["secret_bytes"]["1"], 179959);
  EXPECT_EQ(cover["secret_fit"]["1"]["width"], 424);
  EXPECT_EQ(cover["secret_fit"]["1"]["mode"], "L");
  EXPECT_FALSE(cover["secret_bytes"].contains("2"));

  ASSERT_EQ(run({"protect", "-o", "doc", "--key", "k", "--bits", "2", "--secret", "secret.png",
                 "photo.png"})
                .status,
            0);
  const Outcome revealed =
      run({"reveal", "--json", "--bits", "auto", "--key", "k", "-o", "s.png", "doc.pdf"},
          {{}, "/dev/null", true});
  const auto result = nlohmann::json::parse(revealed.output);
  EXPECT_EQ(result["bits"], 2);
  EXPECT_EQ(result["where"], "page 1 image /Im0");
  EXPECT_EQ(result["output"], "s.png");
  EXPECT_EQ(result["mode"], "L");
}

TEST_F(Cli, progress_on_request_and_silence_on_request) {
  image("a.png", noise_image(60, 40, Mode::RGB, 1));
  image("b.png", noise_image(40, 60, Mode::RGB, 2));
  const Outcome verbose =
      run({"protect", "-v", "-odoc", "a.png", "b.png"}, {{}, "/dev/null", true});
  EXPECT_EQ(verbose.status, 0);
  EXPECT_TRUE(verbose.errors.starts_with("[1/2] a.png: written (load ")) << verbose.errors;
  EXPECT_NE(verbose.errors.find("\n[2/2] b.png: written (load "), std::string::npos);
  EXPECT_EQ(verbose.output, "doc.pdf created: 2 page(s)\n");
  const Outcome quiet = run({"protect", "--quiet", "--output=quiet", "a.png"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.output, "");
  EXPECT_TRUE(fs::exists(dir.file("quiet.pdf")));
  EXPECT_EQ(run({"reveal", "-h"}).status, 0);
}

// analyze reads PDFs and image files, says a verdict for each image and always the caveat; it
// exits 0 whatever it finds and 1 only when a file cannot be read, which its entry says.
TEST_F(Cli, analyze_says_what_the_tests_find_in_each_image) {
  const std::string caveat = "Passing these tests does not prove that nothing is hidden.\n";
  image("photo.png", fixtures::photo_image(160, 120));
  image("secret.png", noise_image(48, 49, Mode::RGB)); // fills every low bit of the photo
  ASSERT_EQ(run({"embed", "-o", "stego.png", "--key", "k", "photo.png", "secret.png"}).status, 0);
  ASSERT_EQ(run({"protect", "-o", "doc.pdf", "photo.png"}).status, 0);

  const Outcome text = run({"analyze", "photo.png", "doc.pdf", "-"}, {{}, dir.file("stego.png")});
  EXPECT_EQ(text.status, 0) << text.output;
  for (const std::string words : {"photo.png, 160 \u00d7 120 RGB\n  CHANNEL  RS",
                                  "doc.pdf page 1 image /Im0, 160 \u00d7 120 RGB",
                                  "\n  no sign of hidden data by these tests\nstandard input, 160",
                                  "\n  likely carries hidden data in about "})
    EXPECT_NE(text.output.find(words), std::string::npos) << words << "\n" << text.output;
  EXPECT_TRUE(text.output.ends_with(" % of its capacity\n" + caveat)) << text.output;

  const Outcome json =
      run({"analyze", "--json", "stego.png", "missing.png"}, {{}, "/dev/null", true});
  EXPECT_EQ(json.status, 1);
  EXPECT_NE(json.errors.find("kavlen-cli: cannot read 'missing.png'"), std::string::npos)
      << json.errors;
  EXPECT_NE(json.errors.find("1 of 2 files could not be analysed in full"), std::string::npos);
  const auto result = nlohmann::json::parse(json.output);
  EXPECT_EQ(result["version"], 1);
  EXPECT_EQ(result["note"].get<std::string>() + "\n", caveat);
  const auto &stego = result["files"][0];
  EXPECT_EQ(stego["path"], "stego.png");
  EXPECT_TRUE(stego["error"].is_null());
  const auto &found = stego["images"][0];
  EXPECT_TRUE(found["where"].is_null());
  EXPECT_EQ(found["mode"], "RGB");
  EXPECT_EQ(found["hidden"], true);
  EXPECT_GE(found["percent"], 90);
  EXPECT_TRUE(
      found["verdict"].get<std::string>().starts_with("likely carries hidden data in about "));
  ASSERT_EQ(found["channels"].size(), 3u);
  EXPECT_EQ(found["channels"][2]["channel"], "B");
  for (const char *figure : {"rs", "spa", "ws"})
    EXPECT_GT(found["channels"][0][figure].get<double>(), 0.8) << figure;
  EXPECT_LT(std::abs(found["channels"][0]["parity"].get<double>()), 0.05);
  const auto &missing = result["files"][1];
  EXPECT_EQ(missing["path"], "missing.png");
  EXPECT_NE(missing["error"].get<std::string>().find("missing.png"), std::string::npos);
  EXPECT_TRUE(missing["images"].empty());

  EXPECT_EQ(run({"analyze"}).status, 2);
  EXPECT_EQ(run({"analyze", "-", "-"}).status, 2);
}

} // namespace
} // namespace kavlen
