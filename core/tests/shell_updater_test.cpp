// The self-updater without a window: minisign keys and signatures made by minisign itself, the feed and the
// packages served over real HTTP on loopback, and packages installed into a temporary folder that stands
// for the program's own.
#include "app/app_context.hpp"
#include "base/spawn.hpp"
#include "call_capture.hpp"
#include "db_test_support.hpp"
#include "json/json.hpp"
#include "shell/app.hpp"
#include "shell/updater.hpp"
#include "shell/updater_http.hpp"
#include "shell/updater_install.hpp"
#include "shell/updater_signature.hpp"
#include "worker/temp_folder.hpp"

#include <archive.h>
#include <pthread.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace shell = nolvex::shell;
using nolvex::testing::CapturedReply;

using nolvex::db::testing::TempDir;
using nolvex::db::testing::file_bytes;

// The stream is closed when the function returns, so the bytes are on disk before minisign or the
// installer reads the file. Binary mode and truncation make the content exactly the given bytes.
void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// libsodium counts the terminating NUL in the encoded length, and the string must not keep it.
// Five bytes, for example, need 8 characters plus the NUL: 9 are reserved and 8 remain.
std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Runs minisign with its output discarded; true when it succeeded.
bool minisign(std::vector<std::string> args) {
  // By convention the first argument is the program's own name, so it is put in front of the
  // options.
  args.insert(args.begin(), NOLVEX_MINISIGN);
  // One descriptor serves input, output and errors. The close-on-exec flag keeps the original from
  // staying open in minisign beside those three.
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  nolvex::SpawnOptions options;
  options.program = NOLVEX_MINISIGN;
  options.argv = args;
  options.stdin_fd = options.stdout_fd = options.stderr_fd = null;
  auto pid = nolvex::spawn_program(options);
  ::close(null);
  if (!pid) return false;
  int status = 0;
  // A signal can interrupt the wait before the child has ended; the call is then simply repeated.
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal has no exit code of its own and counts as failed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A key pair made by minisign, the secret key unencrypted, for this test run only.
struct KeyPair {
  // The path is kept rather than the key itself, because minisign reads the secret key from a file
  // each time it signs.
  fs::path secret;
  std::string public_text;  // the .pub file
  // The updater's key setting is the whole .pub file, comment line included, in Base64, and not
  // the key line alone.
  std::string setting() const { return base64(public_text); }
};

// The -W option makes the secret key without a password, so minisign does not stop to ask for one.
// Failure is thrown because an ASSERT cannot be used in a function that returns a value.
KeyPair make_key(const TempDir& dir, const std::string& name) {
  const fs::path pub = dir / (name + ".pub"), sec = dir / (name + ".key");
  if (!minisign({"-G", "-W", "-p", pub.string(), "-s", sec.string()})) throw std::runtime_error("minisign -G failed");
  return {sec, file_bytes(pub)};
}

// The .minisig text of the bytes, prehashed unless legacy.
std::string sign(const TempDir& dir, const KeyPair& key, std::string_view bytes, const std::string& comment,
                 bool legacy = false) {
  // Numbers the files so that several signatures made in one folder do not overwrite each other.
  static int counter = 0;
  const fs::path file = dir / ("signed-" + std::to_string(++counter));
  write_file(file, bytes);
  std::vector<std::string> args{"-S", "-s", key.secret.string(), "-m", file.string(), "-t", comment,
                                "-x", file.string() + ".minisig"};
  // The older format signs the bytes themselves instead of their hash. The updater is expected to
  // read both.
  if (legacy) args.push_back("-l");
  if (!minisign(args)) throw std::runtime_error("minisign -S failed");
  return file_bytes(file.string() + ".minisig");
}

// ---- Packages, written with libarchive ----

struct Entry {
  enum Kind { file, directory, symlink, hardlink };
  std::string name;
  std::string content{};
  Kind kind = file;
  std::string link{};
};

// Writes a tar archive into a string, so a test can shape entries that an ordinary tar program
// would not easily produce. The names are passed on as given, including "../nolvex" and
// "/tmp/nolvex". With gzip off the result is a plain tar, which one of the refusal cases needs.
std::string make_package(const std::vector<Entry>& entries, bool gzip = true) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* client, const void* buf, size_t n) -> la_ssize_t {
        // The client pointer is the output string. Returning the full length tells libarchive that
        // everything was taken.
        static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, 0755);
    switch (e.kind) {
      case Entry::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The tar header records the size, so it has to be set before the header is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::directory:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Entry::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.link.c_str());
        break;
      case Entry::hardlink:
        // In a tar archive a hard link is a regular entry with a link target and no data of its
        // own. A reader that looked at the file type alone would take it for an ordinary file.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.link.c_str());
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == Entry::file) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and what the gzip filter still holds, so it must come
  // before the string is returned.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Bytes that do not compress, so the package is large enough to arrive in several pieces.
std::string noise(std::size_t n, std::uint32_t seed) {
  // A simple generator repeats the same bytes for the same seed, and its unsigned arithmetic wraps
  // at 32 bits by definition. The top byte is used. Seed 1 becomes 1664525 + 1013904223 =
  // 1015568748, whose top byte is 60, the first character of the result.
  std::string out(n, '\0');
  for (char& c : out) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}
// The first line tells new from old at a glance, and the noise brings the package to about a
// megabyte even after gzip, so the progress test sees more than one piece.
const std::string kNewProgram = "new program\n" + noise(700 * 1024, 1);
const std::string kNewWorker = "new worker\n" + noise(300 * 1024, 2);
const std::string kOldProgram = "old program\n";
const std::string kOldWorker = "old worker\n";

std::string good_package() {
  return make_package({{"nolvex", kNewProgram}, {"nolvex-worker", kNewWorker}});
}

// ---- A feed server on loopback ----

