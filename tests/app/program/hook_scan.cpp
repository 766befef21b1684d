/*
 * Lists the std::function hooks that the headers under a directory declare, each named by the
 * expression that reaches it. Each header is blanked of comments and literals, then scanned
 * character by character with a stack of open scopes; this is text matching, not C++ parsing. All
 * headers are read before any hook is named, because a struct and the function handing it out may
 * be in different files. Blanking keeps the text's length, so one offset serves the scope map and
 * the line number alike.
 */
#include "tests/app/program/hook_scan.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace ktest {

namespace {

// Judges only the first path component, so a "tests" directory deeper down is still scanned. The
// rfind call is a prefix test: "build-debug" is skipped as well as "build". The path must not be
// empty.
bool skipped(const fs::path& relative) {
  const std::string top = relative.begin()->string();
  return top == "tests" || top == "bench" || top == "fuzz" || top.rfind("build", 0) == 0 || top.front() == '.';
}

// Comments, string and character literals and preprocessor lines blanked out; newlines stay, so
// offsets keep their line numbers.
std::string code_only(const std::string& s) {
  std::string out = s;
  std::size_t i = 0;
  // True until the line's first non-blank character, so an indented '#' starts a directive but one
  // later in the line does not.
  bool line_start = true;
  while (i < out.size()) {
    const char c = out[i];
    if (line_start && c == '#') {
      while (i < out.size() && out[i] != '\n') {
        // A backslash before the newline carries the directive on. Both characters are stepped
        // over, so the newline survives and the next line is blanked too.
        const bool continued = out[i] == '\\' && i + 1 < out.size() && out[i + 1] == '\n';
        out[i] = ' ';
        i += continued ? 2 : 1;
      }
      continue;
    }
    if (c == '\n') {
      line_start = true;
      ++i;
      continue;
    }
    if (!std::isspace(static_cast<unsigned char>(c))) line_start = false;
    if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
      const std::size_t end = out.find("*/", i + 2);
      // A comment that is not closed runs to the end of the text.
      const std::size_t stop = end == std::string::npos ? out.size() : end + 2;
      for (; i < stop; ++i)
        if (out[i] != '\n') out[i] = ' ';
    } else if (c == '"' || c == '\'') {
      // Raw strings do not occur in the headers that declare hooks.
      ++i;
      while (i < out.size() && out[i] != c && out[i] != '\n') {
        // The backslash is blanked together with the character after it, so an escaped quote does
        // not end the literal.
        if (out[i] == '\\') out[i++] = ' ';
        if (i < out.size()) out[i++] = ' ';
      }
      ++i;
    } else {
      ++i;
    }
  }
  return out;
}

