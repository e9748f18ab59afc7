// Drives the built kavlen-cli as a user would: arguments in, exit status, output and files out.
#include "imageio/load.hpp"
#include "imageio/png.hpp"
#include "pdf/reader.hpp"
#include "support/test_support.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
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

// Extra settings of a run: environment variables, a file for standard input (given as the file, or
// through a pipe), and whether standard error is kept apart from standard output (then `output`
// holds standard output only and `errors` standard error).
struct RunWith {
  std::vector<std::pair<std::string, std::string>> environment = {};
  std::string input = "/dev/null";
  bool separate_errors = false;
  bool input_through_pipe = false;
  std::string output_file = {}; // where standard output goes instead of the pipe read here
};

Outcome cli(const std::vector<std::string> &args, const std::string &folder,
            const RunWith &with = {}) {
  std::string command = "cd " + quote(folder) + " && ";
  if (with.input_through_pipe)
    command += "cat " + quote(with.input) + " | ";
  for (const auto &[name, value] : with.environment)
    command += name + "=" + quote(value) + " ";
  // Away from any terminal the tests were started on: a run without a key must not ask there.
  command += "setsid -w " + quote(KAVLEN_CLI);
  for (const auto &arg : args)
    command += " " + quote(arg);
  if (!with.input_through_pipe)
    command += " < " + quote(with.input);
  if (!with.output_file.empty())
    command += " >" + quote(with.output_file);
  command += with.separate_errors ? " 2>errors.txt" : " 2>&1";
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
    imageio::save_png(pixels, dir.file(name));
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
    EXPECT_EQ(imageio::load_image(dir.file("out.png")).image, secret) << "bits " << bits;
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
    const Image secret = imageio::load_image(dir.file("s.png")).image;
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
  EXPECT_EQ(imageio::load_image(dir.file("x.png")).image,
            imageio::load_image(dir.file("small.png")).image);
}

