// A process killed in the middle of autosaving never leaves an attempt half-saved: after each kill every
// attempt reads back, and each holds either the save that was under way or the one before it, never a mix.
#include "db/attempt_lifecycle.hpp"
#include "db/attempt_records.hpp"
#include "db/attempt_start.hpp"
#include "db_exam_test_support.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace nolvex::db {
namespace {

constexpr int kRounds = 50;
constexpr std::int64_t kAttempts = 3;

// Written by the saving child, read by the test after the kill: the save begun last and the save done last.
struct Progress {
  std::atomic<std::int64_t> begun;
  std::atomic<std::int64_t> done;
};

// Save number n, in every column autosave writes. The answers are large enough to span several pages, so a
// torn write would show as columns of different saves.
json::Value answers_of(std::int64_t n) {
  return json::Value{{"n", n}, {"pad", std::string(20000, static_cast<char>('a' + n % 26))}};
}
json::Value flags_of(std::int64_t n) { return json::Value{{"q1", {{"note", std::to_string(n)}}}}; }
json::Value marks_of(std::int64_t n) {
  return json::Value{{"m", {{"id", "m"}, {"passageId", "p"}, {"kind", "line"}, {"paragraph", n + 1},
                            {"startOffset", 0}, {"endOffset", 1}}}};
}
json::Value timer_of(std::int64_t n) { return json::Value{{"n", n}}; }

// The child: saves n = first, first + 1, ... round-robin over the attempts until it is killed.
[[noreturn]] void save_forever(const testing::fs::path& file, const std::vector<std::string>& attempts,
                               std::int64_t first, Progress& progress) {
  auto conn = open_database(file);
  if (!conn) _exit(2);
  DbState db(std::move(*conn));
  for (std::int64_t n = first;; ++n) {
    const std::string& attempt = attempts[static_cast<std::size_t>(n % kAttempts)];
    progress.begun.store(n);
    auto saved = update_attempt_answers(db, attempt, "u1", answers_of(n), flags_of(n), n, timer_of(n), marks_of(n));
    if (!saved) _exit(3);
    progress.done.store(n);
  }
}

// The save number an attempt holds, or -1 when its columns do not all hold the same one.
std::int64_t save_held(const AttemptDetail& d) {
  const std::int64_t n = d.elapsed_seconds;
  if (n == 0 && json::write(d.answers_json) == "{}" && json::write(d.question_flags_json) == "{}" &&
      json::write(d.passage_marks_json) == "{}" && !d.timer_state_json)
    return 0;  // never saved
  const bool same = d.answers_json == answers_of(n) && d.question_flags_json == flags_of(n) &&
                    d.passage_marks_json == marks_of(n) && d.timer_state_json == timer_of(n);
  return same ? n : -1;
}

TEST(AutosaveCrash, AKilledSaveLeavesEveryAttemptBeforeOrAfterIt) {
  testing::TempDir dir;
  const testing::fs::path file = dir / "nolvex.sqlite3";
  std::vector<std::string> attempts;
  {
    auto conn = open_database(file);
    ASSERT_TRUE(conn) << conn.error();
    DbState db(std::move(*conn));
    for (std::int64_t i = 0; i < kAttempts; ++i) {
      auto s = start_attempt(db, StartAttemptPayload{"u1", "t", "x", "en", testing::ready_exam(), 0, std::nullopt});
      ASSERT_TRUE(s) << s.error();
      attempts.push_back(s->attempt_id);
    }
  }  // closed: no connection may cross the fork

  void* shared = mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* progress = new (shared) Progress{};

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 40000);

  std::vector<std::int64_t> held(kAttempts, 0);  // what each attempt held after the last round
  std::int64_t next = 1;
  int interrupted_rounds = 0, kept_new = 0;
  for (int round = 0; round < kRounds; ++round) {
    progress->begun.store(next - 1);
    progress->done.store(next - 1);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) save_forever(file, attempts, next, *progress);

    // Once the child is saving, kill it at a random moment. A child that never starts is ended all the same.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (progress->begun.load() < next && std::chrono::steady_clock::now() < give_up) {
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child) FAIL() << "the saving child ended by itself: " << status;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const bool saving = progress->begun.load() >= next;
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round << ": " << status;
    ASSERT_TRUE(saving) << "round " << round << ": the child never began to save";

    const std::int64_t begun = progress->begun.load(), done = progress->done.load();
    const bool cut = done < begun;
    if (cut) ++interrupted_rounds;
    auto conn = open_database(file);
    ASSERT_TRUE(conn) << "round " << round << ": " << conn.error();
    DbState db(std::move(*conn));
    for (std::int64_t j = 0; j < kAttempts; ++j) {
      // The last save of this attempt that finished, if any did this round.
      std::int64_t finished = held[j];
      for (std::int64_t n = next; n <= done; ++n)
        if (n % kAttempts == j) finished = n;
      auto d = get_attempt(db, attempts[j], "u1");
      ASSERT_TRUE(d) << "round " << round << ", attempt " << j << ": " << d.error();
      const std::int64_t n = save_held(*d);
      if (cut && begun % kAttempts == j && n == begun) ++kept_new;
      if (cut && begun % kAttempts == j)
        EXPECT_TRUE(n == finished || n == begun)
            << "round " << round << ", attempt " << j << " holds " << n << ", not " << finished << " or " << begun;
      else
        EXPECT_EQ(n, finished) << "round " << round << ", attempt " << j;
      held[j] = n;
    }
    EXPECT_EQ(list_attempts(db, "u1")->size(), static_cast<std::size_t>(kAttempts));
    next = begun + 1;
  }
  std::printf("killed during a save in %d of %d rounds (%d of them kept it); %lld saves in all\n",
              interrupted_rounds, kRounds, kept_new, static_cast<long long>(next - 1));
  munmap(shared, sizeof(Progress));
}

}  // namespace
}  // namespace nolvex::db
