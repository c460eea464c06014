// The page's sync commands, run one at a time on a thread of their own: the window's thread only reads each
// call and hands its answer over, so that a list of thousands of rows never stops the window from drawing.
//
// Commands run in the order the page sent them, with one exception: among the commands that only read and
// wait behind the one running, the one that came last runs first. The page is waiting for what it asked last
// (a quick setting read while the exam home loads three long lists), and reads answer the same in any order;
// a command that writes runs only after everything sent before it, and before everything sent after it.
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
  // Waits until every task posted so far has run: a write the page asked for just before the window closed is
  // not lost with the process.
  void drain();

 private:
  struct Task {
    std::function<void()> run;
    bool reads;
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