TEST_F(Cli, a_marked_document_names_its_recipient_and_still_reveals) {
  image("photo.png", fixtures::photo_image(400, 300, 5));
  const Image secret = noise_image(20, 16, Mode::RGB, 3);
  image("secret.png", secret);
  std::ofstream(dir.file("mark-key.txt"), std::ios::binary) << "mark key\n";
  Outcome made = run({"protect", "-o", "doc.pdf", "--key", "k", "--secret", "secret.png",
                      "--no-auto-fit", "--bits", "2", "--mark", "--mark-id", "31337",
                      "--mark-key-file", "mark-key.txt", "photo.png"});
  ASSERT_EQ(made.status, 0) << made.output;
  ASSERT_EQ(run({"reveal", "-o", "s.png", "--key", "k", "--bits", "2", "doc.pdf"}).status, 0);
  EXPECT_EQ(imageio::load_image(dir.file("s.png")).image, secret);

  Outcome traced = run({"trace", "--json", "--mark-key-file", "mark-key.txt", "doc.pdf"},
                       {{}, "/dev/null", true});
  ASSERT_EQ(traced.status, 0) << traced.errors;
  const auto found = nlohmann::json::parse(traced.output)["files"][0]["images"][0];
  EXPECT_EQ(found["found"], true);
  EXPECT_EQ(found["id"], 31337);
  EXPECT_LT(found["false_alarm"].get<double>(), 1e-8);
  // The secret's key is not the mark's: nothing found, and that is no failure.
  Outcome other = run({"trace", "--key", "k", "doc.pdf"});
  EXPECT_EQ(other.status, 0);
  EXPECT_NE(other.output.find("no robust mark of this key"), std::string::npos) << other.output;

  // Without --mark nothing of it is added: the page is the cover, pixel for pixel.
  ASSERT_EQ(run({"protect", "-o", "plain.pdf", "photo.png"}).status, 0);
  EXPECT_EQ(pdf::extract_images_from_pdf(dir.file("plain.pdf")).front(),
            fixtures::photo_image(400, 300, 5));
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

// --anchor takes one name per occurrence, or several joined by commas, never the covers after it.
TEST_F(Cli, anchors_are_one_name_or_a_comma_list_per_occurrence) {
  image("a.png", noise_image(64, 48, Mode::RGB, 1));
  image("b.png", noise_image(64, 48, Mode::RGB, 2));
  image("mark.png", noise_image(20, 10, Mode::RGBA, 4));
  const auto made = [&](const std::string &name, std::vector<std::string> anchors) {
    std::vector<std::string> args = {"protect", "-o", name, "--watermark", "mark.png"};
    args.insert(args.end(), anchors.begin(), anchors.end());
    args.insert(args.end(), {"a.png", "b.png"});
    const Outcome outcome = run(args);
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    return pdf::extract_images_from_pdf(dir.file(name + ".pdf"));
  };
  const auto one = made("one", {"--anchor", "center"});
  EXPECT_EQ(one.size(), 2u);
  const auto listed = made("listed", {"--anchor", "top_left,center", "--anchor", "bottom_right"});
  const auto repeated =
      made("repeated", {"--anchor", "top_left", "--anchor=center", "--anchor", "bottom_right"});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed, repeated);
  EXPECT_NE(listed, one);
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
      {{"embed", "-o", "x.png", "cover.png"}, 2, "SECRET is required"},
      {{"reveal", "-o", "x.png", "a.pdf", "b.pdf"}, 2, "not expected: b.pdf"},
      {{"embed", "-o", "x.png", "--bits", "5", "cover.png", "cover.png"}, 2, "from 1 to 4"},
      {{"embed", "-o", "x.png", "--gray", "cover.png", "cover.png"}, 2, "--fit"},
      {{"protect", "-o", "d.pdf", "--anchor", "middle", "--watermark", "cover.png", "cover.png"},
       2,
       "unknown anchor 'middle'"},
      {{"info", "-q", "cover.png"}, 2, "-q"},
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
      {{"capacity", "cover.png", "--fill"}, 2, "option '--fill' needs a value (1-100)"},
      {{"protect", "-o", "d.pdf", "--mark", "--no-key", "cover.png"}, 2, "--mark needs a key"},
      {{"protect", "-o", "d.pdf", "--key", "k", "--mark-id", "3", "cover.png"}, 2, "give --mark"},
      {{"embed", "-o", "x.png", "--key", "k", "--mark", "--mark-id", "1048576", "cover.png",
        "cover.png"},
       2,
       "from 0 to 1048575"},
      {{"trace", "--no-key", "cover.png"}, 2, "give --key, --key-file or --mark-key-file"},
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

// The key comes from the option, a file, standard input or the environment; a key file is one line
// without its line ending, so that one written by echo holds the key typed elsewhere. A run with
// no key and no terminal to ask on is a usage mistake.
TEST_F(Cli, keys_from_every_source_open_the_same_document) {
  image("cover.png", noise_image(60, 40, Mode::RGB, 1));
  image("secret.png", noise_image(8, 8, Mode::L, 2));
  std::ofstream(dir.file("echo.key"), std::ios::binary) << "pass phrase\n";
  std::ofstream(dir.file("dos.key"), std::ios::binary) << "pass phrase\r\n";
  std::ofstream(dir.file("bare.key"), std::ios::binary) << "pass phrase";
  const RunWith from_environment{{{"KAVLEN_KEY", "pass phrase"}}, "/dev/null", true};
  ASSERT_EQ(
      run({"protect", "-o", "doc", "--secret", "secret.png", "cover.png"}, from_environment).status,
      0);
  struct Source {
    std::vector<std::string> args;
    RunWith with;
  };
  const Source sources[] = {
      {{"--key-file", "echo.key"}, {}}, {{"--key-file", "dos.key"}, {}},
      {{"--key-file", "bare.key"}, {}}, {{"--key-file", "-"}, {{}, dir.file("echo.key")}},
      {{}, from_environment},           {{"--key", "pass phrase"}, {}}};
  for (const Source &source : sources) {
    std::vector<std::string> args = {"reveal", "-o", "s.png", "doc.pdf"};
    args.insert(args.end(), source.args.begin(), source.args.end());
    RunWith with = source.with;
    with.separate_errors = true;
    const Outcome outcome = run(args, with);
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(outcome.errors, "") << args.back();
  }

  // A document made when key files were used whole, line ending included, still opens with the
  // file, and the run says how; a file without a line ending has no other form to try.
  ASSERT_EQ(
      run({"protect", "-o", "old", "--key", "pass phrase\n", "--secret", "secret.png", "cover.png"})
          .status,
      0);
  const Outcome old =
      run({"reveal", "-o", "s.png", "--key-file", "echo.key", "old.pdf"}, {{}, "/dev/null", true});
  EXPECT_EQ(old.status, 0) << old.errors;
  EXPECT_NE(old.errors.find("warning: opened with the key file's exact bytes"), std::string::npos)
      << old.errors;
  EXPECT_EQ(run({"reveal", "-o", "s.png", "--key-file", "bare.key", "old.pdf"}).status, 1);
  EXPECT_EQ(run({"reveal", "-o", "s.png", "--key-file", "dos.key", "old.pdf"}).status, 1);

  const Outcome keyless = run({"reveal", "-o", "s.png", "doc.pdf"});
  EXPECT_EQ(keyless.status, 2);
  EXPECT_NE(keyless.output.find("no key given"), std::string::npos) << keyless.output;
  const Outcome both = run({"reveal", "-o", "s.png", "--no-key", "--key", "k", "doc.pdf"});
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.output.find("--no-key says there is no key"), std::string::npos);

  // The warning of a document anyone can read is said even under -q.
  for (const char *quiet : {"-v", "-q"}) {
    const Outcome open =
        run({"protect", quiet, "-o", "open", "--no-key", "--secret", "secret.png", "cover.png"},
            {{}, "/dev/null", true});
    EXPECT_EQ(open.status, 0);
    EXPECT_NE(open.errors.find("kavlen-cli: warning: without a key anyone can read the hidden "
                               "image\n"),
              std::string::npos)
        << quiet;
  }
  // Without a secret there is nothing to hide and no key to ask for.
  EXPECT_EQ(run({"protect", "-o", "plain", "cover.png"}).status, 0);
}

