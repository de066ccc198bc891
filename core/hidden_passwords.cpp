#include "core/hidden_passwords.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <utility>
#include <vector>

#include "core/commands.h"
#include "core/text_utils.h"

namespace tevra_installer {
namespace {

constexpr std::string_view kHidden = "***";

bool is_blank(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= ' ' || byte == 0x7f;
}

// What never stands in an address (RFC 3986) and so ends one a line quotes.
bool ends_word(char c) {
  return is_blank(c) || c == '"' || c == '<' || c == '>' || c == '`';
}

// What may stand just before the user's name in a word naming an address
// without a scheme: the "/" before a file named after one, the "=" of a
// variable, an opening quote or bracket.
bool before_user(char c) {
  return c == '/' || c == '=' || c == '\'' || c == '(' || c == '[' || c == ',' || c == ';';
}

// The part of the text from `from` to `to` to hide.
using Span = std::pair<std::size_t, std::size_t>;

// The password of an address "scheme://user:password@host/path" or
// "user:password@host": as apt reads it, the host part ends at the first "/",
// and the user's part at the last "@" before it. Empty where there is none.
std::string_view password_of(std::string_view address) {
  if (const std::size_t scheme = address.find("://"); scheme != std::string_view::npos)
    address.remove_prefix(scheme + 3);
  address = address.substr(0, address.find('/'));
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos)
    return {};
  const std::size_t colon = address.substr(0, at).find(':');
  return colon == std::string_view::npos ? std::string_view()
                                         : address.substr(colon + 1, at - colon - 1);
}

std::string percent_encoded(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 15];
    }
  }
  return out;
}

// A password as programs quote it: as given, with its escapes decoded or
// made, and, in the names debootstrap gives its lists, with "_" for "/".
void add_forms(std::vector<std::string>& forms, std::string_view password) {
  if (password.empty())
    return;
  const auto add = [&](std::string form) {
    if (!form.empty() && std::find(forms.begin(), forms.end(), form) == forms.end())
      forms.push_back(std::move(form));
  };
  const std::string decoded = percent_decoded(password);
  for (const std::string& form : {std::string(password), decoded, percent_encoded(decoded)}) {
    add(form);
    std::string file_form = form;
    std::replace(file_form.begin(), file_form.end(), '/', '_');
    add(std::move(file_form));
  }
}

std::mutex given_mutex;
std::vector<std::string>& given_passwords() {
  static std::vector<std::string> passwords;
  return passwords;
}

// Every form of every password the installer was given or started with.
std::vector<std::string> known_passwords() {
  std::vector<std::string> forms;
  {
    const std::lock_guard lock(given_mutex);
    forms = given_passwords();
  }
  for (const auto& [name, value] : proxy_environment())
    add_forms(forms, password_of(value));
  return forms;
}

// The user's part of each address "scheme://user:password@host": from the
// "//" to the last "@" before the host, which ends at the first "/", "?",
// "#" or what never stands in an address. wget names a proxy given without
// a scheme "ftp://user/password@host": where the host part holds no "@", a
// first path part that does is taken as that form.
void scheme_spans(std::string_view text, std::vector<Span>& spans) {
  for (std::size_t scheme = text.find("://"); scheme != std::string_view::npos;) {
    const std::size_t from = scheme + 3;
    std::size_t end = from;
    while (end < text.size() && !ends_word(text[end]) && text[end] != '/' && text[end] != '?' &&
           text[end] != '#')
      ++end;
    const std::string_view host_part = text.substr(from, end - from);
    std::size_t at = host_part.rfind('@');
    std::size_t colon = std::string_view::npos;
    std::size_t next = end;
    if (at != std::string_view::npos) {
      colon = host_part.substr(0, at).find(':');
    } else if (end < text.size() && text[end] == '/' &&
               host_part.find(':') == std::string_view::npos) {
      std::size_t part_end = end + 1;
      while (part_end < text.size() && !ends_word(text[part_end]) && text[part_end] != '/')
        ++part_end;
      const std::string_view part = text.substr(end + 1, part_end - end - 1);
      if (const std::size_t part_at = part.rfind('@');
          part_at != std::string_view::npos && part_at > 0) {
        colon = end - from;
        at = end + 1 + part_at - from;
        next = part_end;
      }
    }
    if (colon != std::string_view::npos && colon + 1 < at)
      spans.emplace_back(from + colon + 1, from + at);
    scheme = text.find("://", next);
  }
}

// The user's part of each word naming an address without a scheme:
// "user:password@host", after the word's start or one of before_user, to the
// word's last "@".
void word_spans(std::string_view text, std::vector<Span>& spans) {
  std::size_t start = 0;
  while (start < text.size()) {
    while (start < text.size() && ends_word(text[start]))
      ++start;
    std::size_t end = start;
    while (end < text.size() && !ends_word(text[end]))
      ++end;
    const std::string_view word = text.substr(start, end - start);
    const std::size_t at = word.rfind('@');
    if (at != std::string_view::npos && word.find("://") == std::string_view::npos) {
      const std::size_t colon = word.substr(0, at).find(':');
      if (colon != std::string_view::npos && colon + 1 < at) {
        std::size_t user = colon;
        while (user > 0 && !before_user(word[user - 1]))
          --user;
        if (user < colon)
          spans.emplace_back(start + colon + 1, start + at);
      }
    }
    start = end;
  }
}

// Each of the passwords where it stands as one: after a ":" or "/" and
// before an "@". Only those that end in the letter before an "@" are
// compared there.
void known_spans(std::string_view text, const std::vector<std::string>& passwords,
                 std::vector<Span>& spans) {
  if (passwords.empty())
    return;
  std::array<std::vector<const std::string*>, 256> ending_in;
  for (const std::string& password : passwords)
    ending_in[static_cast<unsigned char>(password.back())].push_back(&password);
  for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    if (at == 0)
      continue;
    for (const std::string* password : ending_in[static_cast<unsigned char>(text[at - 1])]) {
      if (password->size() >= at)
        continue;
      const std::size_t from = at - password->size();
      if ((text[from - 1] == ':' || text[from - 1] == '/') &&
          text.compare(from, password->size(), *password) == 0)
        spans.emplace_back(from, at);
    }
  }
}

}  // namespace

std::string without_passwords(std::string_view text) {
  if (text.find('@') == std::string_view::npos)
    return std::string(text);
  std::vector<Span> spans;
  scheme_spans(text, spans);
  word_spans(text, spans);
  known_spans(text, known_passwords(), spans);
  std::sort(spans.begin(), spans.end());
  std::string shown;
  shown.reserve(text.size());
  std::size_t done = 0;
  for (const auto& [from, to] : spans) {
    if (to <= done)
      continue;
    // Spans that overlap or touch are hidden as one.
    if (done == 0 || from > done) {
      shown.append(text.substr(done, from - done));
      shown.append(kHidden);
    }
    done = to;
  }
  shown.append(text.substr(done));
  return shown;
}

void hide_password_of(std::string_view address) {
  std::vector<std::string> forms;
  add_forms(forms, password_of(address));
  if (forms.empty())
    return;
  const std::lock_guard lock(given_mutex);
  auto& passwords = given_passwords();
  for (std::string& form : forms) {
    if (std::find(passwords.begin(), passwords.end(), form) == passwords.end())
      passwords.push_back(std::move(form));
  }
}

}  // namespace tevra_installer
