// A small coverage-guided mutation driver for a libFuzzer-style target (LLVMFuzzerTestOneInput).
//   authoring_fuzz [--seconds N] [--seed N] [--max-len N] [--corpus DIR] [--save DIR] [--crash-dir DIR]
//   authoring_fuzz FILE...          run each file once (to reproduce a crash)
// The corpus starts with the drafts of the draft-check tests, a few structures, materials and requests, and
// the files of --corpus. Each round takes a corpus entry, applies one to four mutations (byte edits,
// dictionary tokens, splices, and edits of the parsed JSON tree) and keeps the result when it reaches an
// edge or an edge count not seen before. A sanitizer report or an abort writes the input that caused it to
// the crash folder and ends the run with a failure status.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "authoring_test_drafts.hpp"
#include "coverage.hpp"

// Searches for inputs that make the target fail by running it in this process over a growing set
// of texts. The Mutator derives a child text from one entry of that set, and the Runner runs it
// and compares the coverage map the instrumented code filled with all it has seen before; children
// that add something join the set as later parents. The crash handlers share only two globals with
// this loop, the pointer to the running input and the path to write it to, so path and handlers
// must be ready before the first run. Given files instead, main runs each through the same Runner
// and never mutates.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;
using nolvex::fuzz::coverage_map;
using nolvex::fuzz::kCoverageMapSize;
using Json = nlohmann::json;

// ---- The input being run, for the crash handlers (async-signal-safe writes only). ----

const std::string* g_current = nullptr;
// A fixed buffer rather than a string, because the handlers read it when the heap may be broken
// and nothing may be allocated. main fills it before it installs them.
char g_crash_path[4096] = "crash-input";

// Reached from the sanitizer callback and from the signal handler. Outside a run g_current is null
// and nothing is written, so a failure in the driver itself leaves no misleading crash file.
void write_current_input() {
  if (!g_current) return;
  // Truncating matters when a file of an earlier crash is longer than this input: its tail would
  // otherwise stay behind the new bytes.
  const int fd = ::open(g_crash_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  const char* p = g_current->data();
  std::size_t left = g_current->size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped. An error
    // or a zero ends it and leaves a shorter file.
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
  // sizeof counts the closing NUL of the literal, so one is taken off for the write. The results
  // go into unused variables because a handler has no way to act on a failed message.
  static const char note[] = "\nauthoring_fuzz: the failing input is in ";
  [[maybe_unused]] auto r1 = ::write(2, note, sizeof note - 1);
  [[maybe_unused]] auto r2 = ::write(2, g_crash_path, std::strlen(g_crash_path));
  [[maybe_unused]] auto r3 = ::write(2, "\n", 1);
}

void on_sanitizer_death() { write_current_input(); }

}  // namespace

// UndefinedBehaviorSanitizer keeps its own runtime, which never calls AddressSanitizer's death callback: it
// aborts instead, and the SIGABRT handler below keeps the input.
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:abort_on_error=1"; }