// Runs the CLI on a pseudo-terminal, answering each prompt with the next line (an interrupt for
// "^C"), with standard input from `input` when given; returns the exit status, everything the
// terminal showed, and whether the terminal echoes again afterwards.
struct OnTerminal {
  int status = -1;
  std::string output;
  bool echoes = false;
};

OnTerminal on_terminal(const std::vector<std::string> &args, const std::string &folder,
                       const std::vector<std::string> &answers, const std::string &input = "") {
  test::Command command(KAVLEN_CLI, args);
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0) {
    if (chdir(folder.c_str()) != 0)
      _exit(127);
    if (!input.empty()) {
      const int file = open(input.c_str(), O_RDONLY);
      if (file < 0 || dup2(file, 0) < 0)
        _exit(127);
    }
    command.exec();
  }
  OnTerminal outcome;
  std::size_t answered = 0;
  char buffer[256];
  // A run that stops answering is ended: a prompt left waiting must fail the test, not hang it.
  pollfd ready{terminal, POLLIN, 0};
  for (ssize_t n; poll(&ready, 1, 20000) > 0 && (n = read(terminal, buffer, sizeof buffer)) > 0;) {
    outcome.output.append(buffer, std::size_t(n));
    // A prompt ends in ": " with nothing after it yet.
    if (answered < answers.size() && outcome.output.ends_with(": ")) {
      const std::string &answer = answers[answered++];
      const std::string keys = answer == "^C" ? "\x03" : answer + "\n";
      (void)!write(terminal, keys.data(), keys.size());
    }
  }
  kill(child, SIGKILL); // gone already unless it hung
  int status = 0;
  waitpid(child, &status, 0);
  // On the controlling side, the terminal's own settings as the program left them.
  termios settings{};
  outcome.echoes = tcgetattr(terminal, &settings) == 0 && (settings.c_lflag & ECHO);
  close(terminal);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

