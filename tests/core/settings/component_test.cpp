#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/settings/archive.h"
#include "core/settings/component.h"
#include "core/settings/security_feature.h"
#include "core/settings/task.h"

using namespace tevra_installer;

namespace {

ComponentPtr component(const std::string& ident) {
  return std::make_shared<Component>(ComponentId(ident), "Name " + ident, "desc", "full", true,
                                     false, true, std::vector<ComponentId>{});
}

}  // namespace

TEST(Component, KeepsTheFullDescriptionApartFromDescAndNameApartFromItsTextForm) {
  Component c(ComponentId("office"), "Office", "short", "long text", false, true, false,
              {ComponentId("base")});
  EXPECT_EQ(c.full_desc(), "long text");
  EXPECT_EQ(c.desc, "short");
  EXPECT_EQ(c.to_string(), "office");
  EXPECT_FALSE(c.enabled);
  EXPECT_TRUE(c.selected);
  EXPECT_FALSE(c.visible);
  EXPECT_EQ(c.dependencies, std::vector<ComponentId>{ComponentId("base")});
}

TEST(Component, HasComponentWithIdentComparesExactly) {
  const ComponentList list{component("base"), component("office"), component("office")};
  struct Case {
    const char* ident;
    bool found;
  } cases[] = {{"base", true},     {"office", true}, {"Office", false},
               {"office ", false}, {"", false},      {"games", false}};
  for (const auto& c : cases)
    EXPECT_EQ(has_component_with_ident(c.ident, list), c.found) << c.ident;
  EXPECT_FALSE(has_component_with_ident("base", {}));
}

TEST(Component, DeepCopyKeepsClassesAndOwnValues) {
  ComponentList list{
      component("plain"),
      std::make_shared<Task>(ComponentId("desktop"), "Desktop", "d", true, true, true,
                             std::vector<ComponentId>{ComponentId("base")}),
      std::make_shared<Archive>(ComponentId("arc"), "Arc", "", true, true, true,
                                std::vector<ComponentId>{}, "/a.tar.gz", 5),
      std::make_shared<SecurityFeature>(
          ComponentId("fw"), "Firewall", "", "", true, false, true, std::vector<ComponentId>{},
          Executable{.path = "/usr/bin/tevra-firewall-control"}, std::vector<std::string>{"ufw"}),
  };
  ComponentList copy = clone_components(list);
  ASSERT_EQ(copy.size(), list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_NE(copy[i].get(), list[i].get());
    EXPECT_EQ(typeid(*copy[i]), typeid(*list[i]));
    EXPECT_EQ(copy[i]->full_desc(), list[i]->full_desc());
    EXPECT_EQ(copy[i]->to_string(), list[i]->to_string());
  }
  EXPECT_EQ(std::dynamic_pointer_cast<Archive>(copy[2])->size, 5);
  EXPECT_EQ(std::dynamic_pointer_cast<SecurityFeature>(copy[3])->executable.path,
            "/usr/bin/tevra-firewall-control");

  // The setting's components change; the copy keeps the old choice.
  for (auto& c : list) {
    c->selected = !c->selected;
    c->dependencies.push_back(ComponentId("extra"));
  }
  EXPECT_FALSE(copy[0]->selected);
  EXPECT_TRUE(copy[1]->selected);
  EXPECT_EQ(copy[1]->dependencies, std::vector<ComponentId>{ComponentId("base")});
  EXPECT_TRUE(copy[3]->dependencies.empty());
}
