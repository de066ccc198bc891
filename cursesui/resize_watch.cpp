#include "cursesui/resize_watch.h"

#include "cursesui/form.h"
#include "cursesui/screen.h"

namespace cursesui {

ResizeWatch::ResizeWatch(std::function<void()> redraw)
    : redraw_(std::move(redraw)), thread_([this] { watch(); }) {}

ResizeWatch::~ResizeWatch() {
  stop();
}

void ResizeWatch::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_requested_.notify_all();
  if (thread_.joinable())
    thread_.join();
}

void ResizeWatch::watch() {
  while (true) {
    {
      std::unique_lock lock(mutex_);
      if (stop_requested_.wait_for(lock, kInterval, [this] { return stopping_; }))
        return;
    }
    // An exception leaving this thread would end the process: a watch that
    // cannot draw ends, and the next key read reports the resize.
    try {
      ScreenLock screen_lock(screen_mutex());
      if (Form::fit_edited_forms_to_screen() && redraw_)
        redraw_();
    } catch (...) {
      return;
    }
  }
}

}  // namespace cursesui
