#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Follows a resized terminal while the UI thread is busy and reads no key
// (a wait popup over a page, the installation page while it installs): a
// thread of its own looks at the terminal's size a few times a second and,
// when it changed, lays out and draws every form being edited again at the
// new size (Form::fit_edited_forms_to_screen), then calls `redraw` for what
// is shown over them. Curses is used from one thread at a time: while a
// watch runs, the UI thread draws only under the screen lock and reads no
// key.
//   ResizeWatch watch([&] { draw_popup(); });
//   long_task();
//   watch.stop();  // or when the watch goes
namespace cursesui {

class ResizeWatch {
 public:
  // `redraw` runs on the watch's thread under the screen lock; the watch
  // ends at the first exception, which goes no further.
  explicit ResizeWatch(std::function<void()> redraw = {});
  ~ResizeWatch();
  ResizeWatch(const ResizeWatch&) = delete;
  ResizeWatch& operator=(const ResizeWatch&) = delete;

  // Ends the watch and waits for its thread; nothing is drawn by it after.
  // Not under the screen lock, which the watch's thread may be waiting for.
  void stop();

  // How long the watch waits between two looks at the terminal's size.
  static constexpr std::chrono::milliseconds kInterval{100};

 private:
  void watch();

  std::function<void()> redraw_;
  std::mutex mutex_;
  std::condition_variable stop_requested_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace cursesui