namespace {

// Saves the input, then puts the default action back and raises the signal again, so the process
// still dies of that signal and its caller sees the failure. Without the reset the raised signal
// would enter this handler again and again.
void on_signal(int sig) {
  write_current_input();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// ---- Running one input and judging its coverage. ----

// AFL's buckets: an edge taken 1, 2, 3, 4-7, 8-15, 16-31, 32-127 or 128+ times.
std::uint8_t bucket(std::uint8_t n) {
  // Each bucket is a bit of its own, so one byte can record the set of buckets an edge has been
  // in. A count of 3 gives 1 << 2 = 4, a count of 5 gives 8, a count of 200 gives 128.
  if (n == 0) return 0;
  if (n <= 3) return static_cast<std::uint8_t>(1u << (n - 1));
  if (n <= 7) return 8;
  if (n <= 15) return 16;
  if (n <= 31) return 32;
  if (n <= 127) return 64;
  return 128;
}

// Keeps what all runs so far have reached, so one instance must serve the whole program run.
// Inputs run one at a time, since the coverage map and the current input are globals.
class Runner {
 public:
  // Runs the input; true when it reached something new.
  bool run(const std::string& input) {
    // Counts must belong to this input alone. The previous block is reset as well, or the first
    // edge would depend on where the last input ended.
    std::memset(coverage_map, 0, kCoverageMapSize);
    nolvex::fuzz::previous_block = 0;
    // Only the address is kept, so the caller's string has to live, unchanged, until the run
    // returns. It is cleared afterwards, before that string can go away.
    g_current = &input;
    nolvex::fuzz::coverage_recording = true;
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    nolvex::fuzz::coverage_recording = false;
    g_current = nullptr;
    ++executions;
    bool fresh = false;
    // Goes through the whole map even after the first new cell, because every new bucket has to be
    // merged into seen_; one left out would make a later input look new for no reason.
    for (std::size_t i = 0; i < kCoverageMapSize; ++i) {
      if (!coverage_map[i]) continue;
      const std::uint8_t b = bucket(coverage_map[i]);
      // Example: a cell seen with one hit holds 1. Five hits now give bucket 8, and 1 & 8 is 0, so
      // the input is fresh and the cell becomes 9, while edges stays as it was because the cell
      // was known.
      if ((seen_[i] & b) == 0) {
        if (seen_[i] == 0) ++edges;
        seen_[i] |= b;
        fresh = true;
      }
    }
    return fresh;
  }

  // Seeds count too. main also uses the low bits of this number to decide when to look at the
  // clock.
  std::uint64_t executions = 0;
  // Map cells hit at least once. Two edges that hash to the same cell count as one.
  std::size_t edges = 0;

 private:
  // For each map cell, the buckets met so far, joined by OR. Bits are only added.
  std::vector<std::uint8_t> seen_ = std::vector<std::uint8_t>(kCoverageMapSize, 0);
};

// ---- Mutations. ----

// Whole JSON values the tree edits put in place of a node.
const std::vector<std::string> kValues = {"null",
                                          "true",
                                          "false",
                                          "0",
                                          "-1",
                                          "1",
                                          "2",
                                          "3",
                                          "4",
                                          "30",
                                          "31",
                                          "120",
                                          "1.5",
                                          "30.0",
                                          "3e1",
                                          "1e308",
                                          "-1e308",
                                          "4.0000005",
                                          "0.1",
                                          "9223372036854775807",
                                          "9223372036854775808",
                                          "-9223372036854775809",
                                          "18446744073709551616",
                                          "\"\"",
                                          "\" \"",
                                          "\"___\"",
                                          "\"a __ b\"",
                                          "\"ai\"",
                                          "\"fixed\"",
                                          "\"true_false\"",
                                          "\"sentence_completion\"",
                                          "\"restatement\"",
                                          "\"reading_comprehension\"",
                                          "\"multiple_choice\"",
                                          "\"open_response\"",
                                          "\"short_answer\"",
                                          "\"en\"",
                                          "\"he\"",
                                          "\"\\u3000\"",
                                          "\"\\u00a0x\"",
                                          "\"\\ud83d\\ude00\"",
                                          "\"e\\u0301\"",
                                          "\"\\r\\n\\r\\n\"",
                                          "\"\\n\\n\"",
                                          "[]",
                                          "{}",
                                          "[null]",
                                          "{\"short_answer\":null}",
                                          "{\"true_false\":1}"};

// Byte-level tokens: the values, keys with their colon, and bare syntax.
const std::vector<std::string> kTokens = [] {
  // Relies on kValues standing above in the same source file: globals of one file are initialised
  // in order, so it is already filled here.
  std::vector<std::string> t = kValues;
  for (const char* k : {"materialText",
                        "sections",
                        "questions",
                        "type",
                        "passage",
                        "lines",
                        "line_mode",
                        "passageAnchor",
                        "passageLineNumbers",
                        "passageId",
                        "rubric",
                        "modelAnswer",
                        "acceptedAnswers",
                        "choices",
                        "correctChoiceIndex",
                        "itemCount",
                        "points",
                        "totalPoints",
                        "draftMode",
                        "sectionIndex",
                        "answerStyleNotes",
                        "detectedLanguage",
                        "truncated",
                        "text",
                        "count",
                        "title",
                        "id",
                        "jobId",
                        "skeleton"})
    t.push_back("\"" + std::string(k) + "\":");
  for (const char* syntax : {",", ":", "\"", "[", "]", "{", "}"}) t.emplace_back(syntax);
  return t;
}();

// Bare names without quotes, for the tree edits that add, rename or wrap a member; dump adds the
// quotes.
const std::vector<std::string> kKeys = {"id",
                                        "templateId",
                                        "templateName",
                                        "timing",
                                        "durationMinutes",
                                        "questionCount",
                                        "totalPoints",
                                        "difficultyLabel",
                                        "topic",
                                        "structureSource",
                                        "contentSource",
                                        "contentLanguage",
                                        "draftMode",
                                        "sections",
                                        "questions",
                                        "materialText",
                                        "title",
                                        "type",
                                        "itemCount",
                                        "pointsPerQuestion",
                                        "focus",
                                        "pointsLabel",
                                        "passage",
                                        "text",
                                        "lines",
                                        "line_mode",
                                        "number",
                                        "paragraph",
                                        "sectionIndex",
                                        "tag",
                                        "prompt",
                                        "choices",
                                        "correctChoiceIndex",
                                        "passageId",
                                        "passageAnchor",
                                        "passageLineNumbers",
                                        "rubric",
                                        "modelAnswer",
                                        "acceptedAnswers",
                                        "points",
                                        "startWord",
                                        "endWord",
                                        "criterion",
                                        "answerStyleNotes",
                                        "detectedLanguage",
                                        "truncated",
                                        "count",
                                        "jobId",
                                        "accountId",
                                        "skeleton",
                                        "vocabularyWords",
                                        "sampleText",
                                        "fileName",
                                        "mimeType",
                                        "bytes",
                                        "x"};

// Makes new texts out of corpus entries. All its choices, and main's choice of the parent, draw
// from the one generator behind below().
class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : rng_(seed) {}

  // A number from 0 to n - 1. With n = 0 the upper bound would wrap to the largest size_t, so 0
  // comes back instead; a caller that uses the result as an index must still know that its
  // container is not empty.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  // Works on a copy, so the parent stays in the corpus as it was. The corpus must have at least
  // one entry, as the splices and tree edits index into it.
  std::string mutate(const std::string& parent, const std::vector<std::string>& corpus, std::size_t max_len) {
    std::string s = parent;
    const std::size_t rounds = 1 + below(4);
    for (std::size_t r = 0; r < rounds; ++r) {
      // Cases 0 to 5 come up once in ten each; the remaining four values, 6 to 9, all go to the
      // tree edit, which so makes up 40 % of the rounds.
      switch (below(10)) {
        case 0:
          flip_bit(s);
          break;
        case 1:
          set_byte(s);
          break;
        case 2:
          erase_range(s);
          break;
        case 3:
          copy_range(s);
          break;
        case 4:
          insert_token(s);
          break;
        case 5:
          splice(s, corpus[below(corpus.size())]);
          break;
        default:
          edit_tree(s, corpus);
          break;
      }
    }
    // Cut once after all rounds, so a text may grow past the limit in between. The cut is by bytes
    // and can leave JSON unfinished.
    if (s.size() > max_len) s.resize(max_len);
    return s;
  }

 private:
  void flip_bit(std::string& s) {
    if (s.empty()) return;
    s[below(s.size())] ^= static_cast<char>(1u << below(8));
  }
  void set_byte(std::string& s) {
    // JSON syntax, number characters, line ends, and two bytes that are not valid UTF-8 on their
    // own. The closing NUL is left out of the choice by the - 1 below.
    static const char bytes[] = "\"{}[],:0-.e_ \\\x80\xff\n\r";
    if (s.empty()) return;
    s[below(s.size())] = bytes[below(sizeof bytes - 1)];
  }
  void erase_range(std::string& s) {
    if (s.empty()) return;
    const std::size_t at = below(s.size());
    // One to 16 bytes, never past the end. With 20 bytes and at = 17 the bound is 3, so 1 to 3
    // bytes go.
    s.erase(at, 1 + below(std::min<std::size_t>(16, s.size() - at)));
  }
  void copy_range(std::string& s) {
    if (s.empty()) return;
    const std::size_t from = below(s.size());
    // The piece is a string of its own, so inserting it into the text it came from is no problem.
    // The position may equal the size, which appends it.
    const std::string piece = s.substr(from, 1 + below(std::min<std::size_t>(64, s.size() - from)));
    s.insert(below(s.size() + 1), piece);
  }
  void insert_token(std::string& s) {
    const std::string& t = kTokens[below(kTokens.size())];
    const std::size_t at = below(s.size() + 1);
    // Half the time the token is inserted, otherwise it overwrites what stands there; at the very
    // end there is nothing to overwrite. A five-byte token at offset 8 of a 10-byte text replaces
    // 2 bytes and makes it 13 long.
    if (below(2) == 0 || at == s.size())
      s.insert(at, t);
    else
      s.replace(at, std::min(t.size(), s.size() - at), t);
  }
  void splice(std::string& s, const std::string& other) {
    if (s.empty() || other.empty()) return;
    // A head of this text, possibly empty or whole, followed by a tail of the other that has at
    // least one byte.
    s = s.substr(0, below(s.size() + 1)) + other.substr(below(other.size()));
  }

  // A place in a parsed tree, with what is needed to remove or rename it there. The pointers hold
  // only until the tree changes shape, so a list of slots is good for one edit.
  struct Slot {
    // Points into the tree and owns nothing.
    Json* node;
    // Null for the root, which therefore cannot be removed or renamed.
    Json* parent;
    std::string key;    // in an object parent
    std::size_t index;  // in an array parent
  };
  // Lists the node before its children, so the list has at least the root and below(slots.size())
  // gives a usable index.
  static void collect(Json& node, Json* parent, const std::string& key, std::size_t index, std::vector<Slot>& out) {
    // Bounds the list, and with it the cost of an edit, on large documents; nodes past the limit
    // are not chosen.
    if (out.size() > 4096) return;
    out.push_back(Slot{&node, parent, key, index});
    if (node.is_object()) {
      for (auto it = node.begin(); it != node.end(); ++it) collect(it.value(), &node, it.key(), 0, out);
    } else if (node.is_array()) {
      for (std::size_t i = 0; i < node.size(); ++i) collect(node[i], &node, {}, i, out);
    }
  }
  // With exceptions turned off, a text that is not JSON gives a discarded value, which callers
  // must test before use.
  static Json parse(const std::string& text) { return Json::parse(text, nullptr, false); }

  Json any_node(const std::vector<std::string>& corpus) {
    Json donor = parse(corpus[below(corpus.size())]);
    // Byte edits put broken JSON into the corpus too; such a donor counts as a null value.
    if (donor.is_discarded()) return nullptr;
    std::vector<Slot> slots;
    collect(donor, nullptr, {}, 0, slots);
    return *slots[below(slots.size())].node;
  }

  // Edits of the parsed tree keep the text valid JSON, so the rounds reach past the parser.
  void edit_tree(std::string& s, const std::vector<std::string>& corpus) {
    // A text that does not parse has no tree to edit, so a token goes in instead and the round is
    // not lost.
    Json doc = parse(s);
    if (doc.is_discarded()) {
      insert_token(s);
      return;
    }
    std::vector<Slot> slots;
    collect(doc, nullptr, {}, 0, slots);
    Slot slot = slots[below(slots.size())];
    Json& node = *slot.node;
    switch (below(8)) {
      case 0:
        node = parse(kValues[below(kValues.size())]);
        break;
      case 1:
        node = any_node(corpus);
        break;
      case 2:
        // The erase destroys the node, so the reference `node` must not be touched after it; the
        // case goes straight on to writing the document.
        if (slot.parent && slot.parent->is_object())
          slot.parent->erase(slot.key);
        else if (slot.parent)
          slot.parent->erase(slot.index);
        break;
      case 3:
        // An array gets one of its own elements a second time. An object gets a member from
        // another corpus entry, which replaces its own if the name is already there. Other values
        // stay as they are.
        if (node.is_array() && !node.empty())
          node.push_back(node[below(node.size())]);
        else if (node.is_object())
          node[kKeys[below(kKeys.size())]] = any_node(corpus);
        break;
      case 4:
        if (slot.parent && slot.parent->is_object()) {
          // Copied before the erase, which destroys the original. If the new name is already
          // taken, the moved value replaces that member.
          Json moved = node;
          const std::string old_key = slot.key;
          slot.parent->erase(old_key);
          (*slot.parent)[kKeys[below(kKeys.size())]] = std::move(moved);
        }
        break;
      case 5:  // the array form of a record: its values in key order, sometimes one short or one long
        if (node.is_object()) {
          // nlohmann's objects iterate in sorted key order: {"b":2,"a":1} becomes [1,2], or [1]
          // when short, or [1,2,null] when long. The second draw happens only if the first did not
          // shorten, so of non-empty records 3 in 9 come out short, 2 in 9 long and 4 in 9 exact.
          Json arr = Json::array();
          for (auto& item : node) arr.push_back(item);
          if (!arr.empty() && below(3) == 0)
            arr.erase(arr.size() - 1);
          else if (below(3) == 0)
            arr.push_back(nullptr);
          node = std::move(arr);
        }
        break;
      case 6:
        // Integers move by -2 to +2: the arithmetic is unsigned, so a draw of 0 adds 2^64 - 2,
        // which takes 2 away. Floats move one decimal place; 1e308 times ten is infinite, which
        // dump writes as null. Strings get one to three underscores at the end.
        if (node.is_number_integer())  // wrapping, so the edges of the 64-bit range come up
          node = static_cast<std::int64_t>(static_cast<std::uint64_t>(node.get<std::int64_t>()) + below(5) - 2);
        else if (node.is_number_float())
          node = node.get<double>() * (below(2) ? 10.0 : 0.1);
        else if (node.is_string())
          node = node.get<std::string>() + std::string(1 + below(3), '_');
        break;
      default:
        // Wraps the value in one more level, as the single element of an array or the single
        // member of an object.
        node = below(2) ? Json::array({node}) : Json::object({{kKeys[below(kKeys.size())], node}});
        break;
    }
    // Writes the whole document anew, so spacing is lost, members come out sorted and a repeated
    // key is left once, even where nothing was edited. The replace handler substitutes invalid
    // UTF-8 where the default would throw.
    s = doc.dump(-1, ' ', false, Json::error_handler_t::replace);
  }

  std::mt19937_64 rng_;
};

// ---- Seeds. ----

std::vector<std::string> builtin_seeds() {
  using namespace nolvex::authoring::test_drafts;
  std::vector<std::string> seeds;
  // Every case changes a fresh base draft, so the changes do not pile up from one seed to the
  // next.
  for (const auto& c : all_draft_cases()) {
    Value d = base_draft();
    c.change(d);
    seeds.push_back(nolvex::json::write(d));
  }
  // Records as objects and also as arrays, whose values are told apart by position alone.
  const char* others[] = {
      R"({"sections":[{"title":"Vocabulary","type":"multiple_choice","count":10},)"
      R"({"title":"Reading","type":"reading_comprehension","count":5}],)"
      R"("answerStyleNotes":"Circle one.","detectedLanguage":"en","truncated":false})",
      R"([[["Vocabulary","true_false",30]],null,{"he":null},true])",
      R"({"text":"Photosynthesis turns light into sugar.","truncated":false})",
      R"(["t",true])",
      R"({"jobId":"j","accountId":"a","skeleton":{"id":"s"},"materialText":"m","vocabularyWords":["w"]})",
      R"(["j","a",{}])",
      R"({"jobId":"j","accountId":"a","sampleText":"s","truncated":false})",
      R"({"jobId":"j","fileName":"f.pdf","mimeType":"application/pdf","bytes":"AAAA"})",
  };
  for (const char* s : others)
    seeds.emplace_back(s);
  return seeds;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Returns the exit status for main, so that a wrong option can end in one statement.
int usage() {
  std::cerr << "usage: authoring_fuzz [--seconds N] [--seed N] [--max-len N] [--corpus DIR] [--save DIR] "
               "[--crash-dir DIR]\n"
               "       authoring_fuzz FILE...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  std::uint64_t seed = std::random_device{}();
  std::size_t max_len = 64 * 1024;
  std::vector<fs::path> corpus_dirs, replay;
  // An empty save folder means that found inputs are kept in memory only.
  fs::path save_dir, crash_dir = ".";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option given last without its value matches none of the branches that need one and ends
    // at the usage text, as an unknown option does.
    const bool has_value = i + 1 < argc;
    if (a == "--seconds" && has_value)
      seconds = std::stod(argv[++i]);
    else if (a == "--seed" && has_value)
      seed = std::stoull(argv[++i]);
    else if (a == "--max-len" && has_value)
      max_len = std::stoul(argv[++i]);
    else if (a == "--corpus" && has_value)
      corpus_dirs.emplace_back(argv[++i]);
    else if (a == "--save" && has_value)
      save_dir = argv[++i];
    else if (a == "--crash-dir" && has_value)
      crash_dir = argv[++i];
    else if (a.starts_with("--"))
      return usage();
    else
      replay.emplace_back(a);
  }
  // Made now because the handlers only open the file and cannot create its folder.
  fs::create_directories(crash_dir);
  std::snprintf(g_crash_path, sizeof g_crash_path, "%s", (crash_dir / "crash-input").c_str());
  __sanitizer_set_death_callback(on_sanitizer_death);
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(sig, on_signal);

  Runner runner;
  if (!replay.empty()) {
    // The temporary string lives until run returns, as the crash handlers need. A failing input
    // ends the process here, so the message below appears only when every file got through.
    for (const auto& f : replay) runner.run(read_file(f));
    std::cout << "authoring_fuzz: ran " << replay.size() << " inputs without a failure\n";
    return 0;
  }

  std::vector<std::string> corpus = builtin_seeds();
  // Only regular files directly in the folder are read, and a path that is not a folder is passed
  // over.
  for (const auto& dir : corpus_dirs)
    if (fs::is_directory(dir))
      for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) corpus.push_back(read_file(e.path()));
  const std::size_t seeds = corpus.size();
  // The results are ignored on purpose: every seed stays in the corpus, and its coverage becomes
  // the base that children have to go beyond.
  for (const auto& s : corpus) runner.run(s);
  if (!save_dir.empty()) fs::create_directories(save_dir);