class FeedServer {
 public:
  explicit FeedServer(std::string host = "127.0.0.1") : host_(std::move(host)) {
    // One handler answers all paths: a few have a behaviour of their own, and the others are
    // looked up among the files a test has put there.
    server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      // Recorded before the path is examined, so requests that end in a redirect or a 404 count as
      // well. The tests rely on this to prove that something was not asked for.
      requests_.push_back({req.path, req.get_header_value("User-Agent")});
      if (req.path == "/redirect") {
        res.set_redirect(req.get_param_value("to"));
        return;
      }
      if (req.path == "/slow") {
        // The wait gives up the mutex while it sleeps, so other requests and the destructor can go
        // on. The 20 seconds are far longer than the 200 milliseconds the check is given in the
        // test.
        released_cv_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
        res.set_content("{}", "application/json");
        return;
      }
      if (req.path == "/endless" || req.path == "/trickle") {
        // A package that never ends: at full speed, or a byte at a time with pauses, until the client
        // hangs up or the server stops.
        const bool trickle = req.path == "/trickle";
        // httplib calls this function after the handler has returned and its lock is gone. Locals
        // such as trickle are therefore captured by value, and the mutex is taken anew inside.
        res.set_chunked_content_provider("application/gzip", [this, trickle](std::size_t, httplib::DataSink& sink) {
          static const std::string piece = noise(64 * 1024, 3);
          // A failed write means that the client has hung up. In the slow form one byte goes out
          // per round, with a pause of up to 20 milliseconds between rounds.
          if (!sink.write(piece.data(), trickle ? 1 : piece.size())) return false;
          std::unique_lock wait(mutex_);
          if (trickle) released_cv_.wait_for(wait, std::chrono::milliseconds(20), [this] { return released_; });
          // Returning false breaks off the answer, which happens once the server is being torn
          // down.
          return !released_;
        });
        return;
      }
      if (req.path == "/announced") {
        // Announces more than a package may hold; the test's limit is far below.
        res.set_content_provider(std::size_t(1) << 40, "application/gzip",
                                 [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                   // The requested offset and length can be ignored because the
                                   // body is the same letter throughout; httplib asks again until
                                   // the announced length is reached or the client leaves.
                                   static const std::string piece(4096, 'x');
                                   return sink.write(piece.data(), piece.size());
                                 });
        return;
      }
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    // Binding comes before the thread starts, so the port the system chose is known when url() is
    // first used.
    port_ = server_.bind_to_any_port(host_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The order matters. Setting the flag and waking the waiters lets the handlers of "/slow" and
  // "/trickle" return; stopping and joining first could leave the test waiting for them.
  ~FeedServer() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const { return "http://" + host_ + ":" + std::to_string(port_) + path; }
  // A later call for the same path replaces the body, so a test can change the feed between two
  // checks. The mutex keeps this apart from a request being answered.
  void put(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(body);
  }
  // Returns a copy made under the lock, so the caller can go through it while the server records
  // further requests.
  std::vector<std::pair<std::string, std::string>> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::string host_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::map<std::string, std::string> files_;
  std::vector<std::pair<std::string, std::string>> requests_;
};

// Builds a feed with one platform, by default the one running the test. The signature field holds
// the complete .minisig text in Base64, not just its signature line.
std::string feed_text(const std::string& version, const std::string& url, const std::string& minisig,
                      const std::string& platform = std::string(shell::update_platform())) {
  nolvex::json::Value feed = {{"version", version},
                              {"notes", "Fixes"},
                              {"pub_date", "2026-12-01T00:00:00Z"},
                              {"platforms", {{platform, {{"url", url}, {"signature", base64(minisig)}}}}}};
  return nolvex::json::write(feed);
}

// ---- The running version, and the ones around it ----

std::shared_ptr<const shell::Context> context() {
  // The context is built once and shared by the updater tests. It throws when it cannot be built,
  // since a value has to be returned.
  static auto ctx = [] {
    auto c = nolvex::app::build_app_context(nullptr);
    if (!c) throw std::runtime_error(c.error());
    return std::make_shared<const shell::Context>(std::move(*c));
  }();
  return ctx;
}

shell::SemVer current() { return context()->package_info.version; }
// Gives a version a number of patch steps away from the running one. With 1.0.4, an argument of 1
// gives 1.0.5 and -1 gives 1.0.3. The sum is made with signed numbers so that -1 works, and the
// running patch number must be at least 1 for that call.
std::string version_plus(int patch) {
  shell::SemVer v = current();
  v.pre.clear();
  v.build.clear();
  v.patch = static_cast<std::uint64_t>(static_cast<std::int64_t>(v.patch) + patch);
  return v.text();
}
// The trusted comment a proper release carries: the version and the platform as two fields with a
// space between them. The refusal cases leave out or change one of the two.
std::string comment_for(const std::string& version) {
  return "version:" + version + " platform:" + std::string(shell::update_platform());
}

// Makes two key pairs once for the whole group of tests, since each one means running minisign.
// The first is the key the updater is told to accept; the second stands for a stranger's.
class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new TempDir;
    key_ = new KeyPair(make_key(*keys_, "a"));
    other_key_ = new KeyPair(make_key(*keys_, "b"));
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_key_;
    delete keys_;
  }
  static TempDir* keys_;
  static KeyPair* key_;
  static KeyPair* other_key_;
};
TempDir* UpdaterTest::keys_ = nullptr;
KeyPair* UpdaterTest::key_ = nullptr;
KeyPair* UpdaterTest::other_key_ = nullptr;

// ---- Signatures ----

TEST_F(UpdaterTest, MinisignSignaturesOfTheFileAndOfTheTrustedComment) {
  const std::string data = "package bytes";
  auto key = shell::parse_minisign_key(key_->setting());
  ASSERT_TRUE(key) << key.error();

  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    auto sig = shell::parse_minisign_signature(sign(*keys_, *key_, data, "version:9.9.9", legacy));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->prehashed, !legacy);
    // Verifying returns the trusted comment, so a caller gets its text from a call that has also
    // checked the package and the comment.
    EXPECT_EQ(shell::verify_minisign(*key, *sig, data), "version:9.9.9");
    // Same length, last letter changed: the content must matter, not the size.
    EXPECT_EQ(shell::verify_minisign(*key, *sig, "package bytez"),
              std::unexpected(std::string("the package does not match its signature")));
  }

  // A trusted comment changed after signing, as a feed in the middle might try.
  const std::string minisig = sign(*keys_, *key_, data, "version:1.0.0");
  std::string edited = minisig;
  // The 13 characters of "version:1.0.0" are replaced by 13 others, so the rest of the file and
  // both signatures stay as they were.
  edited.replace(edited.find("version:1.0.0"), 13, "version:9.0.0");
  auto forged = shell::parse_minisign_signature(edited);
  // The edited file is still well formed. Reading it succeeds, and the change is noticed when the
  // signature over the comment is verified.
  ASSERT_TRUE(forged);
  EXPECT_EQ(shell::verify_minisign(*key, *forged, data),
            std::unexpected(std::string("the signature's trusted comment does not match its signature")));

  // Another key: refused by its key id, and by its signature when the id is made to match.
  auto other = shell::parse_minisign_signature(sign(*keys_, *other_key_, data, "version:9.9.9"));
  ASSERT_TRUE(other);
  auto refused = shell::verify_minisign(*key, *other, data);
  ASSERT_FALSE(refused);
  // Only the start is compared because the key id in the parentheses is different for each test
  // run.
  EXPECT_TRUE(refused.error().starts_with("the package is signed with another key (")) << refused.error();
  // The id is a plain label that anyone could copy. Copying it gets past the first test and shows
  // that the signature itself is still checked against the key.
  other->key_id = key->key_id;
  EXPECT_EQ(shell::verify_minisign(*key, *other, data),
            std::unexpected(std::string("the package does not match its signature")));
}

