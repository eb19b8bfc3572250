#include "definitions/NamingRules.h"

#include <bitset>
#include <vector>

namespace ZEM {

const std::string& GetUpperCamelCaseRule() {
  static const std::string rule = "^[A-Z][A-Za-z0-9]*$";
  return rule;
}

const std::string& GetLowerCamelCaseRule() {
  static const std::string rule = "^[a-z][A-Za-z0-9]*$";
  return rule;
}

const std::string& GetFunctionFileRule() {
  static const std::string rule = "^[a-z][A-Za-z0-9]*_v[1-9][0-9]*$";
  return rule;
}

const std::string& GetCustomImplementationFileRule() {
  static const std::string rule = "^([a-z][a-zA-Z0-9]*)_v([1-9][0-9]*)\\.json$";
  return rule;
}

const std::string& GetCustomImplementationKeyRule() {
  static const std::string rule = "^([a-z][a-zA-Z0-9]*)_v([1-9][0-9]*)$";
  return rule;
}

namespace {

// One position of a pattern: the bytes it accepts and how often.
struct Atom {
  std::bitset<256> accepts;
  bool repeat = false;    // "*" or "+"
  bool optional = false;  // "*" or "?"
};

// Compiles the small language of the naming rules; patterns are the system's own, so a malformed one yields an
// empty program that matches nothing.
std::vector<Atom> Compile(const std::string& pattern, bool& ok) {
  std::vector<Atom> atoms;
  ok = true;
  size_t i = 0;
  const size_t n = pattern.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(pattern[i]);
    if ((c == '^' && i == 0) || (c == '$' && i + 1 == n) || c == '(' || c == ')') {
      ++i;
      continue;
    }
    if (c == '*' || c == '+' || c == '?') {
      if (atoms.empty()) {
        ok = false;
        return {};
      }
      atoms.back().repeat = c != '?';
      atoms.back().optional = c != '+';
      ++i;
      continue;
    }
    Atom atom;
    if (c == '[') {
      size_t j = i + 1;
      while (j < n && pattern[j] != ']') {
        const unsigned char from = static_cast<unsigned char>(pattern[j]);
        if (j + 2 < n && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          const unsigned char to = static_cast<unsigned char>(pattern[j + 2]);
          for (unsigned v = from; v <= to; ++v) atom.accepts.set(v);
          j += 3;
        } else {
          atom.accepts.set(from);
          ++j;
        }
      }
      if (j >= n) {
        ok = false;
        return {};
      }
      i = j + 1;
    } else if (c == '\\' && i + 1 < n) {
      atom.accepts.set(static_cast<unsigned char>(pattern[i + 1]));
      i += 2;
    } else if (c == '.') {
      atom.accepts.set();
      atom.accepts.reset('\n');
      ++i;
    } else {
      atom.accepts.set(c);
      ++i;
    }
    atoms.push_back(atom);
  }
  return atoms;
}

}  // namespace

bool RegexMatch(const std::string& pattern, std::string_view subject) {
  bool ok = false;
  const std::vector<Atom> atoms = Compile(pattern, ok);
  if (!ok) return false;
  const size_t n = atoms.size();
  // The set of atoms that may match next; position n is the accepting state.
  std::vector<char> current(n + 1, 0);
  std::vector<char> next(n + 1, 0);
  auto close = [&](std::vector<char>& states) {
    for (size_t s = 0; s < n; ++s) {
      if (states[s] && atoms[s].optional) states[s + 1] = 1;
    }
  };
  current[0] = 1;
  close(current);
  for (const char ch : subject) {
    const unsigned char byte = static_cast<unsigned char>(ch);
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (size_t s = 0; s < n; ++s) {
      if (!current[s] || !atoms[s].accepts.test(byte)) continue;
      any = true;
      next[s + 1] = 1;
      if (atoms[s].repeat) next[s] = 1;
    }
    if (!any) return false;
    close(next);
    current.swap(next);
  }
  return current[n] != 0;
}

bool IsSafeFileStem(std::string_view name) {
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool IsSafeRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  if (path.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

namespace {

constexpr const char* kScalarNames[] = {"string", "bool",  "int8",   "uint8", "int16",  "uint16", "int32",
                                        "uint32", "int64", "uint64", "float", "double", "buffer"};
constexpr const char* kArrayNames[] = {"string[]", "bool[]",   "int8[]",  "uint8[]",  "int16[]", "uint16[]",
                                       "int32[]",  "uint32[]", "int64[]", "uint64[]", "float[]", "double[]"};

}  // namespace

bool IsBasicTypeName(const std::string& name, bool scalarsOnly) {
  for (const char* scalar : kScalarNames) {
    if (name == scalar) return true;
  }
  if (scalarsOnly) return false;
  for (const char* array : kArrayNames) {
    if (name == array) return true;
  }
  return false;
}

}  // namespace ZEM