  Mutator mutator(seed);
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::duration<double>(seconds);
  auto next_report = start + std::chrono::seconds(60);
  std::size_t saved = 0;
  while (true) {
    // Looks at the clock once in 256 executions to keep the loop cheap. The run can therefore go
    // past its deadline by the rest of such a batch.
    if ((runner.executions & 255) == 0) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      if (now >= next_report) {
        std::cout << "authoring_fuzz: " << runner.executions << " executions, corpus " << corpus.size() << ", "
                  << runner.edges << " edges\n"
                  << std::flush;
        // Counted from the time the report was due, not from now, so late reports do not shift the
        // following ones.
        next_report += std::chrono::seconds(60);
      }
    }
    std::string child = mutator.mutate(corpus[mutator.below(corpus.size())], corpus, max_len);
    // The child is written out before it is moved into the corpus, since the move leaves it
    // without its text. File numbers start at 0 in each program run, so using a save folder again
    // replaces files of the same number.
    if (runner.run(child)) {
      if (!save_dir.empty()) {
        std::ofstream(save_dir / ("input-" + std::to_string(saved++)), std::ios::binary) << child;
      }
      corpus.push_back(std::move(child));
    }
  }
  // Reached only through the deadline: a failing input ends the process inside run, which is why
  // the summary can say there was none.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "authoring_fuzz: seed " << seed << ", " << runner.executions << " executions in "
            << static_cast<long>(elapsed) << " s (" << static_cast<long>(runner.executions / elapsed) << "/s), corpus "
            << seeds << " seeds + " << corpus.size() - seeds << " found, " << runner.edges << " edges, no failure\n";
  return 0;
}