TEST_F(Cli, a_terminal_is_asked_for_the_key_without_echo) {
  image("cover.png", noise_image(60, 40, Mode::RGB, 1));
  image("secret.png", noise_image(8, 8, Mode::L, 2));
  const std::string folder = dir.path().string();
  const OnTerminal made =
      on_terminal({"protect", "-o", "doc", "--secret", "secret.png", "cover.png"}, folder,
                  {"typed key", "typed key"});
  EXPECT_EQ(made.status, 0) << made.output;
  EXPECT_NE(made.output.find("Key: "), std::string::npos);
  EXPECT_NE(made.output.find("Repeat key: "), std::string::npos);
  EXPECT_EQ(made.output.find("typed key"), std::string::npos) << "the key was echoed";
  EXPECT_TRUE(made.echoes);
  EXPECT_EQ(run({"reveal", "-o", "s.png", "--key", "typed key", "doc.pdf"}).status, 0);

  const OnTerminal asked = on_terminal({"reveal", "-o", "s.png", "doc.pdf"}, folder, {"typed key"});
  EXPECT_EQ(asked.status, 0) << asked.output;
  EXPECT_EQ(asked.output.find("Repeat key"), std::string::npos);

  // With the document on standard input, the terminal is still there to ask on.
  const OnTerminal piped =
      on_terminal({"reveal", "-o", "p.png", "-"}, folder, {"typed key"}, dir.file("doc.pdf"));
  EXPECT_EQ(piped.status, 0) << piped.output;
  EXPECT_NE(piped.output.find("Key: "), std::string::npos);

  const OnTerminal differ = on_terminal(
      {"protect", "-o", "other", "--secret", "secret.png", "cover.png"}, folder, {"one", "two"});
  EXPECT_EQ(differ.status, 1);
  EXPECT_NE(differ.output.find("the two keys typed differ"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.file("other.pdf")));

  // An interrupt at the question ends the run as usual and gives the terminal its echo back.
  const OnTerminal interrupted = on_terminal(
      {"protect", "-o", "other", "--secret", "secret.png", "cover.png"}, folder, {"^C"});
  EXPECT_EQ(interrupted.status, 128 + SIGINT) << interrupted.output;
  EXPECT_TRUE(interrupted.echoes);
  EXPECT_FALSE(fs::exists(dir.file("other.pdf")));

  // A document is not written to a terminal.
  const OnTerminal shown = on_terminal({"protect", "-o", "-", "cover.png"}, folder, {});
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

  for (const bool through_pipe : {false, true}) {
    const Outcome png = run({"reveal", "-o", "-", "-"},
                            {keyed.environment, dir.file("piped.pdf"), true, through_pipe});
    ASSERT_EQ(png.status, 0) << png.errors;
    EXPECT_EQ(imageio::load_image(fixtures::bytes_of(png.output), "piped").image, secret);
  }

  ASSERT_EQ(run({"embed", "-o", "stego.png", "--no-key", "cover.png", "secret.png"}).status, 0);
  const Outcome extracted =
      run({"extract", "--no-key", "-o", "-", "-"}, {{}, dir.file("stego.png"), true});
  ASSERT_EQ(extracted.status, 0) << extracted.errors;
  EXPECT_EQ(imageio::load_image(fixtures::bytes_of(extracted.output), "piped").image, secret);

  const Outcome info = run({"info", "-"}, {{}, dir.file("cover.png"), false, true});
  EXPECT_EQ(info.output, "Format: PNG\nMode: RGB\nSize: 60 \u00d7 40\nDPI: N/A\n");
}

using OrderedJson = nlohmann::ordered_json;