// The cast is needed because isalnum is undefined for negative char values.
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::size_t skip_space(const std::string& s, std::size_t i) {
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// Returns an empty string when no identifier starts at i, which is what ends the name loop in
// function_decls.
std::string ident_at(const std::string& s, std::size_t i) {
  std::size_t j = i;
  while (j < s.size() && ident_char(s[j])) ++j;
  return s.substr(i, j - i);
}

// One std::function declaration: the name after the type and what follows it.
struct FunctionDecl {
  std::size_t at = 0;
  std::string scope;  // innermost class or struct, empty at namespace scope or in a body
  std::string head;   // the statement before the type ("static inline")
  bool reference = false;
  std::vector<std::string> names;  // `std::function<bool()> a, b;` declares two
  std::string after;               // ";" no initializer, "=" or "{" with one, "(" a function, else not a declaration
  bool empty_initializer = false;
};

// Every std::function declaration of the code; `at_namespace_scope` (when given) gets, for every
// offset, whether it lies outside every class and body.
std::vector<FunctionDecl> function_decls(const std::string& code, std::vector<bool>* at_namespace_scope = nullptr) {
  // Anchored at the end, so it matches only a class head standing directly before the '{', with an
  // optional "final" and base list. Group 1 is the class name.
  static const std::regex kClassHead(R"(\b(?:struct|class)\s+([A-Za-z_]\w*)(?:\s+final)?\s*(?::[^;{}()]*)?\s*$)");
  struct Scope {
    std::string name;  // a class name, "" for a namespace, "(" for any other block
  };
  std::vector<Scope> scopes;
  std::vector<FunctionDecl> found;
  // Start of the current statement, moved past each brace, semicolon and access specifier. The
  // text from here to a type or '{' is its head.
  std::size_t statement = 0;
  if (at_namespace_scope) at_namespace_scope->assign(code.size(), false);
  const std::string kType = "std::function<";
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (at_namespace_scope)
      (*at_namespace_scope)[i] =
          std::all_of(scopes.begin(), scopes.end(), [](const Scope& sc) { return sc.name.empty(); });
    if (c == '{') {
      const std::string head = code.substr(statement, i - statement);
      std::smatch m;
      // Namespaces are tested first and get an empty name. Whatever is neither a namespace nor a
      // class, such as a function body, gets "(" and so hides the class around it.
      if (head.find("namespace") != std::string::npos && head.find('(') == std::string::npos) scopes.push_back({""});
      else if (std::regex_search(head, m, kClassHead)) scopes.push_back({m[1].str()});
      else scopes.push_back({"("});
      statement = i + 1;
    } else if (c == '}') {
      // A stray '}' finds the stack empty and is ignored.
      if (!scopes.empty()) scopes.pop_back();
      statement = i + 1;
    } else if (c == ';') {
      statement = i + 1;
    } else if (c == ':' && i + 1 < code.size() && code[i + 1] != ':' && i > 0 && code[i - 1] != ':') {
      // An access specifier ends the head ("public:"); a base list does not reach here before '{'.
      const std::string before = code.substr(statement, i - statement);
      if (before.find("public") != std::string::npos || before.find("private") != std::string::npos ||
          before.find("protected") != std::string::npos)
        if (before.find_first_of("(<") == std::string::npos) statement = i + 1;
    } else if (c == 's' && code.compare(i, kType.size(), kType) == 0 && (i == 0 || !ident_char(code[i - 1]))) {
      FunctionDecl d;
      d.at = i;
      d.head = code.substr(statement, i - statement);
      // Only a class that is itself the innermost scope counts. A variable in a member function's
      // body meets "(" first and gets no scope.
      for (auto it = scopes.rbegin(); it != scopes.rend(); ++it)
        if (!it->name.empty()) {
          if (it->name != "(" && it == scopes.rbegin()) d.scope = it->name;
          break;
        }
      // The matching '>' of the template.
      std::size_t j = i + kType.size();
      // Nested templates raise the depth: in `std::function<std::vector<int>(int)>` it goes 1, 2,
      // 1, 0, and j ends just past the last '>'.
      for (int depth = 1; j < code.size() && depth > 0; ++j) {
        if (code[j] == '<') ++depth;
        if (code[j] == '>') --depth;
      }
      j = skip_space(code, j);
      if (j < code.size() && code[j] == '&') {
        d.reference = true;
        j = skip_space(code, j + 1);
      }
      for (;;) {
        const std::string name = ident_at(code, j);
        if (name.empty()) break;
        d.names.push_back(name);
        j = skip_space(code, j + name.size());
        // A comma normally leads to another name. After a '(' in the head the type is a parameter,
        // and the comma would start the next parameter instead.
        if (j >= code.size() || code[j] != ',' || d.head.find('(') != std::string::npos) break;
        j = skip_space(code, j + 1);
      }
      if (!d.names.empty() && j < code.size()) {
        d.after = std::string(1, code[j]);
        if (code[j] == '=' || code[j] == '{') {
          const std::size_t end = code.find_first_of(code[j] == '=' ? ";" : "}", j);
          std::string init = code.substr(j + 1, end == std::string::npos ? 0 : end - j - 1);
          // Without white space a few spellings cover the empty forms: `= { }` leaves "{}", `{
          // nullptr }` leaves "nullptr" and `{}` leaves nothing.
          init.erase(std::remove_if(init.begin(), init.end(),
                                    [](char ch) { return std::isspace(static_cast<unsigned char>(ch)); }),
                     init.end());
          d.empty_initializer = init.empty() || init == "nullptr" || init == "{}";
        }
      }
      found.push_back(d);
      // The main loop jumps over the type and names, so their offsets take the flag of the type's
      // first character here.
      for (std::size_t k = i; at_namespace_scope && k < j && k < code.size(); ++k)
        (*at_namespace_scope)[k] = (*at_namespace_scope)[i];
      // The loop's own increment then lands on j, so a ';' or '{' after the names still updates
      // the statement start and the scopes.
      i = j > i ? j - 1 : i;
    }
  }
  return found;
}

