// The package index reader of the task list generator.
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <system_error>

#include "core/file_io.h"
#include "core/tasksel.h"
#include "core/tasksel_text.h"
#include "core/text_utils.h"

namespace tevra_installer::tasksel {
namespace {

// The value of a field line: after the first ": ", up to the next one.
std::string_view line_value(std::string_view line) {
  auto value = line.substr(line.find(": ") + 2);
  return value.substr(0, value.find(": "));
}

// "op version" inside the first parentheses of an item; the version is the
// second blank-separated word, which must be there.
std::pair<std::string_view, std::string_view> relation(std::string_view item,
                                                       std::string_view file) {
  auto inner = item.substr(item.find('(') + 1);
  inner = inner.substr(0, inner.find(')'));
  auto words = split_all(inner, " ");
  if (words.size() < 2)
    throw GeneratorError(std::string(file) + ": no version after the relation in \"" +
                         std::string(item) + "\"");
  return {words[0], words[1]};
}

// The text before the first " (", or the whole item.
std::string_view before_relation(std::string_view item) {
  return item.substr(0, item.find(" ("));
}

struct StanzaReader {
  const std::string& file;
  PackageTables& tables;
  std::ostream& out;

  PackageRecord record;
  std::optional<std::string> name;
  bool field_before_name = false;
  std::vector<std::pair<std::string, ProviderRecord>> providers;

  void read_line(std::string_view line);
  void read_provides(std::string_view value);
  void read_depends(std::string_view value);
  void finish(std::size_t number);
};

void StanzaReader::read_line(std::string_view line) {
  struct Field {
    std::string_view prefix;
    std::optional<std::string> PackageRecord::*member;
  };
  static constexpr Field text_fields[] = {
      {"Version: ", &PackageRecord::version},      {"Architecture: ", &PackageRecord::arch},
      {"Source: ", &PackageRecord::source},        {"Priority: ", &PackageRecord::priority},
      {"Installed-Size: ", &PackageRecord::isize},
  };
  if (line.starts_with("Package: ")) {
    name = std::string(line_value(line));
    return;
  }
  auto note_field = [&] {
    if (!name)
      field_before_name = true;
  };
  for (const auto& field : text_fields) {
    if (line.starts_with(field.prefix)) {
      note_field();
      record.*field.member = std::string(line_value(line));
      return;
    }
  }
  if (line.starts_with("Provides: ")) {
    note_field();
    read_provides(line_value(line));
  } else if (line.starts_with("Depends: ") || line.starts_with("Pre-Depends: ")) {
    note_field();
    read_depends(line_value(line));
  }
}

void StanzaReader::read_provides(std::string_view value) {
  auto& provides = record.provides.emplace();
  for (auto item : split_all(value, ", ")) {
    std::string version;
    std::string_view virtual_name = item;
    if (item.find('(') != std::string_view::npos) {
      virtual_name = before_relation(item);
      auto [op, provided] = relation(item, file);
      if (op != "=")
        out << "странно\n";
      const auto colon = provided.find(':');
      version = colon == std::string_view::npos ? provided : provided.substr(colon + 1);
    }
    provides.insert_or_assign(std::string(virtual_name), std::move(version));
  }
  const std::string provider = name.value_or("");
  for (const auto& [virtual_name, version] : provides) {
    providers.emplace_back(
        virtual_name,
        ProviderRecord{.provider = provider,
                       .source = record.source.value_or(provider),
                       .version = version.empty() ? std::nullopt : std::optional(version)});
  }
}

void StanzaReader::read_depends(std::string_view value) {
  auto& groups = record.depends ? *record.depends : record.depends.emplace();
  for (auto item : split_all(value, ", ")) {
    DependencyGroup group;
    auto alternatives = item.find('|') != std::string_view::npos
                            ? split_all(item, " | ")
                            : std::vector<std::string_view>{item};
    for (auto text : alternatives) {
      Alternative alternative;
      std::string_view dep_name = text;
      if (text.find('(') != std::string_view::npos) {
        dep_name = before_relation(text);
        auto [op, version] = relation(text, file);
        alternative.znak = std::string(op);
        alternative.version = std::string(version);
      }
      alternative.name = std::string(dep_name.substr(0, dep_name.find(':')));
      group.push_back(std::move(alternative));
    }
    groups.push_back(std::move(group));
  }
}

void StanzaReader::finish(std::size_t number) {
  if (!record.arch)
    throw GeneratorError(file + ": stanza " + std::to_string(number) +
                         " has no \"Architecture: \" line (entry arch)");
  if (!name || field_before_name) {
    out << "skipped stanza " << number << " of " << file
        << ": it does not begin with a \"Package: \" line\n";
    return;
  }
  for (auto& [virtual_name, provider] : providers)
    tables.provides.insert_or_assign(std::move(virtual_name), std::move(provider));
  if (*record.arch != arch && *record.arch != "all") {
    out << "bad arch\n";
    return;
  }
  auto stored = tables.repo.find(*name);
  if (stored != tables.repo.end()) {
    out << "double " << *name << ' ' << record_text(record) << ' ' << record_text(stored->second)
        << '\n';
    return;
  }
  tables.repo.emplace(std::move(*name), std::move(record));
}

}  // namespace

void load_repo(const std::filesystem::path& file, PackageTables& tables, std::ostream& out) {
  const std::string text = read_generator_text(file);
  std::size_t number = 0;
  for (auto stanza : split_all(text, "\n\n")) {
    StanzaReader reader{.file = file.string(), .tables = tables, .out = out};
    for (auto line : split_all(stanza, "\n"))
      reader.read_line(line);
    reader.finish(++number);
  }
}

std::string record_text(const PackageRecord& record) {
  std::string text = "{";
  auto add = [&](std::string_view key, const std::string& value) {
    if (text.size() > 1)
      text += ", ";
    text.append("'").append(key).append("': ").append(value);
  };
  auto add_text = [&](std::string_view key, const std::optional<std::string>& value) {
    if (value)
      add(key, "'" + *value + "'");
  };
  add_text("version", record.version);
  add_text("arch", record.arch);
  add_text("source", record.source);
  add_text("priority", record.priority);
  if (record.provides) {
    std::vector<std::string> items;
    for (const auto& [name, version] : *record.provides)
      items.push_back("'" + name + "': '" + version + "'");
    add("provides", "{" + join(items, ", ") + "}");
  }
  add_text("isize", record.isize);
  if (record.depends) {
    std::vector<std::string> groups;
    for (const auto& group : *record.depends) {
      std::vector<std::string> alternatives;
      for (const auto& alternative : group) {
        std::string a = "{'name': '" + alternative.name + "'";
        if (alternative.znak)
          a += ", 'znak': '" + *alternative.znak + "', 'version': '" + *alternative.version + "'";
        alternatives.push_back(a + "}");
      }
      groups.push_back("[" + join(alternatives, ", ") + "]");
    }
    add("depends", "[" + join(groups, ", ") + "]");
  }
  return text + "}";
}

}  // namespace tevra_installer::tasksel
