// Fails the build when a coroutine's task is dropped where it is started: a
// bare call of a task-returning function as a statement, or a task kept in
// a variable only to be passed to Q_UNUSED or cast to void. A dropped task
// still runs, but an exception escaping it never reaches the crash log;
// starts that nobody awaits go through spawnGuarded.
//
//   check_task_starts <target> <stamp> <tree> <source>...
// <tree> is the source tree whose headers name the task-returning
// functions. A line that says "task started on purpose" is not checked.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::regex kDeclaration(R"(QCoro::Task<.*>[\s&]+(?:[A-Za-z_]\w*::)*([A-Za-z_]\w*)\s*\()");
const std::regex kKeptTask(R"(auto\s+([A-Za-z_]\w*)\s*=\s*((?:[A-Za-z_]\w*(?:->|\.|::))*)([A-Za-z_]\w*)\s*\()");
const std::regex kUnused(R"(Q_UNUSED\(\s*([A-Za-z_]\w*)\s*\)|\(void\)\s*([A-Za-z_]\w*)\s*;)");
const std::regex kVoidCall(R"(\(void\)\s*((?:[A-Za-z_]\w*(?:->|\.|::))*)([A-Za-z_]\w*)\s*\()");
const std::regex kCallStart(R"(^\s*(?:this->)?([A-Za-z_]\w*)\s*\()");
const std::regex kLambdaStart(R"(\{\s*(?:this->)?([A-Za-z_]\w*)\s*\()");
// Calls qualified by a library's namespace (QtConcurrent::run, std::...)
// are never this tree's tasks.
const std::regex kLibraryQualifier(R"(^(?:std|Q[A-Za-z]*)::)");

// The position just past the parenthesis that closes the one at `open`,
// or npos when the line ends first.
size_t closingParen(const std::string& line, size_t open) {
  int depth = 0;
  for (size_t i = open; i < line.size(); ++i) {
    if (line[i] == '(') ++depth;
    if (line[i] == ')' && --depth == 0) return i + 1;
  }
  return std::string::npos;
}

// The call whose name ends the match is the whole statement: after its
// argument list only ";" follows (then a comment, or the lambda's "}").
bool wholeStatement(const std::string& line, const std::smatch& m, bool inLambda) {
  const size_t end = closingParen(line, static_cast<size_t>(m.position(0) + m.length(0) - 1));
  if (end == std::string::npos) return false;
  size_t i = line.find_first_not_of(" \t", end);
  if (i == std::string::npos || line[i] != ';') return false;
  i = line.find_first_not_of(" \t", i + 1);
  if (i == std::string::npos) return !inLambda;
  if (inLambda) return line[i] == '}';
  return line.compare(i, 2, "//") == 0;
}

// A line that starts a statement: the previous code line ended one.
bool startsStatement(const std::vector<std::string>& lines, size_t n) {
  for (size_t k = n; k-- > 0;) {
    const size_t last = lines[k].find_last_not_of(" \t");
    if (last == std::string::npos) continue;
    const size_t first = lines[k].find_first_not_of(" \t");
    if (lines[k].compare(first, 2, "//") == 0) continue;
    const char c = lines[k][last];
    return c == ';' || c == '{' || c == '}' || c == ')' || c == ':';
  }
  return true;
}

std::vector<std::string> linesOf(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void addDeclaredTasks(const fs::path& path, std::set<std::string>& names) {
  if (!fs::exists(path)) return;
  for (const std::string& line : linesOf(path)) {
    if (line.find("QCoro::Task<") == std::string::npos) continue;
    std::smatch m;
    if (std::regex_search(line, m, kDeclaration)) names.insert(m[1]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: check_task_starts <target> <stamp> <tree> <source>...\n";
    return 2;
  }
  const std::string target = argv[1];
  const fs::path stamp = argv[2];
  std::set<std::string> everyTask;
  for (const auto& entry : fs::recursive_directory_iterator(argv[3])) {
    const auto ext = entry.path().extension();
    if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp")) addDeclaredTasks(entry.path(), everyTask);
  }
  std::vector<std::string> offenders;
  for (int i = 4; i < argc; ++i) {
    const fs::path source = argv[i];
    if (source.extension() != ".cpp" || !fs::exists(source)) continue;
    // A bare call names one of the file's own tasks only when the file or
    // its header declares it; other names may be functions of any kind.
    std::set<std::string> own;
    addDeclaredTasks(source, own);
    addDeclaredTasks(fs::path(source).replace_extension(".h"), own);
    std::set<std::string> keptTasks;
    const std::vector<std::string> lines = linesOf(source);
    for (size_t n = 0; n < lines.size(); ++n) {
      const std::string& line = lines[n];
      if (line.find("task started on purpose") != std::string::npos) continue;
      const std::string where = source.string() + ":" + std::to_string(n + 1) + ": ";
      std::smatch m;
      if (std::regex_search(line, m, kKeptTask) && everyTask.count(m[3]) &&
          !std::regex_search(m[2].str(), kLibraryQualifier))
        keptTasks.insert(m[1]);
      if (std::regex_search(line, m, kUnused)) {
        const std::string var = m[1].matched ? m[1].str() : m[2].str();
        if (keptTasks.count(var)) offenders.push_back(where + "the task `" + var + "` is dropped");
      }
      if (std::regex_search(line, m, kVoidCall) && everyTask.count(m[2]) &&
          !std::regex_search(m[1].str(), kLibraryQualifier))
        offenders.push_back(where + "the task of `" + m[2].str() + "` is dropped");
      if (std::regex_search(line, m, kCallStart) && own.count(m[1]) && wholeStatement(line, m, false) &&
          startsStatement(lines, n))
        offenders.push_back(where + "the task of `" + m[1].str() + "` is dropped");
      else if (std::regex_search(line, m, kLambdaStart) && own.count(m[1]) && wholeStatement(line, m, true))
        offenders.push_back(where + "the task of `" + m[1].str() + "` is dropped");
    }
  }
  if (!offenders.empty()) {
    std::cerr << target << " drops coroutine tasks it starts (await them, or start them with spawnGuarded):\n";
    for (const std::string& o : offenders) std::cerr << "  " << o << "\n";
    return 1;
  }
  std::ofstream(stamp) << "ok\n";
  return 0;
}
