/*
 * Lets the user pick a line from a popup list, building, drawing and editing the popup within one
 * blocking call that returns the index.
 */
#include "cursesui/combo_box.h"

#include "cursesui/popup.h"

namespace cursesui {

namespace {

class ListPopup : public Popup {
 public:
  ListPopup(FormOptions options, std::vector<std::string> texts, std::optional<size_t> current)
      : Popup(std::move(options)), texts_(std::move(texts)), current_(current) {}

  void create() override {
    list = &add<MultiLine<>>({}, MultiLine<>::Options{.values = texts_,
                                                      .value = current_,
                                                      .return_exit = true,
                                                      .select_exit = true,
                                                      .slow_scroll = true});
    list->keep_cursor_in_view();
  }

  // Set in create(); null before the form is built.
  MultiLine<>* list = nullptr;

 private:
  // Kept from construction until create() hands them to the list.
  std::vector<std::string> texts_;
  std::optional<size_t> current_;
};

}  // namespace

std::optional<size_t> choose_in_popup(const std::string& title,
                                      const std::vector<std::string>& texts,
                                      std::optional<size_t> current) {
  auto popup = make_form<ListPopup>(FormOptions{.name = title}, texts, current);
  popup->editing = true;
  popup->display();
  // Only the list is edited, not the whole form, so control returns here as soon as the list is
  // left.
  popup->list->edit();
  return popup->list->value;
}

}  // namespace cursesui
