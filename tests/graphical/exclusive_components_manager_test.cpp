#include "graphical/exclusive_components_manager.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionViewItem>

#include "graphical/elided_text_label.h"
#include "graphical/radio_button_delegate.h"
#include "tests/graphical/component_test_support.h"
#include "tests/graphical/fake_components_setting.h"

using namespace tevra_installer_qt;
using tevra_test::FakeComponentsSetting;
using tevra_test::make_components;
using tevra_test::selected_idents;
using Strings = std::vector<std::string>;

namespace {

struct Widgets {
  QListView view;
  QLabel label_widget;
  ElidedTextLabel label{&label_widget};
  QPushButton button;
};

}  // namespace

TEST(ComponentProxyModel, HidesInvisibleRowsAndMapsPastThem) {
  ComponentListModel model;
  ComponentProxyModel proxy;
  proxy.setSourceModel(&model);
  QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(proxy.rowCount(), 0);
  auto list = make_components({{.ident = "a"},
                               {.ident = "h1", .selected = true, .visible = false},
                               {.ident = "h2", .visible = false},
                               {.ident = "b"}});
  model.set_components(list);
  ASSERT_EQ(proxy.rowCount(), 2);
  EXPECT_EQ(proxy.mapToSource(proxy.index(1, 0)).row(), 3);
  EXPECT_EQ(proxy.index(0, 0).data().toString(), "a");
  EXPECT_TRUE(list[1]->selected);

  model.set_components(make_components({{.ident = "x", .visible = false}, {.ident = "y"}}));
  ASSERT_EQ(proxy.rowCount(), 1);
  EXPECT_EQ(proxy.index(0, 0).data().toString(), "y");
}

TEST(ComponentsManager, ClicksToggleThroughTheProxyAndTheLabelFollows) {
  Widgets w;
  FakeComponentsSetting setting(make_components(
      {{.ident = "h", .visible = false}, {.ident = "a", .dependencies = {"b"}}, {.ident = "b"}}));
  ComponentsManager manager(&w.view, &w.label, &w.button, setting);
  EXPECT_EQ(w.view.model(), &manager.proxy);
  manager.check_index(manager.proxy.index(0, 0));
  EXPECT_EQ(selected_idents(setting.list), (Strings{"a", "b"}));
  EXPECT_EQ(w.label.text(), "a, b");
}

TEST(ExclusiveComponentsManager, PicksTheSourceRowOfTheShownRowAndDrawsRadioButtons) {
  Widgets w;
  FakeComponentsSetting setting(make_components({{.ident = "hidden", .visible = false},
                                                 {.ident = "a", .selected = true},
                                                 {.ident = "b"}}),
                                true);
  ExclusiveComponentsManager manager(&w.view, &w.label, &w.button, setting);
  EXPECT_NE(dynamic_cast<RadioButtonDelegate*>(w.view.itemDelegate()), nullptr);
  manager.check_index(manager.proxy.index(1, 0));
  EXPECT_EQ(selected_idents(setting.list), Strings{"b"});
}

TEST(RadioButtonDelegate, DrawsAnEnabledRadioButtonWithoutSelectionForEveryValidRow) {
  ComponentListModel model;
  model.set_components(make_components({{.ident = "off", .enabled = false, .selected = true}}));
  RadioButtonDelegate delegate;
  auto draw = [&](QStyle::State state) {
    QImage image(200, 24, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 200, 24);
    option.state = state;
    delegate.paint(&painter, option, model.index(0));
    return image;
  };
  // Selection and the disabled row's missing flags change nothing drawn.
  const QImage checked = draw(QStyle::State_None);
  EXPECT_EQ(checked, draw(QStyle::State_Selected | QStyle::State_HasFocus));
  model.components()[0]->selected = false;
  EXPECT_NE(checked, draw(QStyle::State_None));
}
