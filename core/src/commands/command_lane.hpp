// The page's sync commands, run one at a time on a thread of their own: the window's thread only reads each
// call and hands its answer over, so that a list of thousands of rows never stops the window from drawing.
//
// Commands run in the order the page sent them, with one exception: among the commands that only read and
// wait behind the one running, the one that came last runs first. The page is waiting for what it asked last
// (a quick setting read while the exam home loads three long lists), and reads answer the same in any order;
// a command that writes runs only after everything sent before it, and before everything sent after it.
// A read goes first only a few times, though: one that later reads have passed kMaxPassed times runs next,
// so a steady stream of reads (a screen polling while a long list waits) never starves an earlier one.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace nolvex::commands {

class CommandLane {
 public:
  CommandLane();
  ~CommandLane();  // runs what is queued, then joins the thread
  CommandLane(const CommandLane&) = delete;
  CommandLane& operator=(const CommandLane&) = delete;

  // Any thread.
  void post(std::function<void()> task, bool reads = false);
  // How often a waiting read may be passed by later reads. The exam home asks for its three lists at once and
  // the screen the learner turns to asks one more: four lets the newest of such a burst go first and the
  // rest come in reverse, while an older read still waits for at most four reads sent after it.
  static constexpr int kMaxPassed = 4;

  // Waits until every task posted so far has run: a write the page asked for just before the window closed is
  // not lost with the process.
  void drain();

 private:
  struct Task {
    std::function<void()> run;
    bool reads;
    int passed = 0;  // later reads that ran before this one
  };
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Task> queue_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace nolvex::commands