// The example of a command's JSON in docs/json.md: the json block of its section.
OrderedJson documented(const std::string &command) {
  std::ifstream file(KAVLEN_SOURCE_DIR "/docs/json.md", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  const std::size_t section = text.find("\n## " + command + "\n");
  const std::size_t start = text.find("```json\n", section);
  if (section == std::string::npos || start == std::string::npos)
    throw Error("docs/json.md has no example for " + command);
  const std::size_t end = text.find("\n```", start);
  return OrderedJson::parse(text.substr(start + 8, end - start - 8));
}

// Whether the output has the example's shape: objects with the same fields in the same order,
// values of the same kind (null only where the example has null), and every element of a list
// like one of the example's. Says where it differs.
bool same_shape(const OrderedJson &example, const OrderedJson &output, const std::string &where,
                std::string &differs) {
  if (example.is_number() ? !output.is_number() : example.type() != output.type()) {
    differs = where + ": " + output.dump() + " where the example has " + example.dump();
    return false;
  }
  if (example.is_object()) {
    std::vector<std::string> fields, documented_fields;
    for (const auto &[name, value] : output.items())
      fields.push_back(name);
    for (const auto &[name, value] : example.items())
      documented_fields.push_back(name);
    if (fields != documented_fields) {
      differs = where + ": fields " + OrderedJson(fields).dump() + ", documented " +
                OrderedJson(documented_fields).dump();
      return false;
    }
    for (const auto &[name, value] : output.items())
      if (!same_shape(example[name], value, where + "." + name, differs))
        return false;
  }
  if (example.is_array())
    for (std::size_t i = 0; i < output.size(); ++i)
      if (std::none_of(example.begin(), example.end(), [&](const OrderedJson &like) {
            return same_shape(like, output[i], where + "[" + std::to_string(i) + "]", differs);
          }))
        return false;
  return true;
}

// Every command's JSON carries the facts of its text, in the shape docs/json.md gives; an input
// that cannot be read gets an entry of its own among the others.
TEST_F(Cli, json_documents_carry_the_facts_of_the_text_as_documented) {
  // 11811 dots per metre is 299.9994 dots per inch, which the text shows as 300.
  std::ofstream(dir.file("photo.png"), std::ios::binary)
      << fixtures::png({800,
                        600,
                        8,
                        2,
                        std::string(600 * 2401, '\0'),
                        {{"pHYs", std::string("\0\0\x2e\x23\0\0\x2e\x23\x01", 9)}}});
  image("scan.png", Image(100, 50, Mode::L));
  image("secret.png", noise_image(1000, 1000, Mode::RGB));
  const auto check = [&](const std::string &command, const std::vector<std::string> &args,
                         int status) {
    const Outcome outcome = run(args, {{}, "/dev/null", true});
    EXPECT_EQ(outcome.status, status) << outcome.errors;
    auto output = OrderedJson::parse(outcome.output);
    std::string differs;
    EXPECT_TRUE(same_shape(documented(command), output, command, differs)) << differs;
    EXPECT_EQ(output["version"], 1);
    return output;
  };

  const auto info = check("info", {"info", "--json", "photo.png", "scan.png", "missing.png"}, 1);
  EXPECT_EQ(info["images"][0]["width"], 800);
  EXPECT_EQ(info["images"][0]["dpi"].dump(), "[300,300]");
  EXPECT_TRUE(info["images"][1]["dpi"].is_null());
  EXPECT_EQ(info["images"][2]["error"],
            "cannot read image 'missing.png': No such file or directory");

  const auto capacity = check(
      "capacity",
      {"capacity", "--json", "--secret", "secret.png", "photo.png", "missing.png", "scan.png"}, 1);
  const auto &cover = capacity["covers"][0];
  // 800 x 600 x 3 bits = 180,000 bytes, minus the 41-byte header; the grey fit is 424 x 424.
  EXPECT_EQ(cover["secret_bytes"]["1"], 179959);
  EXPECT_EQ(cover["secret_fit"]["1"]["width"], 424);
  EXPECT_EQ(cover["secret_fit"]["1"]["mode"], "L");
  EXPECT_EQ(capacity["covers"][1]["path"], "missing.png");
  EXPECT_EQ(capacity["covers"][2]["path"], "scan.png");
  const auto one_depth = OrderedJson::parse(
      run({"capacity", "--json", "--bits", "2", "photo.png"}).output)["covers"][0];
  EXPECT_EQ(one_depth["secret_bytes"].size(), 1u);
  EXPECT_FALSE(one_depth.contains("secret_fit"));

  const auto made = check("protect",
                          {"protect", "--json", "-o", "doc", "--key", "k", "--bits", "2",
                           "--secret", "secret.png", "photo.png", "scan.png"},
                          0);
  EXPECT_EQ(made["output"], "doc.pdf");
  EXPECT_EQ(made["pages"], 2);
  EXPECT_EQ(made["notes"][0],
            "page 1: secret 1000 × 1000 RGB stored as 599 × 599 L (auto-fit, grey)");

  const auto revealed = check(
      "reveal", {"reveal", "--json", "--bits", "auto", "--key", "k", "-o", "s.png", "doc.pdf"}, 0);
  EXPECT_EQ(revealed["bits"], 2);
  EXPECT_EQ(revealed["page"], 1);
  EXPECT_EQ(revealed["object"], "/Im0");
  EXPECT_EQ(revealed["output"], "s.png");
  EXPECT_EQ(revealed["mode"], "L");

  const auto analysed = check("analyze", {"analyze", "--json", "doc.pdf", "scan.png"}, 0);
  EXPECT_EQ(analysed["files"][0]["images"][0]["page"], 1);
  EXPECT_EQ(analysed["files"][0]["images"][0]["object"], "/Im0");
  EXPECT_TRUE(analysed["files"][1]["images"][0]["page"].is_null());

  const auto traced = check("trace", {"trace", "--json", "--key", "k", "doc.pdf", "scan.png"}, 0);
  EXPECT_EQ(traced["files"][0]["images"][0]["found"], false);
  EXPECT_TRUE(traced["files"][0]["images"][0]["id"].is_null());
}

// Starts protect -o - with its output into a pipe and reads the document's start; then stops
// reading, or with `terminate` sends SIGTERM while the protect waits to write more. Returns the
// exit status.
int interrupted_piped_protect(const std::string &folder, bool terminate) {
  test::Command command(KAVLEN_CLI, {"protect", "-o", "-", "cover.png"});
  int ends[2];
  if (pipe(ends) != 0)
    return -1;
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    setenv("TMPDIR", (folder + "/tmp").c_str(), 1);
    const int quiet = open("/dev/null", O_WRONLY);
    if (chdir(folder.c_str()) != 0 || dup2(ends[1], 1) < 0 || dup2(quiet, 2) < 0)
      _exit(127);
    close(ends[0]);
    command.exec();
  }
  close(ends[1]);
  char start[5] = {};
  const bool copying = read(ends[0], start, sizeof start) == sizeof start;
  if (terminate)
    kill(child, SIGTERM);
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return copying && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// However a piped protect ends, nothing of the document stays in the temporary folder: a reader
// that stops early ends it silently with 128 + SIGPIPE, a signal with 128 + its number.
TEST_F(Cli, a_piped_protect_leaves_nothing_behind) {
  image("cover.png", noise_image(900, 700, Mode::RGB, 1)); // far more than a pipe holds
  fs::create_directory(dir.file("tmp"));
  EXPECT_EQ(interrupted_piped_protect(dir.path().string(), false), 128 + SIGPIPE);
  EXPECT_EQ(interrupted_piped_protect(dir.path().string(), true), 128 + SIGTERM);
  const Outcome whole =
      run({"protect", "-o", "-", "cover.png"}, {{{"TMPDIR", dir.file("tmp")}}, "/dev/null", true});
  EXPECT_EQ(whole.status, 0) << whole.errors;
  EXPECT_TRUE(whole.output.starts_with("%PDF-"));
  EXPECT_TRUE(fs::is_empty(dir.file("tmp")));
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

  // The other commands that write files: -v says how long each stage took, -q says nothing.
  image("secret.png", noise_image(6, 5, Mode::L, 3));
  ASSERT_EQ(
      run({"protect", "-q", "-o", "doc", "--key", "k", "--secret", "secret.png", "a.png"}).status,
      0);
  const std::vector<std::vector<std::string>> commands = {
      {"reveal", "-o", "s.png", "--key", "k", "doc.pdf"},
      {"embed", "-o", "stego.png", "--key", "k", "a.png", "secret.png"},
      {"extract", "-o", "e.png", "--key", "k", "stego.png"}};
  for (const auto &command : commands) {
    std::vector<std::string> args = command;
    args.insert(args.begin() + 1, "-v");
    const Outcome timed = run(args, {{}, "/dev/null", true});
    EXPECT_EQ(timed.status, 0) << timed.errors;
    EXPECT_TRUE(timed.errors.starts_with("kavlen-cli: " + command[0] + " ")) << timed.errors;
    EXPECT_NE(timed.errors.find(" s, write "), std::string::npos) << timed.errors;
    EXPECT_NE(timed.output.find(" written"), std::string::npos) << timed.output;
    args[1] = "-q";
    const Outcome silent = run(args);
    EXPECT_EQ(silent.status, 0) << silent.output;
    EXPECT_EQ(silent.output, "") << command[0];
  }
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
  EXPECT_TRUE(found["page"].is_null());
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

  // Without a verdict the text says why; a document without images says so.
  image("icon.png", fixtures::photo_image(2, 2));
  std::ofstream(dir.file("letter.pdf"), std::ios::binary) << fixtures::pdf_pages({""}, {});
  const Outcome undecided = run({"analyze", "icon.png", "letter.pdf"});
  EXPECT_EQ(undecided.status, 0) << undecided.errors;
  EXPECT_EQ(undecided.output, "icon.png, 2 \u00d7 2 RGB\n"
                              "  CHANNEL  RS   SPA  WS   PARITY\n"
                              "  R        n/a  n/a  n/a  +0.500\n"
                              "  G        n/a  n/a  n/a  +0.250\n"
                              "  B        n/a  n/a  n/a  +0.250\n"
                              "  cannot tell: the picture is too small for these tests\n"
                              "letter.pdf: no images to analyse\n" +
                                  caveat);

  EXPECT_EQ(run({"analyze"}).status, 2);
  EXPECT_EQ(run({"analyze", "-", "-"}).status, 2);
}

// Names from outside (file names, output names, names inside a document) reach JSON whole, as
// valid UTF-8 with their exact bytes beside them where they are not, and the terminal escaped.
TEST_F(Cli, names_reach_json_whole_and_the_terminal_escaped) {
  image("bad\xff.png", noise_image(40, 30, Mode::RGB));
  image("good.png", noise_image(40, 30, Mode::RGB));
  const Outcome info = run({"info", "--json", "bad\xff.png", "good.png"});
  ASSERT_EQ(info.status, 0) << info.output;
  const auto images = nlohmann::json::parse(info.output)["images"];
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0]["path"], "bad\uFFFD.png");
  EXPECT_EQ(images[0]["path_base64"], "YmFk/y5wbmc=");
  EXPECT_EQ(images[1]["path"], "good.png");
  EXPECT_FALSE(images[1].contains("path_base64"));

  const Outcome written = run({"protect", "--json", "-o", "o\xff.pdf", "good.png"});
  ASSERT_EQ(written.status, 0) << written.output;
  EXPECT_EQ(nlohmann::json::parse(written.output)["output_base64"], "b/8ucGRm");

  // An image whose name would set the terminal's title, one whose name holds a space, and one
  // whose name is not UTF-8.
  const std::string pixels(4 * 4 * 3, '\x80');
  const std::string entries =
      "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceRGB "
      "/BitsPerComponent 8";
  std::ofstream(dir.file("named.pdf"), std::ios::binary) << fixtures::pdf_pages(
      {"/Im#1B#5D0#3Bpwned#07#1B#5B1m 4 0 R /Im#FF 5 0 R /Im#20two 6 0 R"},
      {fixtures::pdf_stream(entries, pixels), fixtures::pdf_stream(entries, pixels),
       fixtures::pdf_stream(entries, pixels)});
  const Outcome text = run({"analyze", "named.pdf"});
  EXPECT_EQ(text.output.find('\x1b'), std::string::npos) << text.output;
  EXPECT_NE(text.output.find("named.pdf page 1 image /Im\\x1b]0;pwned\\x07\\x1b[1m, 4 × 4"),
            std::string::npos)
      << text.output;
  EXPECT_NE(text.output.find("named.pdf page 1 image /Im\\xff, 4 × 4"), std::string::npos);
  const Outcome json = run({"analyze", "--json", "named.pdf"});
  ASSERT_EQ(json.status, 0) << json.output;
  const auto found = nlohmann::json::parse(json.output)["files"][0]["images"];
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0]["object"], "/Im\x1b]0;pwned\x07\x1b[1m");
  EXPECT_EQ(found[1]["object"], "/Im two");
  EXPECT_EQ(found[2]["object"], "/Im\uFFFD");
  EXPECT_EQ(found[2]["object_base64"], "L0lt/w==");
  const Outcome search = run({"reveal", "--search", "--no-key", "-o", "s.png", "named.pdf"});
  EXPECT_EQ(search.status, 1);
  EXPECT_EQ(search.output.find('\x1b'), std::string::npos) << search.output;
}

// A report that cannot be written fails the run, also after its file is written.
TEST_F(Cli, a_report_to_a_full_device_fails_with_a_message) {
  image("cover.png", noise_image(40, 30, Mode::RGB));
  image("secret.png", noise_image(6, 5, Mode::RGB));
  ASSERT_EQ(
      run({"protect", "-o", "doc.pdf", "--no-key", "--secret", "secret.png", "cover.png"}).status,
      0);
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"protect", "-o", "out.pdf", "--no-key", "--secret", "secret.png",
                                 "cover.png"},
        {"protect", "--json", "-o", "out.pdf", "cover.png"},
        {"reveal", "--json", "--no-key", "-o", "out.png", "doc.pdf"}}) {
    const Outcome outcome = run(args, {.separate_errors = true, .output_file = "/dev/full"});
    EXPECT_EQ(outcome.status, 1) << args[0] << args[1];
    EXPECT_TRUE(
        outcome.errors.ends_with("kavlen-cli: cannot write the report: No space left on device\n"))
        << outcome.errors;
  }
}

} // namespace
} // namespace kavlen
