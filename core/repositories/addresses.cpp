#include "core/repositories/addresses.h"

namespace tevra_installer {
namespace {

std::string without_final_slashes(std::string text) {
  while (!text.empty() && text.back() == '/')
    text.pop_back();
  return text;
}

}  // namespace

std::string repository_address(const Repository& repository) {
  const std::string path = without_final_slashes(repository.path());
  return repository.scheme() + "://" + (path.empty() ? repository.path() : path);
}

std::string release_file(const Repository& repository, const std::string& suite) {
  const std::string base =
      repository.is_local() ? repository.path() : repository_address(repository);
  return without_final_slashes(base) + "/dists/" + suite + "/Release";
}

}  // namespace tevra_installer