TEST_F(UpdaterTest, PublicKeySettingAndSignatureFileForms) {
  // The setting with and without its Base64 padding.
  std::string unpadded = key_->setting();
  while (unpadded.ends_with('=')) unpadded.pop_back();
  // Both spellings of the setting are accepted, so a key pasted without its trailing "=" signs
  // still works.
  EXPECT_TRUE(shell::parse_minisign_key(unpadded));
  EXPECT_TRUE(shell::parse_minisign_key(key_->setting()));

  // The key line is 56 Base64 characters for 42 bytes: 2 that name the algorithm, 8 of key id and
  // 32 of key.
  const std::string key_line = key_->public_text.substr(key_->public_text.find('\n') + 1, 56);
  // Each setting breaks one rule. "Xy" with 40 letters has the right 42 bytes but names another
  // algorithm, while "Ed" with 30 letters names the right one and has only 32 bytes. The last has
  // a sound key line under a comment line that lacks the expected start.
  const std::string bad_settings[] = {
      "",
      "not base64!",
      base64(key_line + "\n"),                                  // the key line alone
      base64(key_->public_text.substr(0, key_->public_text.size() - 1)),  // no final line feed
      base64("untrusted comment: x\n" + base64("Xy" + std::string(40, 'k')) + "\n"),  // not Ed25519
      base64("untrusted comment: x\n" + base64("Ed" + std::string(30, 'k')) + "\n"),  // too short
      base64("comment: x\n" + key_line + "\n"),
  };
  for (const auto& s : bad_settings) EXPECT_FALSE(shell::parse_minisign_key(s)) << s;

  const std::string minisig = sign(*keys_, *key_, "x", "t");
  // Splits the signature file at its line feeds, so the cases below can leave out, change or cut
  // single lines.
  auto lines = [&] {
    std::vector<std::string> out;
    std::string rest = minisig;
    for (std::size_t p; (p = rest.find('\n')) != std::string::npos; rest.erase(0, p + 1)) out.push_back(rest.substr(0, p));
    return out;
  }();
  // The untrusted comment, the signature of the package, the trusted comment and the signature
  // that covers that comment. The indexes used below depend on this order.
  ASSERT_EQ(lines.size(), 4u);
  // Taking 4 characters off the signature line removes exactly 3 bytes, so the rest is still valid
  // Base64 and must be refused for its length. The last case shows that text after the fourth line
  // is not ignored.
  const std::string bad_signatures[] = {
      "",
      lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n",                           // no global signature
      lines[0] + "\n" + lines[1] + "\nversion:1\n" + lines[3] + "\n",                 // no "trusted comment: "
      lines[0] + "\n" + lines[1].substr(4) + "\n" + lines[2] + "\n" + lines[3] + "\n",  // cut signature
      minisig + "extra\n",
  };
  for (const auto& s : bad_signatures) EXPECT_FALSE(shell::parse_minisign_signature(s)) << s;
  // Line ends written on another system still read.
  std::string crlf;
  for (const auto& l : lines) crlf += l + "\r\n";
  EXPECT_TRUE(shell::parse_minisign_signature(crlf));
}

// ---- Versions, the feed, the trusted comment ----

TEST(UpdaterFeed, VersionPrecedence) {
  // The pairs are chosen so that comparing text would go wrong: "1.0.10" sorts before "1.0.9" as
  // text, and "beta.11" before "beta.2". They also cover that a pre-release comes before its
  // release, a shorter pre-release before a longer one with the same start, and a number before a
  // word.
  const std::pair<const char*, const char*> ascending[] = {
      {"1.0.3", "1.0.4"},       {"1.0.9", "1.0.10"},     {"1.9.0", "1.10.0"},         {"1.0.4-rc.1", "1.0.4"},
      {"1.0.4-alpha", "1.0.4-alpha.1"}, {"1.0.4-alpha.1", "1.0.4-alpha.beta"}, {"1.0.4-beta.2", "1.0.4-beta.11"},
      {"1.0.4-beta.11", "1.0.4-rc.1"},  {"0.9.9", "1.0.0"},
  };
  for (auto [a, b] : ascending) {
    auto va = shell::parse_semver(a), vb = shell::parse_semver(b);
    ASSERT_TRUE(va && vb);
    // Compared both ways round, since a function that always answered "less" would pass the first
    // line alone.
    EXPECT_LT(shell::compare_versions(*va, *vb), 0) << a << " < " << b;
    EXPECT_GT(shell::compare_versions(*vb, *va), 0) << b << " > " << a;
  }
  // Build metadata after "+" does not count, so two builds of one version are not an update for
  // each other.
  EXPECT_EQ(shell::compare_versions(*shell::parse_semver("1.0.4+build.1"), *shell::parse_semver("1.0.4")), 0);
}

TEST(UpdaterFeed, ReadingTheFeed) {
  const std::string platform(shell::update_platform());
  const std::string sig = base64("untrusted comment: x\n");
  // The entry for "other" has a number for its address. It must not spoil the feed for this
  // platform, so entries of other platforms are not examined.
  auto ok = shell::read_update_feed(
      R"({"version":"1.0.4","notes":"n","pub_date":"d","platforms":{"other":{"url":5},")" + platform +
          R"(":{"url":"https://x/p.tar.gz","signature":")" + sig + R"("}},"extra":true})",
      platform);
  ASSERT_TRUE(ok) << ok.error();
  // The result has two layers: the outer one says whether the feed could be read, the inner one
  // whether it has an entry for this platform.
  ASSERT_TRUE(*ok);
  EXPECT_EQ((*ok)->version.text(), "1.0.4");
  EXPECT_EQ((*ok)->url, "https://x/p.tar.gz");
  // The signature is already decoded from Base64 here and can go straight to
  // parse_minisign_signature.
  EXPECT_EQ((*ok)->signature, "untrusted comment: x\n");
  EXPECT_EQ((*ok)->notes, "n");
  EXPECT_TRUE((*ok)->raw.contains("extra"));

  // A release that has not reached this platform yet is no update, not a failed check.
  const std::string not_here[] = {
      R"({"version":"1.0.4","platforms":{}})",
      R"({"version":"1.0.4","platforms":{"other":{"url":"https://x","signature":"eA=="}}})",
  };
  for (const auto& text : not_here) {
    auto none = shell::read_update_feed(text, platform);
    ASSERT_TRUE(none) << text << ": " << none.error();
    EXPECT_FALSE(*none) << text;
  }

  // The incomplete version "1.0" is refused even where the feed has nothing for this platform, so
  // a broken feed is not mistaken for a release that has yet to arrive. The last two entries lack
  // a signature or have one that is not Base64.
  const std::string bad[] = {
      "",
      "[]",
      R"({"version":"1.0","platforms":{}})",
      R"({"version":"1.0.4"})",
      R"({"version":"1.0","platforms":{"other":{"url":"https://x","signature":"eA=="}}})",
      R"({"version":"1.0.4","platforms":{")" + platform + R"(":{"url":"https://x"}}})",
      R"({"version":"1.0.4","platforms":{")" + platform + R"(":{"url":"https://x","signature":"**"}}})",
  };
  for (const auto& text : bad) EXPECT_FALSE(shell::read_update_feed(text, platform)) << text;
}