// Counts from 1. It works on blanked code because code_only keeps each newline.
int line_of(const std::string& code, std::size_t at) {
  return 1 + static_cast<int>(std::count(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

}  // namespace

// Strips only leading qualifiers that begin with a lower-case letter or underscore:
// "a::b::Foo::hook" becomes "Foo::hook", and the class name stays.
std::string without_namespaces(const std::string& name) {
  static const std::regex kNamespaces(R"(^(?:[a-z_]\w*::)+)");
  return std::regex_replace(name, kNamespaces, "");
}

// A hook is written `Type::name` if static, `Type.name` if its type is listed in `singletons`,
// `accessor().name` if a function hands the struct out, and `name()` for a function returning the
// std::function itself. Tried in that order, a member matching none of the first three is left
// out.
std::vector<DeclaredHook> declared_hooks(const fs::path& root, const std::vector<std::string>& singletons) {
  struct Header {
    std::string file;
    std::string code;
    std::vector<bool> at_namespace_scope;
    std::vector<FunctionDecl> decls;
  };
  std::vector<Header> headers;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path relative = it->path().lexically_relative(root);
    if (it->is_directory() && skipped(relative)) {
      // Must come before the iterator advances, or the next step would enter the directory.
      it.disable_recursion_pending();
      continue;
    }
    const std::string ext = it->path().extension().string();
    if (!it->is_regular_file() || (ext != ".h" && ext != ".hpp")) continue;
    std::ifstream in(it->path());
    std::stringstream text;
    text << in.rdbuf();
    Header h{relative.generic_string(), code_only(text.str()), {}, {}};
    h.decls = function_decls(h.code, &h.at_namespace_scope);
    headers.push_back(std::move(h));
  }
  // Directory order is unspecified. Sorting fixes the order of the result and which accessor is
  // met first.
  std::sort(headers.begin(), headers.end(), [](const Header& a, const Header& b) { return a.file < b.file; });

  // The structs that a function hands out by reference: `ShellHooks& shell_hooks();`.
  static const std::regex kAccessor(R"(\b([A-Z]\w*)\s*&\s*([a-z_]\w*)\s*\(\s*\)\s*[;{])");
  // Keyed by the bare struct name. emplace keeps the first accessor found, so a later one for the
  // same type is ignored.
  std::map<std::string, std::string> accessor_of;
  for (const Header& h : headers)
    for (std::sregex_iterator m(h.code.begin(), h.code.end(), kAccessor), end; m != end; ++m)
      if (h.at_namespace_scope[static_cast<std::size_t>(m->position(0))])
        accessor_of.emplace((*m)[1].str(), (*m)[2].str());

  std::vector<DeclaredHook> hooks;
  for (const Header& h : headers) {
    for (const FunctionDecl& d : h.decls) {
      const std::string where = h.file + ":" + std::to_string(line_of(h.code, d.at));
      const bool is_static = d.head.find("static") != std::string::npos;
      for (const std::string& name : d.names) {
        if (d.scope.empty()) {
          // A function at namespace scope that hands out one std::function by reference.
          if (d.reference && d.after == "(" && d.head.find('(') == std::string::npos)
            hooks.push_back({name + "()", where});
          continue;
        }
        const bool member = d.after == ";" || d.after == "," ||
                            ((d.after == "=" || d.after == "{") && d.empty_initializer);
        // A reference member holds no function of its own, and a member initialized with a real
        // function is not an empty slot; neither is listed.
        if (!member || d.reference) continue;
        if (is_static) {
          hooks.push_back({d.scope + "::" + name, where});
        } else if (std::find(singletons.begin(), singletons.end(), d.scope) != singletons.end()) {
          hooks.push_back({d.scope + "." + name, where});
        } else if (const auto a = accessor_of.find(d.scope); a != accessor_of.end()) {
          hooks.push_back({a->second + "()." + name, where});
        }
      }
    }
  }
  return hooks;
}

}  // namespace ktest
