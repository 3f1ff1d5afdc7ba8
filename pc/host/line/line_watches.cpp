/*
 * Turns what a line wants to wait for into poller watches; Keep calls the Change functions only
 * when a wish differs from the current state, so each id doubles as the record that its direction
 * is watched.
 */
#include "pc/host/line/line_watches.h"

#include <poll.h>

#include <utility>

#include "pc/host/poller.h"

namespace pc::host {

void LineWatches::Start(int in_fd, int out_fd, Handler handler) {
  in_fd_ = in_fd;
  out_fd_ = out_fd;
  handler_ = std::move(handler);
  started_ = true;
}

void LineWatches::Stop() {
  // The poller numbers its watches from 1, so 0 never names one, and zeroing the ids below makes a
  // second Stop do nothing.
  if (input_watch_ != 0) UnwatchDescriptor(input_watch_);
  if (output_watch_ != 0) UnwatchDescriptor(output_watch_);
  input_watch_ = 0;
  output_watch_ = 0;
  started_ = false;
}

void LineWatches::ChangeInput(bool watch) {
  if (watch) {
    input_watch_ = WatchDescriptor(
        in_fd_, [this](short revents) { handler_(in_fd_, revents); }, POLLIN);
  } else {
    UnwatchDescriptor(input_watch_);
    input_watch_ = 0;
  }
}

void LineWatches::ChangeOutput(bool watch) {
  if (watch) {
    output_watch_ = WatchDescriptor(
        out_fd_, [this](short revents) { handler_(out_fd_, revents); }, POLLOUT);
  } else {
    UnwatchDescriptor(output_watch_);
    output_watch_ = 0;
  }
}

}  // namespace pc::host