TEST(UpdaterFeed, TrustedCommentFields) {
  // The value ends at white space, so the platform that follows is not part of it. The next call
  // shows a tab doing the same.
  EXPECT_EQ(shell::trusted_comment_field("version:1.0.4 platform:linux-x86_64", "version"), "1.0.4");
  EXPECT_EQ(shell::trusted_comment_field("timestamp:1\tversion:2.0.0\tfile:x", "version"), "2.0.0");
  // The name has to begin a field: "myversion:1.0.4" contains "version:" but is passed over for
  // the field behind it.
  EXPECT_EQ(shell::trusted_comment_field("myversion:1.0.4 version:1.0.5", "version"), "1.0.5");
  // A space directly after the colon leaves the field without a value, and the word behind it is
  // not taken in its place.
  EXPECT_EQ(shell::trusted_comment_field("version: 1.0.4", "version"), std::nullopt);
  EXPECT_EQ(shell::trusted_comment_field("", "version"), std::nullopt);
}

// The second argument is what test builds switch on. It adds plain http to this machine's own
// address and nothing else: http to another host, ftp to loopback and file addresses stay refused.
TEST(UpdaterHttp, OnlyHttpsAndPlainLoopbackInTestBuilds) {
  EXPECT_TRUE(shell::check_update_url("https://updates.example.com/latest.json", false));
  EXPECT_FALSE(shell::check_update_url("http://127.0.0.1:8080/latest.json", false));
  EXPECT_TRUE(shell::check_update_url("http://127.0.0.1:8080/latest.json", true));
  EXPECT_FALSE(shell::check_update_url("http://updates.example.com/latest.json", true));
  EXPECT_FALSE(shell::check_update_url("file:///etc/passwd", true));
  EXPECT_FALSE(shell::check_update_url("ftp://127.0.0.1/x", true));
}

