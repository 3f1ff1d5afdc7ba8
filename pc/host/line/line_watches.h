// A line's watches on the poller (pc/host/poller.h): its input descriptor
// for POLLIN while it wants input, its output descriptor for POLLOUT while
// output is pending. The line calls Keep after every change of its state;
// while nothing changes, that costs two comparisons.
#pragma once

#include <functional>

namespace pc::host {

class LineWatches {
 public:
  using Handler = std::function<void(int fd, short revents)>;

  LineWatches() = default;
  ~LineWatches() { Stop(); }
  LineWatches(const LineWatches&) = delete;
  LineWatches& operator=(const LineWatches&) = delete;

  // From now on Keep watches in_fd and out_fd, and poll's events for them
  // go to handler.
  void Start(int in_fd, int out_fd, Handler handler);
  // No more watches; Keep does nothing until the next Start.
  void Stop();
  bool Started() const { return started_; }

  // Watches the input while want_input and the output while want_output.
  void Keep(bool want_input, bool want_output) {
    if (!started_) return;
    if (want_input != (input_watch_ != 0)) ChangeInput(want_input);
    if (want_output != (output_watch_ != 0)) ChangeOutput(want_output);
  }

 private:
  void ChangeInput(bool watch);
  void ChangeOutput(bool watch);

  bool started_ = false;
  int in_fd_ = -1;
  int out_fd_ = -1;
  Handler handler_;
  int input_watch_ = 0;  // poller ids, 0: not watched
  int output_watch_ = 0;
};

}  // namespace pc::host