// A redirect's target is held to the same rule as the first address, for the feed and for the package, and
// nothing is asked of a target that fails it.
TEST_F(UpdaterTest, RedirectsAreFollowedOnlyToAddressesTheFirstCouldHaveBeen) {
  FeedServer server;
  const std::string package = good_package();
  const std::string next = version_plus(1);
  const std::string minisig = sign(*keys_, *key_, package, comment_for(next));
  server.put("/p.tar.gz", package);
  server.put("/latest.json", feed_text(next, server.url("/p.tar.gz"), minisig));
  // Another address of this machine, but not one the rule counts as loopback: the updater must never ask it.
  FeedServer elsewhere("127.0.0.2");
  // Serves a valid feed and package, so if the updater did follow the redirect it would succeed
  // and the test would notice.
  elsewhere.put("/latest.json", feed_text(next, elsewhere.url("/p.tar.gz"), minisig));
  elsewhere.put("/p.tar.gz", package);
  // The target is encoded as a query value because it may itself contain "?" and "=". The server
  // undoes one layer for each request, which is what makes a chain of nested redirects work.
  const auto redirect = [&](const std::string& to) { return server.url("/redirect?to=" + httplib::detail::encode_query_param(to)); };
  std::string chain = server.url("/latest.json");
  // Wraps the feed's address six times. The updater follows at most five redirects, so the sixth
  // must end the fetch.
  for (int i = 0; i < 6; ++i) chain = redirect(chain);

  struct Case {
    std::string what;
    std::string first;
    std::string error;  // empty: followed to the feed and the package
  };
  // The expected error names the address that was refused, not the one first asked. In the chain
  // it names the first address, since no single step is at fault.
  const Case cases[] = {
      {"to loopback", redirect(server.url("/latest.json")), ""},
      {"to plain http elsewhere", redirect(elsewhere.url("/latest.json")),
       "the updater fetches only https addresses, not " + elsewhere.url("/latest.json")},
      {"to a file", redirect("file:///etc/passwd"), "the updater fetches only https addresses, not file:///etc/passwd"},
      {"to another scheme on loopback", redirect("ftp://127.0.0.1/latest.json"),
       "the updater fetches only https addresses, not ftp://127.0.0.1/latest.json"},
      {"six times", chain, "cannot fetch " + chain + ": more than 5 redirects"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shell::Updater updater({.endpoint = c.first, .pubkey = key_->setting(), .current = current(),
                            .allow_plain_http_loopback = true});
    // Remembers how many requests there were, so the loop at the end looks at the requests of this
    // case alone.
    const auto asked = server.requests().size();
    auto feed = updater.check(std::chrono::seconds(10));
    // The package's address is the feed's; the feed here redirects the same way.
    shell::UpdateFeedEntry update{*shell::parse_semver(next), "", "", c.first,
                                  *shell::decode_base64(base64(minisig)), {}};
    // In the good case the package has its own redirect. In the others both fetches start at the
    // same bad address and must fail with the same words.
    if (c.error.empty()) update.url = redirect(server.url("/p.tar.gz"));
    auto downloaded = updater.download(update, {});
    if (c.error.empty()) {
      ASSERT_TRUE(feed) << feed.error();
      EXPECT_EQ((*feed)->version.text(), next);
      EXPECT_TRUE(downloaded) << downloaded.error();
      continue;
    }
    ASSERT_FALSE(feed);
    EXPECT_EQ(feed.error(), c.error);
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error(), c.error);
    // Only the first address was asked, for the feed and for the package.
    for (std::size_t i = asked; i < server.requests().size(); ++i) EXPECT_EQ(server.requests()[i].first, "/redirect");
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

// ---- The check ----

TEST_F(UpdaterTest, CheckOffersOnlyANewerVersion) {
  FeedServer server;
  const std::string package = good_package();
  shell::UpdaterSettings settings{.endpoint = server.url("/latest.json"), .pubkey = key_->setting(),
                                  .current = current(), .allow_plain_http_loopback = true};
  shell::Updater updater(settings);

  struct Case {
    std::string version;
    bool offered;
  };
  // With a running version of 1.0.4, the offers are 1.0.5 and 1.0.5-rc.1. The same version, 1.0.3
  // and 1.0.4-rc.1 are not offered, since a pre-release comes before its own release.
  const Case cases[] = {{version_plus(1), true}, {version_plus(0), false}, {version_plus(-1), false},
                        {version_plus(0) + "-rc.1", false}, {version_plus(1) + "-rc.1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    server.put("/latest.json", feed_text(c.version, server.url("/p.tar.gz"), sign(*keys_, *key_, package, comment_for(c.version))));
    auto found = updater.check(std::chrono::seconds(10));
    // Having nothing newer is a successful check with an empty result, so success is tested first
    // and the offer after it.
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->has_value(), c.offered);
    if (c.offered) EXPECT_EQ((*found)->version.text(), c.version);
  }
  // The server learns which version asks.
  EXPECT_EQ(server.requests().back().second,
            "Nolvex/" + current().text() + " (" + std::string(shell::update_platform()) + ")");

  // An offer of a package elsewhere than https (or loopback in a test build) is no offer.
  server.put("/latest.json", feed_text(version_plus(1), "http://updates.example.com/p.tar.gz", sign(*keys_, *key_, package, "x")));
  // The version is newer and the feed well formed, but the package's address is plain http to
  // another host. The check fails at once instead of offering something that could not be
  // downloaded.
  EXPECT_FALSE(updater.check(std::chrono::seconds(10)));
  server.put("/latest.json", "<html>");
  EXPECT_FALSE(updater.check(std::chrono::seconds(10)));
  EXPECT_EQ(shell::Updater({.endpoint = server.url("/missing.json"), .pubkey = key_->setting(), .current = current(),
                            .allow_plain_http_loopback = true})
                .check(std::chrono::seconds(10))
                .error(),
            "the update server answered HTTP 404 for " + server.url("/missing.json"));
  // A feed that does not answer within the limit.
  auto slow = shell::Updater({.endpoint = server.url("/slow"), .pubkey = key_->setting(), .current = current(),
                              .allow_plain_http_loopback = true})
                  .check(std::chrono::milliseconds(200));
  // The limit given is 200 milliseconds and "/slow" holds its answer back much longer, so the
  // error comes from the updater's own clock.
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "the update server did not answer in time: " + server.url("/slow"));

  // Without a key (the local build) or with a broken one, nothing is asked.
  const auto asked = server.requests().size();
  EXPECT_EQ(shell::Updater({.endpoint = server.url("/latest.json"), .pubkey = "", .current = current(),
                            .allow_plain_http_loopback = true})
                .check(std::chrono::seconds(10))
                .error(),
            "this build has no update feed");
  EXPECT_FALSE(shell::Updater({.endpoint = server.url("/latest.json"), .pubkey = "eA==", .current = current(),
                               .allow_plain_http_loopback = true})
                   .check(std::chrono::seconds(10)));
  // A release build never fetches plain http, even from loopback.
  EXPECT_FALSE(shell::Updater({.endpoint = server.url("/latest.json"), .pubkey = key_->setting(), .current = current()})
                   .check(std::chrono::seconds(10)));
  // The count has not moved over the last three checks, so key and address are examined before the
  // first request goes out.
  EXPECT_EQ(server.requests().size(), asked);
}

// ---- The plugin: check, download with progress, install ----

// Runs posted work at once and keeps every event script a web view would run.
class TestHost : public shell::Host {
 public:
  // The real host hands work to the window's thread; here the task runs on whichever thread posts
  // it. Events can therefore arrive from a download's thread, which is why the list of scripts has
  // a mutex.
  void post(std::function<void()> task) override { task(); }
  void evaluate_script(std::string_view, const std::string& script) override {
    {
      std::lock_guard lock(mutex);
      scripts.push_back(script);
    }
    // Sent after the lock is released, so the woken thread does not have to wait for it again.
    sent.notify_all();
  }
  // Waits until some event has been sent.
  bool wait_for_events() {
    // The condition is tested before sleeping, so an event that came before this call is not
    // missed. The result is false when nothing arrives within 30 seconds.
    std::unique_lock lock(mutex);
    return sent.wait_for(lock, std::chrono::seconds(30), [this] { return !scripts.empty(); });
  }
  void restart() override {}
  // The payloads of the events sent so far.
  std::vector<nolvex::json::Value> payloads() {
    std::lock_guard lock(mutex);
    std::vector<nolvex::json::Value> out;
    for (const auto& s : scripts) {
      // window.nolvex?.__emit?.("event",JSON.parse("<payload as a JSON string>"));undefined
      const auto start = s.find("JSON.parse(") + 11, end = s.rfind("));undefined");
      // Two rounds of parsing are needed: the first turns the quoted argument into a text, the
      // second turns that text into the payload. The 11 characters skipped before it are
      // "JSON.parse(".
      out.push_back(*nolvex::json::parse_json(nolvex::json::parse_json(s.substr(start, end - start))->get<std::string>()));
    }
    return out;
  }
  std::mutex mutex;
  std::condition_variable sent;
  std::vector<std::string> scripts;
};

const shell::acl::Caller kMain{.window = "main", .webview = "main", .local = true, .url = "nolvex://localhost/"};

struct Answer {
  bool ok;
  std::string text;
};

// The application with the updater alone, its feed and key replaced, installing into `folder`.
struct Harness {
  Harness(const FeedServer& server, const KeyPair& key, const fs::path& folder,
          const std::function<void(shell::UpdaterPluginOptions&)>& adjust = {})
      : app(context()) {
    // The host is set before the plugin is added and initialized, so events have somewhere to go
    // from the start.
    app.set_host(&host);
    shell::UpdaterPluginOptions options{.endpoint = server.url("/latest.json"), .pubkey = key.setting(),
                                        .allow_plain_http_loopback = true};
    // The test's changes are applied before the install target is set, so no adjustment can steer
    // an installation away from the temporary folder.
    if (adjust) adjust(options);
    // The folder is captured by value because the plugin keeps this function after the constructor
    // has returned.
    options.target = [folder]() -> std::expected<shell::InstallTarget, std::string> {
      return shell::InstallTarget{folder / "nolvex", folder / "nolvex-worker"};
    };
    app.add_plugin(shell::updater_plugin(options));
    app.initialize_plugins();
  }
  // For calls that are expected to end by themselves: waits for the reply, which may come from
  // another thread, and returns it in one piece.
  Answer call(const std::string& command, nolvex::json::Value args, const shell::acl::Caller& caller = kMain) {
    auto reply = start(command, std::move(args), caller);
    EXPECT_TRUE(reply->wait()) << command;
    return {reply->ok(), reply->text()};
  }
  // Returns while the command may still be running, which the cancelling test needs. A name
  // without a colon is taken as one of the updater's, so "check" becomes "plugin:updater|check",
  // while "plugin:resources|close" is sent as it stands.
  std::shared_ptr<CapturedReply> start(const std::string& command, nolvex::json::Value args,
                                       const shell::acl::Caller& caller = kMain) {
    auto reply = std::make_shared<CapturedReply>();
    const std::string name = command.find(':') == std::string::npos ? "plugin:updater|" + command : command;
    app.invoke({name, std::move(args), reply}, caller);
    return reply;
  }
  // Checks and returns the number of the offer, which the later commands need. It gives -1 when
  // the answer is not an object, for example "null" for no update.
  std::int64_t check(const shell::acl::Caller& caller = kMain) {
    auto found = call("check", {{"timeout", 10000}}, caller);
    EXPECT_TRUE(found.ok) << found.text;
    auto meta = nolvex::json::parse_json(found.text);
    return meta && meta->is_object() ? (*meta)["rid"].get<std::int64_t>() : -1;
  }
  // Declared before the App, which holds a pointer to it. The App is destroyed first and so does
  // not outlive its host.
  TestHost host;
  shell::App app;
};

// The folder of an installed program: the two files as they were, and nothing else.
struct ProgramFolder {
  TempDir dir;
  ProgramFolder() {
    write_file(dir / "nolvex", kOldProgram);
    write_file(dir / "nolvex-worker", kOldWorker);
  }
  // Maps each file name to its bytes. Comparing the whole map also finds a temporary or backup
  // file left beside the two programs.
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path())) out[e.path().filename().string()] = file_bytes(e.path());
    return out;
  }
  std::map<std::string, std::string> old_contents() const { return {{"nolvex", kOldProgram}, {"nolvex-worker", kOldWorker}}; }
};

// The full way of an update as the page drives it: check, an install attempted too early, download
// with events, and the state afterwards.
TEST_F(UpdaterTest, PluginDownloadsWithProgressVerifiesAndInstalls) {
  FeedServer server;
  ProgramFolder folder;
  const std::string package = good_package();
  const std::string next = version_plus(1);
  server.put("/p.tar.gz", package);
  server.put("/latest.json", feed_text(next, server.url("/p.tar.gz"), sign(*keys_, *key_, package, comment_for(next))));
  Harness h(server, *key_, folder.dir.path());

  auto found = h.call("check", {{"timeout", 10000}});
  ASSERT_TRUE(found.ok) << found.text;
  auto meta = nolvex::json::parse_json(found.text);
  ASSERT_TRUE(meta);
  EXPECT_EQ((*meta)["version"], next);
  EXPECT_EQ((*meta)["currentVersion"], current().text());
  EXPECT_EQ((*meta)["date"], "2026-12-01T00:00:00Z");
  EXPECT_EQ((*meta)["body"], "Fixes");
  const auto rid = (*meta)["rid"].get<std::int64_t>();

  // Nothing is installed before it is downloaded.
  EXPECT_EQ(h.call("install", {{"rid", rid}}).text, "this update has not been downloaded");
  // A number that was never given out is told apart from an offer that exists but is not ready.
  EXPECT_EQ(h.call("download_and_install", {{"rid", rid + 100}}).text, "no update with rid " + std::to_string(rid + 100));

  // Registered before the download starts so that the first event is not lost. The same name is
  // passed as onEvent below.
  h.app.listen("main", "updater-progress");
  auto done = h.call("download_and_install", {{"rid", rid}, {"onEvent", "updater-progress"}});
  ASSERT_TRUE(done.ok) << done.text;
  EXPECT_EQ(done.text, "null");
  EXPECT_EQ(folder.contents(), (std::map<std::string, std::string>{{"nolvex", kNewProgram}, {"nolvex-worker", kNewWorker}}));
  for (const char* name : {"nolvex", "nolvex-worker"}) {
    struct stat st {};
    ASSERT_EQ(::stat((folder.dir / name).c_str(), &st), 0);
    // The mask covers the set-user, set-group and sticky bits as well, so the installed files must
    // have exactly 0755 and nothing more.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << name;
  }

  // Started with the size, pieces adding up to it, Finished last.
  auto events = h.host.payloads();
  // At least Started, two pieces and Finished. A package of about a megabyte arriving as one piece
  // would mean that progress is not being reported as it comes.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front(), nolvex::json::Value({{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
  EXPECT_EQ(events.back(), nolvex::json::Value({{"event", "Finished"}}));
  std::size_t total = 0;
  // Leaves out the first and the last event, which carry no piece.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    total += events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(total, package.size());
  // A finished offer cannot be used again, even though its number is still known.
  EXPECT_EQ(h.call("install", {{"rid", rid}}).text, "this update is already installed");
}

TEST_F(UpdaterTest, PluginDownloadThenInstallAndArguments) {
  FeedServer server;
  ProgramFolder folder;
  const std::string package = good_package();
  const std::string next = version_plus(1);
  server.put("/p.tar.gz", package);
  // Signed in the older format, so the plugin's whole path is covered for both kinds of signature
  // between this test and the one above.
  server.put("/latest.json", feed_text(next, server.url("/p.tar.gz"), sign(*keys_, *key_, package, comment_for(next), true)));
  Harness h(server, *key_, folder.dir.path());
  const auto rid = h.check();

  // Refused because an event name may not contain spaces. The two calls below send a number as
  // text and a negative time limit. None of them may disturb the offer, which is downloaded right
  // after.
  auto bad = h.call("download", {{"rid", rid}, {"onEvent", "no spaces"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_FALSE(h.call("download", {{"rid", "1"}}).ok);
  EXPECT_FALSE(h.call("check", {{"timeout", -1}}).ok);

  ASSERT_TRUE(h.call("download", {{"rid", rid}}).ok);
  // Downloading alone changes nothing in the program's folder; the files are replaced by the
  // separate install step.
  EXPECT_EQ(folder.contents(), folder.old_contents());
  ASSERT_TRUE(h.call("install", {{"rid", rid}}).ok);
  EXPECT_EQ(folder.contents(), (std::map<std::string, std::string>{{"nolvex", kNewProgram}, {"nolvex-worker", kNewWorker}}));

  // No newer version: the check answers null.
  server.put("/latest.json", feed_text(current().text(), server.url("/p.tar.gz"), sign(*keys_, *key_, package, comment_for(current().text()))));
  EXPECT_EQ(h.call("check", nolvex::json::Value::object()).text, "null");
}

// Each row is one reason to refuse a package. After each of them the program's folder must hold
// exactly what it held before.
TEST_F(UpdaterTest, RefusedPackagesReplaceNothing) {
  const std::string next = version_plus(1);
  const std::string platform(shell::update_platform());
  struct Case {
    std::string name;
    std::string served;      // the package the server gives
    std::string signed_bytes;  // what the signature was made over
    const KeyPair* key;
    std::string comment;
    std::string error;  // the start of the refusal
  };
  const std::string good = good_package();
  std::string tampered = good;
  // Flips one bit in the middle, so the length stays the same and the signature is what fails.
  tampered[tampered.size() / 2] ^= 0x01;
  // Signs the odd package properly, with the right key and comment. The refusal can then come from
  // nothing but the check of the archive's contents.
  auto signed_case = [&](std::string name, std::string package, std::string error) {
    return Case{std::move(name), package, package, key_, comment_for(next), std::move(error)};
  };
  // The first group breaks the link between package, key and trusted comment; the rows made by
  // signed_case break the rules for entries. A package must hold the two programs as regular
  // files, each once, at the top level and with nothing beside them. "./nolvex" counts as
  // "nolvex", hence the "twice" row.
  const Case cases[] = {
      {"tampered package", tampered, good, key_, comment_for(next), "the package does not match its signature"},
      {"another key", good, good, other_key_, comment_for(next), "the package is signed with another key"},
      {"downgrade", good, good, key_, comment_for(version_plus(-1)), "the package's signed version"},
      {"same version", good, good, key_, comment_for(current().text()), "the package's signed version"},
      {"not the offered version", good, good, key_, comment_for(version_plus(2)), "the package is signed as version"},
      {"no version", good, good, key_, "platform:" + platform, "the package's signature names no version"},
      {"no platform", good, good, key_, "version:" + next, "the package's signature names no platform"},
      {"other platform", good, good, key_, "version:" + next + " platform:windows-x86_64", "the package is signed for"},
      signed_case("climbing path", make_package({{"../nolvex", kNewProgram}, {"nolvex-worker", kNewWorker}}),
                  "the update package holds an unexpected entry: ../nolvex"),
      signed_case("absolute path", make_package({{"/tmp/nolvex", kNewProgram}, {"nolvex-worker", kNewWorker}}),
                  "the update package holds an unexpected entry"),
      signed_case("nested", make_package({{"bin/", "", Entry::directory}, {"bin/nolvex", kNewProgram}, {"nolvex-worker", kNewWorker}}),
                  "the update package holds an unexpected entry: bin"),
      signed_case("symbolic link", make_package({{"nolvex", "", Entry::symlink, "/bin/sh"}, {"nolvex-worker", kNewWorker}}),
                  "the update package's nolvex is not a regular file"),
      signed_case("hard link", make_package({{"nolvex-worker", kNewWorker}, {"nolvex", "", Entry::hardlink, "nolvex-worker"}}),
                  "the update package's nolvex is not a regular file"),
      signed_case("extra entry", make_package({{"nolvex", kNewProgram}, {"nolvex-worker", kNewWorker}, {"README", "x"}}),
                  "the update package holds an unexpected entry: README"),
      signed_case("twice", make_package({{"nolvex", kNewProgram}, {"nolvex-worker", kNewWorker}, {"./nolvex", "x"}}),
                  "the update package holds nolvex twice"),
      signed_case("no worker", make_package({{"nolvex", kNewProgram}}), "the update package lacks nolvex-worker"),
      signed_case("not compressed", make_package({{"nolvex", kNewProgram}, {"nolvex-worker", kNewWorker}}, false),
                  "the update package is not a gzip-compressed tar archive"),
      signed_case("not an archive", "just bytes", "the update package is not a gzip-compressed tar archive"),
  };

  FeedServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder and a new Harness for each row, so a package wrongly installed by one row
    // cannot affect the next.
    ProgramFolder folder;
    server.put("/p.tar.gz", c.served);
    server.put("/latest.json", feed_text(next, server.url("/p.tar.gz"), sign(*keys_, *c.key, c.signed_bytes, c.comment)));
    Harness h(server, *key_, folder.dir.path());
    auto done = h.call("download_and_install", {{"rid", h.check()}});
    EXPECT_FALSE(done.ok);
    EXPECT_TRUE(done.text.starts_with(c.error)) << done.text;
    EXPECT_EQ(folder.contents(), folder.old_contents());
  }

  // A package in the usual "./" form passes.
  ProgramFolder folder;
  // The "./" entry for the folder itself is accepted and the prefix taken off the names, unlike
  // the "bin/" folder in the refused rows.
  const std::string dotted = make_package({{"./", "", Entry::directory}, {"./nolvex", kNewProgram}, {"./nolvex-worker", kNewWorker}});
  server.put("/p.tar.gz", dotted);
  server.put("/latest.json", feed_text(next, server.url("/p.tar.gz"), sign(*keys_, *key_, dotted, comment_for(next))));
  Harness h(server, *key_, folder.dir.path());
  auto done = h.call("download_and_install", {{"rid", h.check()}});
  EXPECT_TRUE(done.ok) << done.text;
  EXPECT_EQ(folder.contents(), (std::map<std::string, std::string>{{"nolvex", kNewProgram}, {"nolvex-worker", kNewWorker}}));
}

// A number of this process's status: resident memory in KiB (its peak since the last reset, or its present
// size), the memory mapped, the threads.
std::size_t status_kib(const char* field) {
  // Linux gives these values as lines such as "VmRSS:   1234 kB". The number is read from behind
  // the colon, leading spaces are skipped and the unit is left unread. A field that is not found
  // gives 0.
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field)) return std::stoull(line.substr(line.find(':') + 1));
  return 0;
}
// Writing 5 to this file makes Linux set the recorded peak back to the present size. The stream is
// a temporary, so the write is done by the end of the statement.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Thread stacks mapped in this process: writable anonymous mappings of the default stack size.
std::size_t thread_stacks() {
  // Asks for the default size instead of assuming one, since the system's settings decide it.
  pthread_attr_t attr;
  std::size_t stack_size = 0;
  if (pthread_getattr_default_np(&attr) != 0) return 0;
  pthread_attr_getstacksize(&attr, &stack_size);
  pthread_attr_destroy(&attr);
  std::ifstream maps("/proc/self/maps");
  std::size_t n = 0;
  for (std::string line; std::getline(maps, line);) {
    // The inode starts at 1 so that a line that does not give all four values is not taken for an
    // anonymous mapping.
    unsigned long start = 0, end = 0, inode = 1;
    char perms[5] = {};
    // Reads the address range, the permissions and the inode, and skips the offset and the device
    // between them. A private writable mapping without a file, exactly as large as a default
    // stack, is counted as one.
    if (std::sscanf(line.c_str(), "%lx-%lx %4s %*s %*s %lu", &start, &end, perms, &inode) == 4 &&
        std::string_view(perms) == "rw-p" && inode == 0 && end - start == stack_size)
      ++n;
  }
  return n;
}

// However often a page checks, it holds one offer, and the checks' threads do not pile up.
TEST_F(UpdaterTest, APageHoldsOneOfferAtATime) {
  FeedServer server;
  ProgramFolder folder;
  const std::string package = good_package();
  // Publishes a version with a signature made for it. The package bytes stay the same, so offers
  // differ in their version alone.
  const auto offer_feed = [&](const std::string& version) {
    server.put("/latest.json", feed_text(version, server.url("/p.tar.gz"), sign(*keys_, *key_, package, comment_for(version))));
  };
  server.put("/p.tar.gz", package);
  offer_feed(version_plus(1));
  Harness h(server, *key_, folder.dir.path());
  // Tries to install, because the answer separates the two states: an offer still held says that
  // it has not been downloaded, one let go is no longer known.
  const auto gone = [&](std::int64_t rid) {
    return h.call("install", {{"rid", rid}}).text == "no update with rid " + std::to_string(rid);
  };
  // Same window, different webview. It shows that an offer belongs to the webview that asked, not
  // to the window.
  const shell::acl::Caller other{.window = "main", .webview = "other", .local = true, .url = "nolvex://localhost/"};

  // The same update found again is the same offer: the banner and the settings screen of a page share it.
  const auto first = h.check();
  EXPECT_EQ(h.check(), first);
  const auto others = h.check(other);
  EXPECT_NE(others, first);

  // Another update replaces the page's offer; no update at all takes it away. Another page keeps its own.
  offer_feed(version_plus(2));
  const auto second = h.check();
  EXPECT_NE(second, first);
  EXPECT_TRUE(gone(first));
  offer_feed(current().text());
  EXPECT_EQ(h.call("check", {{"timeout", 10000}}).text, "null");
  EXPECT_TRUE(gone(second));
  // The other page has not checked again since the first version was offered, so its offer
  // survives both changes made for the main page.
  EXPECT_EQ(h.call("install", {{"rid", others}}).text, "this update has not been downloaded");

  // A check's thread is joined once its work is done: one that ended unjoined would keep its stack.
  offer_feed(version_plus(1));
  const auto latest = h.check();
  // Measured after several checks, so threads and stacks that stay for other reasons are already
  // part of the starting value.
  const std::size_t threads = status_kib("Threads:"), stacks = thread_stacks();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(h.check(), latest);
  const std::size_t threads_after = status_kib("Threads:"), stacks_after = thread_stacks();
  std::printf("[ threads ] %zu threads and %zu stacks after 50 more checks, %zu and %zu before\n", threads_after,
              stacks_after, threads, stacks);
  // One more thread is tolerated, since a thread about to end may still be counted at the moment
  // of reading.
  EXPECT_LE(threads_after, threads + 1);
  // An unjoined thread per check would leave some fifty stacks; the C library also keeps a few ended threads'
  // stacks for reuse, more of them when a busy machine overlaps the feed server's threads with the checks'.
  EXPECT_LE(stacks_after, stacks + 8);
}

TEST_F(UpdaterTest, DownloadsThatNeverEndCrawlOrAreCancelledReplaceNothingAndStayOutOfMemory) {
  FeedServer server;
  const std::string next = version_plus(1);
  // The signature belongs to another package than the one served. That does not matter, as these
  // downloads end before there is anything to verify.
  const std::string minisig = sign(*keys_, *key_, good_package(), comment_for(next));
  // 48 MiB, or 50331648 bytes: large enough for memory growth to be visible if the package were
  // kept there, small enough to be reached quickly over loopback.
  constexpr std::size_t kLimit = 48u << 20;
  struct Case {
    std::string name;
    std::string path;
    std::string error;
    // Only the crawling download ends by the clock; the others must end by their size or the learner's hand,
    // however slowly a busy machine sends the bytes.
    std::chrono::milliseconds timeout{600000};
    bool cancel = false;
  };
  // "/endless" has to be stopped by counting what arrives, as its length is not known beforehand.
  // "/announced" claims 2^40 bytes and can be refused on that claim. The two "/trickle" rows send
  // far too slowly to reach the limit, so they end by the clock or by the cancel.
  const Case cases[] = {
      {"never ends", "/endless", "the answer is larger than " + std::to_string(kLimit) + " bytes"},
      {"announces too much", "/announced", "the answer is larger than " + std::to_string(kLimit) + " bytes"},
      {"crawls past the time limit", "/trickle", "the update server did not send everything in time: ",
       std::chrono::milliseconds(500)},
      {"cancelled by the learner", "/trickle", "cancelled", std::chrono::milliseconds(600000), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramFolder folder;
    server.put("/latest.json", feed_text(next, server.url(c.path), minisig));
    Harness h(server, *key_, folder.dir.path(), [&](shell::UpdaterPluginOptions& o) {
      o.max_package_bytes = kLimit;
      o.download_timeout = c.timeout;
    });
    const auto rid = h.check();
    h.app.listen("main", "progress");

    // Read before the peak is reset, as the level from which the growth is counted.
    const std::size_t before = status_kib("VmRSS:");
    reset_peak_memory();
    // Started without waiting, because the last case has to act while the download is running.
    auto reply = h.start("download_and_install", {{"rid", rid}, {"onEvent", "progress"}});
    if (c.cancel) {
      // The first event shows that the download is under way, so the close below interrupts it
      // instead of coming too early.
      ASSERT_TRUE(h.host.wait_for_events()) << "the download never started";
      // Letting go of the offer is how the page cancels: the pending download then has to answer
      // with "cancelled".
      auto closed = h.start("plugin:resources|close", {{"rid", rid}});
      ASSERT_TRUE(closed->wait());
      EXPECT_TRUE(closed->ok()) << closed->text();
    }
    ASSERT_TRUE(reply->wait(std::chrono::seconds(300))) << "the download did not end";
    // The values are unsigned. Taking the smaller one keeps the difference at 0 should the peak
    // read lower than the earlier level, where a plain subtraction would wrap to a huge number.
    const std::size_t growth = status_kib("VmHWM:") - std::min(before, status_kib("VmHWM:"));
    std::printf("[ peak memory ] %s: %zu KiB above the %zu KiB before\n", c.name.c_str(), growth, before);

    EXPECT_FALSE(reply->ok());
    EXPECT_TRUE(reply->text().starts_with(c.error)) << reply->text();
    EXPECT_EQ(folder.contents(), folder.old_contents());
    // Far below the limit: the package goes to a file, not to memory.
    EXPECT_LT(growth, 16u * 1024) << "KiB of peak memory";
    // The offer let go is gone.
    if (c.cancel) EXPECT_EQ(h.call("install", {{"rid", rid}}).text, "no update with rid " + std::to_string(rid));
  }

  // Nothing of the packages is left in the private temporary folder.
  if (auto tmp = nolvex::worker::existing_private_temp_folder())
    for (const auto& e : fs::directory_iterator(*tmp)) EXPECT_FALSE(e.path().filename().string().starts_with("update-")) << e.path();

  // A feed whose newer version has no package for this platform: no update, and nothing fetched.
  ProgramFolder folder;
  server.put("/latest.json", feed_text(next, server.url("/endless"), minisig, "windows-x86_64"));
  Harness h(server, *key_, folder.dir.path());
  // The Harness has asked for nothing yet, so the one request expected below is the check's own
  // fetch of the feed.
  const auto asked = server.requests().size();
  EXPECT_EQ(h.call("check", {{"timeout", 10000}}).text, "null");
  EXPECT_EQ(server.requests().size(), asked + 1);
  EXPECT_EQ(folder.contents(), folder.old_contents());

  // An unknown resource is refused.
  EXPECT_EQ(h.call("plugin:resources|close", {{"rid", 999}}).text, "no resource with rid 999");
}

// Calls the installer directly, without feed or signature, to reach a failure between the two
// replacements.
TEST(UpdaterInstall, AFailedReplacementPutsTheOldWorkerBack) {
  TempDir dir;
  write_file(dir / "nolvex-worker", kOldWorker);
  // The program's place is a folder that is not empty: the worker goes in, the program cannot follow.
  fs::create_directories(dir / "nolvex" / "busy");
  auto done = shell::install_update_package(good_package(), {dir / "nolvex", dir / "nolvex-worker"});
  ASSERT_FALSE(done);
  // The error names the program and not the worker, which shows that the worker had already been
  // put in place when the failure came.
  EXPECT_TRUE(done.error().starts_with("cannot replace " + (dir / "nolvex").string())) << done.error();
  EXPECT_EQ(file_bytes(dir / "nolvex-worker"), kOldWorker);
  // Collects the names at the top of the folder, so a leftover backup or half-written file would
  // show up beside the two expected ones.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"nolvex", "nolvex-worker"}));

  // Without a worker before, none is left behind.
  fs::remove(dir / "nolvex-worker");
  // The busy folder is still in the way, so the program fails again. This time there is no old
  // worker to restore, and undoing the step means removing the new one.
  EXPECT_FALSE(shell::install_update_package(good_package(), {dir / "nolvex", dir / "nolvex-worker"}));
  EXPECT_FALSE(fs::exists(dir / "nolvex-worker"));
}

}  // namespace
